#pragma once

// Symbol export for the voxel visual hull library (built with hidden visibility).
#if defined(HVVISUALHULL_BUILD)
#define HVVISUALHULL_EXPORT __attribute__((visibility("default")))
#else
#define HVVISUALHULL_EXPORT
#endif
