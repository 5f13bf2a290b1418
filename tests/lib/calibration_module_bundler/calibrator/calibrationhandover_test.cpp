/*
 * Checks how engine cameras, keys and points become a CalibrationHandOver, against the hand-over
 * of an EngineEmulator and against numbers worked out by hand. threeCameraScene describes one
 * geometry twice, in the engine's arrays and in the emulator; build passes the arrays on, and the
 * tests compare the resulting fields. Cameras must be in the emulator before points are added,
 * because addPoint projects through it to make the keys. Camera and image indices are separate
 * numberings, linked by addedOrder. Further tests drop cameras or points, load the result into
 * Calibration_Info and collect the points for display.
 */
#include "calibration_module_bundler/src/calibrationhandover.h"
#include "hvcamera/calibrationinfo.h"
#include "calibration_module_bundler/src/camera.h"
#include "common_libs/silhoutte/silhoutte.h"

#include "testkit/engineemulator.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using hv::CalibrationHandOver;
using morvex::testkit::EngineEmulator;

// An engine camera (looking along -z) at centre C looking at the origin.
CameraParams engineCamera(const Eigen::Vector3d& C, double f, double k1 = 0.0, double k2 = 0.0)
{
    CameraParams cam;
    camera_params_init(&cam);
    const Eigen::Vector3d back = C.normalized(); // camera z points away from the scene
    // C must be neither zero nor on the y axis, or this cross product vanishes and leaves no right
    // direction. For C = (0, 0, 2), back is (0, 0, 1), right is (1, 0, 0) and up is (0, 1, 0),
    // which is the identity rotation.
    const Eigen::Vector3d right = Eigen::Vector3d::UnitY().cross(back).normalized();
    const Eigen::Vector3d up = back.cross(right);
    // The camera axes become the rows of a row-major matrix, so it turns world directions into
    // camera directions. The position is stored as the centre itself, not as a translation -R C.
    for (int q = 0; q < 3; ++q) {
        cam.rotation[q] = right[q];
        cam.rotation[3 + q] = up[q];
        cam.rotation[6 + q] = back[q];
        cam.position[q] = C[q];
    }
    cam.focal = f;
    cam.radial[0] = k1;
    cam.radial[1] = k2;
    return cam;
}

// Copies by row and column index, because Eigen matrices are column-major by default and a plain
// memory copy of the row-major array would give the transpose.
Eigen::Matrix3d rotationOf(const CameraParams& cam)
{
    Eigen::Matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
            R(r, q) = cam.rotation[3 * r + q];
    return R;
}

// Engine images whose keys are the engine projections of the points.
struct EngineScene {
    // Indexed by camera, as are addedOrder and the emulator's cameras.
    std::vector<CameraParams> cameras;
    // Indexed by image, as are images and paths. Reaching them from a camera c takes
    // addedOrder[c].
    std::vector<CalibrationHandOver::ImageSize> sizes;
    std::vector<SfmImageRecord> images;
    std::vector<int> addedOrder;
    std::vector<v3_t> points;
    std::vector<v3_t> colours;
    // One list per point, parallel to points and colours. An empty list marks a removed point,
    // whose entries in the other two vectors stay in place.
    PointViewList views;
    std::vector<std::string> paths;
    EngineEmulator emulator;

    // Camera c is image order[c]; the point is seen by the listed cameras.
    void addPoint(const Eigen::Vector3d& X, const std::vector<int>& cams, const v3_t& colour)
    {
        points.push_back(v3_new(X.x(), X.y(), X.z()));
        colours.push_back(colour);
        std::vector<TrackView> list;
        for (int c : cams) {
            // The key belongs to the image, while the view recorded below names the camera. Mixing
            // the two up would go unnoticed if addedOrder were 0, 1, 2.
            const int image = addedOrder[static_cast<std::size_t>(c)];
            const Eigen::Vector2d e = emulator.project(c, X);
            Keypoint key(static_cast<float>(e.x()), static_cast<float>(e.y()));
            images[static_cast<std::size_t>(image)].keys.push_back(key);
            // The key has just been appended, so its index is the new count less one: the first
            // key of an image gets index 0.
            list.emplace_back(c, images[static_cast<std::size_t>(image)].NumKeys() - 1);
        }
        views.push_back(list);
        EngineEmulator::Point p;
        p.X = X;
        for (std::size_t i = 0; i < cams.size(); ++i) {
            // The emulator gets the stored single-precision key rather than the double projection
            // e. Both sides then start from identical numbers, and the test can compare image
            // positions for exact equality.
            const Keypoint& key = images[static_cast<std::size_t>(addedOrder[static_cast<std::size_t>(cams[i])])]
                                      .keys[static_cast<std::size_t>(list[i].key)];
            p.views.push_back({cams[i], key.x, key.y});
        }
        for (int i = 0; i < 3; ++i)
            p.colour[i] = colour.p[i];
        emulator.points.push_back(p);
    }
};

