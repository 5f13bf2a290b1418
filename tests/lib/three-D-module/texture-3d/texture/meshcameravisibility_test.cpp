#include "three-D-module/texture-3d/texture/meshcameravisibility.h"

#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

using morvex::testkit::RingScene;

// The ring of eight cameras (radius 4, height 1.5) around the origin, loaded
// into a calibration; optionally without lens distortion, so that pixels can
// be back-projected exactly.
class Ring
{
public:
    explicit Ring(bool distortion = true)
    {
        if (!distortion)
            for (auto& camera : scene.cameras)
                std::fill(std::begin(camera.D), std::end(camera.D), 0.0);
        sils.resize(scene.cameras.size());
        flags.resize(scene.cameras.size(), 0);
        calibration = std::make_unique<Calibration_Info>(sils, flags);
        loaded = scene.load(*calibration);
    }

    // The point at depth z (camera frame) whose pixel in camera c is (u, v).
    Eigen::Vector3d backProject(int c, double u, double v, double z) const
    {
        const auto& camera = scene.cameras[static_cast<std::size_t>(c)];
        const Eigen::Vector3d xc = z * camera.K.inverse() * Eigen::Vector3d(u, v, 1.0);
        return camera.R.transpose() * (xc - camera.t);
    }

    RingScene scene;
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    std::unique_ptr<Calibration_Info> calibration;
    bool loaded = false;
};

vtkSmartPointer<vtkPolyData> sphere(double radius, int resolution)
{
    auto source = vtkSmartPointer<vtkSphereSource>::New();
    source->SetRadius(radius);
    source->SetThetaResolution(2 * resolution);
    source->SetPhiResolution(resolution);
    source->Update();
    vtkSmartPointer<vtkPolyData> mesh = source->GetOutput();
    return mesh;
}

// A mesh of the given points (double precision) and cells.
vtkSmartPointer<vtkPolyData> meshOf(const std::vector<Eigen::Vector3d>& points,
                                    const std::vector<std::vector<vtkIdType>>& cells)
{
    auto pts = vtkSmartPointer<vtkPoints>::New();
    pts->SetDataTypeToDouble();
    for (const auto& p : points)
        pts->InsertNextPoint(p.x(), p.y(), p.z());
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    for (const auto& cell : cells)
        polys->InsertNextCell(static_cast<vtkIdType>(cell.size()), cell.data());
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(pts);
    mesh->SetPolys(polys);
    return mesh;
}

void setNormals(vtkPolyData* mesh, const std::vector<Eigen::Vector3d>& normals)
{
    auto array = vtkSmartPointer<vtkDoubleArray>::New();
    array->SetNumberOfComponents(3);
    for (const auto& n : normals)
        array->InsertNextTuple3(n.x(), n.y(), n.z());
    mesh->GetPointData()->SetNormals(array);
}

Eigen::Vector3d centre(const Calibration_Info& calibration, int c)
{
    Eigen::Vector3d C;
    calibration.get_camera_center(c, C);
    return C;
}

// What computeVisibility gives for a mesh.
struct Seen {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::vector<int>> lists;
    std::vector<int> chosen;
};

Seen see(MeshCameraVisibility& visibility, Calibration_Info* calibration, vtkSmartPointer<vtkPolyData> mesh)
{
    visibility.setCalibration(calibration);
    visibility.setMesh(mesh);
    visibility.computeVisibility();
    Seen seen;
    visibility.copyOut(seen.positions, seen.lists);
    seen.chosen = visibility.chosenCameras();
    return seen;
}

