#include "cdetectfeatures.h"

#include "hvcamera/calibrationinfo.h"

namespace PMVS3
{

CdetectFeatures::CdetectFeatures() = default;

CdetectFeatures::~CdetectFeatures() = default;

std::vector<SeedPoint> CdetectFeatures::seedPoints(const Calibration_Info& calibration, int camera)
{
    std::vector<cv::Point2f> stored;
    const std::vector<cv::Point3f> points = calibration.get_visible_points(camera, stored);
    std::vector<SeedPoint> out;
    out.reserve(points.size());
    for (const cv::Point3f& X : points) {
        // The photo set loads undistorted images, so the seed's pixel is the
        // undistorted projection rather than the stored (distorted) one.
        cv::Point2f u;
        calibration.project_point_without_distortion(X, camera, u, 0);
        SeedPoint s;
        s.point = Vec3f(X.x, X.y, X.z);
        s.u = u.x;
        s.v = u.y;
        out.push_back(s);
    }
    return out;
}

} // namespace PMVS3
