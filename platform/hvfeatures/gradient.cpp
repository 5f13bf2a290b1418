#include "gradient.h"

#include "cpufeatures.h"

extern "C" {
#include <vl/imopv.h>
#include <vl/mathop.h>
}

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace hvfeatures
{

namespace
{

// The two outputs are the amplitude and angle (polar) or the x and y
// derivatives.
struct Job {
    float* amplitude;
    float* angle;
    std::ptrdiff_t gradWidthStride;
    std::ptrdiff_t gradHeightStride;
    const float* image;
    std::ptrdiff_t width;
    std::ptrdiff_t height;
    std::ptrdiff_t imageStride;
};

// One pixel, exactly as VLFeat computes it from its two derivatives.
inline void writePixel(const Job& job, std::ptrdiff_t x, std::ptrdiff_t y, float gx, float gy, bool polar)
{
    const std::ptrdiff_t at = y * job.gradHeightStride + x * job.gradWidthStride;
    if (!polar) {
        job.amplitude[at] = gx;
        job.angle[at] = gy;
        return;
    }
    job.amplitude[at] = vl_fast_sqrt_f(gx * gx + gy * gy);
    job.angle[at] = vl_mod_2pi_f(static_cast<float>(vl_fast_atan2_f(gy, gx) + 2 * VL_PI));
}

// The rows above and below row y and the factor of their difference: half the
// difference of the two neighbours inside, the difference towards the one
// neighbour on the first and last row (a factor of 1 changes no bit).
struct RowPair {
    const float* up;
    const float* down;
    float factor;
};

RowPair rowPair(const Job& job, std::ptrdiff_t y)
{
    const float* row = job.image + y * job.imageStride;
    if (y == 0)
        return {row, row + job.imageStride, 1.0f};
    if (y == job.height - 1)
        return {row - job.imageStride, row, 1.0f};
    return {row - job.imageStride, row + job.imageStride, 0.5f};
}

inline float xDerivative(const float* row, std::ptrdiff_t x, std::ptrdiff_t width)
{
    if (x == 0)
        return row[1] - row[0];
    if (x == width - 1)
        return row[width - 1] - row[width - 2];
    return 0.5f * (row[x + 1] - row[x - 1]);
}

void plainColumns(const Job& job, std::ptrdiff_t y, std::ptrdiff_t x0, std::ptrdiff_t x1, bool polar)
{
    const float* row = job.image + y * job.imageStride;
    const RowPair rows = rowPair(job, y);
    for (std::ptrdiff_t x = x0; x < x1; ++x)
        writePixel(job, x, y, xDerivative(row, x, job.width), rows.factor * (rows.down[x] - rows.up[x]), polar);
}

// The smallest float f for which f < 1e-8 in double precision fails: VLFeat's
// fast square root gives 0 below 1e-8, compared in double precision.
float sqrtThreshold()
{
    float f = static_cast<float>(1e-8);
    if (static_cast<double>(f) < 1e-8)
        f = std::nextafter(f, 1.0f);
    return f;
}

// VLFeat's fast square root, eight lanes at once (two Newton steps from the
// integer guess, in the same order of operations).
__attribute__((target("avx2"), always_inline)) inline __m256 fastSqrt8(__m256 s, __m256 threshold)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 threeHalves = _mm256_set1_ps(1.5f);
    const __m256 xhalf = _mm256_mul_ps(half, s);
    __m256 y = _mm256_castsi256_ps(
        _mm256_sub_epi32(_mm256_set1_epi32(0x5f3759df), _mm256_srai_epi32(_mm256_castps_si256(s), 1)));
    y = _mm256_mul_ps(y, _mm256_sub_ps(threeHalves, _mm256_mul_ps(_mm256_mul_ps(xhalf, y), y)));
    y = _mm256_mul_ps(y, _mm256_sub_ps(threeHalves, _mm256_mul_ps(_mm256_mul_ps(xhalf, y), y)));
    const __m256 root = _mm256_mul_ps(s, y);
    return _mm256_andnot_ps(_mm256_cmp_ps(s, threshold, _CMP_LT_OQ), root);
}

// VLFeat's fast arc tangent of gy / gx, eight lanes at once, then moved by
// 2 pi in double precision and brought into [0, 2 pi] as VLFeat does.
__attribute__((target("avx2"), always_inline)) inline __m256 fastAngle8(__m256 gy, __m256 gx)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 absY = _mm256_add_ps(_mm256_andnot_ps(signBit, gy), _mm256_set1_ps(VL_EPSILON_F));
    const __m256 right = _mm256_cmp_ps(gx, _mm256_setzero_ps(), _CMP_GE_OQ);
    const __m256 num = _mm256_blendv_ps(_mm256_add_ps(gx, absY), _mm256_sub_ps(gx, absY), right);
    const __m256 den = _mm256_blendv_ps(_mm256_sub_ps(absY, gx), _mm256_add_ps(gx, absY), right);
    const __m256 r = _mm256_div_ps(num, den);
    const __m256 base = _mm256_blendv_ps(_mm256_set1_ps(static_cast<float>(3 * VL_PI / 4)),
                                         _mm256_set1_ps(static_cast<float>(VL_PI / 4)), right);
    const __m256 c3 = _mm256_set1_ps(0.1821F);
    const __m256 c1 = _mm256_set1_ps(0.9675F);
    const __m256 poly = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(c3, r), r), c1), r);
    __m256 angle = _mm256_add_ps(base, poly);
    const __m256 below = _mm256_cmp_ps(gy, _mm256_setzero_ps(), _CMP_LT_OQ);
    angle = _mm256_xor_ps(angle, _mm256_and_ps(below, signBit));

    const __m256d twoPi = _mm256_set1_pd(2 * VL_PI);
    const __m128 low = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(angle)), twoPi));
    const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(angle, 1)), twoPi));
    __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);

    const __m256 twoPiF = _mm256_set1_ps(static_cast<float>(2 * VL_PI));
    for (;;) {
        const __m256 over = _mm256_cmp_ps(x, twoPiF, _CMP_GT_OQ);
        if (_mm256_testz_ps(over, over))
            break;
        x = _mm256_blendv_ps(x, _mm256_sub_ps(x, twoPiF), over);
    }
    for (;;) {
        const __m256 under = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ);
        if (_mm256_testz_ps(under, under))
            break;
        x = _mm256_blendv_ps(x, _mm256_add_ps(x, twoPiF), under);
    }
    return x;
}

