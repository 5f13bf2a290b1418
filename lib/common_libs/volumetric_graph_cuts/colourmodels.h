#ifndef HV_COLOURMODELS_H
#define HV_COLOURMODELS_H

#include "hvsegmentation_export.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace cv
{
namespace ml
{
class EM;
}
} // namespace cv

namespace hv
{

class GMM;
class SeededRandom;

// Colour-model steps shared by the multi-view segmenters. Colours are
// superpixel mean colours, three floats (blue, green, red, 0..255).
//
// Bad input raises cv::Exception: an empty colour set, fewer than ten colours
// for a k-means start, or no colour at all for a covariance.
namespace colourmodels
{

// Relearns model from colours: k-means (10 clusters, k-means++ seeding drawn
// from random, one attempt, 10 iterations), then one learning pass with
// every colour in the component of its cluster.
HVSEGMENTATION_EXPORT void learnGMM(GMM& model, const std::vector<cv::Point3f>& colours, SeededRandom& random);

// min(-ln p, 100) for the model's likelihood p of colour, 100 when p is 0,
// and never below floor: a likelihood above 1 would give a negative capacity.
HVSEGMENTATION_EXPORT float cost(const GMM& model, const cv::Point3f& colour, float floor);

// The inverse (LU) of the scaled covariance of all colours of all lists, in
// list order; a 3 x 3 CV_32F matrix.
HVSEGMENTATION_EXPORT cv::Mat inverseCovariance(const std::vector<const std::vector<cv::Point3f>*>& lists);

// A new expectation-maximisation model of the given cluster count (diagonal
// covariances, at most 100 iterations or a change below FLT_EPSILON) trained
// on colours; the k-means start draws from random.
HVSEGMENTATION_EXPORT cv::Ptr<cv::ml::EM> trainEM(int clusters, const std::vector<cv::Point3f>& colours,
                                                  SeededRandom& random);
// The model's log-likelihood of colour.
HVSEGMENTATION_EXPORT double logLikelihood(const cv::ml::EM& model, const cv::Point3f& colour);

// (t / (t + u), u / (t + u)) for likelihoods t = exp(logT), u = exp(logU),
// computed from the difference of the logarithms so that colours far from
// both models (both likelihoods underflowing) still get a finite pair.
HVSEGMENTATION_EXPORT std::pair<float, float> likelihoodShares(double logT, double logU);

inline bool isBackgroundState(unsigned char s)
{
    return s == 0 || s == 3;
}
inline bool isObjectState(unsigned char s)
{
    return s == 1 || s == 4;
}

} // namespace colourmodels
} // namespace hv

#endif
