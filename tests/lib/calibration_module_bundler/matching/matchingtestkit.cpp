/*
 * Renders seeded synthetic blob pictures, writes them to disk as matcher input, and supplies the
 * Qt application object and event pumping that queued signals need. The image writer calls the
 * renderer once per file with seed 1000 + i, so files in one set differ while a repeated call
 * draws the same pixels.
 */
#include "matchingtestkit.h"

#include "calibration_module_bundler/src/sfmrandom.h"

#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace matchingtest
{

void ensureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    // Qt keeps references to argc and argv, so both must live as long as the application object;
    // hence the statics.
    static int argc = 1;
    static char name[] = "matching_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

void deliverQueuedSignals()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

cv::Mat blobImage(int width, int height, std::uint64_t seed, int blobCount)
{
    SfmRandom random(seed);
    cv::Mat canvas(height, width, CV_32F, cv::Scalar(220.0f));
    for (int b = 0; b < blobCount; ++b) {
        const double cx = 10.0 + random.uniformReal() * (width - 20);
        const double cy = 10.0 + random.uniformReal() * (height - 20);
        const double sigma = 1.5 + random.uniformReal() * 4.0;
        const double depth = 80.0 + random.uniformReal() * 120.0;
        // At three sigma the Gaussian has fallen to exp(-4.5), about 0.011, so the cut edge is at
        // most about 2 grey levels for the largest depth of 200.
        const int radius = static_cast<int>(std::ceil(3.0 * sigma));
        for (int y = std::max(0, static_cast<int>(cy) - radius);
             y <= std::min(height - 1, static_cast<int>(cy) + radius); ++y)
            for (int x = std::max(0, static_cast<int>(cx) - radius);
                 x <= std::min(width - 1, static_cast<int>(cx) + radius); ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // Overlapping blobs add up and may push the float canvas below zero; the
                // conversion to 8 bits then clamps to 0.
                canvas.at<float>(y, x) -= static_cast<float>(depth * std::exp(-r2 / (2.0 * sigma * sigma)));
            }
    }
    cv::Mat grey;
    canvas.convertTo(grey, CV_8U);
    return grey;
}

std::vector<std::string> writeBlobImages(const std::string& folder, int count, int width, int height)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/blobs" + std::to_string(i) + ".png";
        cv::imwrite(path, blobImage(width, height, 1000 + static_cast<std::uint64_t>(i)));
        paths.push_back(path);
    }
    return paths;
}

} // namespace matchingtest
