// Feeds arbitrary bytes to the update manifest reader: as the text a
// signature covers, and as a served (signed) manifest.
#include "common_libs/updateinstall/updatemanifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (const auto manifest = hv::update::parseManifest(bytes)) {
        // A manifest that reads is written back to the same text.
        if (manifest->text() != bytes || manifest->size < 0 || manifest->sha256.size() != 32)
            __builtin_trap();
    }
    // No key could have signed these bytes: never accepted.
    static const QByteArray key(32, '\x11');
    if (hv::update::openSignedManifest(bytes, key))
        __builtin_trap();
    return 0;
}
