// The older single-pass entry points of the calibration thread and the
// matcher: detection and matching on the caller's thread.
#include "calibrationthreadbundler.h"
#include "matcher.h"

#include "hessiandetector.h"
#include "legacyfeatures.h"
#include "msurf.h"
#include "starkeypointdetector.h"

#include <opencv2/core.hpp>

#include <functional>
#include <iostream>

namespace
{

// Maps detection onto 0 to 25 percent, truncating: 3 of 4 images give 18.75, reported as 18. total
// must not be zero; the callers report from inside their image loops, where it is at least 1.
int detectionProgress(int done, int total)
{
    return static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 25.0f);
}

// Continues where detectionProgress ends, from 25 to 50 percent: 3 of 6 pairs give 37.5, reported
// as 37.
int matchingProgress(int done, int total)
{
    return static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 25.0f + 25.0f);
}

// The single-scale Hessian key points of the older passes, its scale grown
// with the image.
void detectLegacyHessian(const cv::Mat& grey, float thresholdFraction, std::vector<cv::KeyPoint>& keyPoints)
{
    HessianDetectorParams params;
    params.threshold_fraction = thresholdFraction;
    params.sigma = legacyDetectorSigma(grey.rows, grey.cols);
    params.detect(grey, keyPoints, 2000);
}

// Descriptors of an image's key points; an image that cannot be described
// keeps neither, so the lists stay aligned.
void describe(const std::string& path, std::vector<cv::KeyPoint>& keyPoints, std::vector<float>& descriptors)
{
    // The descriptors are expected as one flat block in key order, so clearing just one of the two
    // lists would break the pairing by index.
    if (!appendMSurfDescriptors(path, keyPoints, descriptors)) {
        keyPoints.clear();
        descriptors.clear();
    }
}

// Matches every pair (j, i), j < i < n, into entry i * (i - 1) / 2 + j of
// `pairs` (sized here), reporting the progress after each pair.
void matchEveryPair(Bundler_Preprocesser& matcher, const std::vector<std::vector<float>>& descriptors, int n,
                    int dimension, std::vector<std::vector<int>>& pairs, const std::function<void(int)>& progress)
{
    // Four images give 6 pairs. With n of 0 or 1 the count is 0 and the loops below do not run, so
    // matchingProgress is not called with a zero total.
    const int pairCount = n > 1 ? n * (n - 1) / 2 : 0;
    pairs.assign(static_cast<std::size_t>(pairCount), {});
    int done = 0;
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            // Pairs are numbered row by row: (0,1) is 0, (0,2) is 1, (1,2) is 2, (0,3) is 3 and
            // (1,3) is 3 * 2 / 2 + 1 = 4. writeMatchTable uses the same formula to find them
            // again, so the two must change together.
            const std::size_t pair = static_cast<std::size_t>(i) * (i - 1) / 2 + static_cast<std::size_t>(j);
            // As j < i, this one test covers both indices. A pair without descriptor lists keeps
            // its empty entry and still counts towards the progress.
            if (static_cast<std::size_t>(i) < descriptors.size())
                matcher.find_pair(descriptors[static_cast<std::size_t>(j)], descriptors[static_cast<std::size_t>(i)],
                                  pairs[pair], dimension);
            progress(matchingProgress(++done, pairCount));
        }
    }
}

} // namespace