// Builds the scene shared by several tests: three cameras around the origin and four points, one
// seen by all three cameras and the others by two each. That mix shows whether view lists are
// renumbered correctly once a camera is dropped.
EngineScene threeCameraScene(int width, int height)
{
    EngineScene s;
    const std::vector<Eigen::Vector3d> centres = {{0.3, 0.2, 4.0}, {2.5, -0.1, 3.0}, {-2.2, 0.4, 3.2}};
    // Camera c is image 2 - c, to catch mix-ups of camera and image indices.
    s.addedOrder = {2, 1, 0};
    s.images.resize(3);
    s.sizes.assign(3, {width, height});
    for (int c = 0; c < 3; ++c) {
        // Focal length and distortion differ per camera, so a swap shows up: camera 0 has 800 and
        // no distortion, camera 2 has 820, k1 = 0.02 and k2 = -0.004.
        s.cameras.push_back(engineCamera(centres[static_cast<std::size_t>(c)], 800.0 + 10 * c, 0.01 * c, -0.002 * c));
        EngineEmulator::Camera e;
        // The emulator camera is read back from the engine camera, so the two descriptions cannot
        // drift apart when the values above are changed.
        e.Rb = rotationOf(s.cameras.back());
        e.Cb = centres[static_cast<std::size_t>(c)];
        e.f = s.cameras.back().focal;
        e.k1 = s.cameras.back().radial[0];
        e.k2 = s.cameras.back().radial[1];
        e.width = width;
        e.height = height;
        s.emulator.cameras.push_back(e);
        s.paths.push_back("photo" + std::to_string(c) + ".jpg");
    }
    // Names are listed by camera, so camera 0 gets photo2.jpg. This needs a second loop, since the
    // last path does not exist until the first loop has ended.
    for (int c = 0; c < 3; ++c)
        s.emulator.names.push_back(s.paths[static_cast<std::size_t>(s.addedOrder[static_cast<std::size_t>(c)])]);
    // Points come after the cameras and the resized images, both of which addPoint indexes. The
    // fractional colour values here exercise the rounding.
    s.addPoint({0.1, 0.2, -0.1}, {0, 1, 2}, v3_new(10.4, 254.5, 254.4));
    s.addPoint({-0.3, 0.1, 0.2}, {0, 1}, v3_new(0.0, 0.0, 255.0));
    s.addPoint({0.2, -0.25, 0.3}, {1, 2}, v3_new(200.0, 100.0, 50.0));
    s.addPoint({0.4, 0.3, 0.0}, {0, 2}, v3_new(1.0, 2.0, 3.0));
    return s;
}

CalibrationHandOver build(const EngineScene& s)
{
    // The counts come from cameras and points, so the parallel vectors handed over as bare
    // pointers must be at least that long.
    return CalibrationHandOver::build(s.paths, s.sizes, s.images, static_cast<int>(s.cameras.size()),
                                      s.addedOrder.data(), s.cameras.data(), static_cast<int>(s.points.size()),
                                      s.points.data(), s.colours.data(), s.views);
}

} // namespace

// Going to the engine, x has w / 2 and another 0.5 taken off, and y is flipped: h / 2 - y - 0.5.
// For x = 0, y = 0 in a 640 x 480 image this gives -320 - 0.5 = -320.5 and 240 - 0.5 = 239.5.
TEST(CalibrationHandOverTest, KeyPositionsUseIntegerHalvesAndAHalfPixelShift)
{
    struct Case {
        float x, y;
        int w, h;
        float xe, ye;
    };
    const Case cases[] = {
        {2000.0f, 1500.0f, 4000, 3000, -0.5f, -0.5f},
        {0.0f, 0.0f, 640, 480, -320.5f, 239.5f},
        {1500.0f, 10.0f, 3001, 2001, -0.5f, 989.5f}, // 3001 / 2 = 1500
        {12.25f, 7.75f, 0, 0, 11.75f, -8.25f},       // no size: no centring
    };
    for (const Case& c : cases) {
        float xe = 0, ye = 0;
        CalibrationHandOver::engineKeyPosition(c.x, c.y, c.w, c.h, xe, ye);
        EXPECT_FLOAT_EQ(xe, c.xe) << c.x << " " << c.w;
        EXPECT_FLOAT_EQ(ye, c.ye) << c.y << " " << c.h;
        // Handed back, the key sits half a pixel left of and half a pixel below
        // where it was detected.
        double u = 0, v = 0;
        // The way back adds the halves again but not the 0.5 shift. With ye = h / 2 - y - 0.5, v =
        // h / 2 - ye = y + 0.5, so the flip turns the shift in y the other way from that in x.
        CalibrationHandOver::handOverPosition(xe, ye, c.w, c.h, u, v);
        EXPECT_NEAR(u, c.x - 0.5, 1e-3);
        EXPECT_NEAR(v, c.y + 0.5, 1e-3);
    }
}

