#ifndef HVUTIL_EXPORT_H
#define HVUTIL_EXPORT_H

// Symbols of the threading utility library.
#if defined(HVUTIL_BUILD)
#define HVUTIL_EXPORT __attribute__((visibility("default")))
#else
#define HVUTIL_EXPORT
#endif

#endif