// Fills key_point_lists, descriptor_lists and num_cam, which runFeatureMatching reads afterwards,
// and writes one key file per image. Without a matcher the path list is empty and the loop does
// nothing.
void CalibrationThreadBundler::runFeatureDetection()
{
    const std::vector<std::string> paths = matcher ? matcher->image_path_list() : std::vector<std::string>();
    const std::string folder = matcher ? matcher->workingDirectory() : std::string();
    const int n = static_cast<int>(paths.size());
    // Both lists get a slot per image up front, so an image that cannot be read leaves an empty
    // slot and the later ones keep their indices.
    key_point_lists.assign(static_cast<std::size_t>(n), {});
    descriptor_lists.assign(static_cast<std::size_t>(n), {});
    num_cam = n;
    std::cout << "computing descriptors " << std::endl;

    for (int i = 0; i < n; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        std::cout << paths[slot] << std::endl;
        const cv::Mat grey = readGreyPhoto(paths[slot]);
        std::vector<cv::KeyPoint>& keys = key_point_lists[slot];
        if (!grey.empty()) {
            detectLegacyHessian(grey, 0.01f, keys);
            // Three detectors feed one list: Hessian keys first, then at most 1000 MSER regions
            // and 1000 star keys, each trimmed before joining so that one kind cannot crowd out
            // the others. Describing waits until the list is complete, because the descriptors
            // must line up with the joined order.
            std::vector<cv::KeyPoint> regions = detectMserKeyPoints(grey);
            retainBestKeyPoints(regions, 1000);
            keys.insert(keys.end(), regions.begin(), regions.end());
            std::vector<cv::KeyPoint> stars;
            StarKeyPointDetector(128, 20, 30, 20, 2).detect(grey, stars);
            retainBestKeyPoints(stars, 1000);
            keys.insert(keys.end(), stars.begin(), stars.end());
            describe(paths[slot], keys, descriptor_lists[slot]);
        }
        const std::string keyName = imageStem(paths[slot]) + ".hvkey";
        // Also reached for an unreadable photo, with empty lists. A failed write is reported and
        // the pass goes on to the next image.
        if (!write_key_file(keys, descriptor_lists[slot], workingFilePath(folder, keyName).toStdString()))
            std::cout << "Error: cannot write the key file " << keyName << " in " << folder << std::endl;
        Q_EMIT percentageCompleted(detectionProgress(i + 1, n));
    }
}

// Needs the descriptor lists and num_cam left by runFeatureDetection. The matches live in a local
// table and leave this method through matches.init.txt, the name that writeOptionFile puts into
// the options.
void CalibrationThreadBundler::runFeatureMatching()
{
    const int n = num_cam;
    const std::string folder = matcher ? matcher->workingDirectory() : std::string();
    std::cout << "matching started ." << std::endl;
    std::cout << "number of cameras : " << n << std::endl;

    std::vector<std::vector<int>> pairMatches;
    // 64 is the number of floats per key, the same length that writeKeyFile requires.
    matchEveryPair(*this, descriptor_lists, n, 64, pairMatches, [this](int p) { Q_EMIT percentageCompleted(p); });
    if (!writeMatchTable(workingFilePath(folder, "matches.init.txt"), pairMatches, n))
        std::cout << "Error: cannot write the match table matches.init.txt in " << folder << std::endl;
}

void CalibrationThreadBundler::create_option_file()
{
    // The null test comes first, so a missing matcher ends in the error message and is not
    // dereferenced.
    if (!matcher || !writeOptionFile(matcher->projectName(), matcher->workingDirectory()))
        std::cout << "Error: cannot write options.txt" << std::endl;
}

// Differs from the calibration thread's pass: the Hessian threshold fraction is ten times lower
// (0.001 against 0.01), there are no MSER regions, and the results stay in the members without a
// key file. It also sets descriptor_length, which runFeatureMatching passes on.
void Matcher::runFeatureDetection()
{
    const int n = static_cast<int>(image_paths.size());
    key_point_lists.assign(static_cast<std::size_t>(n), {});
    descriptor_lists.assign(static_cast<std::size_t>(n), {});
    num_cam = n;
    descriptor_length = 64;
    std::cout << "computing descriptors " << std::endl;

    for (int i = 0; i < n; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        std::cout << image_paths[slot] << std::endl;
        const cv::Mat grey = readGreyPhoto(image_paths[slot]);
        std::vector<cv::KeyPoint>& keys = key_point_lists[slot];
        if (!grey.empty()) {
            detectLegacyHessian(grey, 0.001f, keys);
            StarKeyPointDetector(128, 20, 30, 20, 2).detect(grey, keys);
            std::cout << "number of key points : " << keys.size() << std::endl;
            describe(image_paths[slot], keys, descriptor_lists[slot]);
        }
        Q_EMIT percentageCompleted(detectionProgress(i + 1, n));
    }
}

void Matcher::runFeatureMatching()
{
    // Just composes the path; the matches themselves go into the matches member and no file is
    // written here.
    match_file_path = working_directory + path_separator + project_name + ".hvmatch";
    matchEveryPair(*this, descriptor_lists, num_cam, descriptor_length, matches,
                   [this](int p) { Q_EMIT percentageCompleted(p); });
}

void Matcher::create_option_file()
{
    if (!writeOptionFile(project_name, working_directory))
        std::cout << "Error: cannot write options.txt" << std::endl;
}

int Matcher::descriptorLength() const
{
    return descriptor_length;
}
