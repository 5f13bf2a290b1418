#pragma once

// Symbol export for the voxel colouring library (built with hidden visibility).
#if defined(HVVOXELCOLOURING_BUILD)
#define HVVOXELCOLOURING_EXPORT __attribute__((visibility("default")))
#else
#define HVVOXELCOLOURING_EXPORT
#endif
