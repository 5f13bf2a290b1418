// libFuzzer entry for the EXIF reader (built with -DMORVEX_FUZZ=ON and clang):
// the bytes are read once as a whole file and once as an APP1 payload.
#include "calibration_module_bundler/src/exifreader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb")) {
        ExifRecord record{};
        ExifReader reader(&record);
        reader.scanJpegSegments(f);
        std::fclose(f);
    }
    if (size + 2 <= 0xFFFF) {
        ExifRecord record{};
        ExifReader reader(&record);
        reader.parseExifBlock(bytes.data(), static_cast<unsigned>(size + 2));
    }
    return 0;
}
