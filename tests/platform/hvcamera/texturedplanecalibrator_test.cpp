/*
 * Renders photos of a random flat pattern from known cameras, runs hv::TexturedPlaneCalibrator on
 * them and compares the cameras and points it writes into a Calibration_Info with the known ones.
 * World units are pattern widths and the pattern lies in the plane z = 0, so results compare
 * directly without a scale factor. The calibrator needs its target object, base image and
 * candidate list set before calibrate() runs. A second test gives it too few usable photos and
 * expects an earlier calibration to be emptied.
 */
#include "hvcamera/calibrationinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/texturedplanecalibrator.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

namespace
{

// A pattern of random overlapping rectangles and circles (fixed seed).
cv::Mat makePattern(std::mt19937& gen)
{
    cv::Mat img(450, 600, CV_8UC3, cv::Scalar(128, 128, 128));
    std::uniform_int_distribution<int> x(0, 599), y(0, 449), s(6, 40), col(0, 255);
    // Later shapes cover earlier ones, which leaves many corners and edges for matching. Shapes
    // that reach past the border are clipped by OpenCV.
    for (int i = 0; i < 700; ++i) {
        const cv::Scalar c(col(gen), col(gen), col(gen));
        if (i % 2)
            cv::rectangle(img, cv::Rect(x(gen), y(gen), s(gen), s(gen)), c, cv::FILLED);
        else
            cv::circle(img, cv::Point(x(gen), y(gen)), s(gen) / 2, c, cv::FILLED);
    }
    return img;
}

struct View {
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
};

// Camera at C looking at the pattern's centre.
View lookAt(const Eigen::Vector3d& C, const Eigen::Vector3d& target)
{
    // The rows of R are the camera axes in world coordinates: z looks at the target, y is the
    // world y axis without its part along z, and x completes a right-handed frame. C must differ
    // from the target and must not lie straight above or below it along y, or an axis has no
    // direction. For C = (0.5, 0.375, -1) and the pattern's centre, R is the identity and t =
    // (-0.5, -0.375, 1).
    const Eigen::Vector3d z = (target - C).normalized();
    const Eigen::Vector3d y = (Eigen::Vector3d(0, 1, 0) - Eigen::Vector3d(0, 1, 0).dot(z) * z).normalized();
    const Eigen::Vector3d x = y.cross(z);
    View v;
    v.R.row(0) = x;
    v.R.row(1) = y;
    v.R.row(2) = z;
    v.t = -v.R * C;
    return v;
}

} // namespace

