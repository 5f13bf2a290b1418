/*
 * Runs the voxel colouring on a synthetic scene with a known answer and checks which voxels it
 * accepts, in which colour, and which signals it sends. The fixture loads the cameras, renders a
 * photograph and a true silhouette for each, lays a voxel grid around the sphere and hands
 * calibration and project data to the colouring. Tests then start the worker through runColouring
 * and look at results only once it has finished. The signal handlers and the tests share the
 * events list, which is cleared before each of those runs. The remaining tests move or collapse
 * the grid, or leave out the calibration, to reach the runs that must end without voxels.
 */
#include "reconstruction_module/VoxelColoringReconstruction/hybridnccsurfacecoloring.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "testkit/texturedsphere.h"
#include "testkit/waitlimit.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Eight ring cameras around a sphere of radius 0.5 painted in one colour, in
// front of a checkered surrounding of two other colours. The photographs are
// made in the original (distorted) frame that the colouring reads; the true
// silhouettes, in the undistorted frame, are the camera layer's silhouettes.
class UniformSphere : public ::testing::Test
{
protected:
    // The box side of 1.1 leaves 0.05 free on each side of a sphere of radius 0.5, and 40
    // divisions make voxels of 1.1 / 40 = 0.0275.
    static constexpr int cameras = 8;
    static constexpr int divisions = 40;
    static constexpr float boxSide = 1.1f;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Both lists get one entry per camera before the calibration is built over them.
        silhouettes.resize(cameras);
        flags.assign(cameras, 0);
        calibration = std::make_unique<Calibration_Info>(silhouettes, flags);
        ASSERT_TRUE(scene.load(*calibration));
        data.calibration = calibration.get();
        std::vector<std::string> photos;
        for (int c = 0; c < cameras; ++c) {
            // Needs the cameras, so the scene must already be loaded into the calibration.
            const cv::Mat truth = sphere.truthMask(*calibration, c, 1.f);
            photos.push_back(dir.filePath(QString("ring%1.png").arg(c)).toStdString());
            ASSERT_TRUE(cv::imwrite(photos.back(), photograph(c, truth)));
            hv::Silhoutte s;
            // A separate copy, because truth is const and its pixels must stay as they are.
            cv::Mat m = truth.clone();
            ASSERT_TRUE(s.set_mask_from_grey_image(m, photos.back(), 255, 0));
            ASSERT_TRUE(calibration->load_silhoutte(s, c, false));
        }
        calibration->setImagePaths(photos);
        // Centres the box on the sphere: -0.55 to 0.55 on each axis.
        setBox(Eigen::Vector3d::Constant(-0.55));
        // One flag per sparse point, all foreground, so every point may serve as a seed unless a
        // test names its own seeds.
        data.sparsePointForeground.assign(static_cast<size_t>(calibration->get_point_count()), 1);
        colouring.setCalibrationInfo(calibration.get());
        colouring.setProjectData(&data);
        // Written by the worker only; read after wait().
        QObject::connect(
            &colouring, &HybridNccSurfaceColoring::reconstructionStarted, &colouring,
            [this] { events.push_back("started"); }, Qt::DirectConnection);
        QObject::connect(
            &colouring, &HybridNccSurfaceColoring::percentageCompleted, &colouring,
            [this](int v) { events.push_back(std::to_string(v) + "%"); }, Qt::DirectConnection);
        QObject::connect(
            &colouring, &HybridNccSurfaceColoring::reconstructionCompleted, &colouring,
            [this] { events.push_back("completed"); }, Qt::DirectConnection);
    }

    // The box of 40 voxels a side from its lower corner.
    void setBox(const Eigen::Vector3d& low)
    {
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = static_cast<float>(low[a]);
            hi[a] = lo[a] + boxSide;
        }
        // The limits come first, as the grid is computed from them.
        calibration->set_hull_limits(lo, hi);
        calibration->generate_hull_sizes(boxSide / divisions);
        // Guards against float rounding in 1.1 / 40 giving 39 or 41 voxels on an axis, which would
        // shift the layers the seed cases aim at.
        ASSERT_EQ(calibration->get_hull_size(), (std::array<int, 3>{divisions, divisions, divisions}));
    }

    // Photograph c in the original frame: each pixel is undistorted and
    // painted by the truth it lands on.
    cv::Mat photograph(int c, const cv::Mat& truth) const
    {
        const morvex::testkit::RingScene::Camera& cam = scene.cameras[static_cast<size_t>(c)];
        cv::Mat K(3, 3, CV_64F), D(1, 5, CV_64F);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                K.at<double>(r, k) = cam.K(r, k);
        for (int k = 0; k < 5; ++k)
            D.at<double>(0, k) = cam.D[k];
        // Filled row by row, so index i stands for the same pixel in both lists.
        std::vector<cv::Point2f> pixels, undistorted;
        for (int y = 0; y < cam.height; ++y)
            for (int x = 0; x < cam.width; ++x)
                pixels.emplace_back(static_cast<float>(x), static_cast<float>(y));
        // Passing K again as the last argument returns pixel coordinates; without it the points
        // would come back normalised and could not index the mask.
        cv::undistortPoints(pixels, undistorted, K, D, cv::noArray(), K);
        cv::Mat photo(cam.height, cam.width, CV_8UC3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const int x = static_cast<int>(pixels[i].x), y = static_cast<int>(pixels[i].y);
            const int ux = static_cast<int>(std::lround(undistorted[i].x));
            const int uy = static_cast<int>(std::lround(undistorted[i].y));
            // The range test comes first because pixels near the border can undistort to places
            // outside the mask.
            const bool object =
                ux >= 0 && uy >= 0 && ux < truth.cols && uy < truth.rows && truth.at<unsigned char>(uy, ux);
            // Squares of 16 pixels alternate by the parity of their column plus row: (20, 5) gives
            // 1 + 0 and is light, (20, 20) gives 1 + 1 and is dark.
            photo.at<cv::Vec3b>(y, x) = object ? objectColour : ((x / 16 + y / 16) % 2 ? lightCheck : darkCheck);
        }
        return photo;
    }

    // Blocks until the worker has ended, then delivers whatever was queued for this thread
    // meanwhile, so the tests see the final state.
    void runColouring()
    {
        events.clear();
        colouring.start();
        ASSERT_TRUE(colouring.wait(morvex::testkit::waitLimit(120000)));
        QCoreApplication::processEvents();
    }

    vtkIdType published() const { return data.carvedPointsView->GetNumberOfPoints(); }

    // The dark check differs from the object by only 20 in the first channel but by 160 in the
    // third, so colours must be compared by their worst channel.
    const cv::Vec3b objectColour{40, 90, 200};
    const cv::Vec3b lightCheck{200, 210, 60};
    const cv::Vec3b darkCheck{60, 150, 40};
    QTemporaryDir dir;
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    std::unique_ptr<Calibration_Info> calibration;
    hv::ProjectData data;
    morvex::testkit::RingScene scene{cameras, 200, 0.5};
    morvex::testkit::TexturedSphere sphere{Eigen::Vector3d::Zero(), 0.5};
    // Declared after the calibration and project data it points to, and so destroyed before them.
    HybridNccSurfaceColoring colouring;
    std::vector<std::string> events;
};

