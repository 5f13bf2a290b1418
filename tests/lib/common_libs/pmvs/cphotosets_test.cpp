// Photo sets filled from the calibration: ids, projections, images, window
// size, camera distances, the viewing-angle and mask tests.

#include "densefixtures.h"

#include "common_libs/pmvs/cphotosets.h"
#include "common_libs/pmvs/denseerror.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <Eigen/Geometry>

#include <cmath>

namespace
{

using Image::CphotoSetS;
using PMVS3::Vec4f;

// Each test first calls loadRing or loadPair to fill calib and write the photos into dir, then
// builds its own CphotoSetS from calib.cal. The files vanish with dir, so it has to be a member
// and outlive the test body.
class PhotoSets : public ::testing::Test
{
protected:
    void loadRing(int n)
    {
        ASSERT_TRUE(densetest::loadScene(calib.cal, densetest::ringCameras(n), {}, {}));
        paths = densetest::writePhotos(calib.cal, dir);
    }
    // Two cameras at the given centres looking at the given targets.
    void loadPair(const Eigen::Vector3d& c0, const Eigen::Vector3d& t0, const Eigen::Vector3d& c1,
                  const Eigen::Vector3d& t1)
    {
        ASSERT_TRUE(densetest::loadScene(calib.cal, densetest::camerasLookingAt({c0, c1}, {t0, t1}), {}, {}));
        paths = densetest::writePhotos(calib.cal, dir);
    }
    QTemporaryDir dir;
    densetest::Calibration calib;
    // Indexed by the calibration's camera number, not by the position in a photo set.
    std::vector<std::string> paths;
};

TEST_F(PhotoSets, AllCamerasGetIdsInOrder)
{
    loadRing(3);
    CphotoSetS set;
    // After the calibration come the level count, the window size and a flag: 1 decodes the
    // pixels, 0 reads only the image sizes.
    set.init(&calib.cal, 4, 7, 1);
    EXPECT_EQ(set.photoCount, 3);
    EXPECT_EQ(set.imageIds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(set.idMap, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(set.levelCount, 4);
    // The arguments are image and level. The photos are 64 x 48 and each level halves them, so the
    // height at level 3 is 48 / 8 = 6.
    EXPECT_EQ(set.getWidth(2, 0), 64);
    EXPECT_EQ(set.getHeight(2, 3), 6);
}

TEST_F(PhotoSets, ListedCamerasKeepTheirMatricesAndImages)
{
    loadRing(8);
    CphotoSetS set;
    set.initForImages(&calib.cal, {4, 7}, 2, 7, 1);
    ASSERT_EQ(set.photoCount, 2);
    // Ids are positions in the list: camera 4 becomes photo 0 and camera 7 photo 1. The original
    // camera numbers do not appear in the map either.
    EXPECT_EQ(set.imageIds, (std::vector<int>{0, 1}));
    EXPECT_EQ(set.idMap, (std::map<int, int>{{0, 0}, {1, 1}}));
    const int cams[2] = {4, 7};
    for (int i = 0; i < 2; ++i) {
        double P[12];
        calib.cal.computeProjectionMatrix(cams[i], P);
        // P is stored row by row, so entry (r, q) is P[4 * r + q]. The set keeps floats, hence the
        // cast before comparing.
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 4; ++q)
                EXPECT_FLOAT_EQ(set.photos[i].projections[0][r][q], static_cast<float>(P[4 * r + q]));
        EXPECT_EQ(set.photos[i].getName(), paths[cams[i]]);
        // The flat grey level written for that camera (blue, green, red).
        EXPECT_EQ(set.photos[i].getColor(3, 3, 0), PMVS3::Vec3f(10 + cams[i], 20 + cams[i], 30 + cams[i]));
    }
    // The ring has cameras 0 to 7, so 8 is the first number past the end. One bad number fails the
    // whole list, even beside the valid 1.
    EXPECT_THROW(set.initForImages(&calib.cal, {1, 8}, 2, 7, 1), PMVS3::DenseError);
    EXPECT_THROW(set.initForImages(&calib.cal, {-1}, 2, 7, 1), PMVS3::DenseError);
    EXPECT_THROW(set.initForImages(nullptr, {1}, 2, 7, 1), PMVS3::DenseError);
}

TEST_F(PhotoSets, WindowSizeIsOddAndLevelsAtLeastOne)
{
    loadRing(2);
    // An even size goes up to the next odd one, 8 to 9 and 0 to 1, while 7 stays. Zero levels
    // become one.
    const struct {
        int size, window, levels, levelCount;
    } cases[] = {{7, 7, 0, 1}, {8, 9, 1, 1}, {0, 1, 3, 3}};
    for (const auto& c : cases) {
        CphotoSetS set;
        set.init(&calib.cal, c.levels, c.size, 0);
        EXPECT_EQ(set.windowSize, c.window) << c.size;
        EXPECT_EQ(set.levelCount, c.levelCount) << c.levels;
    }
}

TEST_F(PhotoSets, DistancesNormalisedByTheirMeanPlusAnAngleTerm)
{
    // Two units apart, parallel axes.
    loadPair({-1, 0, 0}, {-1, 10, 0}, {1, 0, 0}, {1, 10, 0});
    CphotoSetS set;
    set.init(&calib.cal, 1, 7, 0);
    set.computeCameraDistances();
    // The only pair is 2 apart and so the mean is 2 as well: 2 / 2 = 1, and parallel axes add
    // nothing.
    EXPECT_NEAR(set.cameraDistances[0][1], 1.0f, 1e-6);
    EXPECT_NEAR(set.cameraDistances[1][0], 1.0f, 1e-6);
    EXPECT_EQ(set.cameraDistances[0][0], 0.0f);
}

TEST_F(PhotoSets, AxesNinetyDegreesApartAddTheAngleTerm)
{
    loadPair({-1, 0, 0}, {-1, 10, 0}, {1, 0, 0}, {11, 0, 0});
    CphotoSetS set;
    set.init(&calib.cal, 1, 7, 0);
    set.computeCameraDistances();
    // 0.984807753 is the cosine of 10 degrees, so axes 90 degrees apart add only about 0.0152, not
    // the 1 that 1 - cos(90) would give.
    EXPECT_NEAR(set.cameraDistances[0][1], 1.0f + (1.0f - 0.984807753f), 1e-5);
    EXPECT_NEAR(set.cameraDistances[0][1], 1.0152f, 1e-4);
}

TEST_F(PhotoSets, OneCameraHasTheSingleDistanceZero)
{
    loadRing(1);
    CphotoSetS set;
    set.init(&calib.cal, 1, 7, 0);
    set.computeCameraDistances();
    // With no pair there is no mean to divide by; the result is a 1 x 1 table of zero, not the
    // error for identical centres.
    ASSERT_EQ(set.cameraDistances.size(), 1u);
    EXPECT_EQ(set.cameraDistances[0], std::vector<float>{0.0f});
}

TEST_F(PhotoSets, IdenticalCentresAreAnError)
{
    // The axes differ on purpose: a mean distance of zero is an error whatever the angle between
    // the cameras.
    loadPair({0, 0, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0});
    CphotoSetS set;
    set.init(&calib.cal, 1, 7, 0);
    try {
        set.computeCameraDistances();
        FAIL() << "no error";
    } catch (const PMVS3::DenseError& e) {
        EXPECT_STREQ(e.what(), "All the optical centers are identical..?");
    }
}

TEST_F(PhotoSets, ViewAnglesAreStrictlyBetweenTheLimits)
{
    loadPair({4, 0, 0}, {0, 0, 0}, {0, 4, 0}, {0, 0, 0});
    CphotoSetS set;
    set.init(&calib.cal, 1, 7, 0);
    const Vec4f point(0, 0, 0, 1);
    // A return of 1 means rejected, 0 accepted. Fewer than two images form no pair of rays, so
    // they are rejected whatever the limits.
    EXPECT_EQ(set.checkViewAngles(point, {0}, 0.0f, 3.0f), 1);
    EXPECT_EQ(set.checkViewAngles(point, {}, 0.0f, 3.0f), 1);
    // The angle between the two rays as the test defines it.
    const Vec4f r0 = PMVS3::unit(Vec4f(set.photos[0].center - point));
    const Vec4f r1 = PMVS3::unit(Vec4f(set.photos[1].center - point));
    // Rounding can push the dot product just past 1, where acos returns NaN; the clamp prevents
    // that.
    const float angle = std::acos(std::clamp(PMVS3::dot4(r0, r1), -1.0f, 1.0f));
    EXPECT_NEAR(angle, M_PI / 2, 1e-5);
    // A limit equal to the angle rejects on either side. Lowering the lower limit by a single
    // float step accepts, and an upper limit of 1.5 rejects again because the angle is about
    // 1.571.
    EXPECT_EQ(set.checkViewAngles(point, {0, 1}, angle, 3.0f), 1);
    EXPECT_EQ(set.checkViewAngles(point, {0, 1}, 0.0f, angle), 1);
    EXPECT_EQ(set.checkViewAngles(point, {0, 1}, std::nextafter(angle, 0.0f), 3.0f), 0);
    EXPECT_EQ(set.checkViewAngles(point, {0, 1}, 0.1f, 1.5f), 1);
    EXPECT_GT(set.computeDepth(0, point), 0.0f);
}

TEST_F(PhotoSets, MaskTestWithoutMasksPassesEverywhere)
{
    loadRing(3);
    CphotoSetS set;
    set.init(&calib.cal, 2, 7, 1);
    for (const Vec4f& p : {Vec4f(0, 0, 0, 1), Vec4f(100, 0, 0, 1), Vec4f(0, 0, 50, 1)})
        EXPECT_EQ(set.getMask(p, 1), 1);
}

TEST_F(PhotoSets, SizesOnlyReadsHeadersAndDecodesNothing)
{
    loadRing(2);
    // Photo 1: a PNG cut inside its pixel data; the size is known, the pixels are not.
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    std::vector<std::string> cut = paths;
    const std::string whole(png.begin(), png.end());
    const std::size_t pixels = whole.find("IDAT");
    ASSERT_NE(pixels, std::string::npos);
    // Keeps the four letters of the chunk type and four bytes of its data. The header chunk with
    // the size comes earlier in a PNG and stays whole.
    cut[1] = densetest::writeFile(dir, "cut.png", whole.substr(0, pixels + 8));
    calib.cal.setUndistortedImagePaths(cut);

    CphotoSetS sizes;
    sizes.init(&calib.cal, 13, 5, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sizes.getWidth(i, 0), 64);
        EXPECT_EQ(sizes.getHeight(i, 0), 48);
        EXPECT_EQ(sizes.getWidth(i, 5), 2);
        EXPECT_TRUE(sizes.photos[i].colorLevel(0).empty());
        EXPECT_EQ(sizes.photos[i].getAllocationState(), 1);
    }
    // Reading everything decodes, and the cut photo becomes 0 x 0.
    CphotoSetS all;
    // An undecodable photo does not make init throw: photo 0 keeps its size, and a colour lookup
    // in the empty photo 1 yields zero.
    all.init(&calib.cal, 2, 5, 1);
    EXPECT_EQ(all.getWidth(0, 0), 64);
    EXPECT_EQ(all.getWidth(1, 0), 0);
    EXPECT_EQ(all.photos[1].getColor(1, 1, 0), PMVS3::Vec3f::Zero());
}

} // namespace

