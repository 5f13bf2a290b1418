// Point-cloud analysis and segmentation bookkeeping of the project data, the
// foreground voxels and visual-hull points, and the silhouette confirmation,
// on scenes with known cameras.
#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/ringscene.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "lib/common_libs/SharedData/smallcalibration.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "testkit/spheresilhouettes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// Cameras with identity rotation at the given centres (principal point (cx, cy)),
// every point seen by every camera and coloured (10, 20, 30).
bool loadCameras(Calibration_Info& cal, const std::vector<Eigen::Vector3d>& centres,
                 const std::vector<Eigen::Vector3d>& points, double cx = 320, double cy = 240)
{
    // The loader reads one colour per point by index, so the colour list needs the length of the
    // point list even though all entries are equal.
    return morvex::test::loadIdentityCameras(cal, centres, points,
                                             std::vector<cv::Vec3b>(points.size(), cv::Vec3b(10, 20, 30)), cx, cy);
}

// A project data object, its project info and a calibration wired together as the tests need them.
// The calibration is constructed with the silhouettes and flags owned by data, so data has to be
// declared before cal: members are constructed in declaration order and destroyed in reverse.
struct Model {
    hv::ProjectData data;
    hv::ProjectInfo info;
    Calibration_Info cal{data.silhouettes, data.imageSilhouetteFlags};
    Model()
    {
        // The data object receives addresses of sibling members. They stay valid because all three
        // objects live and die together.
        data.setCalibrationInfo(&cal);
        data.projectInfo = &info;
    }
};

// Cameras one unit apart on the line z = -5, so a point at z = 0 has depth 5 for each of them.
// With n = 0 the list is empty.
std::vector<Eigen::Vector3d> lineOfCameras(int n)
{
    std::vector<Eigen::Vector3d> c;
    for (int i = 0; i < n; ++i)
        c.emplace_back(i, 0, -5);
    return c;
}

// ---- segmentation bookkeeping ---------------------------------------------

TEST(SegmentationState, IsSetUpOncePerProject)
{
    Model m;
    // The principal point (500, 375) makes the images 1000 x 750, the size from which the
    // foreground rectangle below follows.
    ASSERT_TRUE(loadCameras(m.cal, lineOfCameras(3), {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}}, 500, 375));
    m.info.calibratedImageIds = {0, 1, 2};
    m.info.boxDivisions[0] = 4;
    m.info.boxDivisions[1] = 5;
    m.info.boxDivisions[2] = 6;
    // Two default points are enough here; their number decides the length of
    // segmentationPointForeground.
    m.data.segmentationPoints.resize(2);

    m.data.initializeSegmentationState(&m.info);
    EXPECT_TRUE(m.data.segmentationInitialized);
    EXPECT_EQ(m.info.silhouetteCameraIds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.info.silhouetteFileNames.size(), 3u);
    ASSERT_EQ(m.data.foregroundRects.size(), 3u);
    // The rectangle leaves 2.5% of the image free on each side. For 1000 x 750 that is 25 and
    // 18.75, which becomes 19; the remaining 95% is 950 wide and 712.5 high, which becomes 712.
    EXPECT_EQ(m.data.foregroundRects[1], cv::Rect(25, 19, 950, 712));
    EXPECT_TRUE(m.data.foregroundRectsReady);
    EXPECT_EQ(m.data.silhouetteFixed, std::vector<unsigned char>(3, 0));
    EXPECT_EQ(m.data.useForSilhouette, std::vector<unsigned char>(3, 1));
    EXPECT_EQ(m.data.useForReconstruction, std::vector<unsigned char>(3, 1));
    // One entry per voxel of the whole box, whatever the divisions.
    EXPECT_EQ(m.data.hullOccupancy, std::vector<unsigned char>(4 * 5 * 6, 1));
    EXPECT_EQ(m.data.sparsePointForeground, std::vector<unsigned char>(3, 1));
    EXPECT_EQ(m.data.segmentationPointForeground, std::vector<unsigned char>(2, 1));

    // A second call keeps what the user changed in between.
    m.data.useForSilhouette[0] = 0;
    // Both values are the opposite of what the first call set, so a repeated set-up would
    // overwrite them visibly.
    m.data.silhouetteFixed[2] = 1;
    m.data.initializeSegmentationState(&m.info);
    EXPECT_EQ(m.data.useForSilhouette[0], 0);
    EXPECT_EQ(m.data.silhouetteFixed[2], 1);

    // Divisions from a damaged project file allocate nothing.
    Model bad;
    ASSERT_TRUE(loadCameras(bad.cal, lineOfCameras(2), {{0, 0, 0}}));
    // Each axis gets 2^20 divisions, so the voxel count would be 2^60. That fits neither a 32-bit
    // integer nor memory, and the occupancy list has to stay empty.
    bad.info.boxDivisions[0] = bad.info.boxDivisions[1] = bad.info.boxDivisions[2] = 1 << 20;
    bad.data.initializeSegmentationState(&bad.info);
    EXPECT_TRUE(bad.data.hullOccupancy.empty());
}