// Seeds: the sparse points on the sphere, flagged foreground.
TEST_F(UniformSphere, AcceptedVoxelsLieInsideEverySilhouetteInTheObjectsColour)
{
    // Receives the textual record of the run and has to be open before the colouring starts
    // writing to it.
    QBuffer record;
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    colouring.setRecordDevice(&record);
    runColouring();
    // Four events are needed before the first two and last two can be indexed.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "started");
    EXPECT_EQ(events[1], "9%");
    EXPECT_EQ(events[events.size() - 2], "100%");
    EXPECT_EQ(events.back(), "completed");

    const std::vector<double>& voxels = colouring.colouredVoxels();
    const std::vector<int>& colours = colouring.voxelColours();
    // Voxels are stored flat, three grid indices each, with the colours laid out the same way.
    const size_t n = voxels.size() / 3;
    // A loose floor: the sphere's area of about 3.14 corresponds to some 4000 voxel faces of
    // 0.0275 by 0.0275.
    ASSERT_GT(n, 1000u);
    size_t close = 0; // voxels within 10 levels of the object's colour
    ASSERT_EQ(colours.size(), voxels.size());
    for (size_t v = 0; v < n; ++v) {
        Eigen::Vector3d centre;
        calibration->get_voxel_coordinates(static_cast<int>(voxels[3 * v]), static_cast<int>(voxels[3 * v + 1]),
                                           static_cast<int>(voxels[3 * v + 2]), centre);
        ASSERT_TRUE(calibration->is_inside_silhouttes(centre)) << v;
        int worst = 0;
        for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst, std::abs(colours[3 * v + static_cast<size_t>(ch)] - objectColour[ch]));
        // A blend with one eighth of dark check already moves the third channel by 160 / 8 = 20,
        // so this bounds how much surrounding a voxel may have picked up.
        ASSERT_LE(worst, 20) << v;
        close += worst <= 10 ? 1 : 0;
    }
    // Voxels at the hull's rim also cover a few surrounding pixels in the
    // views that graze them; the spread admits a small share of those.
    EXPECT_GE(static_cast<double>(close), 0.97 * static_cast<double>(n));
    EXPECT_EQ(published(), static_cast<vtkIdType>(n));
    // One record per voxel, then the end mark.
    const QByteArray text = record.data();
    EXPECT_EQ(static_cast<size_t>(text.count(';')), n);
    EXPECT_TRUE(text.endsWith(";/"));

    // A second run starts afresh and publishes the same voxels.
    runColouring();
    // Still n and not 2n: results of the first run must not pile up.
    EXPECT_EQ(colouring.colouredVoxels().size() / 3, n);
    EXPECT_EQ(published(), static_cast<vtkIdType>(n));
}

