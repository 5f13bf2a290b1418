/*
 * Keeps one shared set of four allocation functions behind a mutex and passes changes on to
 * VLFeat. Readers get a copy made under the lock, so they cannot see a half-replaced set.
 */
#include "allocfuncs.h"

#include "hvfeatures.h"

#include <cstdlib>
#include <mutex>

extern "C" {
#include <vl/generic.h>
}

namespace hvfeatures
{

namespace
{

std::mutex& allocMutex()
{
    static std::mutex m;
    return m;
}

AllocFuncs& registered()
{
    static AllocFuncs funcs{&std::malloc, &std::realloc, &std::calloc, &std::free};
    return funcs;
}

} // namespace

AllocFuncs currentAllocFuncs()
{
    std::lock_guard<std::mutex> lock(allocMutex());
    return registered();
}

void vl_set_alloc_func(MallocFunc mallocFunc, ReallocFunc reallocFunc, CallocFunc callocFunc, FreeFunc freeFunc)
{
    // One null function rejects the whole set; the registered one stays.
    if (!mallocFunc || !reallocFunc || !callocFunc || !freeFunc)
        return;
    // Held through the VLFeat call as well, so concurrent setters cannot leave the two
    // registrations different.
    std::lock_guard<std::mutex> lock(allocMutex());
    AllocFuncs& funcs = registered();
    if (funcs.mallocFunc == mallocFunc && funcs.reallocFunc == reallocFunc && funcs.callocFunc == callocFunc &&
        funcs.freeFunc == freeFunc)
        return; // VLFeat reads its functions unlocked: leave them alone when nothing changes
    funcs = AllocFuncs{mallocFunc, reallocFunc, callocFunc, freeFunc};
    ::vl_set_alloc_func(mallocFunc, reallocFunc, callocFunc, freeFunc);
}

} // namespace hvfeatures
