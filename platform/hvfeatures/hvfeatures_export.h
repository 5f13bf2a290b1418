#pragma once

// Symbol export for the feature layer (built with hidden visibility).
#if defined(HVFEATURES_BUILD)
#define HVFEATURES_EXPORT __attribute__((visibility("default")))
#else
#define HVFEATURES_EXPORT
#endif