// 16 points at x = 0, one at x = 3 and three at x = 10, all in the box.
// Camera 0 (x = 1.5) sees 17 of them, camera 1 (x = -1) 16, camera 2
// (x = 10) 3. Images are 640 wide: a point is seen for |x - cx| < 2.
TEST(SegmentationState, CamerasThatMissTheBoxAreIgnored)
{
    // The two runs differ by one point in the box. With 20 points, camera 0 sees 17 (85%) and
    // stays, while camera 1 sees 16 (80%) and is ignored. With 19, even camera 2, which sees just
    // 3, keeps its flag: too few points for a verdict.
    for (const bool nineteen : {false, true}) {
        SCOPED_TRACE(nineteen ? "19 points" : "20 points");
        std::vector<Eigen::Vector3d> pts;
        for (int i = 0; i < (nineteen ? 15 : 16); ++i)
            pts.emplace_back(0, 0.01 * i, 0);
        pts.emplace_back(3, 0, 0);
        for (int i = 0; i < 3; ++i)
            pts.emplace_back(10, 0.01 * i, 0);
        // In the 19-point run this point brings the total to 20. Counting it would trigger the
        // rule, so the expected zeros also show that points outside the box are left out.
        pts.emplace_back(50, 0, 0); // outside the box
        Model m;
        // The loader lists every point as seen by every camera. The differing results therefore
        // depend on where the points project, not on those view lists. At depth 5 and focal length
        // 800, half an image of 320 pixels spans 320 * 5 / 800 = 2 units.
        ASSERT_TRUE(loadCameras(m.cal, {{1.5, 0, -5}, {-1, 0, -5}, {10, 0, -5}}, pts));
        float lo[3] = {-1, -1, -1}, hi[3] = {11, 1, 1};
        m.cal.set_hull_limits(lo, hi);
        // One flag per camera is provided before the call, all of them 0, so each 1 afterwards
        // comes from the marking.
        m.info.silhouetteIgnored = {0, 0, 0};
        m.data.markCamerasNotSeeingHull();
        if (nineteen)
            EXPECT_EQ(m.info.silhouetteIgnored, (std::vector<unsigned char>{0, 0, 0}));
        else
            EXPECT_EQ(m.info.silhouetteIgnored, (std::vector<unsigned char>{0, 1, 1}));
    }
}

