#include "hvcamera/calibrationinfo.h"
#include "calibrationmodel.h"
#include "support/datasets.h"
#include "testkit/groundtruthcameras.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <sstream>

namespace
{

using Model = hvcameratest::CalibrationModel;

// Loads a photo set's ground-truth cameras, without lens distortion.
bool loadMiddlebury(const std::string& parFile, const std::string& imageFolder, Calibration_Info& cal)
{
    const auto truth = morvex::testkit::readGroundTruthCameras(parFile);
    if (truth.empty())
        return false;
    const int n = static_cast<int>(truth.size());
    std::vector<std::string> names;
    std::vector<std::vector<double>> K, R, t, D(truth.size(), std::vector<double>(5, 0.0));
    std::vector<double*> Kp, Rp, tp, Dp;
    for (const auto& [name, camera] : truth) {
        names.push_back(imageFolder + "/" + name);
        K.emplace_back(9);
        R.emplace_back(9);
        t.emplace_back(3);
        for (int k = 0; k < 9; ++k) {
            K.back()[static_cast<std::size_t>(k)] = camera.K(k / 3, k % 3);
            R.back()[static_cast<std::size_t>(k)] = camera.R(k / 3, k % 3);
        }
        for (int k = 0; k < 3; ++k)
            t.back()[static_cast<std::size_t>(k)] = camera.t(k);
    }
    for (std::size_t c = 0; c < truth.size(); ++c) {
        Kp.push_back(K[c].data());
        Rp.push_back(R[c].data());
        tp.push_back(t[c].data());
        Dp.push_back(D[c].data());
    }
    std::vector<unsigned char> colours;
    return cal.load_calibration(names, n, 0, Rp.data(), tp.data(), Kp.data(), Dp.data(), 5, {}, {}, {}, {}, colours);
}

} // namespace

