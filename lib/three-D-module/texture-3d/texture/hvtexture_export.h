#pragma once

// Symbol export for the texturing library (built with hidden visibility).
#if defined(HVTEXTURE_BUILD)
#define HVTEXTURE_EXPORT __attribute__((visibility("default")))
#else
#define HVTEXTURE_EXPORT
#endif
