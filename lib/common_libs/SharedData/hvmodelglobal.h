#ifndef HVMODELGLOBAL_H
#define HVMODELGLOBAL_H

// Symbols of the shared project model that the program and the calibration
// library use.
#if defined(HVMODEL_BUILD)
#define HVMODEL_EXPORT __attribute__((visibility("default")))
#else
#define HVMODEL_EXPORT
#endif

#endif
