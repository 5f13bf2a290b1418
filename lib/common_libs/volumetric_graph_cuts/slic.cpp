/*
 * Cuts an image into compact patches of similar colour and numbers them without gaps. Both entry
 * points end in segmentBySize, which turns the wanted area into a grid step and then runs colour
 * conversion, seeding, clustering and the connectivity pass in that order. The image size and the
 * three colour planes are members shared by these stages, so conversion must come first, and the
 * planes are emptied at the end. Cluster numbers are only intermediate: the connectivity pass
 * gives out the final labels.
 */
#include "slic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

// Undoes the sRGB gamma, with a straight line near black. Levels 0 to 10 take the line (10/255 =
// 0.0392); from 11 on (0.0431) the power applies.
double linearise(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The linearised value of every 8-bit channel level: the same doubles the
// formula gives, without a power per channel of every pixel.
struct LinearLevels {
    double value[256];
    LinearLevels()
    {
        for (int k = 0; k < 256; ++k)
            value[k] = linearise(k / 255.0);
    }
};

// The straight part replaces the cube root near 0, where its slope grows without bound. For t = 0
// it gives 16/116, which makes L exactly black: 116 * 16/116 - 16 = 0.
double labF(double t)
{
    return t > 0.008856 ? std::cbrt(t) : (903.3 * t + 16.0) / 116.0;
}

// Seed layout: five doubles per seed, L, a, b, x, y.
constexpr int seedStride = 5;

} // namespace

SLIC::SLIC() : width_(0), height_(0) {}

SLIC::~SLIC() = default;

// The area is computed in double, so width * height can't overflow here. 100 x 100 pixels with K =
// 30 give a size of int(333.83) = 333; a K of 0 or less counts as 1.
void SLIC::segmentByCount(const unsigned int* pixels, int width, int height, int*& labels, int& count, int K,
                          double compactness)
{
    const double area = static_cast<double>(width) * static_cast<double>(height);
    const int size = static_cast<int>(0.5 + area / static_cast<double>(K > 0 ? K : 1));
    segmentBySize(pixels, width, height, labels, count, size, compactness);
}

// The grid step is the rounded square root of the size: 333 gives int(18.25 + 0.5) = 18. labels is
// overwritten without being freed, so a caller that reuses the pointer must delete[] the earlier
// array first.
void SLIC::segmentBySize(const unsigned int* pixels, int width, int height, int*& labels, int& count,
                         int superpixelSize, double compactness)
{
    labels = nullptr;
    count = 0;
    if (!pixels || width <= 0 || height <= 0)
        return;
    width_ = width;
    height_ = height;
    // A step below one pixel (tiny images, or more superpixels than pixels)
    // would divide by zero in the seeding and the merge size.
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(std::max(superpixelSize, 0))) + 0.5));

    convertToLab(pixels);
    std::vector<double> seeds;
    placeSeeds(step, seeds);
    std::vector<int> clusterLabels;
    cluster(seeds, step, compactness, clusterLabels);

    labels = new int[static_cast<size_t>(width) * static_cast<size_t>(height)];
    enforceConnectivity(clusterLabels, labels, count, step);
    L_.clear();
    A_.clear();
    B_.clear();
}

void SLIC::convertToLab(const unsigned int* pixels)
{
    const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    L_.resize(n);
    A_.resize(n);
    B_.resize(n);
    // Built once, on the first call; C++ makes that initialisation thread-safe, which matters
    // because separate objects may run at once.
    static const LinearLevels levels;
    for (size_t i = 0; i < n; ++i) {
        const unsigned int p = pixels[i];
        const double r = levels.value[(p >> 16) & 0xFF];
        const double g = levels.value[(p >> 8) & 0xFF];
        const double b = levels.value[p & 0xFF];
        const double X = r * 0.4124564 + g * 0.3575761 + b * 0.1804375;
        const double Y = r * 0.2126729 + g * 0.7151522 + b * 0.0721750;
        const double Z = r * 0.0193339 + g * 0.1191920 + b * 0.9503041;
        // The divisors are the white point, close to the sums of the matrix rows above. White
        // therefore gives three ratios near 1, so L is about 100 and a and b are about 0, as b and
        // a are for every grey.
        const double fx = labF(X / 0.950456);
        const double fy = labF(Y / 1.0);
        const double fz = labF(Z / 1.088754);
        L_[i] = 116.0 * fy - 16.0;
        A_[i] = 500.0 * (fx - fy);
        B_[i] = 200.0 * (fy - fz);
    }
}

