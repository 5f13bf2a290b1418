#ifndef READERSWRITERS_EXPORT_H
#define READERSWRITERS_EXPORT_H

// Symbols of the project file reader and writer library.
#if defined(HVREADERSWRITERS_BUILD)
#define HVREADERSWRITERS_EXPORT __attribute__((visibility("default")))
#else
#define HVREADERSWRITERS_EXPORT
#endif

#endif
