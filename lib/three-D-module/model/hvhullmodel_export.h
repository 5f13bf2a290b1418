#pragma once

// Symbol export for the hull mesh builder (built with hidden visibility).
#if defined(HVHULLMODEL_BUILD)
#define HVHULLMODEL_EXPORT __attribute__((visibility("default")))
#else
#define HVHULLMODEL_EXPORT
#endif