// The value is 60 plus the done share of 40, cut to a whole number: 1 of 3 gives 60 + 13.33, so
// 73.
TEST(CalibrationHandOverTest, ProgressRunsFromSixtyToAHundred)
{
    EXPECT_EQ(CalibrationHandOver::progressValue(0, 16), 60);
    // 0.65 in single precision lies just below 0.65: truncation gives 64.
    EXPECT_EQ(CalibrationHandOver::progressValue(2, 16), 64);
    // The full share must reach exactly 100 whatever the total, in spite of the truncation.
    EXPECT_EQ(CalibrationHandOver::progressValue(2, 2), 100);
    EXPECT_EQ(CalibrationHandOver::progressValue(16, 16), 100);
    EXPECT_EQ(CalibrationHandOver::progressValue(1, 3), 73);
    int last = 0;
    // Truncated steps may repeat a value but must not run backwards or pass 100.
    for (int k = 2; k <= 11; ++k) {
        const int v = CalibrationHandOver::progressValue(k, 11);
        EXPECT_GE(v, last);
        EXPECT_LE(v, 100);
        last = v;
    }
}

// Compares the whole hand-over with the emulator's, then checks a few values by hand so that an
// error shared by both sides would still show.
TEST(CalibrationHandOverTest, MatchesTheEngineHandOverConventions)
{
    const EngineScene s = threeCameraScene(640, 480);
    const CalibrationHandOver h = build(s);
    const EngineEmulator::HandOver expected = s.emulator.buildHandOver();

    ASSERT_EQ(h.cameraCount, 3);
    EXPECT_EQ(h.imageIds, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(h.names, expected.names);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 9; ++i) {
            // Rotations, intrinsics and translations are computed, so they get a small tolerance.
            // The distortions below are compared as doubles to within a few units in the last
            // place.
            EXPECT_NEAR(h.rotations[c][i], expected.R[c][i], 1e-12);
            EXPECT_NEAR(h.intrinsics[c][i], expected.K[c][i], 1e-12);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(h.translations[c][i], expected.t[c][i], 1e-12);
        for (int i = 0; i < 5; ++i)
            EXPECT_DOUBLE_EQ(h.distortions[c][i], expected.dist[c][i]);
    }
    EXPECT_EQ(h.pointCount, expected.m);
    EXPECT_EQ(h.objectPoints, expected.objectPoints);
    EXPECT_EQ(h.viewCounts, expected.viewCounts);
    EXPECT_EQ(h.cameraLists, expected.cameraLists);
    // Exact equality is possible because both sides were given the same single-precision keys.
    EXPECT_EQ(h.imagePositions, expected.imagePositions);
    EXPECT_EQ(h.colours, expected.colours);

    // A point of three views: 3 coordinates, 6 positions, 3 cameras.
    EXPECT_EQ(h.viewCounts[0], 3);
    EXPECT_EQ(h.imagePositions[0].size(), 6u);
    // Colours rounded half away from zero, blue first: 254.5 -> 255, 254.4 -> 254.
    EXPECT_EQ(std::vector<unsigned char>(h.colours.begin(), h.colours.begin() + 3),
              (std::vector<unsigned char>{10, 255, 254}));
    // (0, 0, 255) is an ordinary colour of a point that has views.
    EXPECT_EQ(std::vector<unsigned char>(h.colours.begin() + 3, h.colours.begin() + 6),
              (std::vector<unsigned char>{0, 0, 255}));

    // K (R X + t) has a negative third coordinate for points in front.
    for (int p = 0; p < h.pointCount; ++p) {
        for (int v = 0; v < h.viewCounts[p]; ++v) {
            // The list holds hand-over camera indices, which address rotations, intrinsics and
            // translations directly without going through imageIds.
            const int c = h.cameraLists[p][v];
            // The arrays are stored row by row. Without the RowMajor option, Eigen would read the
            // transposed matrices.
            Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> R(h.rotations[c].data());
            Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> K(h.intrinsics[c].data());
            Eigen::Map<const Eigen::Vector3d> t(h.translations[c].data());
            const Eigen::Vector3d X(h.objectPoints[3 * p], h.objectPoints[3 * p + 1], h.objectPoints[3 * p + 2]);
            const Eigen::Vector3d x = K * (R * X + t);
            EXPECT_LT(x.z(), 0.0);
            // The mirror in x makes the determinant negative, so these matrices are not proper
            // rotations. Code that assumes a determinant of +1, such as a conversion to a
            // quaternion, cannot take them as they are.
            EXPECT_LT(R.determinant(), 0.0);
        }
    }
}