// Eight interior pixels of row y from column x on.
__attribute__((target("avx2"), always_inline)) inline void gradientBlockAvx2(const Job& job, std::ptrdiff_t y,
                                                                             std::ptrdiff_t x, const RowPair& rows,
                                                                             float threshold, bool polar,
                                                                             bool interleaved)
{
    const float* row = job.image + y * job.imageStride;
    const __m256 gx =
        _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_sub_ps(_mm256_loadu_ps(row + x + 1), _mm256_loadu_ps(row + x - 1)));
    const __m256 gy = _mm256_mul_ps(_mm256_set1_ps(rows.factor),
                                    _mm256_sub_ps(_mm256_loadu_ps(rows.down + x), _mm256_loadu_ps(rows.up + x)));
    const __m256 amplitude =
        polar ? fastSqrt8(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)), _mm256_set1_ps(threshold)) : gx;
    const __m256 angle = polar ? fastAngle8(gy, gx) : gy;
    float* out = job.amplitude + y * job.gradHeightStride + x * job.gradWidthStride;
    if (interleaved) {
        const __m256 low = _mm256_unpacklo_ps(amplitude, angle);
        const __m256 high = _mm256_unpackhi_ps(amplitude, angle);
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
        return;
    }
    if (job.gradWidthStride == 1) {
        _mm256_storeu_ps(out, amplitude);
        _mm256_storeu_ps(job.angle + (out - job.amplitude), angle);
        return;
    }
    alignas(32) float a[8];
    alignas(32) float t[8];
    _mm256_store_ps(a, amplitude);
    _mm256_store_ps(t, angle);
    for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t at = y * job.gradHeightStride + (x + k) * job.gradWidthStride;
        job.amplitude[at] = a[k];
        job.angle[at] = t[k];
    }
}

