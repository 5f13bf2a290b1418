// Feeds arbitrary bytes to the reader of the update server's version document.
#include "common_libs/network/versionfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (const std::optional<hv::net::Version> version = hv::net::parseServerVersion(document)) {
        // Whatever the text, the numbers are never negative.
        if (version->major < 0 || version->minor < 0 || version->patch < 0)
            __builtin_trap();
        (void)version->toString();
    }
    return 0;
}