TEST(SegmentationState, NextCameraHasTheMostVotes)
{
    Model m;
    ASSERT_TRUE(loadCameras(m.cal, lineOfCameras(4), {{0, 0, 0}, {0.1, 0, 0}}));
    m.info.calibratedImageIds = {0, 1, 2, 3};
    m.data.initializeSegmentationState(&m.info);
    // Set after the initialization so that all four cameras start as candidates, whatever the
    // set-up decided.
    m.info.silhouetteIgnored = {0, 0, 0, 0};

    // Nothing in the foreground: no camera qualifies.
    m.data.sparsePointForeground = {0, 0};
    // A camera needs at least one vote. With no foreground point all counts are 0, and -1 reports
    // that there is no next camera.
    EXPECT_EQ(m.data.findNextPropagationCamera(), -1);

    // Point 0 votes for every camera that is not fixed: 1, 2, 3 tie.
    m.data.sparsePointForeground = {1, 0};
    m.data.silhouetteFixed[0] = 1;
    // Cameras 1, 2 and 3 have one vote each; a tie goes to the lowest index.
    EXPECT_EQ(m.data.findNextPropagationCamera(), 1);

    // A segmentation point seen by camera 3 breaks the tie.
    m.data.segmentationPoints = {{0, 0, 0}};
    // The camera list and the foreground flag run parallel to segmentationPoints, one entry per
    // point. This point adds a vote to camera 3, which now has two; camera 0 is listed too but is
    // already fixed and cannot win.
    m.data.segmentationPointCameras = {{3, 0}};
    m.data.segmentationPointForeground = {1};
    EXPECT_EQ(m.data.findNextPropagationCamera(), 3);

    // Ignored and unselected cameras never win.
    m.info.silhouetteIgnored[3] = 1;
    // Camera 3 still has the most votes but is out, so the tie between 1 and 2 decides again.
    // Deselecting camera 1 next leaves camera 2.
    EXPECT_EQ(m.data.findNextPropagationCamera(), 1);
    m.data.useForSilhouette[1] = 0;
    EXPECT_EQ(m.data.findNextPropagationCamera(), 2);
    m.data.silhouetteFixed = {1, 1, 1, 1};
    EXPECT_EQ(m.data.findNextPropagationCamera(), -1);
}

// A ring of cameras around a sphere; each silhouette is the exact outline of
// a sphere of the given radius.
struct RingModel : Model {
    // The calibration is loaded from this scene in the constructor. Camera poses stay available to
    // derived fixtures, which use them for their own geometric check.
    morvex::testkit::RingScene scene;
    explicit RingModel(int cameras, int points = 60) : scene(cameras, points, 0.5)
    {
        // A constructor cannot use the ASSERT macros, since they return from the function with a
        // value-less return that constructors do not accept in gtest; a failed load is recorded
        // and construction goes on.
        EXPECT_TRUE(scene.load(cal));
        for (int c = 0; c < cameras; ++c)
            info.calibratedImageIds.push_back(c);
    }
    // Writes into the silhouettes and flags of data, the same objects the calibration was
    // constructed with. The sphere sits at the origin, and calling this again with another radius
    // replaces the masks.
    void silhouettes(double radius)
    {
        morvex::testkit::SphereSilhouettes::build(cal, Eigen::Vector3d::Zero(), radius, 1.0f, data.silhouettes,
                                                  data.imageSilhouetteFlags);
    }
};

TEST(SegmentationState, ForegroundPointsFollowTheFixedSilhouettes)
{
    RingModel m(6);
    // Since no point falls outside a mask, the result below depends solely on which cameras are
    // fixed and which points they see.
    m.silhouettes(0.6); // every sparse point projects inside
    m.data.initializeSegmentationState(&m.info);

    m.data.updateForegroundSparsePoints();
    // The set-up marks every sparse point as foreground. The update starts from nothing instead,
    // so without a fixed camera all 60 entries turn to 0.
    EXPECT_EQ(m.data.sparsePointForeground, std::vector<unsigned char>(60, 0));

    m.data.silhouetteFixed[2] = 1;
    m.data.updateForegroundSparsePoints();
    std::vector<int> seen;
    m.cal.get_visible_points_with_ids(2, seen);
    ASSERT_FALSE(seen.empty());
    // With camera 2 as the one fixed camera, a point is foreground exactly when it is in that
    // camera's list of visible points.
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(m.data.sparsePointForeground[i], std::count(seen.begin(), seen.end(), i) ? 1 : 0) << i;

    // Out-of-range cameras change nothing.
    const auto before = m.data.sparsePointForeground;
    // The valid cameras are 0 to 5, so these calls test the positions directly below and directly
    // above the range.
    m.data.markForegroundSparsePoints(-1);
    m.data.markForegroundSparsePoints(6);
    EXPECT_EQ(m.data.sparsePointForeground, before);
}

