#include "featurematchingthread.h"

#include "calibrationstop.h"

#include "common_libs/util/taskpool.h"

#include <opencv2/core.hpp>
#include <opencv2/flann.hpp>

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>

namespace
{

constexpr std::uint64_t kTreeSeed = 0x6b642d74726565ULL;

// Query rows searched by one pool task: large enough that a task outweighs its
// hand-over, small enough that a pair spreads over the idle cores.
constexpr int kQueryBlockRows = 256;

// The search of one query row only reads the built trees and keeps its heap
// and visited set to itself, so the rows can be searched in blocks on the pool
// and give, row by row, what one search over all rows gives.
void searchInBlocks(cv::flann::Index& tree, const cv::Mat& queries, cv::Mat& nearest, cv::Mat& distances)
{
    const int rows = queries.rows;
    const int blocks = (rows + kQueryBlockRows - 1) / kQueryBlockRows;
    hv::util::TaskPool::instance().parallelFor(blocks, [&](int b) {
        const int first = b * kQueryBlockRows;
        const int end = std::min(rows, first + kQueryBlockRows);
        cv::Mat blockNearest(end - first, 2, CV_32S);
        cv::Mat blockDistances(end - first, 2, CV_32F);
        tree.knnSearch(queries.rowRange(first, end), blockNearest, blockDistances, 2,
                       cv::flann::SearchParams(64, 0.0f, true));
        blockNearest.copyTo(nearest.rowRange(first, end));
        blockDistances.copyTo(distances.rowRange(first, end));
    });
}

// The kd-trees over one image's descriptor rows and the ratio-test search of
// another image's rows against them. Built and searched by one matching
// thread; the search itself is split over the pool.
class DescriptorTree
{
public:
    // Builds the trees over the whole rows of `index`; no trees (every match
    // list empty) when it has fewer than two rows or the build fails.
    void build(const std::vector<float>& index, int rowLength)
    {
        tree_.reset();
        if (rowLength <= 0)
            return;
        const int indexRows = static_cast<int>(index.size() / static_cast<std::size_t>(rowLength));
        // The two-nearest search needs two rows to compare with.
        if (indexRows < 2)
            return;
        try {
            // A view of the list; it outlives the trees and the searches.
            rows_ = cv::Mat(indexRows, rowLength, CV_32F, const_cast<float*>(index.data()));
            // The randomized trees draw from this thread's OpenCV generator; a
            // fixed start for every build makes the trees, and so the matches,
            // depend on the descriptors only, not on which thread matched which
            // pairs before.
            cv::theRNG() = cv::RNG(kTreeSeed);
            tree_ = std::make_unique<cv::flann::Index>(rows_, cv::flann::KDTreeIndexParams(4), cvflann::FLANN_DIST_L2);
        } catch (const std::exception& error) {
            qDebug() << " descriptor matching failed : " << error.what();
            tree_.reset();
        }
    }

    // The flat list (query row, index row, ...) of the rows of `query` whose
    // nearest index row passes the ratio test, in query-row order.
    std::vector<int> match(const std::vector<float>& query, int rowLength) const
    {
        std::vector<int> result;
        if (!tree_ || rowLength != rows_.cols)
            return result;
        const int queryRows = static_cast<int>(query.size() / static_cast<std::size_t>(rowLength));
        if (queryRows < 1)
            return result;
        try {
            const cv::Mat queries(queryRows, rowLength, CV_32F, const_cast<float*>(query.data()));
            cv::Mat nearest(queryRows, 2, CV_32S);
            cv::Mat distances(queryRows, 2, CV_32F);
            searchInBlocks(*tree_, queries, nearest, distances);

            result.reserve(static_cast<std::size_t>(queryRows));
            for (int r = 0; r < queryRows; ++r) {
                // A search that fell short of two neighbours gives no match.
                if (nearest.at<int>(r, 0) < 0 || nearest.at<int>(r, 1) < 0)
                    continue;
                const float d1 = distances.at<float>(r, 0);
                const float d2 = distances.at<float>(r, 1);
                if (0.6 * static_cast<double>(d2) > static_cast<double>(d1)) {
                    result.push_back(r);
                    result.push_back(nearest.at<int>(r, 0));
                }
            }
        } catch (const std::exception& error) {
            qDebug() << " descriptor matching failed : " << error.what();
            result.clear();
        }
        return result;
    }

private:
    cv::Mat rows_;
    std::unique_ptr<cv::flann::Index> tree_;
};

} // namespace

FeatureMatchingThread::FeatureMatchingThread(std::vector<std::vector<float>>& descriptors,
                                             std::vector<std::vector<int>>& matches_, QReadWriteLock& lockA,
                                             QReadWriteLock& lockB, std::atomic<int>& counter)
    : hv::util::WorkerThread(nullptr), descriptor_lists(descriptors), matches(matches_), lock_a(lockA), lock_b(lockB),
      first_pair(0), last_pair(0), progress_counter(counter), context_data(nullptr), descriptor_length(128)
{
}

FeatureMatchingThread::~FeatureMatchingThread() = default;

void FeatureMatchingThread::set_limit(int first, int last)
{
    first_pair = first;
    last_pair = last;
}

void FeatureMatchingThread::setContextData(ContextData* context)
{
    context_data = context;
}

void FeatureMatchingThread::setDescriptorLength(int length)
{
    descriptor_length = length;
}

void FeatureMatchingThread::run()
{
    const int n = static_cast<int>(descriptor_lists.size());
    const float pairCount = static_cast<float>(n * (n - 1) / 2);
    const hv::util::Interruper& stop = calibrationStopOf(context_data);
    if (stop.isInterrupted())
        return;

    // Pairs run image j by image j, and every pair (k, j) searches j's tree:
    // the tree is built once for the pairs of one j in this thread's range.
    // Its build starts from a fixed generator state, so it is the tree each
    // pair would build on its own, and the matches are the same.
    DescriptorTree tree;
    int treeImage = -1;
    int pair = 0;
    for (int j = 1; j < n; ++j) {
        for (int k = 0; k < j; ++k, ++pair) {
            if (pair < first_pair)
                continue;
            if (pair >= last_pair || pair >= static_cast<int>(matches.size()))
                return;

            if (treeImage != j) {
                tree.build(descriptor_lists[static_cast<std::size_t>(j)], descriptor_length);
                treeImage = j;
            }
            matches[static_cast<std::size_t>(pair)] =
                tree.match(descriptor_lists[static_cast<std::size_t>(k)], descriptor_length);
            const int done = ++progress_counter;
            Q_EMIT percentageCompleted(static_cast<int>(static_cast<float>(done) / pairCount * 25.0f + 25.0f));
            if (stop.isInterrupted())
                return;
        }
    }
}

std::vector<int> FeatureMatchingThread::matchDescriptors(const std::vector<float>& query,
                                                         const std::vector<float>& index, int rowLength)
{
    DescriptorTree tree;
    tree.build(index, rowLength);
    return tree.match(query, rowLength);
}