void SLIC::placeSeeds(int step, std::vector<double>& seeds) const
{
    // Fits whole steps into the extent and returns the leftover pixels as error. Extent 100 with
    // step 18 rounds to 6 strips, which overshoot by 8, so it falls back to 5 with an error of 10.
    // Spread over the strips, that puts the seeds at 9, 29, 49, 69 and 89.
    auto strips = [step](int extent, int& count, int& error) {
        count = static_cast<int>(0.5 + static_cast<double>(extent) / step);
        error = extent - step * count;
        if (error < 0) {
            --count;
            error = extent - step * count;
        }
        // An image narrower than half a step still gets one strip.
        if (count < 1) {
            count = 1;
            error = 0;
        }
    };
    int xStrips = 0, xError = 0, yStrips = 0, yError = 0;
    strips(width_, xStrips, xError);
    strips(height_, yStrips, yError);
    const double xErrorPerStrip = static_cast<double>(xError) / xStrips;
    const double yErrorPerStrip = static_cast<double>(yError) / yStrips;

    seeds.clear();
    seeds.reserve(static_cast<size_t>(xStrips) * static_cast<size_t>(yStrips) * seedStride);
    for (int y = 0; y < yStrips; ++y) {
        // The clamp matters when the extent is below half a step: 5 rows with step 18 would put
        // the seed at row 9, and it lands on row 4 instead.
        const int row = std::min(height_ - 1, y * step + step / 2 + static_cast<int>(y * yErrorPerStrip));
        for (int x = 0; x < xStrips; ++x) {
            const int col = std::min(width_ - 1, x * step + step / 2 + static_cast<int>(x * xErrorPerStrip));
            const size_t i = static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(col);
            seeds.insert(seeds.end(), {L_[i], A_[i], B_[i], static_cast<double>(col), static_cast<double>(row)});
        }
    }
}

// Each iteration assigns pixels to the nearest seed whose window covers them, then moves every
// seed to the mean of its pixels. best is reset each time but labels is not, so a pixel that no
// window reaches keeps its earlier label, or -1 if it never had one. On equal distance the lower
// seed index wins.
void SLIC::cluster(std::vector<double>& seeds, int step, double compactness, std::vector<int>& labels) const
{
    const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const size_t seedCount = seeds.size() / seedStride;
    labels.assign(n, -1);
    std::vector<double> best(n);
    std::vector<double> sums(seeds.size());
    std::vector<double> members(seedCount);
    // Puts position on the scale of colour: with compactness 10 and step 18 a pixel 18 columns
    // away adds 324 * 100/324 = 100, as much as a colour difference of 10.
    const double spatialWeight = compactness * compactness / (static_cast<double>(step) * step);

    for (int iteration = 0; iteration < 10; ++iteration) {
        std::fill(best.begin(), best.end(), DBL_MAX);
        for (size_t s = 0; s < seedCount; ++s) {
            const double* seed = &seeds[s * seedStride];
            const int y1 = static_cast<int>(std::max(0.0, seed[4] - step));
            const int y2 = static_cast<int>(std::min(static_cast<double>(height_), seed[4] + step));
            const int x1 = static_cast<int>(std::max(0.0, seed[3] - step));
            const int x2 = static_cast<int>(std::min(static_cast<double>(width_), seed[3] + step));
            const double sl = seed[0], sa = seed[1], sb = seed[2], sx = seed[3], sy = seed[4];
            const int label = static_cast<int>(s);
            for (int y = y1; y < y2; ++y) {
                const double dy = y - sy;
                const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
                const double* L = L_.data() + row;
                const double* A = A_.data() + row;
                const double* B = B_.data() + row;
                double* rowBest = best.data() + row;
                int* rowLabels = labels.data() + row;
                for (int x = x1; x < x2; ++x) {
                    const double dl = L[x] - sl;
                    const double da = A[x] - sa;
                    const double db = B[x] - sb;
                    const double dx = x - sx;
                    const double d = (dl * dl + da * da + db * db) + (dx * dx + dy * dy) * spatialWeight;
                    if (d < rowBest[x]) {
                        rowBest[x] = d;
                        rowLabels[x] = label;
                    }
                }
            }
        }

        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(members.begin(), members.end(), 0.0);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
                const int l = labels[i];
                if (l < 0)
                    continue;
                double* sum = &sums[static_cast<size_t>(l) * seedStride];
                sum[0] += L_[i];
                sum[1] += A_[i];
                sum[2] += B_[i];
                sum[3] += x;
                sum[4] += y;
                members[static_cast<size_t>(l)] += 1.0;
            }
        }
        for (size_t s = 0; s < seedCount; ++s) {
            // An empty cluster divides by one: it moves to the origin.
            const double m = members[s] > 0 ? members[s] : 1.0;
            for (int k = 0; k < seedStride; ++k)
                seeds[s * seedStride + static_cast<size_t>(k)] = sums[s * seedStride + static_cast<size_t>(k)] / m;
        }
    }
}