// Uses hand-made cameras and no emulator, so the expected numbers stand on their own.
// camera_params_init supplies the identity rotation, and no points are added.
TEST(CalibrationHandOverTest, IdentityEngineRotationBecomesAMirrorInX)
{
    EngineScene s;
    CameraParams cam;
    camera_params_init(&cam);
    cam.focal = 500.0;
    cam.position[0] = 1.0;
    cam.position[1] = 2.0;
    cam.position[2] = 3.0;
    s.cameras = {cam, cam};
    s.addedOrder = {0, 1};
    s.images.resize(2);
    s.sizes = {{3001, 2000}, {640, 480}};
    s.paths = {"a.jpg", "b.jpg"};
    const CalibrationHandOver h = build(s);
    ASSERT_EQ(h.cameraCount, 2);
    // The first row is negated. Comparing exactly still works if a zero entry comes out as -0.0,
    // since that equals 0.0.
    const std::array<double, 9> mirror = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(h.rotations[0], mirror);
    // t_b = -C, first component negated.
    EXPECT_EQ(h.translations[0], (std::array<double, 3>{1.0, -2.0, -3.0}));
    // Exact halves in K even for an odd width.
    EXPECT_DOUBLE_EQ(h.intrinsics[0][2], 1500.5);
    EXPECT_DOUBLE_EQ(h.intrinsics[0][5], 1000.0);
    EXPECT_EQ(h.pointCount, 0);
}

// Without a size the image centre is unknown. Camera 1 drops out, and camera 2 moves up to index 1
// in every view list.
TEST(CalibrationHandOverTest, CamerasWithoutAnImageSizeAreLeftOutWithTheirViews)
{
    EngineScene s = threeCameraScene(640, 480);
    // The middle camera is chosen so that a later one has to be renumbered.
    s.sizes[1] = {0, 0}; // image 1 = camera 1
    const CalibrationHandOver h = build(s);
    ASSERT_EQ(h.cameraCount, 2);
    EXPECT_EQ(h.imageIds, (std::vector<int>{2, 0}));
    EXPECT_EQ(h.imagesWithoutSize, (std::vector<int>{1}));
    // The point seen by cameras 0 and 1 only keeps one view; the others are renumbered.
    ASSERT_EQ(h.pointCount, 4);
    EXPECT_EQ(h.cameraLists[0], (std::vector<int>{0, 1}));
    EXPECT_EQ(h.cameraLists[1], (std::vector<int>{0}));
    EXPECT_EQ(h.cameraLists[2], (std::vector<int>{1}));
    EXPECT_EQ(h.cameraLists[3], (std::vector<int>{0, 1}));
}

// Clearing a view list is how a point is removed. Its coordinates and colour stay in the input,
// and build has to skip them.
TEST(CalibrationHandOverTest, RemovedPointsAreNotHandedOver)
{
    EngineScene s = threeCameraScene(640, 480);
    s.views[1].clear();
    const CalibrationHandOver h = build(s);
    EXPECT_EQ(h.pointCount, 3);
    EXPECT_EQ(h.objectPoints.size(), 9u);
    EXPECT_DOUBLE_EQ(h.objectPoints[3], 0.2); // the third point moved up
}

