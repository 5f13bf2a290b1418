#ifndef HVSFMGLOBAL_H
#define HVSFMGLOBAL_H

// Symbols of the calibration library that the program may call.
#if defined(HVSFM_BUILD)
#define HVSFM_EXPORT __attribute__((visibility("default")))
#else
#define HVSFM_EXPORT
#endif

#endif
