/*
 * Renders sphere masks by casting one ray per mask pixel and testing how near it passes to the
 * sphere's centre. build replaces whatever the two output vectors held and calls render once per
 * camera. Entry c of both vectors therefore belongs to camera c.
 */
#include "spheresilhouettes.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace morvex::testkit
{

hv::Silhoutte SphereSilhouettes::render(const Calibration_Info& calibration, int c, const Eigen::Vector3d& centre,
                                        double radius, float scale)
{
    // Sizes are cut to whole pixels: a width of 641 at scale 0.5 gives 320.
    const int W = static_cast<int>(calibration.get_image_width(c) * scale);
    const int H = static_cast<int>(calibration.get_image_height(c) * scale);
    cv::Mat image = cv::Mat::zeros(H, W, CV_8UC1);
    Eigen::Vector3d C;
    calibration.get_camera_center(c, C);
    for (int row = 0; row < H; ++row) {
        unsigned char* p = image.ptr<unsigned char>(row);
        for (int col = 0; col < W; ++col) {
            // Takes the pixel centre back to full image coordinates: column 0 at scale 0.5 looks
            // through x = 1.0.
            const Eigen::Vector2d u((col + 0.5) / scale, (row + 0.5) / scale);
            const Eigen::Vector3d d = calibration.getRay(c, u);
            // For a d of unit length, s is the distance along the ray to its point nearest the
            // centre. Requiring s > 0 leaves out a sphere behind the camera, and a ray that just
            // touches the sphere stays background.
            const double s = (centre - C).dot(d);
            if (s > 0.0 && (C + s * d - centre).norm() < radius)
                p[col] = 255;
        }
    }
    hv::Silhoutte sil;
    sil.set_scale(scale);
    sil.set_mask_from_grey_image(image, calibration.get_image_path(c), 255, 0);
    return sil;
}

void SphereSilhouettes::build(const Calibration_Info& calibration, const Eigen::Vector3d& centre, double radius,
                              float scale, std::vector<hv::Silhoutte>& sils, std::vector<unsigned char>& flags)
{
    const int n = calibration.get_cam_count();
    sils.assign(static_cast<size_t>(n), hv::Silhoutte());
    flags.assign(static_cast<size_t>(n), 1);
    for (int c = 0; c < n; ++c)
        sils[static_cast<size_t>(c)] = render(calibration, c, centre, radius, scale);
}

} // namespace morvex::testkit
