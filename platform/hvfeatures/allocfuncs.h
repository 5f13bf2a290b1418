#pragma once

#include <cstddef>

namespace hvfeatures
{

// The allocation functions registered with the layer (the C library's own
// until vl_set_alloc_func is called).
struct AllocFuncs {
    void* (*mallocFunc)(size_t);
    void* (*reallocFunc)(void*, size_t);
    void* (*callocFunc)(size_t, size_t);
    void (*freeFunc)(void*);
};

AllocFuncs currentAllocFuncs();

} // namespace hvfeatures
