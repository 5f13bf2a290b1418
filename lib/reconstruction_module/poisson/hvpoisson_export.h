#pragma once

// Symbol export for the Poisson reconstruction library (built with hidden visibility).
#if defined(HVPOISSON_BUILD)
#define HVPOISSON_EXPORT __attribute__((visibility("default")))
#else
#define HVPOISSON_EXPORT
#endif
