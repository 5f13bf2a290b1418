#ifndef HVSEGMENTATION_EXPORT_H
#define HVSEGMENTATION_EXPORT_H

// Symbols of the segmentation library (superpixels, colour models, graph cuts
// and the single-image segmenters).
#if defined(HVSEGMENTATION_BUILD)
#define HVSEGMENTATION_EXPORT __attribute__((visibility("default")))
#else
#define HVSEGMENTATION_EXPORT
#endif

#endif
