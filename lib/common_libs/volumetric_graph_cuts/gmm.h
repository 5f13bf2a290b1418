#ifndef HV_GMM_H
#define HV_GMM_H

#include "hvsegmentation_export.h"

#include <opencv2/core/mat.hpp>

namespace hv
{

// A mixture of 10 three-dimensional Gaussian components over colour triples
// (8-bit channel values held as floats, 0..255, in the caller's channel order,
// blue-green-red in this program), in the GrabCut form: every learning sample
// belongs to exactly one component, and a component's parameters are the
// sample statistics of its members.
//
// The parameters live in a 1 x 130 CV_32FC1 row that the caller owns: weights
// (0..9), means (10 + 3c ..), row-major covariances (40 + 9c ..). The model
// keeps a shallow header onto that row, so learning writes the caller's matrix
// and a model survives between uses. All arithmetic is in floats.
//
// Bad input: the constructor raises cv::Exception (bad argument) for a row of
// another shape or type. Densities are not normalised by (2 pi)^-3/2; they are
// only compared or summed. Not thread-safe; likelihood and componentOf are
// const and may run concurrently.
class HVSEGMENTATION_EXPORT GMM
{
public:
    static constexpr int componentsCount = 10;

    explicit GMM(cv::Mat& model);

    // Sum over the components of weight x density.
    float likelihood(float b, float g, float r) const;
    // The component of greatest density (weights ignored); ties and all-zero
    // densities give the lower index.
    int componentOf(float b, float g, float r) const;

    void beginLearning();
    void addSample(int component, float b, float g, float r);
    void endLearning();

    void updateInverseCovariance(int component);

private:
    float density(int component, const float colour[3]) const;

    cv::Mat model_;
    float* weights_;
    float* means_;
    float* covariances_;

    float inverseCovariances_[componentsCount][3][3];
    float determinants_[componentsCount];

    float sums_[componentsCount][3];
    float products_[componentsCount][3][3];
    int sampleCounts_[componentsCount];
    int totalSampleCount_;
};

} // namespace hv

#endif
