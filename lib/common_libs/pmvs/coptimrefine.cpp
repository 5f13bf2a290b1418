// Patch refinement: depth along the reference ray and two normal angles,
// minimised with GSL's Nelder-Mead simplex.

#include "cfindmatch.h"
#include "coptim.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multimin.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace PMVS3
{

using Patch::Cpatch;

namespace
{

// GSL's default error handler aborts the process; the engine checks every
// status itself instead. Switched off once, on first use, by a thread-safe
// static initialisation.
void switchOffGslAborts()
{
    static const bool done = [] {
        gsl_set_error_handler_off();
        return true;
    }();
    (void)done;
}

// Deleters for unique_ptr, so the GSL objects are released on each way out of refinePatchSimplex.
struct VectorFree {
    void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};
struct MinimizerFree {
    void operator()(gsl_multimin_fminimizer* m) const { gsl_multimin_fminimizer_free(m); }
};

// Adapts the cost to GSL's callback signature; Coptim takes void pointers, so its header needs no
// GSL types.
double gslCost(const gsl_vector* v, void* block)
{
    return Coptim::refinementCost(v, block);
}

constexpr double kHalfPi = 1.5707963267948966;

} // namespace

void Coptim::refinePatch(Cpatch& patch, int slot, int /*iterations: every refinement allows 1000*/)
{
    refinePatchSimplex(patch, slot, 1000);
}

// Expresses a patch as three numbers of similar size: the shift along the slot's ray in depth
// steps, and two normal angles in units of kAngleStep. Angles 0, 0 mean a normal straight against
// the reference's optical axis. A unit normal with components 0.5, 0, -0.866 on the x, y and z
// axes gives a1 = 30 degrees, so p[1] = 30 / 3.75 = 8. The slot's centre, ray, images and steps
// must be set beforehand.
void Coptim::encodeParameters(const Vec4f& centre, const Vec4f& normal, double p[3], int slot) const
{
    const std::size_t t = static_cast<std::size_t>(slot);
    p[0] = dot4(Vec4f(centre - slotCentres[t]), slotRays[t]) / slotDepthSteps[t];
    Vec3f m = normal.head<3>();
    // Directions have w = 0, which must not be divided by; w = 1 needs no division.
    if (normal[3] != 0.0f && normal[3] != 1.0f)
        m /= normal[3];
    const int ref = slotImages[t][0];
    const float fx = m.dot(xAxes[ref]);
    const float fy = m.dot(yAxes[ref]);
    const float fz = m.dot(zAxes[ref]);
    // Rounding can push a unit component just past 1, where asin would return NaN; the clamp
    // prevents it, as it does for acos below.
    const float a2 = std::asin(std::min(1.0f, std::max(-1.0f, fy)));
    const float cb = std::cos(a2);
    float a1 = 0.0f;
    // With the normal along the y axis, a1 has no effect on the direction, so it stays 0 rather
    // than dividing by zero.
    if (cb != 0.0f) {
        a1 = std::acos(std::min(1.0f, std::max(-1.0f, -fz / cb)));
        // acos gives only the size of the angle; the x component supplies its sign.
        if (fx / cb < 0.0f)
            a1 = -a1;
    }
    p[1] = a1 / slotAngleSteps[t];
    p[2] = a2 / slotAngleSteps[t];
}

// Inverse of encodeParameters for the same slot state. Only x, y and z of the centre move, so w
// stays 1. The ray leads away from the camera, so a positive p[0] pushes the patch farther off:
// p[0] = 2 with a depth step of 0.01 moves it 0.02.
void Coptim::decodeParameters(const double p[3], Vec4f& centre, Vec4f& normal, int slot) const
{
    const std::size_t t = static_cast<std::size_t>(slot);
    const double factor = static_cast<double>(slotDepthSteps[t]) * p[0];
    centre = slotCentres[t];
    for (int i = 0; i < 3; ++i)
        centre[i] = static_cast<float>(slotCentres[t][i] + factor * slotRays[t][i]);
    const float a1 = static_cast<float>(p[1] * slotAngleSteps[t]);
    const float a2 = static_cast<float>(p[2] * slotAngleSteps[t]);
    const int ref = slotImages[t][0];
    const Vec3f n = (std::sin(a1) * std::cos(a2)) * xAxes[ref] + std::sin(a2) * yAxes[ref] +
                    (-std::cos(a1) * std::cos(a2)) * zAxes[ref];
    normal << n, 0.0f;
}

// Rebuilds the patch from the trial parameters, samples it afresh and returns the plain mean of
// the robust costs against the reference. The slot's weights do not enter here; they count in
// computePatchCost.
double Coptim::refinementCost(const void* vector, void* block)
{
    const auto* v = static_cast<const gsl_vector*>(vector);
    const RefinementBlock& b = *static_cast<const RefinementBlock*>(block);
    Coptim& self = *b.optim;
    const int t = b.slot;
    const std::size_t ts = static_cast<std::size_t>(t);
    const double p[3] = {gsl_vector_get(v, 0), gsl_vector_get(v, 1), gsl_vector_get(v, 2)};
    const double a1 = static_cast<float>(p[1] * self.slotAngleSteps[ts]);
    const double a2 = static_cast<float>(p[2] * self.slotAngleSteps[ts]);
    // Both angles must stay within 90 degrees, that is, p[1] and p[2] between -24 and 24. Outside,
    // the value 2.0 exceeds any real robust cost (at most 2 / 7), which turns the simplex back.
    // The negated test also catches NaN.
    if (!(a1 > -kHalfPi && a1 < kHalfPi && a2 > -kHalfPi && a2 < kHalfPi))
        return 2.0;

    Vec4f centre, normal, xAxis, yAxis;
    self.decodeParameters(p, centre, normal, t);
    const std::vector<int>& photos = self.slotImages[ts];
    const int ref = photos[0];
    self.computePatchAxes(ref, centre, normal, xAxis, yAxis);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(0, self.findMatch.imageLimit)), photos.size());
    // Capped by the images available, so a short list is not refused for its length alone.
    const std::size_t needed = std::min(static_cast<std::size_t>(std::max(0, self.findMatch.minImageCount)), count);
    self.sampleSlot(centre, xAxis, yAxis, normal, photos, count, t);
    const std::vector<std::vector<float>>& textures = self.slotTextures[ts];
    if (count == 0 || textures[0].empty())
        return 2.0;
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t k = 1; k < count; ++k) {
        if (textures[k].empty())
            continue;
        const float d = 1.0f - meanProduct(textures[0], textures[k]);
        sum += d / (1.0f + 3.0f * d);
        ++n;
    }
    // n leaves out the reference, hence the 1. With minImageCount 3 and five photos, at least two
    // comparisons must succeed. Without this rule the simplex could lower the cost by moving the
    // patch out of view of difficult images.
    if (n == 0 || n + 1 < needed)
        return 2.0;
    return sum / static_cast<double>(n);
}

