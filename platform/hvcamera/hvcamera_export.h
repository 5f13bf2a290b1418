#pragma once

// Symbol export for the camera layer (built with hidden visibility).
#if defined(HVCAMERA_BUILD)
#define HVCAMERA_EXPORT __attribute__((visibility("default")))
#else
#define HVCAMERA_EXPORT
#endif