__attribute__((target("avx2"))) void gradientRowsAvx2(const Job& job, bool polar)
{
    const float threshold = sqrtThreshold();
    const bool interleaved = job.gradWidthStride == 2 && job.angle == job.amplitude + 1;
    for (std::ptrdiff_t y = 0; y < job.height; ++y) {
        const RowPair rows = rowPair(job, y);
        plainColumns(job, y, 0, 1, polar);
        std::ptrdiff_t x = 1;
        for (; x + 8 <= job.width - 1; x += 8)
            gradientBlockAvx2(job, y, x, rows, threshold, polar, interleaved);
        // The last interior pixels as one more block that overlaps the one
        // before (its pixels are written twice, with the same values).
        if (x < job.width - 1 && job.width >= 10) {
            gradientBlockAvx2(job, y, job.width - 9, rows, threshold, polar, interleaved);
            x = job.width - 1;
        }
        plainColumns(job, y, x, job.width, polar);
    }
}

// Both gradients: checks, then the AVX2 or the plain loops.
void gradient(float* first, float* second, std::size_t gradWidthStride, std::size_t gradHeightStride,
              const float* image, std::size_t width, std::size_t height, std::size_t imageStride, bool polar)
{
    if (!first || !second || !image || width < 2 || height < 2)
        return;
    const Job job{first,
                  second,
                  static_cast<std::ptrdiff_t>(gradWidthStride),
                  static_cast<std::ptrdiff_t>(gradHeightStride),
                  image,
                  static_cast<std::ptrdiff_t>(width),
                  static_cast<std::ptrdiff_t>(height),
                  static_cast<std::ptrdiff_t>(imageStride)};
    if (hasAvx2()) {
        gradientRowsAvx2(job, polar);
        return;
    }
    for (std::ptrdiff_t y = 0; y < job.height; ++y)
        plainColumns(job, y, 0, job.width, polar);
}

} // namespace

void polarGradient(float* amplitude, float* angle, std::size_t gradWidthStride, std::size_t gradHeightStride,
                   const float* image, std::size_t width, std::size_t height, std::size_t imageStride)
{
    gradient(amplitude, angle, gradWidthStride, gradHeightStride, image, width, height, imageStride, true);
}

void imageGradient(float* xGradient, float* yGradient, std::size_t gradWidthStride, std::size_t gradHeightStride,
                   const float* image, std::size_t width, std::size_t height, std::size_t imageStride)
{
    gradient(xGradient, yGradient, gradWidthStride, gradHeightStride, image, width, height, imageStride, false);
}

} // namespace hvfeatures

// VLFeat's gradients, replaced by the layer's (same results bit for bit):
// VLFeat reaches them through the dynamic symbol table, and this library is
// loaded before VLFeat by everything that detects through it.
extern "C" HVFEATURES_EXPORT void vl_imgradient_polar_f(float* amplitudeGradient, float* angleGradient,
                                                        vl_size gradWidthStride, vl_size gradHeightStride,
                                                        float const* image, vl_size imageWidth, vl_size imageHeight,
                                                        vl_size imageStride)
{
    hvfeatures::polarGradient(amplitudeGradient, angleGradient, gradWidthStride, gradHeightStride, image, imageWidth,
                              imageHeight, imageStride);
}

extern "C" HVFEATURES_EXPORT void vl_imgradient_f(float* xGradient, float* yGradient, vl_size gradWidthStride,
                                                  vl_size gradHeightStride, float const* image, vl_size imageWidth,
                                                  vl_size imageHeight, vl_size imageStride)
{
    hvfeatures::imageGradient(xGradient, yGradient, gradWidthStride, gradHeightStride, image, imageWidth, imageHeight,
                              imageStride);
}
