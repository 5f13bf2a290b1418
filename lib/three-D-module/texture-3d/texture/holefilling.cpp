/*
 * Fills uncovered texels in place with a distance-weighted mean of covered texels nearby, growing
 * inwards from the painted areas in passes. Black texels are first marked uncovered, then the
 * initial frontier is collected and visited in column-major order. A filled texel becomes a source
 * at once, even within the same pass, so the result depends on the visiting order. Each fill
 * queues its uncovered neighbours, and the work ends when the queue runs dry or a pass fills
 * nothing.
 */
#include "holefilling.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

namespace hv
{

namespace
{

// Radius 3 gives a 7 by 7 window with 48 neighbours, of which at least 12 must be covered.
constexpr int kRadius = 3;
constexpr int kMinimumNeighbours = 12;

// Keeps bare pointers into both images, so these must outlive the filler and must not be
// reallocated meanwhile. Rows are addressed by their byte step, so padded images work as well.
class HoleFiller
{
public:
    HoleFiller(cv::Mat& texture, cv::Mat& coverage)
        : rows_(texture.rows), cols_(texture.cols), colours_(texture.ptr<std::uint8_t>(0)),
          colourStep_(texture.step[0]), mask_(coverage.ptr<std::uint8_t>(0)), maskStep_(coverage.step[0])
    {
        // Weights are the inverse distance to the centre: 1 for a direct neighbour, about 0.707
        // for a diagonal one and about 0.236 at the window's corner. The centre gets 0, which
        // avoids a division by zero.
        for (int dr = -kRadius; dr <= kRadius; ++dr)
            for (int dc = -kRadius; dc <= kRadius; ++dc)
                weight_[dr + kRadius][dc + kRadius] =
                    (dr == 0 && dc == 0) ? 0.0 : 1.0 / std::sqrt(static_cast<double>(dr * dr + dc * dc));
    }

    // Fills texel (r, c) from its window when enough sources surround it.
    // Sources are summed row by row, columns inner, whatever the texel's place.
    bool tryFill(int r, int c)
    {
        // Row 0 and column 0 never serve as sources.
        const int r0 = std::max(1, r - kRadius);
        const int r1 = std::min(rows_ - 1, r + kRadius);
        const int c0 = std::max(1, c - kRadius);
        const int c1 = std::min(cols_ - 1, c + kRadius);
        double sum[3] = {0.0, 0.0, 0.0};
        double weights = 0.0;
        int count = 0;
        for (int rr = r0; rr <= r1; ++rr) {
            const std::uint8_t* mask = mask_ + rr * maskStep_;
            const std::uint8_t* colours = colours_ + rr * colourStep_;
            // The pointer is shifted so that w can be indexed by the absolute column. For c = 10,
            // column 8 lands on entry 8 + 3 - 10 = 1, the weight for an offset of -2.
            const double* w = weight_[rr - r + kRadius] + kRadius - c;
            for (int cc = c0; cc <= c1; ++cc) {
                if (!mask[cc] || (rr == r && cc == c))
                    continue;
                const std::uint8_t* px = colours + 3 * cc;
                sum[0] += w[cc] * px[0];
                sum[1] += w[cc] * px[1];
                sum[2] += w[cc] * px[2];
                weights += w[cc];
                ++count;
            }
        }
        // The minimum also guarantees a non-zero weight sum for the division. Near the top left
        // the window is cut: texel (0, 0) sees at most the 9 texels of rows and columns 1 to 3, so
        // it is never filled.
        if (count < kMinimumNeighbours)
            return false;
        std::uint8_t* out = colours_ + r * colourStep_ + 3 * c;
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<std::uint8_t>(static_cast<int>(sum[k] / weights));
        mask_[r * maskStep_ + c] = 255;
        return true;
    }

