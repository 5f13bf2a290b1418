#ifndef HV_POISSON_FUNCTIONDATA_H
#define HV_POISSON_FUNCTIONDATA_H

#include "hvpoisson_export.h"
#include "polynomial.h"

#include <vector>

namespace hv
{
namespace poisson
{

// Position of the unordered pair {i, j} in a triangular table.
inline long long symmetricIndex(int i, int j)
{
    return i >= j ? (long long)i * (i + 1) / 2 + j : (long long)j * (j + 1) / 2 + i;
}

// The one-dimensional basis of an octree of maximal depth D over [0, 1]:
// function i is the kernel scaled to the width of dyadic interval i and moved
// to its centre (interval i: depth floor(log2(i + 1)), offset i + 1 - 2^depth).
// Tabulates the inner products of every overlapping pair and the values and
// derivatives of every function at the 2^(D+1) + 1 points k / 2^(D+1).
// Computed in 64-bit reals, stored as Real. Not thread-safe while tables are
// built or released; the tables themselves are read-only afterwards.
template <int Degree, class Real> class HVPOISSON_EXPORT FunctionData
{
public:
    enum { VALUE_FLAG = 1, D_VALUE_FLAG = 2, D2_VALUE_FLAG = 4 };

    int useRatios = 0;
    int normalization = 0;
    int depth = 0;
    int functionCount = 0;
    int sampleCount = 0;
    std::vector<Real> valueProducts;
    std::vector<Real> derivativeProducts;
    std::vector<Real> secondDerivativeProducts;
    std::vector<Real> valueSamples;
    std::vector<Real> derivativeSamples;
    PiecewisePolynomial<Degree> baseFunction;
    PiecewisePolynomial<Degree - 1> baseDerivative;
    std::vector<PiecewisePolynomial<Degree + 1>> scaledFunctions;

    FunctionData() = default;
    ~FunctionData();
    FunctionData(const FunctionData&) = delete;
    FunctionData& operator=(const FunctionData&) = delete;

    void configure(int maxDepth, const PiecewisePolynomial<Degree>& kernel, int normalization, int useRatios);

    virtual void computeProductTables(int flags);
    virtual void releaseProductTables(int flags);
    virtual void computeSampleTables(int flags, double valueSmoothing, double derivativeSmoothing);
    virtual void computeSampleTables(int flags, double smoothing);
    virtual void releaseSampleTables();

    double valueProduct(double c1, double w1, double c2, double w2) const;
    double derivativeProduct(double c1, double w1, double c2, double w2) const;
    double secondDerivativeProduct(double c1, double w1, double c2, double w2) const;

    // Centre and width of dyadic interval i.
    static void centreAndWidth(int i, double& centre, double& width);
    static void depthAndOffset(int i, int& depth, int& offset);
};

extern template class FunctionData<2, float>;

} // namespace poisson
} // namespace hv

#endif
