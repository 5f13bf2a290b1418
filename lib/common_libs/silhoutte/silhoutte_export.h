#ifndef SILHOUTTE_EXPORT_H
#define SILHOUTTE_EXPORT_H

// Symbols of the silhouette record library.
#if defined(HVSILHOUTTE_BUILD)
#define HVSILHOUTTE_EXPORT __attribute__((visibility("default")))
#else
#define HVSILHOUTTE_EXPORT
#endif

#endif
