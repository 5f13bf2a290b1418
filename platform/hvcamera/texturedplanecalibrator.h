#pragma once

#include "hvcamera_export.h"

#include <QObject>

#include <string>
#include <vector>

class Calibration_Info;

namespace hv
{

// Calibrates photographs of a textured planar pattern: the pattern image is
// the plane Z = 0 (one unit = the pattern's width); each candidate photo is
// matched to it by ORB features and a RANSAC homography, then the accepted
// photos of the most frequent size are calibrated together and handed to the
// calibration. Synchronous; progress is reported through percentageCompleted.
class HVCAMERA_EXPORT TexturedPlaneCalibrator : public QObject
{
    Q_OBJECT
public:
    explicit TexturedPlaneCalibrator(QObject* parent = nullptr);

    void setCalibrationObject(Calibration_Info* calibration);
    void setBaseImagePath(std::string path);
    void setCandidateImagePaths(std::vector<std::string>& paths);

    void calibrate();

    // Candidates that got a camera, ascending.
    std::vector<int> getCalibratedImageIds() const;

Q_SIGNALS:
    void percentageCompleted(int percent);

private:
    Calibration_Info* calibration_ = nullptr;
    std::string basePath_;
    std::vector<std::string> candidates_;
    std::vector<int> calibratedIds_;
};

} // namespace hv