// The camera layer reproduces the handed-over positions. With even image
// sizes K's exact halves and the positions' integer halves agree; with odd
// sizes the positions sit half a pixel left of and above the projection.
TEST(CalibrationHandOverTest, CameraLayerProjectsOntoTheHandedOverPositions)
{
    for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{641, 481}}) {
        EngineScene s = threeCameraScene(size.first, size.second);
        // Distortion goes to zero on both sides: the keys come from the emulator's cameras and the
        // hand-over from the engine's. The projection matrix below is linear and could not
        // reproduce distorted positions.
        for (CameraParams& c : s.cameras)
            c.radial[0] = c.radial[1] = 0.0;
        for (auto& e : s.emulator.cameras)
            e.k1 = e.k2 = 0.0;
        // Rebuild the keys without distortion.
        EngineScene fresh = s;
        // The old keys and points must go before addPoint runs again, or the points would be
        // listed twice. The cameras, sizes, order and names are kept.
        fresh.points.clear();
        fresh.colours.clear();
        fresh.views.clear();
        fresh.emulator.points.clear();
        for (auto& im : fresh.images)
            im.keys.clear();
        for (std::size_t p = 0; p < s.points.size(); ++p) {
            std::vector<int> cams;
            // The image member of a view holds a camera index here, which is what addPoint
            // expects.
            for (const TrackView& v : s.views[p])
                cams.push_back(v.image);
            fresh.addPoint({s.points[p].p[0], s.points[p].p[1], s.points[p].p[2]}, cams, s.colours[p]);
        }
        CalibrationHandOver h = build(fresh);
        std::vector<hv::Silhoutte> sils;
        std::vector<unsigned char> flags;
        Calibration_Info calibration(sils, flags);
        ASSERT_TRUE(h.loadInto(calibration));
        ASSERT_EQ(calibration.get_cam_count(), 3);
        ASSERT_EQ(calibration.get_point_count(), h.pointCount);
        // For a width of 641, K has its centre at 320.5 and the positions use 320, hence 0.5. The
        // width decides for both axes, which works because both sides of each tested size are odd
        // or both even.
        const double shift = (size.first % 2) ? 0.5 : 0.0;
        for (int p = 0; p < h.pointCount; ++p) {
            for (int v = 0; v < h.viewCounts[p]; ++v) {
                const int c = h.cameraLists[p][v];
                double P[12];
                // P is a 3 x 4 matrix stored row by row, so P[8] to P[11] give the depth that the
                // other two rows are divided by.
                calibration.computeProjectionMatrix(c, P);
                const double* X = &h.objectPoints[3 * p];
                const double w = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
                ASSERT_GT(w, 0.0); // in front in the camera layer's frame
                const double u = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3]) / w;
                const double y = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7]) / w;
                EXPECT_NEAR(u - h.imagePositions[p][2 * v], shift, 2e-3) << size.first;
                EXPECT_NEAR(y - h.imagePositions[p][2 * v + 1], shift, 2e-3) << size.second;
            }
        }
    }
}

// Two of the three points have views, and each of the two cameras adds two marker points: 2 + 2 *
// 2 = 6 points with three colour values each, 18 in all.
TEST(CalibrationHandOverTest, SparseDisplayPointsSkipRemovedPointsAndAddCameraMarkers)
{
    std::vector<v3_t> points = {v3_new(1, 2, 3), v3_new(4, 5, 6), v3_new(7, 8, 9)};
    std::vector<v3_t> colours = {v3_new(0, 0, 255), v3_new(1, 2, 3), v3_new(10.5, 20.4, 254.5)};
    PointViewList views = {{TrackView(0, 1)}, {}, {TrackView(0, 2), TrackView(1, 0)}};
    CameraParams cams[2];
    camera_params_init(&cams[0]);
    // For this centre the rotation is the identity, so the marker's offset runs along -z in world
    // coordinates too.
    cams[1] = engineCamera({0.0, 0.0, 2.0}, 500.0);

    std::vector<cv::Point3f> out;
    std::vector<int> outColours;
    hv::CalibrationHandOver::sparseDisplayPoints(3, points.data(), colours.data(), views, 2, cams, out, outColours);
    ASSERT_EQ(out.size(), 6u);
    ASSERT_EQ(outColours.size(), 18u);
    // (0, 0, 255) with views is shown; the point without views is not.
    EXPECT_EQ(out[0], cv::Point3f(1, 2, 3));
    EXPECT_EQ(out[1], cv::Point3f(7, 8, 9));
    EXPECT_EQ(std::vector<int>(outColours.begin(), outColours.begin() + 6), (std::vector<int>{0, 0, 255, 11, 20, 255}));
    // Identity camera at the origin: centre and the point 0.05 ahead along -z.
    EXPECT_EQ(out[2], cv::Point3f(0, 0, 0));
    EXPECT_NEAR(out[3].z, -0.05f, 1e-7);
    EXPECT_EQ(out[3].x, 0.0f);
    // Markers are handed blue first: red 255, green 103 / 50, blue 0.
    EXPECT_EQ(std::vector<int>(outColours.begin() + 6, outColours.begin() + 12),
              (std::vector<int>{0, 103, 255, 0, 50, 255}));
    // The second camera looks at the origin from z = 2: its marker lies towards it.
    EXPECT_NEAR(out[5].z, 1.95f, 1e-6);
}
