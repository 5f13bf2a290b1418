// The surface refinement against a dense cloud: the steps against known
// geometry, and whole runs of the refinement thread from the visual hull of a
// sphere carved from the ring's silhouettes, with a fake dense engine that
// delivers exact sphere points.

#include "reconstruction_module/StereoReconstruction/meshrefinerthread.h"
#include "reconstruction_module/StereoReconstruction/mvstereomeshrefiner.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/interruper.h"
#include "common_libs/utility-2d/cubemesh.h"
#include "hvcamera/calibrationinfo.h"
#include "hvmeshkit/ogf/surface.h"
#include "testkit/plyfile.h"
#include "testkit/polydatamesh.h"
#include "testkit/ringscene.h"
#include "testkit/spheresilhouettes.h"
#include "testkit/surfacesamples.h"
#include "testkit/waitlimit.h"
#include "three-D-module/model/reconstructedmodel.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPLYReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hv::reconstruction
{

// The tests' access to the refiner's steps.
class MVStereoMeshRefinerProbe
{
public:
    explicit MVStereoMeshRefinerProbe(MVStereoMeshRefiner& r) : r_(r) {}
    void setWorkingMesh(vtkSmartPointer<vtkPolyData> mesh) { r_.workingMesh_ = mesh; }
    vtkPolyData* workingMesh() const { return r_.workingMesh_; }
    void setMeanEdgeLength(double e) { r_.meanEdgeLength_ = e; }
    void setTargetEdgeLength(double e) { r_.targetEdgeLength_ = e; }
    void setLists(std::vector<std::vector<int>> lists) { r_.vertexPointLists_ = std::move(lists); }
    const std::vector<std::vector<int>>& lists() const { return r_.vertexPointLists_; }
    void toSurface(OGF::Surface& s) { r_.polyDataToSurface(s); }
    void computeNormals() { r_.computeNormals(); }
    bool associate(const OGF::Surface& s) { return r_.associateDensePoints(s) == MVStereoMeshRefiner::Step::Done; }
    void move(int number, OGF::Surface& s, int v) { r_.moveVertex(number, s, v); }
    void subdivide() { r_.subdivideIfCoarse(); }
    void smooth() { r_.smoothMesh(); }
    void setSmoothingChoice(int choice) { r_.smoothingChoice_ = choice; }

private:
    MVStereoMeshRefiner& r_;
};

} // namespace hv::reconstruction

namespace
{

using hv::reconstruction::DensePointEngine;
using hv::reconstruction::MVStereoMeshRefiner;
using hv::reconstruction::MVStereoMeshRefinerProbe;
using morvex::testkit::inspect;
using morvex::testkit::triangleMeshOf;
using morvex::testkit::Vec3;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvstereo_refiner_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

constexpr double kRadius = 0.5;

// Exact points of the sphere with outward normals; progress in five steps
// within the limits; the stop flag is checked before each step. during(step)
// runs before each step, to raise the flag mid-run.
class FakeDenseEngine : public DensePointEngine
{
public:
    void enableHullBound() override { hullBound = true; }
    void setCalibration(Calibration_Info* c) override { calibration = c; }
    void setInterrupt(hv::util::Interruper* i) override { interrupt = i; }
    void setProjectData(hv::ProjectData* d) override { data = d; }
    void setPercentageLimits(int f, int l) override
    {
        first = f;
        last = l;
    }
    bool lastRunSucceeded() const override { return succeeded; }
    void computeDensePoints() override
    {
        succeeded = false;
        for (int step = 0; step <= 5; ++step) {
            if (during)
                during(step);
            if (interrupt && interrupt->isInterrupted())
                return;
            Q_EMIT percentageCompleted(first + (last - first) * step / 5);
        }
        const auto samples = morvex::testkit::sampleSphere(pointCount, kRadius, {0, 0, 0}, 11);
        data->densePoints.clear();
        data->denseNormals.clear();
        for (std::size_t i = 0; i < samples.points.size(); ++i) {
            const auto& p = samples.points[i];
            const auto& n = samples.normals[i];
            data->densePoints.emplace_back(p[0], p[1], p[2]);
            data->denseNormals.emplace_back(n[0], n[1], n[2]);
        }
        data->denseColours.assign(3 * samples.points.size(), 128);
        data->densePointCameras.assign(samples.points.size(), {0});
        succeeded = true;
    }

