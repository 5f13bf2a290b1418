#ifndef EXIFRECORD_H
#define EXIFRECORD_H

#include "hvsfmglobal.h"

#include <vector>

// What the EXIF reader extracts from one JPEG file. A value-initialised record
// (ExifRecord record{};) is the zeroed record the reader expects.
struct HVSFM_EXPORT ExifRecord {
    char exif_version[5] = {};
    char camera_make[32] = {};
    char camera_model[40] = {};
    char date_time[20] = {};
    int height = 0; // frame header
    int width = 0;  // frame header
    int orientation = 0;
    int is_colour = 0;
    int process = 0; // marker code of the frame header
    int flash_used = 0;
    float focal_length = 0.0f; // millimetres
    float exposure_time = 0.0f;
    float aperture_f_number = 0.0f;
    float distance = 0.0f;
    float ccd_width = 0.0f; // from the focal-plane tags
    float exposure_bias = 0.0f;
    int light_source = 0;
    int metering_mode = 0;
    int exposure_program = 0;
    int iso_equivalent = 0;
    int compressed_bits_per_pixel = 0;
    float focal_plane_x_resolution = 0.0f;
    float focal_plane_y_resolution = 0.0f;
    float focal_plane_unit_factor = 0.0f;
    float x_resolution = 0.0f;
    float y_resolution = 0.0f;
    float resolution_unit_factor = 0.0f;
    float brightness = 0.0f;
    char comment[1000] = {};
    // A copy of the embedded thumbnail (the record owns it, so it outlives the
    // reader); empty when the file has none.
    std::vector<unsigned char> thumbnail;
    int thumbnail_size = 0;
    bool exif_valid = false;
};

#endif
