// The older file-based preprocessing of Bundler_Preprocesser.
#include "bundler_preprocesser.h"

#include "featurematchingthread.h"
#include "hessiandetector.h"
#include "legacyfeatures.h"
#include "msurf.h"
#include "starkeypointdetector.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <iostream>

void Bundler_Preprocesser::find_pair(std::vector<float> first, std::vector<float> second, std::vector<int>& matches,
                                     int dimension)
{
    // The matcher returns a fresh list, which is added behind what the caller already holds;
    // several pairs can therefore be gathered in one vector of alternating row indices.
    const std::vector<int> found = FeatureMatchingThread::matchDescriptors(first, second, dimension);
    matches.insert(matches.end(), found.begin(), found.end());
}

void Bundler_Preprocesser::common_detector(std::string imagePath, std::vector<cv::KeyPoint>& keyPoints)
{
    const cv::Mat grey = readGreyPhoto(imagePath);
    if (grey.empty())
        return;
    const std::vector<cv::KeyPoint> regions = detectMserKeyPoints(grey);
    keyPoints.insert(keyPoints.end(), regions.begin(), regions.end());
    StarKeyPointDetector(45, 30, 10, 8, 5).detect(grey, keyPoints);
}

void Bundler_Preprocesser::compute_mu_surf_descriptor(std::vector<cv::KeyPoint> keyPoints,
                                                      std::vector<float>& descriptors, std::string imagePath)
{
    appendMSurfDescriptors(imagePath, keyPoints, descriptors);
}

bool Bundler_Preprocesser::write_key_file(std::vector<cv::KeyPoint> keyPoints, std::vector<float> descriptors,
                                          std::string path)
{
    return writeKeyFile(QString::fromStdString(path), keyPoints, descriptors);
}

void Bundler_Preprocesser::display_correspondence(std::string firstPath, std::string secondPath,
                                                  std::vector<cv::KeyPoint> firstKeys,
                                                  std::vector<cv::KeyPoint> secondKeys, std::vector<int> matches)
{
    try {
        // The EXIF rotation is ignored, so the picture keeps the pixel grid as stored; key points
        // land in the right place only if they were measured on that same grid.
        const cv::Mat first = cv::imread(firstPath, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        const cv::Mat second = cv::imread(secondPath, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        const cv::Mat picture = composeCorrespondence(first, second, firstKeys, secondKeys, matches);
        if (picture.empty()) {
            std::cout << "cannot show the correspondences: an image cannot be read" << std::endl;
            return;
        }
        cv::namedWindow("Correspondence");
        cv::imshow("Correspondence", picture);
        // Waits without a time limit. HighGUI paints the window while it handles events here, so
        // without this call the picture would vanish before it was shown.
        cv::waitKey(0);
        cv::destroyWindow("Correspondence");
    } catch (const std::exception& error) {
        std::cout << "cannot show the correspondences: " << error.what() << std::endl;
    }
}

void Bundler_Preprocesser::runPreprocessor()
{
    const int n = static_cast<int>(file_list.size());
    // Slots are fixed per image, so one that cannot be read keeps its number with empty lists and
    // the pair indices below stay aligned with file_list.
    std::vector<std::vector<cv::KeyPoint>> keyPoints(static_cast<std::size_t>(n));
    std::vector<std::vector<float>> descriptors(static_cast<std::size_t>(n));
    std::cout << "computing descriptors " << std::endl;

    for (int g = 0; g < n; ++g) {
        const std::size_t slot = static_cast<std::size_t>(g);
        const std::string& path = file_list[slot];
        std::cout << path << std::endl;
        const cv::Mat grey = readGreyPhoto(path);
        if (!grey.empty()) {
            // Both detectors add to the same list, Star first and Hessian after it; descriptors
            // are computed once for the joined list, so row k describes key point k.
            StarKeyPointDetector(128, 20, 30, 20, 2).detect(grey, keyPoints[slot]);
            HessianDetectorParams().detectKeyPoints(grey, keyPoints[slot]);
            // Key points without descriptors would break the rule of 64 floats per key point that
            // write_key_file enforces, so they are dropped and the key file still gets its header.
            if (!appendMSurfDescriptors(path, keyPoints[slot], descriptors[slot]))
                keyPoints[slot].clear();
        }
        const std::string keyName = imageStem(path) + ".key";
        if (!write_key_file(keyPoints[slot], descriptors[slot], workingFilePath(directory_path, keyName).toStdString()))
            std::cout << "Error: cannot write the key file " << keyName << " in " << directory_path << std::endl;
        std::cout << "image " << g << " " << keyName << " " << path << " " << keyPoints[slot].size() << std::endl;
    }
    std::cout << "descriptor computation complete . " << std::endl;
    std::cout << "matching started ." << std::endl;

    std::vector<std::vector<int>> pairMatches(n > 1 ? static_cast<std::size_t>(n) * (n - 1) / 2 : 0);
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            // The pairs form a lower triangle stored row by row, pair (j, i) with j < i at
            // i(i-1)/2 + j. With four images, (0,1) takes slot 0, (0,2) and (1,2) slots 1 and 2,
            // and (0,3) to (2,3) slots 3 to 5, which fills the 4*3/2 = 6 slots.
            std::vector<int>& list = pairMatches[static_cast<std::size_t>(i) * (i - 1) / 2 + j];
            // The lower-numbered image comes first, so each match reads (key in j, key in i). The
            // ratio test looks for neighbours of the first set in the second, so swapping the
            // arguments could change which matches survive, not just their order.
            find_pair(descriptors[static_cast<std::size_t>(j)], descriptors[static_cast<std::size_t>(i)], list, 64);
            std::cout << "[" << j << ", " << i << ", " << list.size() / 2 << "]" << std::endl;
        }
    }
    if (!writeMatchTable(workingFilePath(directory_path, "matches.init.txt"), pairMatches, n))
        std::cout << "Error: cannot write the match table matches.init.txt in " << directory_path << std::endl;
    std::cout << "matching completed ." << std::endl;
}