    bool hullBound = false;
    Calibration_Info* calibration = nullptr;
    hv::util::Interruper* interrupt = nullptr;
    hv::ProjectData* data = nullptr;
    int first = -1, last = -1;
    bool succeeded = false;
    int pointCount = 20000;
    std::function<void(int)> during;
};

double rmsToSphere(vtkPolyData* mesh)
{
    double sum = 0.0;
    const vtkIdType n = mesh->GetNumberOfPoints();
    for (vtkIdType i = 0; i < n; ++i) {
        double p[3];
        mesh->GetPoint(i, p);
        const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - kRadius;
        sum += d * d;
    }
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : std::numeric_limits<double>::infinity();
}

// What the main window sees of a refinement run, in arrival order.
struct Recorder {
    std::vector<int> progress;
    std::vector<std::pair<int, int>> status;
    int saves = 0;
    int initialized = 0;
    std::atomic<int> published{0};
};

// The ring's eight cameras, the sphere's exact silhouettes, the visual-hull
// points of a 40-cell box and their hull mesh: the project as it stands when
// refinement starts.
class RefinementProject : public ::testing::Test
{
protected:
    static constexpr int kDivisions = 40;
    static constexpr float kBox = 0.75f;

    void SetUp() override
    {
        ensureApplication();
        data.projectInfo = &info;
        data.calibration = &calibration;
        ASSERT_TRUE(scene.load(calibration));
        float lo[3] = {-kBox, -kBox, -kBox}, hi[3] = {kBox, kBox, kBox};
        calibration.set_hull_limits(lo, hi);
        calibration.generate_hull_sizes(2 * kBox / kDivisions);
        morvex::testkit::SphereSilhouettes::build(calibration, Eigen::Vector3d::Zero(), kRadius, 1.f, data.silhouettes,
                                                  data.imageSilhouetteFlags);
        for (int c = 0; c < 3; ++c)
            info.boxDivisions[c] = kDivisions;
        info.boxWidths[0] = info.boxWidths[1] = info.boxWidths[2] = 2 * kBox;
        for (int c = 0; c < calibration.get_cam_count(); ++c)
            info.silhouetteCameraIds.push_back(c);
        info.silhouetteIgnored.assign(info.silhouetteCameraIds.size(), 0);
        info.updateVisualHullPoints(&data);

        hv::ReconstructedModel model;
        model.setProjectData(&data);
        const float side = 2 * kBox / kDivisions;
        model.setVoxelGridDimensions(kDivisions, kDivisions, kDivisions);
        model.setVoxelSideLengths(side, side, side);
        model.setVisualHullPoints(data.visualHullPoints);
        model.start();
        ASSERT_TRUE(model.wait(morvex::testkit::waitLimit(120000)));
        ASSERT_TRUE(model.lastRunSucceeded());

        thread.setCalibration(&calibration);
        thread.setSharedData(&data);
        thread.setProjectInfo(&info);
        thread.setProjectData(&data);
        thread.setContextData(&context);
        thread.stereoRefiner().setDenseEngineFactory([this] {
            auto engine = std::make_unique<FakeDenseEngine>();
            engine->during = during;
            ++enginesBuilt;
            return std::unique_ptr<DensePointEngine>(std::move(engine));
        });
        QObject::connect(&thread, &hv::MeshRefinerThread::percentageCompleted, &window,
                         [this](int v) { record.progress.push_back(v); });
        QObject::connect(&thread, &hv::MeshRefinerThread::displayProcessInfoSignal, &window,
                         [this](int p, int s) { record.status.emplace_back(p, s); });
        QObject::connect(&thread, &hv::MeshRefinerThread::hasNewDataToSaveSignal, &window, [this] { ++record.saves; });
        QObject::connect(&thread, &hv::MeshRefinerThread::meshInitializedSignal, &window,
                         [this] { ++record.initialized; });
        QObject::connect(
            &data, &hv::ProjectData::has_new_data_optimized_surface, &data,
            [this] {
                const int n = ++record.published;
                if (onPublished)
                    onPublished(n);
            },
            Qt::DirectConnection);
    }

