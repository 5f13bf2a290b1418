#ifndef SENSORWIDTHTABLE_H
#define SENSORWIDTHTABLE_H

#include "hvsfmglobal.h"

// One camera of the built-in sensor-width table: the EXIF Make text, one
// space and the EXIF Model text, byte for byte, and the sensor width in
// millimetres.
struct SensorWidthEntry {
    const char* name;
    double width_mm;
};

constexpr int kSensorWidthTableSize = 268;

// Constant data, shared by every thread.
HVSFM_EXPORT extern const SensorWidthEntry sensor_width_table[kSensorWidthTableSize];

// Width of the first row whose name equals `name` exactly, or `fallback`.
HVSFM_EXPORT double lookupSensorWidth(const char* name, double fallback);

#endif
