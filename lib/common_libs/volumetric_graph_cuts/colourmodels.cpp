/*
 * Learns and evaluates colour distributions for segmentation: one route fits a mixture from
 * k-means clusters and turns its likelihood into a bounded cost, the other trains an EM model
 * whose log-likelihoods can be turned into a pair of shares. Both training routes set OpenCV's
 * random state from the caller's generator immediately before clustering, so results depend on the
 * order of training calls. Colour vectors are viewed as three-column matrices, one row per colour.
 */
#include "colourmodels.h"

#include "gmm.h"
#include "common_libs/SharedData/seededrandom.h"

#include <opencv2/ml.hpp>

#include <cfloat>
#include <cmath>

namespace hv
{
namespace colourmodels
{

void learnGMM(GMM& model, const std::vector<cv::Point3f>& colours, SeededRandom& random)
{
    CV_Assert(static_cast<int>(colours.size()) >= GMM::componentsCount);
    // The matrix borrows the vector's memory without copying; the const_cast merely satisfies the
    // constructor, as kmeans reads its samples.
    const cv::Mat samples(static_cast<int>(colours.size()), 3, CV_32F, const_cast<cv::Point3f*>(colours.data()));
    cv::Mat clusters;
    cv::theRNG().state = random.next();
    cv::kmeans(samples, GMM::componentsCount, clusters, cv::TermCriteria(cv::TermCriteria::MAX_ITER, 10, 0.0), 1,
               cv::KMEANS_PP_CENTERS);
    model.beginLearning();
    for (size_t s = 0; s < colours.size(); ++s) {
        const cv::Point3f& c = colours[s];
        model.addSample(clusters.at<int>(static_cast<int>(s)), c.x, c.y, c.z);
    }
    model.endLearning();
}

float cost(const GMM& model, const cv::Point3f& colour, float floor)
{
    const float p = model.likelihood(colour.x, colour.y, colour.z);
    // Negating the comparison also sends a NaN likelihood to the maximum cost.
    if (!(p > 0.0f))
        return 100.0f;
    // The outer max lets floor win: p = 2 gives about -0.69, which a floor of 0 raises to 0.
    return std::max(floor, std::min(-std::log(p), 100.0f));
}

cv::Mat inverseCovariance(const std::vector<const std::vector<cv::Point3f>*>& lists)
{
    cv::Mat samples;
    for (const std::vector<cv::Point3f>* list : lists) {
        if (list == nullptr || list->empty())
            continue;
        samples.push_back(cv::Mat(static_cast<int>(list->size()), 3, CV_32F, const_cast<cv::Point3f*>(list->data())));
    }
    CV_Assert(!samples.empty());
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(samples, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_32F);
    cv::Mat inverse;
    cv::invert(covariance, inverse, cv::DECOMP_LU);
    return inverse;
}

cv::Ptr<cv::ml::EM> trainEM(int clusters, const std::vector<cv::Point3f>& colours, SeededRandom& random)
{
    CV_Assert(!colours.empty());
    cv::Ptr<cv::ml::EM> model = cv::ml::EM::create();
    model->setClustersNumber(clusters);
    model->setCovarianceMatrixType(cv::ml::EM::COV_MAT_DIAGONAL);
    model->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, FLT_EPSILON));
    cv::Mat samples;
    cv::Mat(static_cast<int>(colours.size()), 3, CV_32F, const_cast<cv::Point3f*>(colours.data()))
        .convertTo(samples, CV_64F);
    cv::theRNG().state = random.next();
    model->trainEM(samples);
    return model;
}

double logLikelihood(const cv::ml::EM& model, const cv::Point3f& colour)
{
    const cv::Mat sample = (cv::Mat_<float>(1, 3) << colour.x, colour.y, colour.z);
    return model.predict2(sample, cv::noArray())[0];
}

std::pair<float, float> likelihoodShares(double logT, double logU)
{
    if (std::isnan(logT))
        logT = -HUGE_VAL;
    if (std::isnan(logU))
        logU = -HUGE_VAL;
    // Equal infinities would make the difference below NaN, so the shares are split evenly.
    if (!std::isfinite(logT) && !std::isfinite(logU) && logT == logU)
        return {0.5f, 0.5f};
    // t / (t + u) = 1 / (1 + exp(logU - logT)), finite for any difference.
    const double d = logU - logT;
    // Either branch exponentiates a non-positive number, which cannot overflow: d = 1000 gives 0,
    // d = -1000 gives 1.
    const double share = d > 0.0 ? std::exp(-d) / (1.0 + std::exp(-d)) : 1.0 / (1.0 + std::exp(d));
    const float t = static_cast<float>(share);
    return {t, 1.0f - t};
}

} // namespace colourmodels
} // namespace hv