// Freezes the starting patch in the slot, lets GSL search around it, then writes the best
// position, normal and ncc back. The slot state must be stored before encodeParameters and the
// first cost evaluation, since both read it; it must not change until the result is decoded.
// patch.images[0] is the reference and depthStep must not be zero.
void Coptim::refinePatchSimplex(Cpatch& patch, int slot, int maxIterations)
{
    switchOffGslAborts();
    const std::size_t t = static_cast<std::size_t>(slot);
    if (patch.images.empty())
        return;
    slotCentres[t] = patch.position;
    slotRays[t] = unit(Vec4f(patch.position - findMatch.photoSet.photo(patch.images[0]).center));
    slotImages[t] = patch.images;
    slotDepthSteps[t] = patch.depthStep;
    slotAngleSteps[t] = kAngleStep;

    std::vector<float>& weights = slotWeights[t];
    computeImageUnits(patch, weights);
    // An image coarser than the reference counts less: units of 0.01 and 0.02 give 0.5, while a
    // finer image is capped at 1. weights[0] still holds the reference's unit here, so it may
    // become 1 only after the loop.
    for (std::size_t i = 1; i < weights.size(); ++i)
        weights[i] = std::min(1.0f, weights[0] / weights[i]);
    weights[0] = 1.0f;

    double start[3];
    encodeParameters(patch.position, patch.normal, start, slot);

    // Any failure below (allocation, set-up, an iteration error or no
    // convergence) leaves the patch without images, which every caller
    // rejects.
    RefinementBlock block{this, slot};
    // GSL keeps pointers to this structure and to block, so both must live as long as the
    // minimiser iterates.
    gsl_multimin_function function;
    function.n = 3;
    function.f = &gslCost;
    function.params = &block;
    std::unique_ptr<gsl_vector, VectorFree> x(gsl_vector_alloc(3));
    std::unique_ptr<gsl_vector, VectorFree> steps(gsl_vector_alloc(3));
    std::unique_ptr<gsl_multimin_fminimizer, MinimizerFree> minimizer(
        gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex, 3));
    // Assumes failure at the start, so a null allocation takes the same path as a failed
    // iteration.
    int status = GSL_ENOMEM;
    if (x && steps && minimizer) {
        for (int i = 0; i < 3; ++i)
            gsl_vector_set(x.get(), i, start[i]);
        // The first simplex spans one unit per parameter: one depth step and 3.75 degrees for each
        // angle.
        gsl_vector_set_all(steps.get(), 1.0);
        status = gsl_multimin_fminimizer_set(minimizer.get(), &function, x.get(), steps.get());
        if (status == GSL_SUCCESS) {
            int iteration = 0;
            do {
                ++iteration;
                status = gsl_multimin_fminimizer_iterate(minimizer.get());
                if (status != GSL_SUCCESS)
                    break;
                // The size is measured in parameter units, so 1e-3 is a thousandth of a depth step
                // or about 0.004 degrees. Reaching maxIterations leaves GSL_CONTINUE, which counts
                // as failure below.
                status = gsl_multimin_test_size(gsl_multimin_fminimizer_size(minimizer.get()), 1e-3);
            } while (status == GSL_CONTINUE && iteration < maxIterations);
        }
    }
    if (status != GSL_SUCCESS) {
        patch.images.clear();
        return;
    }
    // The vector belongs to the minimiser, so its values are copied out and it is not freed here.
    const gsl_vector* best = gsl_multimin_fminimizer_x(minimizer.get());
    const double p[3] = {gsl_vector_get(best, 0), gsl_vector_get(best, 1), gsl_vector_get(best, 2)};
    decodeParameters(p, patch.position, patch.normal, slot);
    const float cost = computePatchCost(patch.position, patch.normal, patch.images, slot, 1);
    // Undoes the robust form: r = d / (1 + 3d) gives d = r / (1 - 3r). A cost of 0.2 becomes 0.2 /
    // 0.4 = 0.5, hence an ncc of 0.5.
    const float inverse = cost / (1.0f - 3.0f * cost);
    patch.ncc = static_cast<float>(1.0 - static_cast<double>(inverse));
}