TEST(SegmentationState, SegmentationPointsAreMarkedByTheirCameras)
{
    RingModel m(4);
    m.silhouettes(0.5);
    m.data.segmentationPoints = {{0, 0, 0}, {0, 0, 3}, {0, 0, 3}};
    m.data.segmentationPointCameras = {{1}, {1, 2}, {2}};
    // The set-up fills the foreground flags with 1, so the starting values on the next line have
    // to be assigned after it.
    m.data.initializeSegmentationState(&m.info);
    // The start values of the first two points are the opposite of the expected ones: point 0 has
    // to change from 0 to 1 and point 1 from 1 to 0. Point 2 shows whether an unlisted point is
    // left alone.
    m.data.segmentationPointForeground = {0, 1, 1};

    m.data.markForegroundSegmentationPoints(1);
    // Inside the sphere: foreground; far above it: background; the third
    // point does not list camera 1 and keeps its entry.
    EXPECT_EQ(m.data.segmentationPointForeground, (std::vector<unsigned char>{1, 0, 1}));

    // Without a silhouette flag the camera is passed over.
    m.data.imageSilhouetteFlags[2] = 0;
    // Point 2 lies outside the mask of camera 2 and lists that camera. If the silhouette were
    // used, its entry would turn from 1 to 0.
    m.data.markForegroundSegmentationPoints(2);
    EXPECT_EQ(m.data.segmentationPointForeground, (std::vector<unsigned char>{1, 0, 1}));
}

// ---- initial 3D box ---------------------------------------------------------