    // One run as the main window starts it; the queued signals are delivered.
    void run(bool fresh)
    {
        record.progress.clear();
        record.status.clear();
        record.saves = record.initialized = 0;
        record.published = 0;
        context.refinementStop.reset();
        if (fresh)
            thread.resetIterations();
        thread.start();
        ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(300000)));
        QCoreApplication::sendPostedEvents();
    }

    void giveDenseCloud(int points)
    {
        FakeDenseEngine engine;
        engine.pointCount = points;
        engine.setProjectData(&data);
        engine.computeDensePoints();
        data.densePointsValid = true;
    }

    morvex::testkit::RingScene scene;
    hv::ProjectInfo info;
    hv::ProjectData data;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    ContextData context;
    hv::MeshRefinerThread thread;
    // Stands for the main window: a receiver in this thread, so that every
    // signal arrives queued, in emission order.
    QObject window;
    Recorder record;
    std::function<void(int)> during;
    std::function<void(int)> onPublished;
    std::atomic<int> enginesBuilt{0};
};

const std::vector<int> kIterationProgress = {37, 44, 51, 58, 65, 72, 79, 86, 93};
const std::vector<int> kPlainProgress = {0, 0, 11, 22, 33, 44, 55, 66, 77, 88, 99, 100, 100};

// The whole road with the dense step: the surface closes in on the sphere
// while a reader copies every published mesh.
TEST_F(RefinementProject, RefinementPullsTheHullOntoTheDenseSurface)
{
    const double before = rmsToSphere(data.visualHullSurfaceSnapshot());
    std::atomic<bool> reading{true};
    std::atomic<long> copies{0};
    std::thread reader([&] {
        while (reading.load()) {
            auto copy = vtkSmartPointer<vtkPolyData>::New();
            copy->DeepCopy(data.optimizedMeshSnapshot());
            copies += copy->GetNumberOfPoints() > 0;
        }
    });
    run(true);
    reading = false;
    reader.join();

    ASSERT_TRUE(thread.lastRunSucceeded());
    EXPECT_EQ(enginesBuilt.load(), 1);
    auto refined = data.optimizedMeshSnapshot();
    const double after = rmsToSphere(refined);
    EXPECT_LT(after * 5, before) << "RMS before " << before << " after " << after;
    std::cout << " RMS distance to the sphere: hull " << before << ", refined " << after << std::endl;
    const auto report = inspect(triangleMeshOf(refined));
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.edgeManifold);
    EXPECT_EQ(report.components, 1);
    EXPECT_GT(copies.load(), 0);

    // 0 from the thread, 0 .. 30 from the dense step (its window), then the
    // iterations, 100 from the refiner and from the thread.
    std::vector<int> expected = {0, 0, 0, 6, 12, 18, 24, 30};
    expected.insert(expected.end(), kIterationProgress.begin(), kIterationProgress.end());
    expected.insert(expected.end(), {100, 100});
    EXPECT_EQ(record.progress, expected);
    const std::vector<std::pair<int, int>> statuses = {{8, 0}, {8, 1}, {8, 2}, {8, 2}};
    EXPECT_EQ(record.status, statuses);
    EXPECT_EQ(record.saves, 2);
    EXPECT_EQ(record.initialized, 1);
    EXPECT_EQ(record.published.load(), 11);
    EXPECT_TRUE(data.densePointsValid);
    EXPECT_TRUE(info.densePointsComputed);
    EXPECT_EQ(*context.currentProcess, 3);
    EXPECT_FALSE(thread.stereoRefiner().freshStart());

    // The benchmark's PLY file of the refined mesh reads back with VTK's reader.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto mesh = triangleMeshOf(refined);
    const std::string path = dir.filePath("refined.ply").toStdString();
    ASSERT_TRUE(morvex::testkit::writeMeshPly(path, mesh));
    auto plyReader = vtkSmartPointer<vtkPLYReader>::New();
    plyReader->SetFileName(path.c_str());
    plyReader->Update();
    vtkPolyData* back = plyReader->GetOutput();
    ASSERT_EQ(back->GetNumberOfPoints(), refined->GetNumberOfPoints());
    ASSERT_EQ(back->GetNumberOfCells(), refined->GetNumberOfCells());
    double a[3], b[3];
    back->GetPoint(back->GetNumberOfPoints() / 2, a);
    refined->GetPoint(refined->GetNumberOfPoints() / 2, b);
    EXPECT_NEAR(a[0], b[0], 1e-6);
    EXPECT_NEAR(a[2], b[2], 1e-6);

    // A continuation after a completed run has no iteration left; it goes on
    // from the last iteration's value.
    run(false);
    EXPECT_TRUE(thread.lastRunSucceeded());
    EXPECT_EQ(record.progress, (std::vector<int>{0, 93, 100, 100}));
    EXPECT_EQ(record.published.load(), 0);
    EXPECT_EQ(record.saves, 1);
}

