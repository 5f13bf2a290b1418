// The layer's column convolution: bit for bit a plain per-pixel convolution
// and VLFeat's own routine, over image sizes that cross the blocks of columns
// and rows it works in, every padding, transposition and step; and VLFeat's
// calls really reach it.
#include <gtest/gtest.h>

#include "hvfeatures/columnfilter.h"

extern "C" {
#include <vl/imopv.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using hvfeatures::convolveColumns;
using hvfeatures::kPadByContinuity;
using hvfeatures::kPadByZero;
using hvfeatures::kTranspose;

using ConvolveFn = void (*)(float*, vl_size, const float*, vl_size, vl_size, vl_size, const float*, vl_index, vl_index,
                            int, unsigned);

struct Shape {
    std::size_t width, height, srcStride;
    std::ptrdiff_t begin, end;
    int step;
    unsigned flags;
};

// The definition: each output value summed from the filter's end down to its
// beginning, rows outside the image left out or replaced by the border row.
void referenceConvolution(float* dst, std::size_t dstStride, const float* src, const Shape& s, const float* filter)
{
    const std::ptrdiff_t h = static_cast<std::ptrdiff_t>(s.height);
    const std::ptrdiff_t outRows = (h - 1) / s.step + 1;
    const bool zeroPad = (s.flags & hvfeatures::kPadMask) == kPadByZero;
    for (std::size_t x = 0; x < s.width; ++x)
        for (std::ptrdiff_t r = 0; r < outRows; ++r) {
            float acc = 0.0f;
            for (std::ptrdiff_t k = s.end; k >= s.begin; --k) {
                std::ptrdiff_t y = r * s.step - k;
                if ((y < 0 || y >= h) && zeroPad)
                    continue;
                y = std::max<std::ptrdiff_t>(0, std::min(h - 1, y));
                acc += filter[k - s.begin] * src[static_cast<std::size_t>(y) * s.srcStride + x];
            }
            const std::size_t at = (s.flags & kTranspose) ? x * dstStride + static_cast<std::size_t>(r)
                                                          : static_cast<std::size_t>(r) * dstStride + x;
            dst[at] = acc;
        }
}

// VLFeat's library as loaded into this process, found by a routine only it
// defines.
void* vlfeatLibrary()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&vl_imsmooth_f), &info) == 0 || !info.dli_fname)
        return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

std::vector<Shape> shapes()
{
    std::vector<Shape> out;
    // Hand-picked: a single pixel, one full block of columns, a block and
    // one, a column exactly one chunk of rows high, a filter wider than the
    // image, an asymmetric filter, subsampling.
    out.push_back({1, 1, 1, -2, 2, 1, kPadByContinuity | kTranspose});
    out.push_back({16, 128, 16, -4, 4, 1, kPadByContinuity | kTranspose});
    out.push_back({17, 129, 19, -4, 4, 1, kPadByContinuity});
    out.push_back({33, 5, 33, -9, 9, 1, kPadByContinuity | kTranspose});
    out.push_back({33, 5, 40, -9, 9, 1, kPadByZero | kTranspose});
    out.push_back({40, 70, 40, -1, 6, 2, kPadByContinuity | kTranspose});
    out.push_back({48, 129, 50, -6, 0, 3, kPadByZero});
    // Wider than the pieces the columns are gathered in.
    out.push_back({1100, 40, 1103, -5, 5, 1, kPadByContinuity | kTranspose});
    out.push_back({1100, 37, 1100, -5, 5, 1, kPadByZero});
    // Drawn: widths across several blocks, heights across several chunks.
    std::mt19937 draw(20261217);
    for (int i = 0; i < 60; ++i) {
        Shape s;
        s.width = 1 + draw() % 80;
        s.height = 1 + draw() % 300;
        s.srcStride = s.width + draw() % 4;
        s.begin = -static_cast<std::ptrdiff_t>(draw() % 12);
        s.end = static_cast<std::ptrdiff_t>(draw() % 12);
        s.step = 1 + static_cast<int>(draw() % 3);
        s.flags = (draw() % 2 ? kPadByContinuity : kPadByZero) | (draw() % 2 ? kTranspose : 0u);
        out.push_back(s);
    }
    return out;
}