TEST(BoxPlacement, BoundsGridAndDominantCluster)
{
    Model m;
    std::vector<Eigen::Vector3d> pts;
    for (int i = 0; i < 10; ++i)
        pts.emplace_back(5.0 + 0.01 * i, 2.0, 3.0); // dense cluster
    pts.emplace_back(7.0, 1.0, 4.0);
    pts.emplace_back(6.0, 3.0, 2.5);
    // The point set is ten points between x = 5.00 and 5.09 plus two stray ones, which define most
    // of the bounds.
    ASSERT_TRUE(loadCameras(m.cal, {{6, 2, -20}, {7, 2, -20}}, pts));

    double bounds[6];
    // Bounds are stored as minimum and maximum per axis: x in entries 0 and 1, y in 2 and 3, z in
    // 4 and 5.
    m.data.computeSparsePointBounds(bounds);
    // The box fits the points, not the origin.
    EXPECT_DOUBLE_EQ(bounds[0], 5.0);
    EXPECT_DOUBLE_EQ(bounds[1], 7.0);
    EXPECT_DOUBLE_EQ(bounds[2], 1.0);
    EXPECT_DOUBLE_EQ(bounds[3], 3.0);
    EXPECT_DOUBLE_EQ(bounds[4], 2.5);
    EXPECT_DOUBLE_EQ(bounds[5], 4.0);

    // Each axis is cut into three equal parts and the middle of each part is taken, at 1/6, 3/6
    // and 5/6 of the range. For x from 0 to 6 that is 1, 3, 5; for y from 0 to 12 it is 2, 6, 10;
    // for z from -6 to 0 it is -5, -3, -1. The nine results are stored axis after axis.
    const double given[6] = {0, 6, 0, 12, -6, 0};
    double rough[9];
    m.data.computeRoughClusterCoordinates(given, rough);
    const double expected[9] = {1, 3, 5, 2, 6, 10, -5, -3, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(rough[i], expected[i], 1e-12) << i;

    double r2[9];
    m.data.computeRoughClusterCoordinates(bounds, r2);
    double centre[3], radius = -1, centres[27][3];
    // The grid over these bounds has x = 5.33, 6, 6.67 and z = 2.75, 3.25, 3.75, so no grid point
    // lies within 0.1 of the cluster. The tolerances below therefore require the centre to have
    // moved from its grid start towards the points.
    m.data.findDominantPointCluster(bounds, r2, centre, radius, centres);
    // The ten close points win; their centre ends up next to them.
    EXPECT_NEAR(centre[0], 5.05, 0.1);
    EXPECT_NEAR(centre[1], 2.0, 0.1);
    EXPECT_NEAR(centre[2], 3.0, 0.1);
    EXPECT_GT(radius, 0.0);
    EXPECT_LT(radius, 1.5);

    // Without points: grid point 0 with radius 0; centre 13 is the middle.
    Model empty;
    // This model has no calibration loaded, so there is nothing to cluster. The outputs still have
    // to be written, which matters because centre and radius hold the values of the previous call.
    empty.data.findDominantPointCluster(given, rough, centre, radius, centres);
    EXPECT_DOUBLE_EQ(centre[0], 1);
    EXPECT_DOUBLE_EQ(centre[1], 2);
    EXPECT_DOUBLE_EQ(centre[2], -5);
    EXPECT_EQ(radius, 0.0);
    EXPECT_DOUBLE_EQ(centres[13][0], 3);
    EXPECT_DOUBLE_EQ(centres[13][1], 6);
    EXPECT_DOUBLE_EQ(centres[13][2], -3);
    // The grid index is 9 * x + 3 * y + z with each part from 0 to 2. Here 9 * 2 + 3 * 1 + 0 = 21
    // selects the third x value 5, the second y value 6 and the first z value -5.
    EXPECT_DOUBLE_EQ(centres[9 * 2 + 3 * 1 + 0][0], 5);
    EXPECT_DOUBLE_EQ(centres[9 * 2 + 3 * 1 + 0][1], 6);
    EXPECT_DOUBLE_EQ(centres[9 * 2 + 3 * 1 + 0][2], -5);
}

TEST(BoxPlacement, CameraClusterCentre)
{
    struct Case {
        const char* name;
        std::vector<Eigen::Vector3d> centres;
        Eigen::Vector3d centre;
        double length;
    };
    // With a camera at x = 30 the plain mean would be 8.25. The expected centre 0.5 is the middle
    // of the cameras at 0 and 1, and the expected length 1.5 is its distance to the camera at x =
    // 2, so the far camera has no pull on the result.
    const std::vector<Case> cases = {
        {"three on a line", {{0, 0, -5}, {1, 0, -5}, {2, 0, -5}}, {1, 0, -5}, 0.0},
        {"one far away", {{0, 0, -5}, {1, 0, -5}, {2, 0, -5}, {30, 0, -5}}, {0.5, 0, -5}, 1.5},
        {"a single camera", {{4, 1, -5}}, {4, 1, -5}, 0.0},
        {"none", {}, {0, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        // For the empty case the calibration stays unloaded, which tests the call without any
        // camera.
        if (!c.centres.empty()) {
            ASSERT_TRUE(loadCameras(m.cal, c.centres, {{0, 0, 0}, {0.2, 0.1, 0}}));
        }
        // The start values differ from every expected result, so an output left unwritten would be
        // noticed, also in the case without cameras.
        double length = -1, centre[3] = {9, 9, 9};
        m.data.computeCameraClusterCentre(length, centre);
        EXPECT_NEAR(centre[0], c.centre.x(), 1e-9);
        EXPECT_NEAR(centre[1], c.centre.y(), 1e-9);
        EXPECT_NEAR(centre[2], c.centre.z(), 1e-9);
        EXPECT_NEAR(length, c.length, 1e-9);
    }
}

// ---- dense clusters -------------------------------------------------------

TEST(DenseClusters, AreJoinedInClusterOrder)
{
    hv::ProjectData data;
    // The returned value is the index that setClusterDensePoints expects later.
    EXPECT_EQ(data.addDenseCluster(), 0);
    EXPECT_EQ(data.addDenseCluster(), 1);

    std::vector<cv::Point3d> p1 = {{1, 1, 1}}, n1 = {{0, 0, 1}};
    // Colours take three integers per point, while normals, labels and camera lists have one entry
    // per point.
    std::vector<int> c1 = {9, 8, 7}, l1 = {5};
    std::vector<std::vector<int>> cam1 = {{3, 4}};
    // Cluster 1 is filled before cluster 0. The joined lists below still begin with the points of
    // cluster 0, so the order follows the index and not the time of the call.
    data.setClusterDensePoints(1, p1, c1, n1, l1, cam1);
    std::vector<cv::Point3d> p0 = {{0, 0, 0}, {0, 0, 2}}, n0 = {{1, 0, 0}, {0, 1, 0}};
    std::vector<int> c0 = {1, 2, 3, 4, 5, 6}, l0 = {7, 8};
    std::vector<std::vector<int>> cam0 = {{0}, {1, 2}};
    data.setClusterDensePoints(0, p0, c0, n0, l0, cam0);

    EXPECT_EQ(data.densePoints, (std::vector<cv::Point3d>{{0, 0, 0}, {0, 0, 2}, {1, 1, 1}}));
    EXPECT_EQ(data.denseNormals, (std::vector<cv::Point3d>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(data.denseColours, (std::vector<int>{1, 2, 3, 4, 5, 6, 9, 8, 7}));
    EXPECT_EQ(data.densePointLabels, (std::vector<int>{7, 8, 5}));
    EXPECT_EQ(data.densePointCameras, (std::vector<std::vector<int>>{{0}, {1, 2}, {3, 4}}));
    EXPECT_EQ(data.densePointsView->GetNumberOfPoints(), 3);

    // A cluster index that does not exist changes nothing.
    data.setClusterDensePoints(5, p1, c1, n1, l1, cam1);
    EXPECT_EQ(data.densePoints.size(), 3u);

    data.clearDensePoints();
    EXPECT_TRUE(data.densePoints.empty());
    EXPECT_TRUE(data.clusterPoints.empty());
    EXPECT_EQ(data.denseColours.size(), 9u); // colours stay
    // Nine colour values are left without any point. The rebuilt cloud takes its size from the
    // points and is empty.
    data.rebuildDensePointCloud();
    EXPECT_EQ(data.densePointCloud->GetNumberOfPoints(), 0);
}

// ---- foreground voxels, hull points, confirmation --------------------------

// Four cameras around a sphere of radius 0.5 in a box of 20^3 voxels.
struct CarvingModel : RingModel {
    static constexpr int kDiv = 20;
    CarvingModel() : RingModel(4)
    {
        // The base class has loaded the cameras by now, which the masks need.
        silhouettes(0.5);
        float lo[3] = {-0.75f, -0.75f, -0.75f}, hi[3] = {0.75f, 0.75f, 0.75f};
        cal.set_hull_limits(lo, hi);
        // The box is 1.5 units wide, so 20 voxels per axis have an edge of 0.075. This size and
        // the box divisions on the next line describe the same grid and have to be changed
        // together.
        cal.generate_hull_sizes(1.5f / kDiv);
        info.boxDivisions[0] = info.boxDivisions[1] = info.boxDivisions[2] = kDiv;
        info.silhouetteCameraIds = {0, 1, 2, 3};
    }
    // The voxel lies clearly outside the silhouette cone of some camera.
    bool clearlyOutside(const cv::Point3f& v) const
    {
        const Eigen::Vector3d X(v.x, v.y, v.z);
        // Half the diagonal of a voxel, sqrt(3) * 0.075 / 2, about 0.065: the farthest any part of
        // the voxel lies from its centre.
        const double halfDiagonal = std::sqrt(3.0) * 0.75 / kDiv;
        for (const auto& cam : scene.cameras) {
            const Eigen::Vector3d toX = X - cam.C;
            // The sphere is centred at the origin, so the direction from the camera to it is minus
            // the camera centre.
            const Eigen::Vector3d toS = -cam.C;
            const double angle = std::acos(toX.normalized().dot(toS.normalized()));
            // Seen from distance d, a sphere of radius r fills a cone with half angle asin(r / d).
            const double cone = std::asin(0.5 / toS.norm());
            // The voxel's own angular extent and a small margin are added to the cone. A voxel
            // that merely touches the outline is thus not reported, whichever way the carving
            // decides about it.
            if (angle > cone + std::atan(halfDiagonal / toX.norm()) + 1e-3)
                return true;
        }
        // False means "not clearly outside". It covers voxels inside the sphere as well as
        // doubtful ones at the rim, so callers must not read it as inside.
        return false;
    }
};

TEST(SilhouetteCarving, ForegroundVoxelsOfASphereFromFourMasks)
{
    CarvingModel m;
    const size_t total = CarvingModel::kDiv * CarvingModel::kDiv * CarvingModel::kDiv;

    // No confirmed silhouette: everything is foreground.
    m.data.hullOccupancy.assign(5, 0);
    // The list was given a wrong length and zeros before, so the expected 8000 ones show that it
    // is replaced and not just updated.
    m.info.silhouetteFixed = {0, 0, 0, 0};
    m.info.computeForegroundVoxels(&m.data);
    EXPECT_EQ(m.data.hullOccupancy, std::vector<unsigned char>(total, 1));

    m.info.silhouetteFixed = {1, 1, 1, 1};
    m.info.computeForegroundVoxels(&m.data);
    ASSERT_EQ(m.data.hullOccupancy.size(), total);
    const double halfDiagonal = std::sqrt(3.0) * 0.75 / CarvingModel::kDiv;
    size_t index = 0, inside = 0, outside = 0;
    // The last axis runs fastest: voxel (i, j, k) has index (i * 20 + j) * 20 + k. The index is
    // advanced in the innermost loop header, so it also moves on for voxels that neither check
    // covers.
    for (int i = 0; i < CarvingModel::kDiv; ++i)
        for (int j = 0; j < CarvingModel::kDiv; ++j)
            for (int k = 0; k < CarvingModel::kDiv; ++k, ++index) {
                cv::Point3f v;
                m.cal.get_voxel_coordinates(i, j, k, v);
                const double r = std::sqrt(v.dot(v));
                // Such a voxel lies in the sphere with all its corners and projects into every
                // mask. Voxels between this case and the clearly outside one are left unchecked.
                if (r < 0.5 - halfDiagonal) {
                    EXPECT_EQ(m.data.hullOccupancy[index], 1) << i << " " << j << " " << k;
                    ++inside;
                } else if (m.clearlyOutside(v)) {
                    EXPECT_EQ(m.data.hullOccupancy[index], 0) << i << " " << j << " " << k;
                    ++outside;
                }
            }
    // The shrunken sphere of radius 0.435 has a volume of about 0.345, which is some 817 voxels of
    // 0.075 cubed. The two lower limits make sure that the checks in the loop really ran on many
    // voxels.
    EXPECT_GT(inside, 700u);
    EXPECT_GT(outside, 2000u);

    // Divisions that differ per axis size the list X * Y * Z.
    m.info.boxDivisions[0] = 3;
    m.info.boxDivisions[1] = 7;
    m.info.boxDivisions[2] = 2;
    // Only the length is of interest here, 3 * 7 * 2 = 42; the voxel grid of the calibration is
    // not rebuilt for these divisions.
    m.info.computeForegroundVoxels(&m.data);
    EXPECT_EQ(m.data.hullOccupancy.size(), 42u);
}

TEST(SilhouetteCarving, VisualHullPointsKeepVoxelsWithACornerInside)
{
    CarvingModel m;
    // No listed silhouette: every voxel centre.
    m.info.silhouetteCameraIds.clear();
    m.info.updateVisualHullPoints(&m.data);
    const vtkIdType total = CarvingModel::kDiv * CarvingModel::kDiv * CarvingModel::kDiv;
    EXPECT_EQ(m.data.visualHullPoints->GetNumberOfPoints(), total);
    EXPECT_TRUE(m.data.visualHullPointsValid);
    double first[3];
    // The points follow voxel order, so point 0 is the centre of voxel (0, 0, 0).
    m.data.visualHullPoints->GetPoint(0, first);
    cv::Point3f v0;
    m.cal.get_voxel_coordinates(0, 0, 0, v0);
    EXPECT_FLOAT_EQ(static_cast<float>(first[0]), v0.x);

    m.info.silhouetteCameraIds = {0, 1, 2, 3};
    m.info.silhouetteIgnored = {0, 0, 0, 0};
    m.info.updateVisualHullPoints(&m.data);
    const vtkIdType kept = m.data.visualHullPoints->GetNumberOfPoints();
    EXPECT_LT(kept, total);
    const double halfDiagonal = std::sqrt(3.0) * 0.75 / CarvingModel::kDiv;
    vtkIdType core = 0;
    for (vtkIdType n = 0; n < kept; ++n) {
        double p[3];
        m.data.visualHullPoints->GetPoint(n, p);
        // A voxel counts as kept when one corner is inside, so its centre may lie slightly outside
        // a cone. The half diagonal allowed in clearlyOutside covers that.
        EXPECT_FALSE(m.clearlyOutside(cv::Point3f(p[0], p[1], p[2])));
        // The comparison adds 1 for each kept point deep in the sphere. The count shows that
        // carving has not removed the core, where about 817 voxels are expected.
        core += std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < 0.5 - halfDiagonal;
    }
    EXPECT_GT(core, 700);

    // An ignored camera and an image without a silhouette no longer carve.
    m.info.silhouetteIgnored = {1, 0, 0, 0};
    m.data.imageSilhouetteFlags[1] = 0;
    m.info.updateVisualHullPoints(&m.data);
    // Just cameras 2 and 3 still carve, and fewer cones remove fewer voxels.
    EXPECT_GT(m.data.visualHullPoints->GetNumberOfPoints(), kept);
}

TEST(SilhouetteCarving, ConfirmationFixesSavesAndAnnounces)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CarvingModel m;
    hv::SharedData2D shared;
    int announced = 0;
    // Sender and receiver run on the same thread, so the counter is raised during the emit and can
    // be read right after the call.
    QObject::connect(&shared.segmentationProgress, &SegmentationProgressInfo::silhouetteConfirmedSignal,
                     [&announced] { ++announced; });
    m.info.projectFolder = dir.path();
    // The folders are set by hand without buildProjectPaths, so the mask files land directly in
    // the temporary folder.
    m.info.maskFolder = dir.path();
    m.info.createSilhouetteFileNames();
    m.data.initializeSegmentationState(&m.info);
    m.info.silhouetteFixed = {0, 0, 0, 0};
    // The masks themselves stay in place and only their flags are cleared, so a flag of 1 later
    // has to come from the confirmation.
    m.data.imageSilhouetteFlags = {0, 0, 0, 0};

    // An index equal to the camera count: nothing changes, nothing is written.
    EXPECT_FALSE(confirmSilhouetteTask(4, &m.info, &m.data, &shared));
    EXPECT_FALSE(confirmSilhouetteTask(-1, &m.info, &m.data, &shared));
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(m.data.silhouetteFixed, std::vector<unsigned char>(4, 0));
    EXPECT_EQ(m.info.silhouetteFixed, std::vector<unsigned char>(4, 0));
    // The rejected calls must leave no file behind, not even an empty one.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    ASSERT_TRUE(confirmSilhouetteTask(2, &m.info, &m.data, &shared));
    EXPECT_EQ(announced, 1);
    // The fixed state is held in both the project data and the project info, and a confirmation
    // has to update the two together.
    EXPECT_EQ(m.data.silhouetteFixed[2], 1);
    EXPECT_EQ(m.data.imageSilhouetteFlags[2], 1);
    EXPECT_EQ(m.info.silhouetteFixed[2], 1);
    // The box is carved by the one confirmed silhouette.
    const size_t fg = std::count(m.data.hullOccupancy.begin(), m.data.hullOccupancy.end(), 1);
    // One silhouette cuts away the voxels outside a single cone, so some voxels have to remain and
    // some have to go.
    EXPECT_GT(fg, 0u);
    EXPECT_LT(fg, m.data.hullOccupancy.size());
    hv::Silhoutte reread;
    ASSERT_TRUE(reread.load_from_file(m.info.silhouettePath(2).toStdString()));
    cv::Mat a, b;
    reread.get_mask(a);
    m.data.silhouettes[2].get_mask(b);
    // The comparison yields a nonzero element wherever the masks differ, so a count of 0 means
    // that the saved mask matches the one in memory pixel by pixel.
    EXPECT_EQ(cv::countNonZero(a != b), 0);
}

} // namespace
