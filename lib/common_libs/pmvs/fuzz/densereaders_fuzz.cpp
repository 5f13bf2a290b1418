// Feeds arbitrary bytes to the dense engine's four file readers: the first
// byte picks the reader (camera text, binary greymap, binary bitmap,
// "vis.dat"), the rest is the file.
#include "common_libs/pmvs/ccamera.h"
#include "common_libs/pmvs/cimage.h"
#include "common_libs/pmvs/coption.h"
#include "common_libs/pmvs/denseerror.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<unsigned char> image;
    int width = 0, height = 0;
    try {
        switch (data[0] % 4) {
        case 0: {
            const Image::CameraText text = Image::readCameraText(in, "fuzz");
            PMVS3::ProjectionRows rows;
            Image::Ccamera::setProjection(text.intrinsics, text.extrinsics, rows, text.textType);
            break;
        }
        case 1:
            if (Image::readPgm(in, "fuzz.pgm", image, width, height) &&
                image.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
                __builtin_trap();
            break;
        case 2:
            if (Image::readPbm(in, "fuzz.pbm", image, width, height) &&
                image.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
                __builtin_trap();
            break;
        default: {
            const std::map<int, int> targets{{0, 0}, {1, 1}, {2, 2}};
            PMVS3::readVisData(in, "fuzz", targets);
            break;
        }
        }
    } catch (const PMVS3::DenseError&) {
        // A refused file is the expected outcome for most inputs.
    }
    return 0;
}
