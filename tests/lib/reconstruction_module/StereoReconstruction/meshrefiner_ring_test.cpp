// The program's road on a rendered ring all around a textured sphere: the
// hull carved from the exact silhouettes, then the surface refinement with the
// real dense stereo engine (view clustering on), measured against the truth.
// The dense cloud and the refined mesh must cover every side the photographs
// see.

#include "reconstruction_module/StereoReconstruction/meshrefinerthread.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/densecoverage.h"
#include "testkit/polydatamesh.h"
#include "testkit/spheresilhouettes.h"
#include "testkit/texturedscene.h"
#include "testkit/waitlimit.h"
#include "three-D-module/model/reconstructedmodel.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace
{

using morvex::testkit::TexturedScene;

// Qt keeps references to argc and argv for the life of the application object, hence the statics.
// Only one such object may exist, so an existing one is kept.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvstereo_refiner_ring_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Takes the values by copy because nth_element reorders them. The position is cut to a whole index
// without interpolation: 5 values and q = 0.9 give 3.6, so the element at index 3 in sorted order.
// The list must not be empty, as size() - 1 would wrap around.
double quantile(std::vector<double> v, double q)
{
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// Distances of the mesh's vertices to the sphere.
std::vector<double> vertexErrors(const TexturedScene& scene, const morvex::testkit::TriangleMesh& mesh)
{
    std::vector<double> out;
    for (const auto& v : mesh.vertices)
        out.push_back(scene.surfaceDistance(Eigen::Vector3d(v[0], v[1], v[2])));
    return out;
}

// Writes covered/sampled for each sector, such as 180/200, so that a failed run shows which side
// is thin.
std::string sectorText(const morvex::testkit::DenseCoverage& c)
{
    std::string out;
    for (std::size_t k = 0; k < c.sectorSamples.size(); ++k)
        out += std::to_string(c.sectorCovered[k]) + "/" + std::to_string(c.sectorSamples[k]) + " ";
    return out;
}

TEST(RingRefinement, DenseStepAndRefinedMeshCoverEverySide)
{
    ensureApplication();
    // 24 photographs on a ring all around, and 12 from below so that the
    // lower half is not seen only at grazing angles; square photos hold the
    // sphere with less background to match.
    TexturedScene::Options o = TexturedScene::denseSphere();
    o.cameraCount = 24;
    o.lowerCameraCount = 12;
    o.width = 480;
    const TexturedScene scene(o);
    QTemporaryDir dir;
    std::vector<std::string> paths;
    ASSERT_TRUE(scene.writePhotos(dir.path().toStdString(), paths));

    hv::ProjectInfo info;
    // data is declared before calibration, which is built from its members, and then points back
    // to info and calibration. All three have to outlive the model and the thread that use them.
    hv::ProjectData data;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    data.projectInfo = &info;
    data.calibration = &calibration;
    ASSERT_TRUE(scene.load(calibration, scene.makeSparsePoints(1500, 0.002, 7u), paths));
    constexpr int kDivisions = 48;
    // The carving box reaches a tenth beyond o.size on each side of the origin, which leaves a
    // margin around the sphere.
    const float box = static_cast<float>(1.1 * o.size);
    float lo[3] = {-box, -box, -box}, hi[3] = {box, box, box};
    calibration.set_hull_limits(lo, hi);
    // Cube side of the grid: with o.size = 1 the box is 2.2 wide and a cube 2.2 / 48, about 0.046.
    // The same division is repeated for the model below and the two must agree.
    calibration.generate_hull_sizes(2 * box / kDivisions);
    morvex::testkit::SphereSilhouettes::build(calibration, Eigen::Vector3d::Zero(), o.size, 1.f, data.silhouettes,
                                              data.imageSilhouetteFlags);
    for (int c = 0; c < 3; ++c) {
        info.boxDivisions[c] = kDivisions;
        info.boxWidths[c] = 2 * box;
    }
    // Every camera takes part in the carving: all ids are listed and none is flagged as ignored.
    for (int c = 0; c < calibration.get_cam_count(); ++c)
        info.silhouetteCameraIds.push_back(c);
    info.silhouetteIgnored.assign(info.silhouetteCameraIds.size(), 0);
    // Needs the silhouettes, box divisions, widths and camera list set above; its points are then
    // passed to the model.
    info.updateVisualHullPoints(&data);
    hv::ReconstructedModel model;
    model.setProjectData(&data);
    const float side = 2 * box / kDivisions;
    model.setVoxelGridDimensions(kDivisions, kDivisions, kDivisions);
    model.setVoxelSideLengths(side, side, side);
    model.setVisualHullPoints(data.visualHullPoints);
    model.start();
    ASSERT_TRUE(model.wait(morvex::testkit::waitLimit(300000)));
    // The wait tells only that the thread ended in time; whether it produced a hull is a separate
    // question.
    ASSERT_TRUE(model.lastRunSucceeded());
    // Taken before the refinement so that the final comparison has the starting surface.
    const auto hull = morvex::testkit::triangleMeshOf(data.visualHullSurfaceSnapshot());
    ASSERT_FALSE(hull.triangles.empty());

    ContextData context;
    hv::MeshRefinerThread thread;
    thread.setCalibration(&calibration);
    thread.setSharedData(&data);
    thread.setProjectInfo(&info);
    thread.setProjectData(&data);
    thread.setContextData(&context);
    // The stop request and iteration state are reset before the start, so that the run begins
    // afresh.
    context.refinementStop.reset();
    thread.resetIterations();
    thread.start();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(900000)));
    // No event loop runs in this thread while it waits, so events posted to its objects are
    // delivered here.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(thread.lastRunSucceeded());
    ASSERT_TRUE(data.densePointsValid);

    const double diagonal = morvex::testkit::objectDiagonal(scene);
    // Half a percent of the object's diagonal: for a diagonal of 2 a sample may be 0.01 away.
    const double tolerance = 0.005 * diagonal;
    std::vector<Eigen::Vector3d> cloud;
    for (const cv::Point3d& P : data.densePoints)
        cloud.emplace_back(P.x, P.y, P.z);
    const auto dense = morvex::testkit::measureDenseCoverage(scene, cloud, tolerance);
    std::cout << " dense points " << cloud.size() << ", completeness " << 100.0 * dense.completeness << " %, p90 error "
              << 100.0 * dense.p90Error / diagonal << " % of the diagonal; sectors " << sectorText(dense) << std::endl;
    // Every side as well as the whole: no sector of azimuth far behind.
    for (std::size_t k = 0; k < dense.sectorSamples.size(); ++k) {
        // A sector without samples has nothing to cover and is passed over. One with 200 samples
        // needs 150 of them covered; the label printed is the sector's first angle in degrees.
        if (dense.sectorSamples[k] > 0) {
            EXPECT_GE(dense.sectorCovered[k], 0.75 * dense.sectorSamples[k]) << "azimuth sector " << 30 * k;
        }
    }
    // A mean over the whole could hide one bare side, and coverage alone says nothing about stray
    // points, so completeness, sectors and error are each checked.
    EXPECT_GE(dense.completeness, 0.85);
    EXPECT_LE(dense.p90Error, tolerance);

    const auto refined = morvex::testkit::triangleMeshOf(data.optimizedMeshSnapshot());
    ASSERT_FALSE(refined.triangles.empty());
    std::vector<Eigen::Vector3d> vertices;
    for (const auto& v : refined.vertices)
        vertices.emplace_back(v[0], v[1], v[2]);
    // The mesh is measured through points spread over its triangles, a quarter of the tolerance
    // apart. Its vertices alone would leave large triangles looking like holes.
    const auto surface = morvex::testkit::measureDenseCoverage(
        scene, morvex::testkit::sampleTriangles(vertices, refined.triangles, 0.25 * tolerance), tolerance);
    // Both figures use mesh vertices and the same quantile, so they can be compared directly; one
    // vertex in ten may lie farther out.
    const double hullP90 = quantile(vertexErrors(scene, hull), 0.9);
    const double refinedP90 = quantile(vertexErrors(scene, refined), 0.9);
    std::cout << " refined mesh completeness " << 100.0 * surface.completeness << " %, p90 error "
              << 100.0 * refinedP90 / diagonal << " % of the diagonal (hull " << 100.0 * hullP90 / diagonal << " %)"
              << std::endl;
    EXPECT_GE(surface.completeness, 0.90);
    // Refinement must not leave the surface farther from the true sphere than the carved hull it
    // began with.
    EXPECT_LE(refinedP90, hullP90);
}

} // namespace
