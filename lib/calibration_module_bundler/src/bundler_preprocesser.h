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

    // --- The older file-based preprocessing (detection, M-SURF descriptors,
    // key files, the match table). Progress goes to standard output.

    // Appends (row of `first`, nearest row of `second`) for every row of
    // `first` whose nearest neighbour in `second` is clearly nearer than the
    // second nearest (0.6 * d2 > d1, squared distances). Rows have `dimension`
    // floats; floats beyond the last whole row are ignored. Fewer than two rows
    // in `second` give no matches. `matches` is appended to, never cleared.
    void find_pair(std::vector<float> first, std::vector<float> second, std::vector<int>& matches, int dimension);
    // Appends the MSER key points, then the Star key points (45, 30, 10, 8, 5)
    // of the image at `imagePath`; nothing for an unreadable image.
    void common_detector(std::string imagePath, std::vector<cv::KeyPoint>& keyPoints);
    // Appends 64 floats per key point, the M-SURF descriptor of the image at
    // `imagePath` read in colour; nothing (logged) for an unreadable image.
    void compute_mu_surf_descriptor(std::vector<cv::KeyPoint> keyPoints, std::vector<float>& descriptors,
                                    std::string imagePath);
    // Debug view: both images one above the other with the matches drawn
    // (composeCorrespondence), in a HighGUI window "Correspondence" until a key
    // is pressed. Unreadable images show nothing.
    void display_correspondence(std::string firstPath, std::string secondPath, std::vector<cv::KeyPoint> firstKeys,
                                std::vector<cv::KeyPoint> secondKeys, std::vector<int> matches);
    // Detection (Star 128/20/30/20/2 and the single-scale Hessian), M-SURF
    // descriptors and a key file "<image stem>.key" per image of `file_list`,
    // then "matches.init.txt" over every pair, all in `directory_path`. An
    // unreadable image gets no key points (its key file holds the header only).
    void runPreprocessor();
    // Writes a key file (see writeKeyFile in legacyfeatures.h); returns whether
    // it was written. Refuses descriptor lists that do not hold 64 finite
    // floats per key point.
    bool write_key_file(std::vector<cv::KeyPoint> keyPoints, std::vector<float> descriptors, std::string path);

protected:
    std::vector<std::string> file_list;
    std::vector<std::string> name_list;
    std::vector<bool> jpeg_flags;
    std::string directory_path;
    std::string key_name_prefix;
    std::int32_t num_cam;
};

#endif
