/*
 * Builds one-dimensional basis functions by scaling and shifting a normalised kernel, then
 * tabulates their pairwise integrals and their samples. configure has to run first, because it
 * sets the counts, the base function and its derivative that the later steps read.
 * computeProductTables integrates in the base function's own coordinates and does not touch
 * scaledFunctions, whereas computeSampleTables evaluates those functions directly. Calling
 * configure again leaves existing tables as they are, so they have to be recomputed to match the
 * new basis.
 */
#include "functiondata.h"

#include <cmath>

namespace hv
{
namespace poisson
{

// Virtual calls made here run this class's release methods, not a derived class's overrides, so a
// derived class has to free its own storage.
template <int Degree, class Real> FunctionData<Degree, Real>::~FunctionData()
{
    if (functionCount) {
        releaseProductTables(VALUE_FLAG | D_VALUE_FLAG | D2_VALUE_FLAG);
        releaseSampleTables();
    }
    functionCount = 0;
}

// Finds the largest d with 2^d <= i + 1; what is left is the offset. For i = 4, d is 2 and o is 5
// - 4 = 1, which centreAndWidth turns into width 0.25 and centre 0.375.
template <int Degree, class Real> void FunctionData<Degree, Real>::depthAndOffset(int i, int& d, int& o)
{
    d = 0;
    while ((1 << (d + 1)) <= i + 1)
        ++d;
    o = i + 1 - (1 << d);
}

template <int Degree, class Real> void FunctionData<Degree, Real>::centreAndWidth(int i, double& centre, double& width)
{
    int d, o;
    depthAndOffset(i, d, o);
    width = 1.0 / (1 << d);
    centre = (o + 0.5) * width;
}

// The counts follow from the dyadic tree: maxDepth 2 gives 1 + 2 + 4 = 7 functions and 9 sample
// points. Mode 1 gives the kernel unit integral, mode 2 unit L2 norm, and other values make it 1
// at the origin.
template <int Degree, class Real>
void FunctionData<Degree, Real>::configure(int maxDepth, const PiecewisePolynomial<Degree>& kernel, int norm,
                                           int ratios)
{
    normalization = norm;
    useRatios = ratios;
    depth = maxDepth;
    functionCount = (1 << (maxDepth + 1)) - 1;
    sampleCount = (1 << (maxDepth + 1)) + 1;
    scaledFunctions.assign(functionCount, PiecewisePolynomial<Degree + 1>());

    const double first = kernel.terms.empty() ? 0 : kernel.terms.front().start;
    const double last = kernel.terms.empty() ? 0 : kernel.terms.back().start;
    if (normalization == 1)
        baseFunction = kernel / kernel.integral(first, last);
    else if (normalization == 2)
        baseFunction = kernel / std::sqrt(kernel.product(kernel).integral(first, last));
    else
        baseFunction = kernel / kernel.evaluate(0);
    baseDerivative = baseFunction.derivative();

    for (int i = 0; i < functionCount; ++i) {
        double c, w;
        centreAndWidth(i, c, w);
        // Stretching by w multiplies the integral by w and the L2 norm by sqrt(w). The divisions
        // below undo this, so each function keeps the norm chosen for the base function.
        PiecewisePolynomial<Degree> f = baseFunction.scaled(w).shifted(c);
        if (normalization == 1)
            f = f / w;
        else if (normalization == 2)
            f = f / std::sqrt(w);
        scaledFunctions[i] = PiecewisePolynomial<Degree + 1>::from(f);
    }
}

namespace
{

// Takes the start of the first piece as the radius, which presumes a kernel whose support is
// symmetric about 0.
double supportRadius(const PiecewisePolynomial<2>& base)
{
    return base.terms.empty() ? 0 : std::fabs(base.terms.front().start);
}

// Integral over [-2r, 2r] of f times g scaled by w2/w1 and shifted by (c2 - c1)/w1.
template <int A, int B>
double overlapIntegral(const PiecewisePolynomial<A>& f, const PiecewisePolynomial<B>& g, double r, double c1, double w1,
                       double c2, double w2)
{
    // Substituting u = (x - c1) / w1 turns the first function into the plain base function, so
    // only the second needs scaling and shifting. The callers put back the factor w1 from dx = w1
    // du.
    const PiecewisePolynomial<B> q = g.scaled(w2 / w1).shifted((c2 - c1) / w1);
    return f.product(q).integral(-2 * r, 2 * r);
}

} // namespace

// The integral gains w1 from the substitution; the divisors are the two functions' own
// normalisation factors, as applied in configure.
template <int Degree, class Real>
double FunctionData<Degree, Real>::valueProduct(double c1, double w1, double c2, double w2) const
{
    const double i = overlapIntegral(baseFunction, baseFunction, supportRadius(baseFunction), c1, w1, c2, w2);
    if (normalization == 1)
        return i * w1 / (w1 * w2);
    if (normalization == 2)
        return i * w1 / std::sqrt(w1 * w2);
    return i * w1;
}

// The derivative falls on the first function, so argument order matters. Its chain-rule factor 1 /
// w1 cancels the w1 of the substitution, which is why neither appears.
template <int Degree, class Real>
double FunctionData<Degree, Real>::derivativeProduct(double c1, double w1, double c2, double w2) const
{
    const double i = overlapIntegral(baseDerivative, baseFunction, supportRadius(baseFunction), c1, w1, c2, w2);
    if (normalization == 1)
        return i / (w1 * w2);
    if (normalization == 2)
        return i / std::sqrt(w1 * w2);
    return i;
}

// Integrates the product of the two first derivatives, not a second derivative of one function.
// The chain rule gives 1 / (w1 * w2) and the substitution w1, leaving 1 / w2.
template <int Degree, class Real>
double FunctionData<Degree, Real>::secondDerivativeProduct(double c1, double w1, double c2, double w2) const
{
    const double i = overlapIntegral(baseDerivative, baseDerivative, supportRadius(baseFunction), c1, w1, c2, w2);
    if (normalization == 1)
        return i / w2 / (w1 * w2);
    if (normalization == 2)
        return i / w2 / std::sqrt(w1 * w2);
    return i / w2;
}

// Fills the triangular tables selected by flags; the others keep their contents. Pairs skipped in
// the loop stay at the zero assigned here.
template <int Degree, class Real> void FunctionData<Degree, Real>::computeProductTables(int flags)
{
    releaseProductTables(flags);
    // Widening before the multiplication matters: at depth 15 the product is 65535 * 65536, which
    // exceeds a 32-bit int.
    const std::size_t n = (std::size_t)functionCount * (functionCount + 1) / 2;
    if (flags & VALUE_FLAG)
        valueProducts.assign(n, Real(0));
    if (flags & D_VALUE_FLAG)
        derivativeProducts.assign(n, Real(0));
    if (flags & D2_VALUE_FLAG)
        secondDerivativeProducts.assign(n, Real(0));
    const double sFirst = baseFunction.terms.empty() ? 0 : baseFunction.terms.front().start;
    const double sLast = baseFunction.terms.empty() ? 0 : baseFunction.terms.back().start;
    for (int i = 0; i < functionCount; ++i) {
        double ci, wi;
        centreAndWidth(i, ci, wi);
        for (int j = 0; j <= i; ++j) {
            double cj, wj;
            centreAndWidth(j, cj, wj);
            // Intersects the two supports. Supports that merely touch have no common length, so
            // the costly integration is skipped for them too.
            const double lo = std::max(ci + wi * sFirst, cj + wj * sFirst);
            const double hi = std::min(ci + wi * sLast, cj + wj * sLast);
            if (lo >= hi)
                continue;
            const double v = valueProduct(ci, wi, cj, wj);
            // Besides dropping rounding noise, this keeps the ratios below from dividing by a
            // value product that is practically zero.
            if (std::fabs(v) < 1e-15)
                continue;
            const long long k = symmetricIndex(i, j);
            const Real vr = Real(v);
            if (flags & VALUE_FLAG)
                valueProducts[k] = vr;
            // In ratio mode the derivative entries are divided by the value product, and the
            // first-derivative entry also changes sign; plain mode stores the integrals unchanged.
            // In both, the derivative belongs to function i, the larger index, so a reader of the
            // unordered pair has to account for the order.
            if (useRatios) {
                if (flags & D_VALUE_FLAG)
                    derivativeProducts[k] = -(Real(derivativeProduct(ci, wi, cj, wj)) / vr);
                if (flags & D2_VALUE_FLAG)
                    secondDerivativeProducts[k] = Real(secondDerivativeProduct(ci, wi, cj, wj)) / vr;
            } else {
                if (flags & D_VALUE_FLAG)
                    derivativeProducts[k] = Real(derivativeProduct(ci, wi, cj, wj));
                if (flags & D2_VALUE_FLAG)
                    secondDerivativeProducts[k] = Real(secondDerivativeProduct(ci, wi, cj, wj));
            }
        }
    }
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
template <int Degree, class Real> void FunctionData<Degree, Real>::releaseProductTables(int flags)
{
    if (flags & VALUE_FLAG)
        std::vector<Real>().swap(valueProducts);
    if (flags & D_VALUE_FLAG)
        std::vector<Real>().swap(derivativeProducts);
    if (flags & D2_VALUE_FLAG)
        std::vector<Real>().swap(secondDerivativeProducts);
}

// Both old tables are dropped whatever the flags say, so a table not requested ends up empty.
template <int Degree, class Real>
void FunctionData<Degree, Real>::computeSampleTables(int flags, double valueSmoothing, double derivativeSmoothing)
{
    releaseSampleTables();
    const std::size_t n = (std::size_t)functionCount * sampleCount;
    if (flags & VALUE_FLAG)
        valueSamples.resize(n);
    if (flags & D_VALUE_FLAG)
        derivativeSamples.resize(n);
    for (int i = 0; i < functionCount; ++i) {
        PiecewisePolynomial<Degree + 1> value = scaledFunctions[i];
        if (valueSmoothing > 0)
            value = PiecewisePolynomial<Degree + 1>::from(value.boxSmoothed(valueSmoothing));
        // Differentiates the unsmoothed function, so derivativeSmoothing alone decides how smooth
        // the derivative is.
        PiecewisePolynomial<Degree> deriv = scaledFunctions[i].derivative();
        if (derivativeSmoothing > 0)
            deriv = PiecewisePolynomial<Degree>::from(deriv.boxSmoothed(derivativeSmoothing));
        for (int k = 0; k < sampleCount; ++k) {
            // Samples include both ends of [0, 1]. A row holds all functions at one point: at
            // depth 2, k = 3 and i = 4 use entry 3 * 7 + 4 = 25, at x = 0.375.
            const double x = double(k) / (sampleCount - 1);
            if (flags & VALUE_FLAG)
                valueSamples[(std::size_t)k * functionCount + i] = Real(value.evaluate(x));
            if (flags & D_VALUE_FLAG)
                derivativeSamples[(std::size_t)k * functionCount + i] = Real(deriv.evaluate(x));
        }
    }
}

template <int Degree, class Real> void FunctionData<Degree, Real>::computeSampleTables(int flags, double smoothing)
{
    computeSampleTables(flags, smoothing, smoothing);
}

template <int Degree, class Real> void FunctionData<Degree, Real>::releaseSampleTables()
{
    std::vector<Real>().swap(valueSamples);
    std::vector<Real>().swap(derivativeSamples);
}

// The template bodies live in this source file, so another Degree or Real needs its own
// instantiation here; another Degree also needs a matching supportRadius, which accepts degree 2
// only.
template class FunctionData<2, float>;

} // namespace poisson
} // namespace hv