TEST(HvfeaturesColumnFilter, EqualsThePlainConvolutionAndVlfeatsOwnBitForBit)
{
    void* library = vlfeatLibrary();
    ASSERT_NE(library, nullptr) << dlerror();
    // Looked up in VLFeat's own library, this is VLFeat's routine, not ours.
    const auto vlfeatConvolve = reinterpret_cast<ConvolveFn>(dlsym(library, "vl_imconvcol_vf"));
    ASSERT_NE(vlfeatConvolve, nullptr);

    std::mt19937 draw(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    int index = 0;
    for (const Shape& s : shapes()) {
        SCOPED_TRACE("shape " + std::to_string(index++) + ": " + std::to_string(s.width) + " x " +
                     std::to_string(s.height) + " filter " + std::to_string(s.begin) + ".." + std::to_string(s.end) +
                     " step " + std::to_string(s.step) + " flags " + std::to_string(s.flags));
        std::vector<float> src(s.srcStride * s.height);
        for (float& v : src)
            v = value(draw) * 255.0f;
        std::vector<float> filter(static_cast<std::size_t>(s.end - s.begin + 1));
        for (float& v : filter)
            v = value(draw);

        const std::size_t outRows = (s.height - 1) / static_cast<std::size_t>(s.step) + 1;
        // A stride larger than the rows, so that writes past a row show.
        const std::size_t dstStride = ((s.flags & kTranspose) ? outRows : s.width) + 3;
        const std::size_t dstSize = dstStride * ((s.flags & kTranspose) ? s.width : outRows);
        std::vector<float> expected(dstSize, -7.0f);
        std::vector<float> ours(dstSize, -7.0f);
        std::vector<float> vlfeat(dstSize, -7.0f);
        referenceConvolution(expected.data(), dstStride, src.data(), s, filter.data());
        convolveColumns(ours.data(), dstStride, src.data(), s.width, s.height, s.srcStride, filter.data(), s.begin,
                        s.end, s.step, s.flags);
        vlfeatConvolve(vlfeat.data(), dstStride, src.data(), s.width, s.height, s.srcStride, filter.data(), s.begin,
                       s.end, s.step, s.flags);
        EXPECT_EQ(std::memcmp(ours.data(), expected.data(), dstSize * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(ours.data(), vlfeat.data(), dstSize * sizeof(float)), 0);
    }
}

TEST(HvfeaturesColumnFilter, VlfeatsSmoothingRunsThroughTheLayer)
{
    void* library = vlfeatLibrary();
    ASSERT_NE(library, nullptr) << dlerror();
    // The name as VLFeat's own calls resolve it: the process's global lookup.
    void* global = dlsym(RTLD_DEFAULT, "vl_imconvcol_vf");
    ASSERT_NE(global, nullptr);
    EXPECT_NE(global, dlsym(library, "vl_imconvcol_vf"));
    Dl_info info{};
    ASSERT_NE(dladdr(global, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libhvfeatures"), std::string::npos) << info.dli_fname;

    // And a Gaussian smoothing through VLFeat gives the separable convolution
    // of the definition.
    const std::size_t w = 37;
    const std::size_t h = 23;
    std::vector<float> image(w * h);
    std::mt19937 draw(3);
    for (float& v : image)
        v = static_cast<float>(draw() % 256);
    std::vector<float> smoothed(w * h);
    vl_imsmooth_f(smoothed.data(), w, image.data(), w, h, w, 1.5, 1.5);

    // A two-dimensional Gaussian of the same width, in double precision,
    // borders by continuity; VLFeat truncates its kernel at 3 sigma.
    const double sigma = 1.5;
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[static_cast<std::size_t>(k + radius)] = std::exp(-0.5 * k * k / (sigma * sigma));
    for (double& v : kernel)
        v /= sum;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            double acc = 0.0;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const long yy = std::clamp<long>(static_cast<long>(y) + dy, 0, static_cast<long>(h) - 1);
                    const long xx = std::clamp<long>(static_cast<long>(x) + dx, 0, static_cast<long>(w) - 1);
                    acc += kernel[static_cast<std::size_t>(dy + radius)] *
                           kernel[static_cast<std::size_t>(dx + radius)] *
                           image[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
                }
            EXPECT_NEAR(smoothed[y * w + x], acc, 1e-3) << x << ", " << y;
        }
}

} // namespace