// Derives the window axes from photos[0] and passes them on. Fewer than two photos leave nothing
// to compare.
float Coptim::computePatchCost(const Vec4f& centre, const Vec4f& normal, const std::vector<int>& photos, int slot,
                               int robust)
{
    if (photos.size() < 2)
        return 2.0f;
    Vec4f xAxis, yAxis;
    computePatchAxes(photos[0], centre, normal, xAxis, yAxis);
    return computePatchCost(centre, normal, xAxis, yAxis, photos, slot, robust);
}

// Weighted mean of the costs against photos[0], for axes the caller has already computed. Weights
// are matched by index and come from the slot's last refinement, so photos should keep the order
// of that patch's images.
float Coptim::computePatchCost(const Vec4f& centre, const Vec4f& normal, const Vec4f& xAxis, const Vec4f& yAxis,
                               const std::vector<int>& photos, int slot, int robust)
{
    const std::size_t t = static_cast<std::size_t>(slot);
    const std::size_t count = std::min(photos.size(), static_cast<std::size_t>(std::max(0, findMatch.imageLimit)));
    if (count == 0)
        return 2.0f;
    sampleSlot(centre, xAxis, yAxis, normal, photos, count, slot);
    const std::vector<std::vector<float>>& textures = slotTextures[t];
    if (textures[0].empty())
        return 2.0f;
    const std::vector<float>& weights = slotWeights[t];
    double sum = 0.0;
    float total = 0.0f;
    for (std::size_t k = 1; k < count; ++k) {
        if (textures[k].empty())
            continue;
        const float d = 1.0f - meanProduct(textures[0], textures[k]);
        // Photos beyond the stored weights count fully. Weights 1 and 0.5 with costs 0.2 and 0.1
        // give 0.25 / 1.5 = 0.167.
        const float w = k < weights.size() ? weights[k] : 1.0f;
        sum += w * (robust ? d / (1.0f + 3.0f * d) : d);
        total += w;
    }
    // No other photo could be compared, so the mean would divide by zero.
    if (total == 0.0f)
        return 2.0f;
    return static_cast<float>(sum / total);
}

} // namespace PMVS3
