#ifndef IMAGEPROPERTYEXTRACTOR_H
#define IMAGEPROPERTYEXTRACTOR_H

#include "hvsfmglobal.h"

#include <string>

// The initial focal length of one photograph, in pixels: the EXIF focal length
// converted with the camera's sensor width (built-in table, 7 mm for unknown
// cameras) over the larger frame side; without a usable EXIF focal length,
// 1.5 times the larger side of the decoded image.
//
// Every value is settled by the constructor. A focal length is either positive
// or 0, and 0 means "no estimate" (a file that cannot be decoded).
class HVSFM_EXPORT Image_Property_Extractor
{
public:
    explicit Image_Property_Extractor(std::string path);

    double get_focal_length_x();
    double get_focal_length_y();
    double get_focal_length_mm();
    double get_ccd_width();

private:
    void fallBackToImageSize(const std::string& path);

    double focal_length_x = 0.0;
    double focal_length_y = 0.0;
    double focal_length_mm = 0.0;
    double ccd_width = 0.0;
    std::string make_and_model;
    double x_resolution = 0.0;
    double y_resolution = 0.0;
    double image_width = 0.0;
    double image_height = 0.0;
};

#endif