// Scans row by row and flood-fills each unlabelled pixel's piece, with xs and ys as the queue. A
// pixel is marked in out when queued, so it enters once and n entries suffice. Pixels still at -1
// form pieces like any others, so the output has no negative label.
void SLIC::enforceConnectivity(const std::vector<int>& labels, int* out, int& count, int step) const
{
    const int dx[4] = {-1, 0, 1, 0};
    const int dy[4] = {0, -1, 0, 1};
    const int n = width_ * height_;
    const int nominal = std::max(1, n / (step * step));
    // For 100 x 100 pixels and step 18: nominal 30, average 333, minimum 83. With step 1 the
    // minimum is 0 and nothing is merged.
    const int minimumSize = (n / nominal) / 4;

    std::fill(out, out + n, -1);
    std::vector<int> xs(static_cast<size_t>(n));
    std::vector<int> ys(static_cast<size_t>(n));
    int label = 0;
    int adjacent = 0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const int start = y * width_ + x;
            if (out[start] >= 0)
                continue;
            out[start] = label;
            // Remembers a labelled neighbour before the fill starts; afterwards the piece's own
            // label would be found too. The last match in the order left, up, right, down wins.
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k];
                const int ny = y + dy[k];
                if (nx >= 0 && nx < width_ && ny >= 0 && ny < height_ && out[ny * width_ + nx] >= 0)
                    adjacent = out[ny * width_ + nx];
            }
            xs[0] = x;
            ys[0] = y;
            int size = 1;
            for (int c = 0; c < size; ++c) {
                for (int k = 0; k < 4; ++k) {
                    const int nx = xs[static_cast<size_t>(c)] + dx[k];
                    const int ny = ys[static_cast<size_t>(c)] + dy[k];
                    if (nx < 0 || nx >= width_ || ny < 0 || ny >= height_)
                        continue;
                    const int i = ny * width_ + nx;
                    if (out[i] < 0 && labels[static_cast<size_t>(i)] == labels[static_cast<size_t>(start)]) {
                        xs[static_cast<size_t>(size)] = nx;
                        ys[static_cast<size_t>(size)] = ny;
                        out[i] = label;
                        ++size;
                    }
                }
            }
            if (size <= minimumSize) {
                for (int c = 0; c < size; ++c)
                    out[ys[static_cast<size_t>(c)] * width_ + xs[static_cast<size_t>(c)]] = adjacent;
                // Cancels the increment below, so the next piece reuses the number and the labels
                // stay without gaps.
                --label;
            }
            ++label;
        }
    }
    // Pieces merged into the default neighbour 0 while no label was kept yet
    // still carry label 0.
    count = std::max(label, 1);
}