namespace
{

// A bright dot rendered at the projection of a 3D point (integer coordinates
// are pixel centres) is brightest exactly where the photo projects the point:
// the camera, the image and the renderer share one pixel convention.
TEST_F(PhotoSets, RenderedDotPeaksAtItsProjection)
{
    ASSERT_TRUE(densetest::loadScene(calib.cal, densetest::ringCameras(3), {}, {}));
    const Eigen::Vector3d X(0.05, -0.03, 0.1);
    std::vector<cv::Mat> images;
    for (int c = 0; c < 3; ++c) {
        double P[12];
        calib.cal.computeProjectionMatrix(c, P);
        // M is a view of P, not a copy, so P must stay in scope while M is used.
        const Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>> M(P);
        const Eigen::Vector3d x = M * X.homogeneous();
        const double u = x.x() / x.z(), v = x.y() / x.z();
        cv::Mat img(480, 640, CV_8UC3);
        for (int y = 0; y < 480; ++y)
            for (int xx = 0; xx < 640; ++xx) {
                const double d2 = (xx - u) * (xx - u) + (y - v) * (y - v);
                // A Gaussian of 0.8 pixel standard deviation with its top at 250, below the 255
                // limit. Half a pixel from the centre it has fallen to about 206.
                const auto g = static_cast<unsigned char>(std::lround(250.0 * std::exp(-d2 / (2 * 0.8 * 0.8))));
                img.at<cv::Vec3b>(y, xx) = cv::Vec3b(g, g, g);
            }
        images.push_back(img);
    }
    densetest::writePhotos(calib.cal, dir, images);
    CphotoSetS set;
    set.init(&calib.cal, 1, 7, 1);
    const Vec4f point(0.05f, -0.03f, 0.1f, 1.0f);
    for (int c = 0; c < 3; ++c) {
        const PMVS3::Vec3f x = set.photos[c].project(point, 0);
        const float peak = set.photos[c].getColor(x[0], x[1], 0)[1];
        // The pixel nearest the projection is at most 0.71 away and so at least about 169 bright;
        // the dot drops below 100 some 1.1 pixels out, so a lookup that misses it fails here.
        EXPECT_GT(peak, 100.0f);
        // A half-pixel shift between projection and lookup would make one of these neighbours at
        // least as bright as the supposed peak.
        for (const auto& [dx, dy] : {std::pair{0.5f, 0.0f}, {-0.5f, 0.0f}, {0.0f, 0.5f}, {0.0f, -0.5f}})
            EXPECT_LT(set.photos[c].getColor(x[0] + dx, x[1] + dy, 0)[1], peak) << c << " " << dx << " " << dy;
    }
}

} // namespace
