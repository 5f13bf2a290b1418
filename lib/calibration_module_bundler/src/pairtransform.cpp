/*
 * Estimates a homography between two key lists by RANSAC. Each round solves a model from four
 * distinct matches and counts the matches it maps to within the threshold; the model with the
 * highest count is scored again to recover its inlier positions and is then refitted on them.
 * Messages are gathered in a log string, and the overloads without a log argument print that
 * string once the work is done.
 */
#include "pairtransform.h"

#include "homography.h"
#include "matrix.h"
#include "sfmrandom.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// A homography has eight free parameters and a match gives two equations, so four matches are the
// minimum.
constexpr int kSampleSize = 4;

v3_t KeyPoint3(const Keypoint& k)
{
    return v3_new(static_cast<double>(k.x), static_cast<double>(k.y), 1.0);
}

// Squared distance between H * first key and the second key.
double TransferError(const Keypoint& a, const Keypoint& b, const double* H)
{
    const double x = a.x, y = a.y;
    const double u = H[0] * x + H[1] * y + H[2];
    const double v = H[3] * x + H[4] * y + H[5];
    const double w = H[6] * x + H[7] * y + H[8];
    // The division by w is the perspective step. When w is 0 the error becomes infinite or not a
    // number, which fails the comparison with a finite threshold, so the match counts as an
    // outlier.
    const double dx = u / w - b.x;
    const double dy = v / w - b.y;
    return dx * dx + dy * dy;
}

// This is a plain sum of squared distances, neither averaged nor rooted, so values are comparable
// only over the same inlier list.
double ResidualSum(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                   const std::vector<KeyIndexPair>& matches, const std::vector<int>& inliers, const double* H)
{
    double sum = 0.0;
    for (int idx : inliers) {
        const KeyIndexPair& m = matches[static_cast<std::size_t>(idx)];
        sum += TransferError(k1[static_cast<std::size_t>(m.first)], k2[static_cast<std::size_t>(m.second)], H);
    }
    return sum;
}

void AppendResidualLine(std::string& log, const char* when, double residual)
{
    char line[96];
    std::snprintf(line, sizeof(line), "[LeastSquaresFit] Residual error (%s) is %0.3e\n", when, residual);
    log += line;
}

} // namespace

int CountTransformInliers(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                          const std::vector<KeyIndexPair>& matches, const double* H, double threshold,
                          std::vector<int>& inliers)
{
    inliers.clear();
    // Comparing squares avoids a root per match. With a threshold of 3 the limit is 9, so an
    // offset of (2, 2), squared distance 8, passes; a distance of exactly 3 passes too.
    const double t2 = threshold * threshold;
    const int n = static_cast<int>(matches.size());
    for (int k = 0; k < n; ++k) {
        const KeyIndexPair& m = matches[static_cast<std::size_t>(k)];
        const double d2 =
            TransferError(k1[static_cast<std::size_t>(m.first)], k2[static_cast<std::size_t>(m.second)], H);
        if (d2 <= t2)
            inliers.push_back(k);
    }
    return static_cast<int>(inliers.size());
}

void LeastSquaresFit(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                     const std::vector<KeyIndexPair>& matches, const std::vector<int>& inliers, double* H)
{
    std::string log;
    LeastSquaresFit(k1, k2, matches, inliers, H, log);
    std::fputs(log.c_str(), stdout);
}

void LeastSquaresFit(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                     const std::vector<KeyIndexPair>& matches, const std::vector<int>& inliers, double* H,
                     std::string& log)
{
    AppendResidualLine(log, "before", ResidualSum(k1, k2, matches, inliers, H));
    const int n = static_cast<int>(inliers.size());
    std::vector<v3_t> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const KeyIndexPair& m = matches[static_cast<std::size_t>(inliers[static_cast<std::size_t>(k)])];
        // Second-image keys go first and first-image keys second, as in the samples of
        // EstimateTransform. Swapping them would fit the mapping in the opposite direction.
        a[static_cast<std::size_t>(k)] = KeyPoint3(k2[static_cast<std::size_t>(m.second)]);
        b[static_cast<std::size_t>(k)] = KeyPoint3(k1[static_cast<std::size_t>(m.first)]);
    }
    // The solver writes to a separate buffer, and H is replaced only on success, so a failed refit
    // leaves the incoming model intact.
    double refit[9];
    if (n >= kSampleSize && estimate_homography(n, a.data(), b.data(), refit, 1))
        std::memcpy(H, refit, sizeof(refit));
    AppendResidualLine(log, "after", ResidualSum(k1, k2, matches, inliers, H));
}

std::vector<int> EstimateTransform(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                   const std::vector<KeyIndexPair>& matches, int rounds, double threshold, double* H)
{
    std::string log;
    std::vector<int> inliers = EstimateTransform(k1, k2, matches, rounds, threshold, H, log);
    std::fputs(log.c_str(), stdout);
    return inliers;
}

std::vector<int> EstimateTransform(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                   const std::vector<KeyIndexPair>& matches, int rounds, double threshold, double* H,
                                   std::string& log)
{
    const int n = static_cast<int>(matches.size());
    // This returns before H is written, so a caller must not read H after an empty result unless
    // it had set H itself.
    if (n < kSampleSize) {
        log += "Cannot estimate rigid transform\n";
        return {};
    }

    SfmRandom& rng = SfmRandom::engine();
    double best[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int bestCount = 0;
    std::vector<int> inliers;
    for (int round = 0; round < rounds; ++round) {
        int sample[kSampleSize];
        rng.distinctIndices(n, kSampleSize, sample);
        v3_t a[kSampleSize], b[kSampleSize];
        for (int s = 0; s < kSampleSize; ++s) {
            const KeyIndexPair& m = matches[static_cast<std::size_t>(sample[s])];
            a[s] = KeyPoint3(k2[static_cast<std::size_t>(m.second)]);
            b[s] = KeyPoint3(k1[static_cast<std::size_t>(m.first)]);
        }
        double model[9];
        // A sample that gives no model still uses up its round; no replacement is drawn.
        if (!estimate_homography(kSampleSize, a, b, model, 0))
            continue;
        const int count = CountTransformInliers(k1, k2, matches, model, threshold, inliers);
        // The strict comparison keeps the earliest model on a tie: counts 12, 15, 15 select the
        // second round.
        if (count > bestCount) {
            bestCount = count;
            std::memcpy(best, model, sizeof(best));
        }
    }

    // The list still belongs to the last round scored, so the best model is scored again. If no
    // round found an inlier, best is all zeros, every mapped position is 0/0, and the list comes
    // out empty.
    CountTransformInliers(k1, k2, matches, best, threshold, inliers);
    // H must hold the best model before the refit, which measures its starting residual on H and
    // leaves it there when no refit is possible.
    std::memcpy(H, best, sizeof(best));
    LeastSquaresFit(k1, k2, matches, inliers, H, log);
    return inliers;
}
