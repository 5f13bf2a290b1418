/*
 * Turns labelled colour samples into component weights, means and covariances, and scores colours
 * against them. Learning runs as beginLearning, addSample for each sample, then endLearning, which
 * writes the parameters through pointers into the model row and refreshes the inverses and
 * determinants kept in the object. Scoring reads both places, so a covariance changed directly in
 * the row needs updateInverseCovariance before the next query. Components without weight or with a
 * near-zero determinant score 0.
 */
#include "gmm.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>

namespace hv
{

namespace
{
constexpr int parametersPerComponent = 13;
constexpr float floatEpsilon = 1.1920929e-7f;
} // namespace

GMM::GMM(cv::Mat& model)
{
    const int modelSize = parametersPerComponent * componentsCount;
    if (model.empty()) {
        model.create(1, modelSize, CV_32FC1);
        model.setTo(cv::Scalar(0));
    } else if (model.dims > 2 || model.type() != CV_32FC1 || model.rows != 1 || model.cols != modelSize) {
        cv::error(cv::Error::StsBadArg, "_model must have CV_32FC1 type, rows == 1 and cols == 13*componentsCount",
                  "hv::GMM::GMM", __FILE__, __LINE__);
    }
    model_ = model;
    // The three pointers alias the row that model_ keeps alive. For component 2 the mean starts at
    // 10 + 6 = 16 and the covariance at 40 + 18 = 58.
    weights_ = model_.ptr<float>(0);
    means_ = weights_ + componentsCount;
    covariances_ = means_ + 3 * componentsCount;

    // Derived values of a component that never had weight are never read.
    std::memset(inverseCovariances_, 0, sizeof(inverseCovariances_));
    std::memset(determinants_, 0, sizeof(determinants_));
    beginLearning();
    // The row stores no inverses, so a model learnt earlier gets them rebuilt here; a freshly
    // zeroed row skips every component.
    for (int c = 0; c < componentsCount; ++c)
        if (weights_[c] > 0)
            updateInverseCovariance(c);
}

float GMM::density(int c, const float x[3]) const
{
    // The negated comparisons also catch NaN, which would pass a plain "<=" test and spread into
    // the sums.
    if (!(weights_[c] > 0) || !(determinants_[c] > floatEpsilon))
        return 0.f;
    const float* m = means_ + 3 * c;
    const float d[3] = {x[0] - m[0], x[1] - m[1], x[2] - m[2]};
    const float(&inv)[3][3] = inverseCovariances_[c];
    // Squared distance from the mean, weighted by the inverse covariance. At the mean it is 0 and
    // the density is 1 / sqrt(det), so 0.5 for a determinant of 4.
    const float mult = d[0] * (d[0] * inv[0][0] + d[1] * inv[1][0] + d[2] * inv[2][0]) +
                       d[1] * (d[0] * inv[0][1] + d[1] * inv[1][1] + d[2] * inv[2][1]) +
                       d[2] * (d[0] * inv[0][2] + d[1] * inv[1][2] + d[2] * inv[2][2]);
    return std::exp(-0.5f * mult) / std::sqrt(determinants_[c]);
}

float GMM::likelihood(float b, float g, float r) const
{
    const float x[3] = {b, g, r};
    float sum = 0.f;
    for (int c = 0; c < componentsCount; ++c)
        sum += weights_[c] * density(c, x);
    return sum;
}

int GMM::componentOf(float b, float g, float r) const
{
    const float x[3] = {b, g, r};
    int best = 0;
    float bestDensity = 0.f;
    for (int c = 0; c < componentsCount; ++c) {
        const float p = density(c, x);
        if (p > bestDensity) {
            best = c;
            bestDensity = p;
        }
    }
    return best;
}

void GMM::beginLearning()
{
    std::memset(sums_, 0, sizeof(sums_));
    std::memset(products_, 0, sizeof(products_));
    std::memset(sampleCounts_, 0, sizeof(sampleCounts_));
    totalSampleCount_ = 0;
}

// The component index is used unchecked and must lie in 0..9. Products are summed uncentred
// because the mean is known only once all samples are in.
void GMM::addSample(int c, float b, float g, float r)
{
    const float x[3] = {b, g, r};
    for (int i = 0; i < 3; ++i) {
        sums_[c][i] += x[i];
        for (int j = 0; j < 3; ++j)
            products_[c][i][j] += x[i] * x[j];
    }
    ++sampleCounts_[c];
    ++totalSampleCount_;
}

void GMM::endLearning()
{
    for (int c = 0; c < componentsCount; ++c) {
        const int n = sampleCounts_[c];
        // The zero weight alone takes an empty component out of scoring; its old mean and
        // covariance stay in the row. Skipping it also avoids a division by zero.
        if (n == 0) {
            weights_[c] = 0;
            continue;
        }
        weights_[c] = static_cast<float>(n) / static_cast<float>(totalSampleCount_);
        float* m = means_ + 3 * c;
        for (int i = 0; i < 3; ++i)
            m[i] = sums_[c][i] / static_cast<float>(n);
        float* cov = covariances_ + 9 * c;
        // Mean of the products minus product of the means, so m must be filled first: samples 2
        // and 4 in one channel give 20 / 2 - 3 * 3 = 1. A single sample gives a zero matrix, hence
        // determinant 0 and density 0.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cov[3 * i + j] = products_[c][i][j] / static_cast<float>(n) - m[i] * m[j];
        updateInverseCovariance(c);
    }
}

void GMM::updateInverseCovariance(int c)
{
    if (!(weights_[c] > 0))
        return;
    const float* k = covariances_ + 9 * c;
    const float det =
        k[0] * (k[4] * k[8] - k[5] * k[7]) - k[1] * (k[3] * k[8] - k[5] * k[6]) + k[2] * (k[3] * k[7] - k[4] * k[6]);
    // Stored before the singularity test, since density relies on this value to reject the
    // component.
    determinants_[c] = det;
    // A singular component keeps its previous inverse; its density is 0
    // until it is learnt again, so the stale values are never read.
    if (!(det > floatEpsilon))
        return;
    float(&inv)[3][3] = inverseCovariances_[c];
    inv[0][0] = (k[4] * k[8] - k[5] * k[7]) / det;
    inv[1][0] = -(k[3] * k[8] - k[5] * k[6]) / det;
    inv[2][0] = (k[3] * k[7] - k[4] * k[6]) / det;
    inv[0][1] = -(k[1] * k[8] - k[2] * k[7]) / det;
    inv[1][1] = (k[0] * k[8] - k[2] * k[6]) / det;
    inv[2][1] = -(k[0] * k[7] - k[1] * k[6]) / det;
    inv[0][2] = (k[1] * k[5] - k[2] * k[4]) / det;
    inv[1][2] = -(k[0] * k[5] - k[2] * k[3]) / det;
    inv[2][2] = (k[0] * k[4] - k[1] * k[3]) / det;
}

} // namespace hv