// A project with a cloud skips the dense step: the iterations share the
// whole window. "Laplacian" selects the Laplacian filter, the default the
// windowed-sinc one.
TEST_F(RefinementProject, WithACloudTheIterationsShareTheWholeWindow)
{
    giveDenseCloud(20000);
    context.refinementSettings.smoothingFilter = 0;
    run(true);
    ASSERT_TRUE(thread.lastRunSucceeded());
    EXPECT_EQ(enginesBuilt.load(), 0);
    EXPECT_EQ(record.progress, kPlainProgress);
    EXPECT_EQ(record.status, (std::vector<std::pair<int, int>>{{8, 1}, {8, 2}, {8, 2}}));
    EXPECT_EQ(record.saves, 1);
    EXPECT_EQ(thread.stereoRefiner().smoothingChoice(), 1);
    EXPECT_LT(rmsToSphere(data.optimizedMeshSnapshot()) * 5, rmsToSphere(data.visualHullSurfaceSnapshot()));

    context.refinementSettings.smoothingFilter = 1;
    context.refinementSettings.initializeFromVisualHull = true;
    run(true);
    EXPECT_EQ(thread.stereoRefiner().smoothingChoice(), 0);
    EXPECT_EQ(record.progress, kPlainProgress);
}

// Pausing a "Recompute Point Cloud" run in the dense step keeps the previous
// cloud and its flags; a project without a cloud computes it again on resume.
TEST_F(RefinementProject, PausingTheDenseStepKeepsThePreviousCloud)
{
    giveDenseCloud(5000);
    info.densePointsComputed = true;
    const auto previous = data.densePoints;
    context.refinementSettings.recomputePointCloud = true;
    during = [this](int step) {
        if (step == 2)
            context.refinementStop.interrupt();
    };
    context.refinementStop.reset();
    thread.resetIterations();
    thread.start();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(60000)));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(thread.lastRunSucceeded());
    EXPECT_EQ(data.densePoints, previous);
    EXPECT_TRUE(data.densePointsValid);
    EXPECT_TRUE(info.densePointsComputed);
    EXPECT_EQ(record.published.load(), 0);
    ASSERT_FALSE(record.progress.empty());
    EXPECT_EQ(record.progress.back(), 0);
    EXPECT_EQ(record.status.back(), std::make_pair(8, 2));

    // No cloud: the resumed run starts the dense step again and completes.
    data.densePoints.clear();
    data.denseNormals.clear();
    data.densePointsValid = false;
    context.refinementSettings.recomputePointCloud = false;
    during = nullptr;
    const int built = enginesBuilt.load();
    run(false);
    EXPECT_TRUE(thread.lastRunSucceeded());
    EXPECT_EQ(enginesBuilt.load(), built + 1);
    EXPECT_EQ(data.densePoints.size(), 20000u);
}

