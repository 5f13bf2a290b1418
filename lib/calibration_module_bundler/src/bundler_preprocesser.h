#ifndef BUNDLER_PREPROCESSER_H
#define BUNDLER_PREPROCESSER_H

#include "hvsfmglobal.h"

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

// Image lists and image count of a preprocessing run (feature detection in
// every photograph, matching of every pair). The calibration thread and the
// matcher derive from it; on the calibration road only the image count is
// used: the matcher's detection pass sets it and the calibrator reads it.
class HVSFM_EXPORT Bundler_Preprocesser
{
public:
    Bundler_Preprocesser();
    ~Bundler_Preprocesser();

    void set_file_list(std::vector<std::string> files);
    void set_name_list(std::vector<std::string> names);
    void setDirectoryPath(std::string path);
    int get_num_cam();

    // Accepts the extensions jpg, JPG, png, PNG, tiff, TIFF, pgm, PGM, ppm and
    // PPM (exact, case-sensitive). An accepted name appends its stem (the text
    // before the last ".", folder part included) to name_list and whether it is
    // a JPEG to jpeg_flags.
    bool is_image_file(std::string fileName);

    // Does nothing by design: the calibration road takes the covariant
    // detector's own descriptors, so this generic hook leaves its outputs as they are.
    void compute_descriptor_generic(std::vector<cv::KeyPoint> keyPoints, std::vector<float>& descriptors,
                                    std::string imagePath, int& descriptorLength, std::string detectorName);

protected:
    std::vector<std::string> file_list;
    std::vector<std::string> name_list;
    std::vector<bool> jpeg_flags;
    std::string directory_path;
    std::string key_name_prefix;
    std::int32_t num_cam;
};

#endif