    bool covered(int r, int c) const { return mask_[r * maskStep_ + c] != 0; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

private:
    int rows_;
    int cols_;
    std::uint8_t* colours_;
    size_t colourStep_;
    std::uint8_t* mask_;
    size_t maskStep_;
    double weight_[2 * kRadius + 1][2 * kRadius + 1];
};

// Uncovered texels with a source texel in their window, in visiting order
// (column-major index c * rows + r).
std::vector<int> initialFrontier(const cv::Mat& coverage)
{
    // The comparison yields a new image, so clearing row 0 and column 0 below leaves the caller's
    // coverage untouched.
    cv::Mat sources = coverage != 0;
    sources.row(0).setTo(0);
    sources.col(0).setTo(0);
    cv::Mat reach;
    // Dilation with the full window marks each texel that has at least one source within reach;
    // whether there are enough of them is left to tryFill.
    cv::dilate(sources, reach, cv::Mat::ones(2 * kRadius + 1, 2 * kRadius + 1, CV_8U), cv::Point(-1, -1), 1,
               cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat candidates = reach & (coverage == 0);
    cv::Mat byColumn;
    // Scanning the transposed image row by row gives ascending column-major indices. With 100
    // rows, texel (5, 2) becomes 2 * 100 + 5 = 205.
    cv::transpose(candidates, byColumn);
    std::vector<int> frontier;
    frontier.reserve(static_cast<size_t>(cv::countNonZero(byColumn)));
    for (int c = 0; c < byColumn.rows; ++c) {
        const std::uint8_t* row = byColumn.ptr<std::uint8_t>(c);
        for (int r = 0; r < byColumn.cols; ++r) {
            if (row[r])
                frontier.push_back(c * coverage.rows + r);
        }
    }
    return frontier;
}

} // namespace

long long fillTextureHoles(cv::Mat& texture, cv::Mat& coverage, int progressStart, int progressEnd,
                           const std::function<void(int)>& progress)
{
    if (texture.empty() || texture.type() != CV_8UC3 || coverage.type() != CV_8UC1 || coverage.size() != texture.size())
        return 0;
    const int rows = texture.rows;
    const int cols = texture.cols;
    const double window = static_cast<double>(progressEnd) - progressStart;

    const long long total = static_cast<long long>(rows) * cols;
    const long long covered = cv::countNonZero(coverage);
    int p = static_cast<int>(window * 0.65);
    long long step = std::numeric_limits<long long>::max();
    // The last 35 percent of the progress range is spread over the texels uncovered at entry. For
    // a range of 0 to 100 and 7000 such texels, p starts at 65 and step is 200. An empty or
    // negative range keeps the huge step, so no progress is reported.
    if (window > 0.0)
        step = static_cast<long long>(static_cast<double>(total - covered) / (window * 0.35));

    // A texel painted pure black most likely sampled the photographs'
    // background; it is refilled from its painted neighbours instead.
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* px = texture.ptr<std::uint8_t>(r);
        std::uint8_t* mask = coverage.ptr<std::uint8_t>(r);
        for (int c = 0; c < cols; ++c) {
            if (px[3 * c] == 0 && px[3 * c + 1] == 0 && px[3 * c + 2] == 0)
                mask[c] = 0;
        }
    }

    HoleFiller filler(texture, coverage);
    // pass number in which a texel was last queued, so that no texel is queued twice
    std::vector<int> queuedIn(static_cast<size_t>(total), 0);
    // The frontier is taken after black texels have lost their coverage, so that they are
    // candidates and not sources.
    std::vector<int> current = initialFrontier(coverage);
    int pass = 1;
    for (int k : current)
        queuedIn[static_cast<size_t>(k)] = pass;

    long long filled = 0;
    long long counter = 0;
    while (!current.empty()) {
        // Texels that a fill of this pass brings in reach and that this pass
        // has not visited yet; they are visited in order with the rest.
        std::priority_queue<int, std::vector<int>, std::greater<int>> later;
        std::vector<int> next;
        long long filledThisPass = 0;
        size_t i = 0;
        while (i < current.size() || !later.empty()) {
            int k;
            // Merges two ascending sequences that share no texel. If current holds 5 and 9 and
            // filling 5 brings in 7, the order is 5, 7, 9.
            if (later.empty() || (i < current.size() && current[i] < later.top())) {
                k = current[i++];
            } else {
                k = later.top();
                later.pop();
            }
            const int c = k / rows;
            const int r = k % rows;
            // A texel with too few sources is simply dropped; it comes back when a later fill in
            // its window queues it again.
            if (filler.covered(r, c) || !filler.tryFill(r, c))
                continue;
            ++filled;
            ++filledThisPass;
            if (++counter > step) {
                counter = 0;
                ++p;
                if (progress)
                    progress(p);
            }
            if (r < 1 || c < 1)
                continue; // not a source for anyone
            for (int cc = std::max(0, c - kRadius); cc <= std::min(cols - 1, c + kRadius); ++cc) {
                for (int rr = std::max(0, r - kRadius); rr <= std::min(rows - 1, r + kRadius); ++rr) {
                    if (filler.covered(rr, cc))
                        continue;
                    const int kn = cc * rows + rr;
                    int& queued = queuedIn[static_cast<size_t>(kn)];
                    // A higher index still lies ahead in this pass and can be visited now; a lower
                    // one has been passed and waits for the next. As only indices above k enter
                    // later, the visiting order never runs backwards.
                    if (kn > k) {
                        if (queued != pass) {
                            queued = pass;
                            later.push(kn);
                        }
                    } else if (queued != pass + 1) {
                        queued = pass + 1;
                        next.push_back(kn);
                    }
                }
            }
        }
        if (filledThisPass == 0)
            break;
        // Neighbours were collected around each filled texel, not in index order, while the merge
        // above relies on an ascending list.
        std::sort(next.begin(), next.end());
        current.swap(next);
        ++pass;
    }
    return filled;
}

} // namespace hv
