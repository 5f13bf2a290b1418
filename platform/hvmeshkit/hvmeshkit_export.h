#ifndef HVMESHKIT_EXPORT_H
#define HVMESHKIT_EXPORT_H

// Classes of the mesh layer that callers use are marked with HVMESHKIT_EXPORT; the
// library is built with hidden visibility, so everything else stays internal.
#if defined(HVMESHKIT_BUILD)
#define HVMESHKIT_EXPORT __attribute__((visibility("default")))
#else
#define HVMESHKIT_EXPORT
#endif

#endif
