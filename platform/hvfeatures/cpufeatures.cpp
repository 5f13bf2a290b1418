/*
 * Checks processor and environment once, then repeats that answer.
 */
#include "cpufeatures.h"

#include <cstdlib>
#include <cstring>

namespace hvfeatures
{

bool hasAvx2()
{
    // Initialised thread-safely on first call; later environment changes have no effect.
    static const bool avx2 = [] {
        const char* off = std::getenv("MORVEX_NO_AVX2");
        return __builtin_cpu_supports("avx2") && !(off && std::strcmp(off, "0") != 0);
    }();
    return avx2;
}

} // namespace hvfeatures
