#pragma once

// Symbol export for the dense stereo engine (built with hidden visibility).
#if defined(HVPMVS_BUILD)
#define HVPMVS_EXPORT __attribute__((visibility("default")))
#else
#define HVPMVS_EXPORT
#endif
