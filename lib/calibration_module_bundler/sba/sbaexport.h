#ifndef SBAEXPORT_H
#define SBAEXPORT_H

// The solver is compiled into the calibration library; these are the symbols
// that the library's callers (and the solver's tests) may reach.
#if defined(HVSFM_BUILD)
#define HVSBA_EXPORT __attribute__((visibility("default")))
#else
#define HVSBA_EXPORT
#endif

#endif
