#include "autospobjectsegmenter.h"

#include "colourmodels.h"
#include "superpixellabels.h"

#include <opencv2/ml.hpp>

#include <iostream>

namespace hv
{

AutoSpObjectSegmenter::AutoSpObjectSegmenter() : QObject(nullptr) {}

AutoSpObjectSegmenter::~AutoSpObjectSegmenter() = default;

void AutoSpObjectSegmenter::setSilhouetteScales(const std::vector<float>& scales)
{
    silhouetteScales_ = scales;
    inverseScales_.resize(scales.size());
    for (size_t i = 0; i < scales.size(); ++i)
        inverseScales_[i] = 1.0f / scales[i];
}

void AutoSpObjectSegmenter::setSilhoutteScale(float scale)
{
    // Kept for callers that set one scale for every image; the steps read the
    // per-camera scales.
    silhoutteScale_ = scale;
    inverseSilhoutteScale_ = 1.0f / scale;
}

void AutoSpObjectSegmenter::setSuperPixelInfo(std::vector<QString>& names, std::vector<std::vector<cv::Vec3f>>& colours,
                                              std::vector<std::vector<cv::Point2f>>& centres,
                                              std::vector<std::vector<std::vector<int>>> neighbours)
{
    superPixelNames_ = names;
    meanColours_.assign(colours.size(), {});
    for (size_t c = 0; c < colours.size(); ++c)
        for (const cv::Vec3f& v : colours[c])
            meanColours_[c].emplace_back(v[0], v[1], v[2]);
    superPixelCentres_ = centres;
    neighbours_ = std::move(neighbours);
    states_.assign(centres.size(), {});
    for (size_t c = 0; c < centres.size(); ++c)
        states_[c].assign(centres[c].size(), 0);
    superPixelsReady_.resize(centres.size(), 1);
}

void AutoSpObjectSegmenter::setForegroundBoundingBox(int camera, const cv::Rect& rect)
{
    if (camera < 0 || camera >= cameraCount() || camera >= static_cast<int>(states_.size()))
        return;
    const std::vector<cv::Point2f>& centres = superPixelCentres_[static_cast<size_t>(camera)];
    std::vector<unsigned char>& states = states_[static_cast<size_t>(camera)];
    for (size_t k = 0; k < centres.size() && k < states.size(); ++k) {
        const int x = static_cast<int>(centres[k].x);
        const int y = static_cast<int>(centres[k].y);
        if (x < rect.x || x > rect.x + rect.width || y < rect.y || y > rect.y + rect.height)
            states[k] = 3;
    }
}

int AutoSpObjectSegmenter::superPixelCount(int camera) const
{
    if (camera < 0 || camera >= cameraCount())
        return 0;
    return static_cast<int>(superPixelCentres_[static_cast<size_t>(camera)].size());
}

QString AutoSpObjectSegmenter::getSuperPixelLabelPath(int camera) const
{
    if (workingDirectory_.isEmpty())
        return QString();
    return workingDirectory_ + "/superPixel" + QString::number(camera) + ".hvdat";
}

bool AutoSpObjectSegmenter::readSuperPixelLabels(const QString& path, cv::Mat& labels) const
{
    if (path.isEmpty()) {
        labels.release();
        return false;
    }
    return readSuperPixelLabelImage(path, labels);
}

bool AutoSpObjectSegmenter::readSuperPixelLabels(const QString& path, cv::Mat* labels) const
{
    return labels != nullptr && readSuperPixelLabels(path, *labels);
}

bool AutoSpObjectSegmenter::writeSuperPixelLabels(const QString& path, const cv::Mat& labels) const
{
    return !path.isEmpty() && ::writeSuperPixelLabels(path, labels);
}

void AutoSpObjectSegmenter::buildMeanAndCovariance()
{
    std::vector<const std::vector<cv::Point3f>*> lists;
    for (int c : silhoutteCameras_)
        if (c >= 0 && c < static_cast<int>(meanColours_.size()))
            lists.push_back(&meanColours_[static_cast<size_t>(c)]);
    inverseCovariance_ = colourmodels::inverseCovariance(lists);
}

void AutoSpObjectSegmenter::learnModel(int camera)
{
    CV_Assert(camera >= 0 && camera < static_cast<int>(meanColours_.size()) &&
              camera < static_cast<int>(states_.size()));
    if (backgroundEMs_.size() < meanColours_.size())
        backgroundEMs_.resize(meanColours_.size());
    const std::vector<cv::Point3f>& colours = meanColours_[static_cast<size_t>(camera)];
    const std::vector<unsigned char>& states = states_[static_cast<size_t>(camera)];
    std::vector<cv::Point3f> background;
    int objectCount = 0;
    for (size_t k = 0; k < colours.size() && k < states.size(); ++k) {
        if (colourmodels::isBackgroundState(states[k])) {
            background.push_back(colours[k]);
        } else if (colourmodels::isObjectState(states[k])) {
            objectColours_.push_back(colours[k]);
            ++objectCount;
        }
    }
    std::cout << " training foreground and background " << objectCount << std::endl;
    backgroundEMs_[static_cast<size_t>(camera)] = colourmodels::trainEM(15, background, random_);
}

void AutoSpObjectSegmenter::learnModel()
{
    objectColours_.clear();
    for (int c : silhoutteCameras_)
        learnModel(c);
    objectEM_ = colourmodels::trainEM(15, objectColours_, random_);
}

} // namespace hv
