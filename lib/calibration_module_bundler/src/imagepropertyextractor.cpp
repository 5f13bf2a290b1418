/*
 * Settles a photograph's focal length in pixels while the object is being constructed. The EXIF
 * record is read first and combined with a sensor width looked up by camera name. If that gives no
 * usable pair of values, the image is decoded and its size alone decides. The getters only return
 * what was stored.
 */
#include "imagepropertyextractor.h"

#include "exifreader.h"
#include "common_libs/SharedData/projectlimits.h"
#include "sensorwidthtable.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{

constexpr double kUnknownSensorWidthMm = 7.0;
constexpr double kFallbackFocalFactor = 1.5;

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A crafted EXIF focal length can give any size; one that a project file
// would refuse is no estimate.
bool usable(double focal)
{
    return std::isfinite(focal) && focal > 0.0 && focal <= hv::limits::kMaxFocalLength;
}

} // namespace

Image_Property_Extractor::Image_Property_Extractor(std::string path)
{
    ExifRecord record{};
    {
        ExifReader reader(&record);
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        if (file)
            reader.scanJpegSegments(file.get()); // only the record's Exif flag counts
    }

    if (record.exif_valid) {
        make_and_model = std::string(record.camera_make) + " " + record.camera_model;
        image_width = record.width;
        image_height = record.height;
        ccd_width = lookupSensorWidth(make_and_model.c_str(), kUnknownSensorWidthMm);
        focal_length_mm = record.focal_length;
        x_resolution = record.x_resolution;
        y_resolution = record.y_resolution;

        if (ccd_width > 0.0 && focal_length_mm > 0.0) {
            // A 4 mm lens on a 7 mm sensor with a 4000 x 3000 frame gives 4 * 4000 / 7, about 2286
            // pixels.
            const double side = std::max(image_width, image_height);
            const double fx = focal_length_mm * side / ccd_width;
            // Without both resolutions the aspect correction is unknown: square pixels.
            const double aspect = (x_resolution > 0.0 && y_resolution > 0.0) ? y_resolution / x_resolution : 1.0;
            const double fy = aspect * fx;
            // A frame without a size gives no estimate: decode the image instead.
            if (usable(fx) && usable(fy)) {
                focal_length_x = fx;
                focal_length_y = fy;
                return;
            }
        }
    }
    // The EXIF focal length in millimetres and the sensor width stay readable, even though the
    // pixel values now come from the image size.
    fallBackToImageSize(path);
}

void Image_Property_Extractor::fallBackToImageSize(const std::string& path)
{
    cv::Mat image;
    try {
        image = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        // An empty image has no columns or rows, so a failed decode ends with a focal length of 0,
        // meaning no estimate. A 2000 x 1500 image gives 3000.
        image.release();
    }
    image_width = image.cols;
    image_height = image.rows;
    const double focal = kFallbackFocalFactor * std::max(image_width, image_height);
    focal_length_x = focal;
    focal_length_y = focal;
}

double Image_Property_Extractor::get_focal_length_x()
{
    return focal_length_x;
}

double Image_Property_Extractor::get_focal_length_y()
{
    return focal_length_y;
}

double Image_Property_Extractor::get_focal_length_mm()
{
    return focal_length_mm;
}

double Image_Property_Extractor::get_ccd_width()
{
    return ccd_width;
}
