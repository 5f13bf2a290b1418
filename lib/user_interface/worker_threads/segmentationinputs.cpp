#include "segmentationinputs.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QThread>

#include <iostream>

namespace
{

template <class T> const T& entryOrEmpty(const std::vector<T>& lists, int i)
{
    static const T empty{};
    return i >= 0 && static_cast<size_t>(i) < lists.size() ? lists[static_cast<size_t>(i)] : empty;
}

} // namespace

ImageMarkers imageMarkers(const hv::ProjectData& data, int image)
{
    return ImageMarkers{entryOrEmpty(data.markerStrokes, image), entryOrEmpty(data.markerStrokeKinds, image),
                        entryOrEmpty(data.markerStrokeActive, image), entryOrEmpty(data.markerStrokeWidths, image),
                        entryOrEmpty(data.foregroundRects, image)};
}

bool loadImageSuperPixels(hv::SuperPixelGCObjectSegmenter& segmenter, const hv::ProjectInfo& info,
                          const hv::ProjectData& data, int image)
{
    const std::vector<cv::Point2f>& centres = entryOrEmpty(data.superpixelCentres, image);
    std::vector<std::vector<int>> neighbours;
    if (!hv::neighbourListsFromStored(entryOrEmpty(data.superpixelFeatures, image), static_cast<int>(centres.size()),
                                      neighbours)) {
        std::cout << " superpixel tables of image " << image << " are missing or damaged " << std::endl;
        return false;
    }
    return segmenter.loadSuperPixels(info.labelImagePath(image).toStdString(), centres,
                                     entryOrEmpty(data.superpixelValues, image), neighbours);
}

bool ensureSuperPixels(hv::ProjectData& data, QThread* generator, const std::function<void(int, int)>& status)
{
    if (data.superpixelsReady)
        return true;
    if (!generator) {
        std::cout << " no superpixel generator set " << std::endl;
        return false;
    }
    status(7, 1);
    generator->start(QThread::InheritPriority);
    generator->wait();
    data.superpixelsReady = true;
    status(7, 2);
    return true;
}

cv::Mat readScaledImage(const QString& path, float scale)
{
    cv::Mat image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty())
        return image;
    const int cols = static_cast<int>(scale * static_cast<float>(image.cols));
    const int rows = static_cast<int>(scale * static_cast<float>(image.rows));
    if (cols < 1 || rows < 1)
        return cv::Mat();
    if (cols != image.cols || rows != image.rows)
        cv::resize(image, image, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    return image;
}

bool imageFlag(const std::vector<unsigned char>& flags, int image)
{
    return image >= 0 && static_cast<size_t>(image) < flags.size() && flags[static_cast<size_t>(image)] != 0;
}

void setImageFlag(std::vector<unsigned char>& flags, int image, bool value)
{
    if (image >= 0 && static_cast<size_t>(image) < flags.size())
        flags[static_cast<size_t>(image)] = value ? 1 : 0;
}