// Pause after the third publication, then resume: the progress and the count
// restart (a paused fresh run stays fresh), every signal arrives once, and
// the surface continues from the last published mesh (the visual-hull
// surface, replaced by a far cube meanwhile, is not used).
TEST_F(RefinementProject, PauseAndResumeContinueFromThePublishedMesh)
{
    giveDenseCloud(20000);
    onPublished = [this](int n) {
        if (n == 3)
            context.refinementStop.interrupt();
    };
    run(true);
    EXPECT_FALSE(thread.lastRunSucceeded());
    EXPECT_EQ(record.published.load(), 3);
    EXPECT_EQ(record.progress, (std::vector<int>{0, 0, 11, 22, 100, 0}));
    EXPECT_EQ(record.status, (std::vector<std::pair<int, int>>{{8, 1}, {8, 2}, {8, 2}}));
    EXPECT_EQ(record.saves, 0);
    EXPECT_TRUE(thread.stereoRefiner().freshStart());
    const double paused = rmsToSphere(data.optimizedMeshSnapshot());

    auto cube = vtkSmartPointer<vtkPolyData>::New();
    const double corner[3] = {5, 5, 5};
    buildCubePolyData(corner, 1.0, cube);
    data.setVisualHullSurface(cube);

    onPublished = nullptr;
    run(false);
    ASSERT_TRUE(thread.lastRunSucceeded());
    EXPECT_EQ(record.progress, kPlainProgress);
    EXPECT_EQ(record.status, (std::vector<std::pair<int, int>>{{8, 1}, {8, 2}, {8, 2}}));
    EXPECT_EQ(record.saves, 1);
    EXPECT_EQ(record.initialized, 1);
    EXPECT_EQ(record.published.load(), 11);
    EXPECT_LE(rmsToSphere(data.optimizedMeshSnapshot()), paused * 1.5);
    EXPECT_LT(rmsToSphere(data.optimizedMeshSnapshot()), 0.01);
}

// Runs that cannot start end at once: a warning, nothing published, the bar
// back at 0 and (8, 2), and a failure the window can tell from a result.
TEST_F(RefinementProject, MissingInputsEndTheRunWithoutPublishing)
{
    giveDenseCloud(2000);
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"no calibration", [this] { data.calibration = nullptr; }},
        {"no settings", [this] { thread.setContextData(nullptr); }},
        {"no project data",
         [this] {
             thread.setSharedData(nullptr);
             thread.setProjectData(nullptr);
         }},
        {"a starting surface without triangles",
         [this] { data.setVisualHullSurface(vtkSmartPointer<vtkPolyData>::New()); }},
    };
    auto hull = data.visualHullSurfaceSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        run(true);
        EXPECT_FALSE(thread.lastRunSucceeded());
        EXPECT_EQ(record.published.load(), 0);
        ASSERT_FALSE(record.progress.empty());
        EXPECT_EQ(record.progress.back(), 0);
        EXPECT_EQ(record.status.back(), std::make_pair(8, 2));
        data.calibration = &calibration;
        thread.setContextData(&context);
        thread.setSharedData(&data);
        thread.setProjectData(&data);
        data.setVisualHullSurface(hull);
    }
}

// ---- The steps, on a flat grid of unit edges in the plane z = 0 ----------