// Covers three ways in which growth never begins. Each must still send the full signal sequence
// and publish zero points, so that a listener waiting for completion is released.
TEST_F(UniformSphere, SeedsThatCannotGrowStillCompleteWithAnEmptyPublication)
{
    // The point nearest the sphere's bottom, for boxes that put it in chosen
    // layers.
    int bottom = 0;
    // Starts above any point of the scene, so the first one examined replaces it.
    Eigen::Vector3d lowest(0, 0, 1e9);
    for (int p = 0; p < calibration->get_point_count(); ++p) {
        Eigen::Vector3d X;
        calibration->get_object_point(p, X);
        if (X.z() < lowest.z()) {
            lowest = X;
            bottom = p;
        }
    }
    const double side = boxSide / divisions;
    struct Case {
        const char* name;
        std::vector<int> seeds;
        double layer; // of the point, in voxels above the box's lower face
    };
    // The halves put the point in the middle of a layer, where rounding cannot push it into the
    // next: 0.5 is the centre of layer 0, and 40 - 0.5 = 39.5 that of layer 39, the last. In the
    // first case the explicit empty list has to win over the foreground flags.
    const Case cases[] = {
        {"no seed", {}, 20.5},
        {"a seed in layer 0 is not expanded", {bottom}, 0.5},
        {"a seed past the last queued index is not queued", {bottom}, divisions - 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Solves for the lower face: with the point at z = -0.5 and layer 0.5 it lies at -0.5 -
        // 0.5 * 0.0275 = -0.51375.
        setBox(Eigen::Vector3d(-0.55, -0.55, lowest.z() - c.layer * side));
        colouring.setSeedPointIndices(c.seeds);
        runColouring();
        EXPECT_EQ(events, (std::vector<std::string>{"started", "9%", "100%", "completed"}));
        EXPECT_TRUE(colouring.colouredVoxels().empty());
        EXPECT_EQ(published(), 0);
    }
}

// A refused run ends by itself and leaves no voxels. The second half shows that it does not even
// send the started signal, unlike a run that merely finds nothing.
TEST_F(UniformSphere, WithoutGridOrCalibrationTheRunRefuses)
{
    HybridNccSurfaceColoring unset;
    unset.setProjectData(&data);
    unset.start();
    ASSERT_TRUE(unset.wait(morvex::testkit::waitLimit(10000)));
    EXPECT_TRUE(unset.colouredVoxels().empty());

    float lo[3] = {0.f, 0.f, 0.f};
    // Equal corners give a box without extent, so no grid can come of it although the calibration
    // is set.
    calibration->set_hull_limits(lo, lo);
    calibration->generate_hull_sizes(boxSide / divisions);
    runColouring();
    EXPECT_TRUE(events.empty());
}

} // namespace
