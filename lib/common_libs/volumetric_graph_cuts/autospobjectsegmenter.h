#ifndef HV_AUTOSPOBJECTSEGMENTER_H
#define HV_AUTOSPOBJECTSEGMENTER_H

#include "hvsegmentation_export.h"
#include "common_libs/SharedData/seededrandom.h"

#include <opencv2/core.hpp>

#include <QObject>
#include <QPointF>
#include <QString>

#include <vector>

class Calibration_Info;
namespace cv
{
namespace ml
{
class EM;
}
} // namespace cv

namespace hv
{

class GlobalLocks;
class ProjectData;

// Segments all calibrated images at once: every superpixel of every image is
// one node of one graph, tied to its neighbours in the image and to the
// superpixels of neighbouring images along its viewing ray; colour models
// learned from the current labelling give the terminal capacities.
//
// Superpixel states: 0 background, 1 object, 3 fixed background, 4 fixed
// object. Superpixel centres are label-image pixels (the image scaled by the
// camera's silhouette scale); colours are blue, green, red floats 0..255.
//
// Label files are "superPixel<camera>.hvdat" in the working directory, which
// must be set (an empty directory is refused: no file is read or written).
//
// Threading: used from one thread at a time. Bad input: colour-model steps
// raise cv::Exception (an empty background or object set, too few colours);
// label files are validated, a missing one reads as an empty label image.
class HVSEGMENTATION_EXPORT AutoSpObjectSegmenter : public QObject
{
    Q_OBJECT

public:
    AutoSpObjectSegmenter();
    ~AutoSpObjectSegmenter() override;

    void setLocks(GlobalLocks* locks) { locks_ = locks; }
    void setSharedData(ProjectData* data) { projectData_ = data; }
    void setSilhouetteScales(const std::vector<float>& scales);
    void setSilhoutteScale(float scale);
    void setSilhoutteCameras(const std::vector<int>& cameras) { silhoutteCameras_ = cameras; }
    void setWorkingDirectory(const QString& directory) { workingDirectory_ = directory; }
    void setSuperPixelInfo(std::vector<QString>& names, std::vector<std::vector<cv::Vec3f>>& colours,
                           std::vector<std::vector<cv::Point2f>>& centres,
                           std::vector<std::vector<std::vector<int>>> neighbours);
    void setForegroundBoundingBox(int camera, const cv::Rect& rect);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    QString getSuperPixelLabelPath(int camera) const;
    bool readSuperPixelLabels(const QString& path, cv::Mat& labels) const;
    bool readSuperPixelLabels(const QString& path, cv::Mat* labels) const;
    bool writeSuperPixelLabels(const QString& path, const cv::Mat& labels) const;

    // Colour models.
    void buildMeanAndCovariance();
    void learnModel(int camera);
    void learnModel();

    int cameraCount() const { return static_cast<int>(superPixelCentres_.size()); }
    int superPixelCount(int camera) const;

    Calibration_Info* calibration_ = nullptr;
    GlobalLocks* locks_ = nullptr;
    ProjectData* projectData_ = nullptr;
    QString workingDirectory_;

    std::vector<int> silhoutteCameras_;
    std::vector<float> silhouetteScales_;
    std::vector<float> inverseScales_;
    std::vector<QString> superPixelNames_; // kept for the caller; no step reads them
    std::vector<std::vector<cv::Point2f>> superPixelCentres_;
    std::vector<std::vector<cv::Point3f>> meanColours_;
    std::vector<std::vector<std::vector<int>>> neighbours_;
    std::vector<std::vector<unsigned char>> states_;
    std::vector<std::vector<cv::Vec2f>> costs_; // (background cost, object cost)
    std::vector<unsigned char> superPixelsReady_;

    std::vector<cv::Ptr<cv::ml::EM>> backgroundEMs_;
    cv::Ptr<cv::ml::EM> objectEM_;
    std::vector<cv::Point3f> objectColours_;
    cv::Mat inverseCovariance_; // 3 x 3 CV_32F

    float silhoutteScale_ = 1.0f;
    float inverseSilhoutteScale_ = 1.0f;
    SeededRandom random_;
};

} // namespace hv

#endif