vtkSmartPointer<vtkPolyData> grid(int n)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetDataTypeToDouble();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            points->InsertNextPoint(i, j, 0);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const vtkIdType a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            const vtkIdType t1[3] = {a, b, d}, t2[3] = {a, d, c};
            polys->InsertNextCell(3, t1);
            polys->InsertNextCell(3, t2);
        }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    return mesh;
}

class RefinerSteps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        refiner.setProjectData(&data);
        probe.setWorkingMesh(grid(7));
        probe.computeNormals();
        probe.toSurface(surface);
        probe.setMeanEdgeLength(1.0);
    }

    static constexpr int kCentre = 3 * 7 + 3; // vertex (3, 3)
    hv::ProjectData data;
    MVStereoMeshRefiner refiner;
    MVStereoMeshRefinerProbe probe{refiner};
    OGF::Surface surface;
};

// One pass moves a vertex along its normal towards the centroid of its
// points, by at most half a mean edge, whichever way the normal points.
TEST_F(RefinerSteps, MoveVertexStepsTowardsTheCentroidByAtMostHalfAnEdge)
{
    const struct {
        double height;
        std::size_t points;
        double moved;
    } cases[] = {{0.2, 10, 0.2}, {3.0, 10, 0.5}, {-3.0, 10, -0.5}, {0.2, 3, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        data.densePoints.clear();
        std::vector<int> list;
        for (std::size_t k = 0; k < c.points; ++k) {
            const double a = 0.3 * static_cast<double>(k);
            // Around the vertex in its tangent plane, so the centroid's
            // tangential offset is small and does not matter.
            data.densePoints.emplace_back(3 + 0.1 * std::cos(a), 3 + 0.1 * std::sin(a), c.height);
            list.push_back(static_cast<int>(k));
        }
        std::vector<std::vector<int>> lists(49);
        lists[kCentre] = list;
        probe.setLists(lists);
        OGF::Surface s(surface);
        probe.move(kCentre, s, kCentre);
        const auto p = s.point(OGF::Map::Vertex(kCentre));
        EXPECT_NEAR(p.z, c.moved, 1e-12);
        EXPECT_NEAR(p.x, 3.0, 1e-12);
        EXPECT_NEAR(p.y, 3.0, 1e-12);
    }
}

// The centre vertex's nearest dense points: a vertex is variable with ten
// points whose normals agree with its own within eight mean edges; nine are
// not enough; opposite normals, points that are not numbers and points too
// far away never count; normals of another count disable the association.
TEST_F(RefinerSteps, AssociationNeedsTenCompatiblePoints)
{
    struct Case {
        const char* what;
        int agreeing, opposite, nan;
        double distance;
        bool shortNormals;
        bool variable;
    };
    const Case cases[] = {
        {"ten agreeing", 10, 0, 0, 0.05, false, true},
        {"nine agreeing", 9, 20, 0, 0.05, false, false},
        {"ten agreeing among opposite ones", 10, 20, 0, 0.05, false, true},
        {"opposite normals", 0, 30, 0, 0.05, false, false},
        {"not numbers", 9, 0, 5, 0.05, false, false},
        {"too far", 10, 0, 0, 8.5, false, false},
        {"normals of another count", 10, 0, 0, 0.05, true, false},
    };
    vtkDataArray* normals = probe.workingMesh()->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    const double up = normals->GetTuple3(kCentre)[2] > 0 ? 1.0 : -1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data.densePoints.clear();
        data.denseNormals.clear();
        auto add = [&](double sign, double offset) {
            const double a = 0.7 * static_cast<double>(data.densePoints.size());
            data.densePoints.emplace_back(3 + offset * std::cos(a), 3 + offset * std::sin(a), 0.01);
            data.denseNormals.emplace_back(0, 0, sign * up);
        };
        for (int k = 0; k < c.opposite; ++k)
            add(-1, 0.02);
        for (int k = 0; k < c.agreeing; ++k)
            add(1, c.distance);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int k = 0; k < c.nan; ++k) {
            data.densePoints.emplace_back(nan, 3, 0);
            data.denseNormals.emplace_back(0, 0, up);
        }
        if (c.shortNormals)
            data.denseNormals.pop_back();
        ASSERT_TRUE(probe.associate(surface));
        const auto& lists = probe.lists();
        ASSERT_EQ(lists.size(), 49u);
        EXPECT_EQ(lists[kCentre].size(), c.variable ? 10u : 0u);
        for (int id : lists[kCentre])
            EXPECT_GT(data.denseNormals[static_cast<std::size_t>(id)].z * up, 0.0);
    }
}

