#ifndef WORKERTHREADS_EXPORT_H
#define WORKERTHREADS_EXPORT_H

// Symbols of the worker thread library.
#if defined(HVWORKERS_BUILD)
#define HVWORKERS_EXPORT __attribute__((visibility("default")))
#else
#define HVWORKERS_EXPORT
#endif

#endif
