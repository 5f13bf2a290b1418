#pragma once

// Symbol export for the dense reconstruction driver (built with hidden visibility).
#if defined(HVSTEREO_BUILD)
#define HVSTEREO_EXPORT __attribute__((visibility("default")))
#else
#define HVSTEREO_EXPORT
#endif
