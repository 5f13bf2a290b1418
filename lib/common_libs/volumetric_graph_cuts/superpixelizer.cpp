/*
 * Splits one colour image into superpixels and summarises each by mean colour and centre. The
 * image goes in through setImage, compute labels every pixel and averages over each label, and the
 * accessors hand out the results. Neighbour lists wait for the first neighbours() call and are
 * then kept until the next compute, so compute has to come first. The adjacency scan uses nothing
 * but its arguments and therefore works on any 32-bit label matrix.
 */
#include "superpixelizer.h"

#include "slic.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <memory>

namespace hv
{

SuperPixelizer::SuperPixelizer() : requestedCount_(4000), count_(0), neighboursBuilt_(false) {}

SuperPixelizer::~SuperPixelizer() = default;

void SuperPixelizer::setImage(const cv::Mat& image)
{
    image_ = image;
}

void SuperPixelizer::compute()
{
    // Results go before the image is checked, so a refused image cannot leave the previous one's
    // data behind. Releasing labels_ also detaches it from matrices handed out earlier by
    // labels(), which share its buffer and keep their content.
    labels_.release();
    meanColours_.clear();
    centres_.clear();
    neighbours_.clear();
    neighboursBuilt_ = false;
    count_ = 0;
    if (image_.empty() || image_.type() != CV_8UC3)
        return;

    const int rows = image_.rows;
    const int cols = image_.cols;
    std::vector<unsigned int> packed(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int y = 0; y < rows; ++y) {
        const cv::Vec3b* row = image_.ptr<cv::Vec3b>(y);
        for (int x = 0; x < cols; ++x) {
            const cv::Vec3b& p = row[x];
            // Red ends up in the high byte: blue 10, green 20, red 30 pack to 30 * 65536 + 20 *
            // 256 + 10 = 1971210.
            packed[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] =
                (static_cast<unsigned int>(p[2]) << 16) | (static_cast<unsigned int>(p[1]) << 8) | p[0];
        }
    }

    SLIC slic;
    int* raw = nullptr;
    int count = 0;
    slic.segmentByCount(packed.data(), cols, rows, raw, count, requestedCount_, 20.0);
    // Ownership is taken before the check below, so the array is freed on the early return too.
    const std::unique_ptr<int[]> owned(raw);
    if (!raw || count <= 0)
        return;
    count_ = count;
    labels_.create(rows, cols, CV_32S);
    std::copy(raw, raw + static_cast<size_t>(rows) * static_cast<size_t>(cols), labels_.ptr<int>(0));

    std::vector<double> colourSums(static_cast<size_t>(count) * 3, 0.0);
    std::vector<double> positionSums(static_cast<size_t>(count) * 2, 0.0);
    std::vector<int> pixelCounts(static_cast<size_t>(count), 0);
    for (int x = 0; x < cols; ++x) {
        for (int y = 0; y < rows; ++y) {
            const size_t l = static_cast<size_t>(labels_.at<int>(y, x));
            const cv::Vec3b& p = image_.at<cv::Vec3b>(y, x);
            colourSums[3 * l] += p[0];
            colourSums[3 * l + 1] += p[1];
            colourSums[3 * l + 2] += p[2];
            positionSums[2 * l] += x;
            positionSums[2 * l + 1] += y;
            ++pixelCounts[l];
        }
    }
    meanColours_.resize(static_cast<size_t>(count));
    centres_.resize(static_cast<size_t>(count));
    for (size_t l = 0; l < static_cast<size_t>(count); ++l) {
        const int n = pixelCounts[l];
        // A label without pixels keeps colour and centre at zero instead of dividing by 0; its
        // slot stays so that indices still match labels.
        if (n == 0)
            continue;
        const double inverse = 1.0 / n;
        meanColours_[l] = cv::Point3f(static_cast<float>(colourSums[3 * l] * inverse),
                                      static_cast<float>(colourSums[3 * l + 1] * inverse),
                                      static_cast<float>(colourSums[3 * l + 2] * inverse));
        centres_[l] =
            cv::Point2f(static_cast<float>(positionSums[2 * l] / n), static_cast<float>(positionSums[2 * l + 1] / n));
    }
}

cv::Mat SuperPixelizer::labels() const
{
    return labels_;
}

std::vector<cv::Point3f> SuperPixelizer::meanColours() const
{
    return meanColours_;
}

std::vector<cv::Point2f> SuperPixelizer::centres() const
{
    return centres_;
}

std::vector<std::vector<int>> SuperPixelizer::neighbours()
{
    if (!neighboursBuilt_) {
        neighbours_ = buildNeighbours(labels_, count_);
        neighboursBuilt_ = true;
    }
    return neighbours_;
}

std::vector<std::vector<int>> SuperPixelizer::buildNeighbours(const cv::Mat& labels, int count)
{
    std::vector<std::vector<int>> lists(static_cast<size_t>(std::max(count, 0)));
    if (labels.empty() || labels.type() != CV_32S)
        return lists;
    const int W = labels.cols;
    const int H = labels.rows;
    // A pair is filed under its smaller label, so labels 7 and 3 put 7 into list 3. The search
    // keeps repeated contacts along a shared border from adding it again.
    auto link = [&lists, count](int a, int b) {
        if (a == b || a < 0 || b < 0 || a >= count || b >= count)
            return;
        std::vector<int>& list = lists[static_cast<size_t>(std::min(a, b))];
        const int other = std::max(a, b);
        if (std::find(list.begin(), list.end(), other) == list.end())
            list.push_back(other);
    };
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y) {
            const int a = labels.at<int>(y, x);
            // Four directions are enough, because link ignores the order of its arguments and the
            // opposite four are met from the other pixel.
            if (x < W - 2 && y < H - 2)
                link(a, labels.at<int>(y + 1, x + 1));
            if (x < W - 2)
                link(a, labels.at<int>(y, x + 1));
            if (y < H - 2)
                link(a, labels.at<int>(y + 1, x));
            if (y > 0 && x < W - 2)
                link(a, labels.at<int>(y - 1, x + 1));
        }
    }
    return lists;
}

} // namespace hv