// Subdivision only while the surface is coarser than 1.4 target edges and
// below 480000 cells; the stored mean edge is divided by the square root of 2.
TEST_F(RefinerSteps, SubdivisionGate)
{
    const struct {
        double mean;
        bool subdivides;
    } cases[] = {{1.5, true}, {1.39, false}};
    for (const auto& c : cases) {
        probe.setWorkingMesh(grid(7));
        probe.setTargetEdgeLength(1.0);
        probe.setMeanEdgeLength(c.mean);
        probe.subdivide();
        EXPECT_EQ(probe.workingMesh()->GetNumberOfCells(), c.subdivides ? 72 * 4 : 72);
        EXPECT_DOUBLE_EQ(refiner.meanEdgeLength(), c.subdivides ? c.mean / std::sqrt(2.0) : c.mean);
    }
    // 2 * 490^2 = 480200 cells: at the limit.
    probe.setWorkingMesh(grid(491));
    probe.setMeanEdgeLength(5.0);
    probe.subdivide();
    EXPECT_EQ(probe.workingMesh()->GetNumberOfCells(), 480200);
}

// Either smoothing filter leaves a fine sphere where it is and as large as it
// is, wherever it lies in the frame: the project's frame has its origin
// wherever the calibration put it, often far from the object.
TEST_F(RefinerSteps, SmoothingKeepsASphereInPlace)
{
    const double radius = 0.5;
    auto distance = [](const double* p, const Vec3& c) {
        return std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]));
    };
    for (int choice : {0, 1})
        for (const Vec3& centre : {Vec3{0, 0, 0}, Vec3{3, -2, 12}, Vec3{40, 25, -30}}) {
            SCOPED_TRACE(testing::Message()
                         << (choice == 0 ? "windowed sinc" : "Laplacian") << ", centre z " << centre[2]);
            probe.setSmoothingChoice(choice);
            auto sphere = vtkSmartPointer<vtkSphereSource>::New();
            sphere->SetRadius(radius);
            sphere->SetCenter(centre.data());
            sphere->SetThetaResolution(60);
            sphere->SetPhiResolution(60);
            sphere->Update();
            auto mesh = vtkSmartPointer<vtkPolyData>::New();
            mesh->DeepCopy(sphere->GetOutput());
            probe.setWorkingMesh(mesh);
            probe.smooth();
            vtkPolyData* smoothed = probe.workingMesh();
            const vtkIdType n = smoothed->GetNumberOfPoints();
            ASSERT_EQ(n, mesh->GetNumberOfPoints());
            double mean[3] = {0, 0, 0};
            double meanRadius = 0.0;
            double moved = 0.0; // the filter did run
            for (vtkIdType k = 0; k < n; ++k) {
                const double* p = smoothed->GetPoint(k);
                for (int a = 0; a < 3; ++a)
                    mean[a] += p[a] / static_cast<double>(n);
                meanRadius += distance(p, centre) / static_cast<double>(n);
                const double* before = mesh->GetPoint(k);
                moved = std::max(moved, distance(p, Vec3{before[0], before[1], before[2]}));
            }
            EXPECT_GT(moved, 1e-4 * radius);
            EXPECT_LT(distance(mean, centre), 1e-3 * radius);
            EXPECT_NEAR(meanRadius, radius, 2e-3 * radius);
        }
}

} // namespace