// The temple's ground-truth cameras with silhouettes thresholded from its
// photographs: the carved hull covers the object's known bounding box.
TEST(RealPhotos, TempleHullCoversTheObject)
{
    MORVEX_REQUIRE_DATASET_FILE(par, "templeSparseRing", "templeSR_par.txt");
    MORVEX_REQUIRE_DATASET_FILE(first, "templeSparseRing", "images/templeSR0001.png");
    const std::string folder = first.substr(0, first.rfind('/'));
    Model m;
    ASSERT_TRUE(loadMiddlebury(par, folder, m.cal));
    ASSERT_EQ(m.cal.get_cam_count(), 16);
    m.cal.initializeImageDimensions();
    const float scale = 0.5f;
    m.sils.resize(16);
    m.flags.assign(16, 0);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(m.cal.get_image_width(c), 640);
        EXPECT_EQ(m.cal.get_image_height(c), 480);
        const cv::Mat img = cv::imread(m.cal.get_image_path(c), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        ASSERT_FALSE(img.empty());
        cv::Mat small, mask;
        cv::resize(img, small, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::threshold(small, mask, 30, 255, cv::THRESH_BINARY);
        hv::Silhoutte s;
        s.set_scale(scale);
        ASSERT_TRUE(s.set_mask_from_grey_image(mask, m.cal.get_image_path(c), 255, 0));
        ASSERT_TRUE(m.cal.load_silhoutte(s, c, false));
    }
    const float tightMin[3] = {-0.073568f, 0.021728f, -0.012445f};
    const float tightMax[3] = {0.028855f, 0.181892f, 0.062736f};
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        const float pad = 0.3f * (tightMax[a] - tightMin[a]);
        lo[a] = tightMin[a] - pad;
        hi[a] = tightMax[a] + pad;
    }
    m.cal.set_hull_limits(lo, hi);
    const float side = 0.002f;
    m.cal.generate_hull_sizes(side);
    // The object's centre lies in front of every camera and inside every image.
    const Eigen::Vector3d centre(0.5 * (tightMin[0] + tightMax[0]), 0.5 * (tightMin[1] + tightMax[1]),
                                 0.5 * (tightMin[2] + tightMax[2]));
    for (int c = 0; c < 16; ++c) {
        Eigen::Vector2d u;
        EXPECT_TRUE(m.cal.projectPointU(centre, c, u));
        EXPECT_TRUE(m.cal.isInsideImage(c, u));
    }
    std::vector<cv::Point3f> pts;
    m.cal.carve_space(pts, 1.0f);
    ASSERT_FALSE(pts.empty());
    cv::Point3f mn(1e9f, 1e9f, 1e9f), mx(-1e9f, -1e9f, -1e9f);
    for (const cv::Point3f& p : pts) {
        mn = cv::Point3f(std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z));
        mx = cv::Point3f(std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z));
    }
    const float got[2][3] = {{mn.x, mn.y, mn.z}, {mx.x, mx.y, mx.z}};
    // Covers the object up to a voxel and a mask pixel; a 16-view ring leaves the
    // hull loose by a few centimetres above the object and between the views.
    const float tol = 2.0f * side;
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(got[0][a], tightMin[a] + tol) << "axis " << a;
        EXPECT_GE(got[1][a], tightMax[a] - tol) << "axis " << a;
        EXPECT_GE(got[0][a], tightMin[a] - 0.04f) << "axis " << a;
        EXPECT_LE(got[1][a], tightMax[a] + 0.04f) << "axis " << a;
    }

    // The hull of the other 15 views, seen from view c, agrees with view c's own mask.
    for (int c : {0, 7}) {
        const hv::Silhoutte predicted = m.cal.generate_visual_hull_silhoutte(c, scale);
        ASSERT_TRUE(predicted.is_valid());
        size_t both = 0, either = 0;
        for (int y = 0; y < 480; y += 2)
            for (int x = 0; x < 640; x += 2) {
                const cv::Point2f p(x + 0.5f, y + 0.5f);
                const bool a = predicted.is_inside(p);
                const bool b = m.sils[c].is_inside(p);
                both += (a && b) ? 1 : 0;
                either += (a || b) ? 1 : 0;
            }
        ASSERT_GT(either, 0u);
        size_t inMask = 0, inPred = 0;
        for (int y = 0; y < 480; y += 2)
            for (int x = 0; x < 640; x += 2) {
                inMask += m.sils[c].is_inside(cv::Point2f(x + 0.5f, y + 0.5f)) ? 1 : 0;
                inPred += predicted.is_inside(cv::Point2f(x + 0.5f, y + 0.5f)) ? 1 : 0;
            }
        // Nearly all of the prediction lies on the mask; the mask also shows parts of
        // the stand below the object, outside the box, which no voxel can predict.
        EXPECT_GT(static_cast<double>(both) / inPred, 0.85) << "view " << c;
        EXPECT_GT(static_cast<double>(both) / inMask, 0.7) << "view " << c;
    }
}

// EXIF photographs: sizes come from the file header, never swapped by orientation.
TEST(RealPhotos, ExifPhotoSizes)
{
    MORVEX_REQUIRE_DATASET_FILE(photo, "sceauxCastle", "images/100_7100.JPG");
    Model m;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 0}, K[9] = {2000, 0, 1416, 0, 2000, 1064, 0, 0, 1},
           D[5] = {0, 0, 0, 0, 0};
    double *Rp[] = {R}, *tp[] = {t}, *Kp[] = {K}, *Dp[] = {D};
    std::vector<unsigned char> colours;
    ASSERT_TRUE(m.cal.load_calibration({"unset"}, 1, 0, Rp, tp, Kp, Dp, 5, {}, {}, {}, {}, colours));
    std::vector<std::string> paths = {photo};
    m.cal.setImagePaths(paths);
    m.cal.initializeImageDimensions();
    const cv::Mat img = cv::imread(photo, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    EXPECT_EQ(m.cal.get_image_width(0), img.cols);
    EXPECT_EQ(m.cal.get_image_height(0), img.rows);
    EXPECT_EQ(m.cal.get_image_width(0), 2832);
}
