#ifndef POLYHEDRALHULL_EXPORT_H
#define POLYHEDRALHULL_EXPORT_H

// Symbols of the polyhedral hull library.
#if defined(HVPOLYHULL_BUILD)
#define HVPOLYHULL_EXPORT __attribute__((visibility("default")))
#else
#define HVPOLYHULL_EXPORT
#endif

#endif
