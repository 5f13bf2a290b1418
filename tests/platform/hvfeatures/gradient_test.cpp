// The layer's gradients: bit for bit VLFeat's own routines over image sizes
// that cross the blocks of eight pixels they work in, interleaved and separate
// outputs, padded rows, and values around the fast square root's cut-off and
// the angle's wrap-around; and VLFeat's calls really reach them.
#include <gtest/gtest.h>

#include "hvfeatures/gradient.h"

extern "C" {
#include <vl/imopv.h>
}

#include <dlfcn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using OurGradientFn = void (*)(float*, float*, std::size_t, std::size_t, const float*, std::size_t, std::size_t,
                               std::size_t);
using VlGradientFn = void (*)(float*, float*, vl_size, vl_size, const float*, vl_size, vl_size, vl_size);

// VLFeat's library as loaded into this process, found by a routine only it
// defines.
void* vlfeatLibrary()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&vl_imsmooth_f), &info) == 0 || !info.dli_fname)
        return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

struct Shape {
    std::size_t width, height, imageStride;
    bool interleaved;
};

// Fills the image with one kind of values: 0 random grey values, 1 a flat
// image, 2 steps so small that the squared gradients straddle 1e-8, 3 signed
// values with exact zeros and negative zeros among them.
void fill(std::vector<float>& image, int kind, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t k = 0; k < image.size(); ++k) {
        switch (kind) {
        case 0:
            image[k] = 255.0f * unit(rng);
            break;
        case 1:
            image[k] = 0.25f;
            break;
        case 2:
            image[k] = 3e-4f * unit(rng);
            break;
        default: {
            const float v = unit(rng);
            image[k] = v < 0.2f ? 0.0f : (v < 0.3f ? -0.0f : 2.0f * v - 1.3f);
        }
        }
    }
}

TEST(HvfeaturesGradient, EqualsVlfeatsOwnBitForBit)
{
    void* library = vlfeatLibrary();
    ASSERT_NE(library, nullptr) << dlerror();
    struct Routine {
        const char* name;
        OurGradientFn ours;
        VlGradientFn theirs;
    };
    const Routine routines[] = {
        {"polar", hvfeatures::polarGradient, reinterpret_cast<VlGradientFn>(dlsym(library, "vl_imgradient_polar_f"))},
        {"cartesian", hvfeatures::imageGradient, reinterpret_cast<VlGradientFn>(dlsym(library, "vl_imgradient_f"))}};

    std::mt19937 rng(7);
    std::vector<Shape> shapes;
    for (std::size_t w : {2, 3, 8, 9, 10, 11, 17, 18, 26, 41, 64})
        for (std::size_t h : {2, 3, 5, 41})
            for (bool interleaved : {true, false})
                shapes.push_back({w, h, w + (h % 2) * 3, interleaved});

    for (const Routine& routine : routines) {
        ASSERT_NE(routine.theirs, nullptr) << routine.name;
        long compared = 0;
        for (const Shape& s : shapes)
            for (int kind = 0; kind < 4; ++kind) {
                SCOPED_TRACE(::testing::Message()
                             << routine.name << " " << s.width << " x " << s.height << " stride " << s.imageStride
                             << (s.interleaved ? " interleaved" : " separate") << " kind " << kind);
                std::vector<float> image(s.imageStride * s.height);
                fill(image, kind, rng);
                const std::size_t n = s.width * s.height;
                // Interleaved: the two values side by side, rows 2 * width
                // apart, as the descriptor reads them. Separate: two planes.
                const std::size_t widthStride = s.interleaved ? 2 : 1;
                const std::size_t heightStride = widthStride * s.width;
                const std::size_t secondOffset = s.interleaved ? 1 : n;
                std::vector<float> ours(2 * n, -7.0f);
                std::vector<float> theirs(2 * n, -7.0f);
                routine.ours(ours.data(), ours.data() + secondOffset, widthStride, heightStride, image.data(), s.width,
                             s.height, s.imageStride);
                routine.theirs(theirs.data(), theirs.data() + secondOffset, widthStride, heightStride, image.data(),
                               s.width, s.height, s.imageStride);
                for (std::size_t k = 0; k < 2 * n; ++k)
                    ASSERT_EQ(std::memcmp(&ours[k], &theirs[k], sizeof(float)), 0)
                        << "value " << k << ": " << ours[k] << " against " << theirs[k];
                compared += static_cast<long>(2 * n);
            }
        EXPECT_GT(compared, 50000) << routine.name;
    }
}

// VLFeat's own calls (its orientation and shape estimates) resolve the names
// through the process's global lookup, which finds the layer first.
TEST(HvfeaturesGradient, VlfeatsGradientsRunThroughTheLayer)
{
    void* library = vlfeatLibrary();
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"vl_imgradient_polar_f", "vl_imgradient_f"}) {
        SCOPED_TRACE(name);
        void* global = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(global, nullptr);
        EXPECT_NE(global, dlsym(library, name));
        Dl_info info{};
        ASSERT_NE(dladdr(global, &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("libhvfeatures"), std::string::npos) << info.dli_fname;
    }
}

TEST(HvfeaturesGradient, TooSmallImagesAndNullPointersWriteNothing)
{
    const std::vector<float> image(8, 1.0f);
    std::vector<float> out(16, -7.0f);
    hvfeatures::polarGradient(out.data(), out.data() + 1, 2, 2, image.data(), 1, 8, 1);
    hvfeatures::polarGradient(out.data(), out.data() + 1, 2, 16, image.data(), 8, 1, 8);
    hvfeatures::polarGradient(nullptr, out.data() + 1, 2, 8, image.data(), 4, 2, 4);
    hvfeatures::polarGradient(out.data(), out.data() + 1, 2, 8, nullptr, 4, 2, 4);
    hvfeatures::imageGradient(out.data(), out.data() + 1, 2, 2, image.data(), 1, 8, 1);
    hvfeatures::imageGradient(out.data(), nullptr, 2, 8, image.data(), 4, 2, 4);
    EXPECT_EQ(out, std::vector<float>(16, -7.0f));
}

} // namespace