bool contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(MeshCameraVisibility, MeanEdgeLengthOfOneTriangleIsTheMeanOfItsEdges)
{
    MeshCameraVisibility visibility;
    visibility.setMesh(meshOf({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, {{0, 1, 2}}));
    visibility.computeMeanEdgeLength();
    EXPECT_DOUBLE_EQ(visibility.meanEdgeLength(), (3.0 + 4.0 + 5.0) / 3.0);

    visibility.setMesh(vtkSmartPointer<vtkPolyData>::New());
    visibility.computeMeanEdgeLength();
    EXPECT_EQ(visibility.meanEdgeLength(), 0.0);
}

// A convex sphere: a vertex is seen exactly by the cameras in front of its
// tangent plane. Near the rim, where the depth test's tolerance of two mean
// edges decides, either answer is right.
TEST(MeshCameraVisibility, SphereVerticesAreSeenByTheCamerasTheyFace)
{
    Ring ring;
    ASSERT_TRUE(ring.loaded);
    const double R = 0.5;
    auto mesh = sphere(R, 24);
    MeshCameraVisibility visibility;
    const auto [positions, lists, chosen] = see(visibility, ring.calibration.get(), mesh);
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(mesh->GetNumberOfPoints()));
    ASSERT_EQ(lists.size(), positions.size());
    ASSERT_EQ(chosen.size(), positions.size());
    const double band = 2.0 * visibility.meanEdgeLength();
    ASSERT_GT(band, 0.0);

    int checked = 0, seen = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const Eigen::Vector3d p(positions[k][0], positions[k][1], positions[k][2]);
        EXPECT_TRUE(std::is_sorted(lists[k].begin(), lists[k].end()));
        EXPECT_EQ(chosen[k], lists[k].empty() ? -1 : lists[k].back());
        for (int c = 0; c < ring.calibration->get_cam_count(); ++c) {
            const Eigen::Vector3d C = centre(*ring.calibration, c);
            const double beta = std::acos(std::clamp(p.normalized().dot(C.normalized()), -1.0, 1.0));
            const double alpha = std::acos(R / C.norm());
            if (R * std::abs(beta - alpha) < band)
                continue;
            ++checked;
            const bool faces = beta < alpha;
            seen += faces;
            EXPECT_EQ(contains(lists[k], c), faces) << "vertex " << k << " camera " << c;
        }
    }
    EXPECT_GT(checked, static_cast<int>(positions.size()) * 5);
    EXPECT_GT(seen, static_cast<int>(positions.size()));

    // The cameras run in parallel; the lists must not depend on it.
    hv::util::TaskPool::setThreadCount(1);
    MeshCameraVisibility serial;
    const Seen serialSeen = see(serial, ring.calibration.get(), mesh);
    hv::util::TaskPool::setThreadCount(0);
    EXPECT_EQ(serialSeen.lists, lists);
    EXPECT_EQ(serialSeen.chosen, chosen);
}

TEST(MeshCameraVisibility, EmptyMeshOrNoCalibrationGivesEmptyResults)
{
    Ring ring;
    MeshCameraVisibility visibility;
    visibility.setCalibration(ring.calibration.get());
    visibility.computeVisibility();
    std::vector<std::array<double, 3>> positions{{1, 2, 3}};
    std::vector<std::vector<int>> lists{{1}};
    visibility.copyOut(positions, lists);
    EXPECT_TRUE(positions.empty());
    EXPECT_TRUE(lists.empty());
    EXPECT_TRUE(visibility.chosenCameras().empty());

    MeshCameraVisibility uncalibrated;
    uncalibrated.setMesh(sphere(0.5, 8));
    uncalibrated.computeVisibility();
    uncalibrated.copyOut(positions, lists);
    ASSERT_FALSE(lists.empty());
    for (const auto& l : lists)
        EXPECT_TRUE(l.empty());
}

// A triangle in camera 0 whose pixels end exactly at the last column (or row)
// that a clamped projection can reach, a point beyond the image border at the
// triangle's depth and one far behind it, and a quad in front of everything
// that must not occlude (only triangles give depth).
struct BorderCase {
    const char* name;
    bool alongX;
};

class MeshCameraVisibilityBorder : public ::testing::TestWithParam<BorderCase>
{
};

