#include "imagecompressor.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>

namespace hv
{

ImageCompressor::ImageCompressor() : hv::util::WorkerThread(nullptr), separator("\\"), scale(0.0) {}

ImageCompressor::~ImageCompressor()
{
    wait();
}

void ImageCompressor::setInputImages(const std::vector<std::string>& paths)
{
    inputPaths = paths;
}

void ImageCompressor::setRootFolder(std::string folder)
{
    rootFolder = std::move(folder);
}

void ImageCompressor::setSubFolder(std::string folder)
{
    subFolder = std::move(folder);
}

void ImageCompressor::setFilePrefix(std::string prefix)
{
    filePrefix = std::move(prefix);
}

void ImageCompressor::run()
{
    processed.clear();
    scale = 0.0;
    int big = 0;
    for (const std::string& path : inputPaths) {
        // Only the size matters; a file that does not decode has size 0.
        cv::Mat image;
        try {
            image = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception&) {
            image.release();
        }
        const int longer = std::max(image.cols, image.rows);
        if (longer > 1000) {
            scale += 1000.0 / longer;
            ++big;
        }
        processed.push_back(path);
    }
    // The mean only when every image is big; otherwise the images stay as they are.
    if (!inputPaths.empty() && big == static_cast<int>(inputPaths.size()))
        scale /= static_cast<double>(inputPaths.size());
    else
        scale = 1.0;
    Q_EMIT completed();
}

} // namespace hv