TEST(TexturedPlaneCalibrator, CalibratesSyntheticViews)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 gen(42);
    const cv::Mat pattern = makePattern(gen);
    const std::string patternPath = dir.filePath("pattern.png").toStdString();
    ASSERT_TRUE(cv::imwrite(patternPath, pattern));

    // Dividing by the width of 600 makes the pattern 1 x 0.75 world units, hence its centre at
    // (0.5, 0.375, 0).
    const double f = 700.0, unit = pattern.cols;
    const Eigen::Matrix3d K = (Eigen::Matrix3d() << f, 0, 320, 0, f, 240, 0, 0, 1).finished();
    const Eigen::Vector3d centre(0.5, 0.375, 0.0);
    const std::vector<Eigen::Vector3d> centres = {
        {0.5, 0.375, -1.0}, {0.1, 0.3, -0.9}, {0.9, 0.5, -0.95}, {0.45, -0.05, -0.9}};
    std::vector<std::string> candidates;
    std::vector<View> views;
    for (size_t i = 0; i < centres.size(); ++i) {
        const View v = lookAt(centres[i], centre);
        views.push_back(v);
        // Pattern pixel (px, py) is world (px / unit, py / unit, 0).
        Eigen::Matrix3d H;
        // As z is 0 on the pattern, the third column of R drops out and K [r1 r2 t] maps the plane
        // to the photo. In the first view pattern pixel (300, 225) is the world centre and lands
        // on (320, 240).
        H.col(0) = K * v.R.col(0) / unit;
        H.col(1) = K * v.R.col(1) / unit;
        H.col(2) = K * v.t;
        // Copied element by element because Eigen stores matrices by column by default and OpenCV
        // by row.
        cv::Mat Hm(3, 3, CV_64F);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                Hm.at<double>(r, c) = H(r, c);
        cv::Mat photo;
        // Without WARP_INVERSE_MAP, warpPerspective takes the map from pattern to photo and
        // inverts it itself.
        cv::warpPerspective(pattern, photo, Hm, cv::Size(640, 480), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(30, 30, 30));
        const std::string p = dir.filePath(QString("photo%1.png").arg(i)).toStdString();
        ASSERT_TRUE(cv::imwrite(p, photo));
        candidates.push_back(p);
    }
    // An unrelated photo between them, and a missing one.
    std::mt19937 other(7);
    const std::string noisePath = dir.filePath("other.png").toStdString();
    ASSERT_TRUE(cv::imwrite(noisePath, makePattern(other)));
    // The order becomes photo0, photo1, other, photo2, photo3, missing, so the real views have
    // indices 0, 1, 3 and 4.
    candidates.insert(candidates.begin() + 2, noisePath);
    candidates.push_back(dir.filePath("missing.png").toStdString());

    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal(sils, flags);
    hv::TexturedPlaneCalibrator calibrator;
    // The spy records only signals sent after it is created, so it has to exist before
    // calibrate().
    QSignalSpy progress(&calibrator, &hv::TexturedPlaneCalibrator::percentageCompleted);
    calibrator.setCalibrationObject(&cal);
    calibrator.setBaseImagePath(patternPath);
    calibrator.setCandidateImagePaths(candidates);
    calibrator.calibrate();

    // Ids are positions in the candidate list, while cameras are numbered without gaps: camera 2
    // is candidate 3. This is why camera c can be compared with centres[c] below.
    EXPECT_EQ(calibrator.getCalibratedImageIds(), (std::vector<int>{0, 1, 3, 4}));
    ASSERT_EQ(cal.get_cam_count(), 4);
    ASSERT_GE(progress.count(), 2);
    EXPECT_EQ(progress.first().at(0).toInt(), 0);
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    EXPECT_GT(cal.get_point_count(), 30);
    for (int c = 0; c < 4; ++c) {
        cv::Mat Kc;
        cal.get_intrinsic(c, Kc);
        // The tolerance is 3 percent of 700, or 21 pixels; the centre may be off by 0.03 pattern
        // widths.
        EXPECT_NEAR(Kc.at<double>(0, 0), f, 0.03 * f);
        EXPECT_EQ(cal.get_image_width(c), 640);
        Eigen::Vector3d C;
        cal.get_camera_center(c, C);
        EXPECT_LT((C - centres[static_cast<size_t>(c)]).norm(), 0.03) << c;
        EXPECT_TRUE(cal.cheirality(c, Eigen::Vector3d(0.5, 0.375, 0.0)));
    }
    // Every point lies on the pattern plane and reprojects near its stored positions.
    for (int k = 0; k < cal.get_point_count(); ++k) {
        Eigen::Vector3d X;
        cal.get_object_point(k, X);
        EXPECT_EQ(X.z(), 0.0);
        const std::vector<int> cams = cal.get_visible_cameras(k);
        ASSERT_GE(cams.size(), 2u);
        // v counts within this point's own list of cameras, and cams[v] is the camera number.
        // get_image_point takes the first and project_point the second, so swapping them would
        // compare positions from different photos.
        for (size_t v = 0; v < cams.size(); ++v) {
            Eigen::Vector2d u;
            cal.project_point(X, cams[v], u, 0);
            const cv::Point2f p = cal.get_image_point(k, static_cast<int>(v));
            EXPECT_LT(std::hypot(u.x() - p.x, u.y() - p.y), 4.0);
        }
    }
}

TEST(TexturedPlaneCalibrator, TooFewMatchesClearTheCalibration)
{
    QTemporaryDir dir;
    std::mt19937 gen(3);
    const std::string patternPath = dir.filePath("pattern.png").toStdString();
    ASSERT_TRUE(cv::imwrite(patternPath, makePattern(gen)));
    std::mt19937 other(9);
    const std::string noisePath = dir.filePath("other.png").toStdString();
    ASSERT_TRUE(cv::imwrite(noisePath, makePattern(other)));
    // Only the pattern image itself can match the base image, which leaves a single view.
    std::vector<std::string> candidates = {noisePath, patternPath};

    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal(sils, flags);
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 1}, K[9] = {500, 0, 50, 0, 500, 50, 0, 0, 1},
           D[5] = {0, 0, 0, 0, 0};
    double *Rp[] = {R}, *tp[] = {t}, *Kp[] = {K}, *Dp[] = {D};
    std::vector<unsigned char> colours;
    // One camera is loaded beforehand, so that the count of 0 at the end proves the old
    // calibration was removed and not merely never filled.
    ASSERT_TRUE(cal.load_calibration({"x"}, 1, 0, Rp, tp, Kp, Dp, 5, {}, {}, {}, {}, colours));
    hv::TexturedPlaneCalibrator calibrator;
    calibrator.setCalibrationObject(&cal);
    calibrator.setBaseImagePath(patternPath);
    calibrator.setCandidateImagePaths(candidates);
    calibrator.calibrate();
    EXPECT_TRUE(calibrator.getCalibratedImageIds().empty());
    EXPECT_EQ(cal.get_cam_count(), 0);
}