TEST_P(MeshCameraVisibilityBorder, ProjectionsAreClampedAndOnlyTrianglesOcclude)
{
    Ring ring(false);
    ASSERT_TRUE(ring.loaded);
    const int w = ring.calibration->get_image_width(0), h = ring.calibration->get_image_height(0);
    const bool x = GetParam().alongX;
    // (along, across): along is the clamped axis.
    auto pix = [&](double along, double across) {
        return x ? std::array<double, 2>{along, across} : std::array<double, 2>{across, along};
    };
    const double last = (x ? w : h) - 2.0;
    const double beyond = (x ? w : h) + 50.0;
    auto at = [&](std::array<double, 2> p, double z) { return ring.backProject(0, p[0], p[1], z); };
    std::vector<Eigen::Vector3d> points = {at(pix(last, 100), 2.0),      at(pix(last, 300), 2.0),
                                           at(pix(last - 58, 200), 2.0), // triangle
                                           at(pix(beyond, 200), 2.0),    // 3: beside it
                                           at(pix(beyond, 200), 6.0),    // 4: far behind
                                           at(pix(last - 70, 150), 1.0), at(pix(last + 1, 150), 1.0),
                                           at(pix(last + 1, 250), 1.0),  at(pix(last - 70, 250), 1.0)}; // quad in front
    auto mesh = meshOf(points, {{0, 1, 2}, {5, 6, 7, 8}});

    MeshCameraVisibility visibility;
    const std::vector<std::vector<int>> lists = see(visibility, ring.calibration.get(), mesh).lists;
    ASSERT_EQ(lists.size(), points.size());
    for (int k : {0, 1, 2})
        EXPECT_TRUE(contains(lists[static_cast<std::size_t>(k)], 0)) << "triangle vertex " << k;
    // Tested at the last column/row, which the triangle covers; the next one
    // is uncovered and would have hidden it.
    EXPECT_TRUE(contains(lists[3], 0));
    EXPECT_FALSE(contains(lists[4], 0));
}

INSTANTIATE_TEST_SUITE_P(Borders, MeshCameraVisibilityBorder,
                         ::testing::Values(BorderCase{"right", true}, BorderCase{"bottom", false}),
                         [](const ::testing::TestParamInfo<BorderCase>& info) { return info.param.name; });

// One vertex per rule of the chosen camera, all in one triangle near the
// ring's centre.
TEST(MeshCameraVisibility, AssignCamerasPrunesListsChoosesCamerasAndOrientsNormals)
{
    Ring ring;
    ASSERT_TRUE(ring.loaded);
    const Calibration_Info& cal = *ring.calibration;
    const Eigen::Vector3d C2 = centre(cal, 2);
    const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {0.1, 0, 0}, {0, 0.1, 0}, {0.1, 0.1, 0}, {0, 0, C2.z()}};
    auto towards = [&](int c, const Eigen::Vector3d& p) { return (centre(cal, c) - p).normalized(); };
    struct Case {
        const char* what;
        Eigen::Vector3d normal;
        std::vector<int> cameras;
        std::vector<int> kept;
        int chosen;
        bool reversed;
    };
    const std::vector<Case> cases = {
        {"one facing camera", towards(3, points[0]), {3}, {3}, 3, false},
        // Camera 1 faces best, but camera 0's direction agrees best with the others.
        {"several cameras", towards(1, points[1]), {7, 0, 1}, {7, 0, 1}, 0, false},
        {"facing away: normal turned", -towards(5, points[2]), {5}, {5}, 5, true},
        {"no camera", Eigen::Vector3d(0, 0, 1), {}, {}, -1, false},
        {"edge-on camera", Eigen::Vector3d(0, 0, 1), {2}, {}, -1, false},
    };
    auto mesh = meshOf(points, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}});
    std::vector<Eigen::Vector3d> normals;
    std::vector<std::vector<int>> lists;
    for (const auto& c : cases) {
        normals.push_back(c.normal);
        lists.push_back(c.cameras);
    }
    setNormals(mesh, normals);

    MeshCameraVisibility visibility;
    visibility.setCalibration(ring.calibration.get());
    visibility.setMesh(mesh);
    visibility.assignCameras(lists);
    const auto chosen = visibility.chosenCameras();
    ASSERT_EQ(lists.size(), cases.size());
    ASSERT_EQ(chosen.size(), cases.size());
    vtkDataArray* out = visibility.mesh()->GetPointData()->GetNormals();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(lists[i], cases[i].kept);
        EXPECT_EQ(chosen[i], cases[i].chosen);
        double n[3];
        out->GetTuple(static_cast<vtkIdType>(i), n);
        const double sign = cases[i].reversed ? -1.0 : 1.0;
        EXPECT_NEAR(n[0], sign * cases[i].normal.x(), 1e-12);
        EXPECT_NEAR(n[1], sign * cases[i].normal.y(), 1e-12);
        EXPECT_NEAR(n[2], sign * cases[i].normal.z(), 1e-12);
    }
    // The caller's mesh keeps its normals.
    double n[3];
    mesh->GetPointData()->GetNormals()->GetTuple(2, n);
    EXPECT_NEAR(n[0], cases[2].normal.x(), 1e-12);
}

// The texture thread's path on a mesh without normals: visibility, then the
// choice. The computed normals end turned towards the cameras and
// every chosen camera is one of the vertex's own.
TEST(MeshCameraVisibility, AssignCamerasComputesMissingNormals)
{
    Ring ring;
    ASSERT_TRUE(ring.loaded);
    auto mesh = sphere(0.5, 16);
    mesh->GetPointData()->SetNormals(nullptr);
    MeshCameraVisibility first;
    const Seen firstSeen = see(first, ring.calibration.get(), mesh);
    const auto& positions = firstSeen.positions;
    const auto& seen = firstSeen.lists;

    MeshCameraVisibility second;
    second.setCalibration(ring.calibration.get());
    second.setMesh(mesh);
    auto lists = seen;
    second.assignCameras(lists);
    const auto chosen = second.chosenCameras();
    ASSERT_EQ(chosen.size(), positions.size());
    vtkDataArray* normals = second.mesh()->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    int withCamera = 0, facing = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        EXPECT_EQ(lists[k], seen[k]);
        if (chosen[k] < 0)
            continue;
        ++withCamera;
        EXPECT_TRUE(contains(seen[k], chosen[k])) << "vertex " << k;
        double n[3];
        normals->GetTuple(static_cast<vtkIdType>(k), n);
        const Eigen::Vector3d p(positions[k][0], positions[k][1], positions[k][2]);
        // Near the bottom the grazing cameras that the depth test lets
        // through are all behind the tangent plane, and the normal rightly
        // turns towards them; check where every listed camera faces.
        const bool allFacing = std::all_of(seen[k].begin(), seen[k].end(),
                                           [&](int c) { return (centre(*ring.calibration, c) - p).dot(p) > 0.0; });
        if (allFacing) {
            ++facing;
            EXPECT_GT(Eigen::Vector3d(n[0], n[1], n[2]).dot(p), 0.0) << "vertex " << k;
        }
    }
    EXPECT_GT(withCamera, static_cast<int>(positions.size()) * 9 / 10);
    EXPECT_GT(facing, static_cast<int>(positions.size()) / 3);
}

TEST(MeshCameraVisibility, ListsOfTheWrongLengthGiveEmptyResults)
{
    Ring ring;
    auto mesh = sphere(0.5, 8);
    MeshCameraVisibility visibility;
    visibility.setCalibration(ring.calibration.get());
    visibility.setMesh(mesh);
    std::vector<std::vector<int>> lists(3, std::vector<int>{0, 1});
    visibility.assignCameras(lists);
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(mesh->GetNumberOfPoints()));
    for (const auto& l : lists)
        EXPECT_TRUE(l.empty());
    const auto chosen = visibility.chosenCameras();
    EXPECT_EQ(chosen, std::vector<int>(lists.size(), -1));
}

} // namespace
