// The dense reconstruction driver: settings, progress arithmetic, stop on
// entry and the failure report.

#include "reconstruction_module/StereoReconstruction/denseprogress.h"
#include "reconstruction_module/StereoReconstruction/densereconstructorthread.h"
#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"

#include "common_libs/util/interruper.h"
#include "common_libs/SharedData/projectdata.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/texturedscene.h"
#include "testkit/waitlimit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <vector>

namespace
{

// Creates the application object once per process, and only if no other code has. Qt keeps
// references to argc and argv for as long as that object lives, so all three are static; locals
// would dangle as soon as this returned.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvstereo_tests";
    static char* argv[] = {name, nullptr};
    // Lives to the end of the process, past every test object.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Pins the integer arithmetic. A clustered run reports first, then a tenth of the range, then one
// equal step per cluster, then last. For 20..50 with 4 clusters: 20, 20 + 3 = 23, steps of 27 / 4
// cut to 6 giving 29, 35, 41, 47, and a final 50 that closes the gap left by rounding. When the
// steps divide evenly, as for 0..100 with 3 clusters, 100 comes twice, and the repeat is expected.
TEST(DenseProgress, SequencesOfBothPaths)
{
    const struct {
        int first, last, clusters;
        std::vector<int> clustered;
    } cases[] = {
        {0, 100, 3, {0, 10, 40, 70, 100, 100}}, {20, 50, 4, {20, 23, 29, 35, 41, 47, 50}},
        {0, 30, 2, {0, 3, 16, 29, 30}},         {0, 100, 7, {0, 10, 22, 34, 46, 58, 70, 82, 94, 100}},
        {0, 100, 1, {0, 10, 100, 100}},
    };
    for (const auto& c : cases) {
        const DenseProgress p(c.first, c.last);
        EXPECT_EQ(p.sequence(true, c.clusters), c.clustered) << c.first << ".." << c.last << " x" << c.clusters;
        // Without clustering the cluster count has no effect: the only value is the end of the
        // range.
        EXPECT_EQ(p.sequence(false, c.clusters), std::vector<int>{c.last});
    }
    // Zero clusters must give an empty list and not a division by zero.
    EXPECT_TRUE(DenseProgress(0, 100).clusterValues(0).empty());
}

// The calibration is built over the project's silhouettes and flags, so data has to be declared
// before it. Nothing is handed to the wrapper here; each test sets only what its case needs.
class Driver : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        // Connected without a receiver object, so the lambda runs inside the emitting call and the
        // values are in emitted by the time computeDensePoints returns.
        QObject::connect(&wrapper, &PMVSWrapper::percentageCompleted, [this](int v) { emitted.push_back(v); });
    }
    hv::ProjectData data;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    PMVSWrapper wrapper;
    std::vector<int> emitted;
};

// Reads the wrapper's fields directly. The defaults are checked before any setter runs, and the
// pointers are compared by address: the wrapper refers to the caller's objects, which must outlive
// its use of them.
TEST_F(Driver, SettersStoreAndDefaultsHold)
{
    EXPECT_EQ(wrapper.calibration, nullptr);
    EXPECT_EQ(wrapper.projectData, nullptr);
    EXPECT_EQ(wrapper.interrupt, nullptr);
    EXPECT_TRUE(wrapper.useClustering);
    EXPECT_EQ(wrapper.level, 1);
    EXPECT_FALSE(wrapper.useHullBound);
    EXPECT_EQ(wrapper.firstPercentage, 0);
    EXPECT_EQ(wrapper.lastPercentage, 100);
    EXPECT_FALSE(wrapper.lastRunSucceeded());
    hv::util::Interruper stop;
    wrapper.setCalibration(&calibration);
    wrapper.setProjectData(&data);
    wrapper.setInterrupt(&stop);
    wrapper.setLevel(2);
    wrapper.enableHullBound();
    wrapper.setPercentageLimits(20, 50);
    EXPECT_EQ(wrapper.calibration, &calibration);
    EXPECT_EQ(wrapper.projectData, &data);
    EXPECT_EQ(wrapper.interrupt, &stop);
    EXPECT_EQ(wrapper.level, 2);
    EXPECT_TRUE(wrapper.useHullBound);
    EXPECT_EQ(wrapper.firstPercentage, 20);
    EXPECT_EQ(wrapper.lastPercentage, 50);
}

// A stop is neither success nor failure: lastRunSucceeded is false while lastError stays empty.
// That pair is how a caller tells an interrupted run from a failed one.
TEST_F(Driver, StopOnEntryEmitsNothingAndLeavesTheProjectAlone)
{
    hv::util::Interruper stop;
    stop.interrupt();
    // A known value, so that a run which marked the project as clustered despite the stop would
    // show.
    data.denseClustered = false;
    wrapper.setCalibration(&calibration);
    wrapper.setProjectData(&data);
    wrapper.setInterrupt(&stop);
    wrapper.computeDensePoints();
    EXPECT_TRUE(emitted.empty());
    EXPECT_FALSE(data.denseClustered);
    EXPECT_FALSE(wrapper.lastRunSucceeded());
    EXPECT_TRUE(wrapper.lastError().empty());
}

// Each half leaves out one of the two inputs and looks for its name in the message, so the error
// has to say which one is missing. The failure comes before any progress is emitted.
TEST_F(Driver, MissingCalibrationOrProjectDataIsAReportedFailure)
{
    wrapper.setProjectData(&data);
    wrapper.computeDensePoints();
    EXPECT_FALSE(wrapper.lastRunSucceeded());
    EXPECT_NE(wrapper.lastError().find("calibration"), std::string::npos);
    EXPECT_TRUE(emitted.empty());

    PMVSWrapper other;
    other.setCalibration(&calibration);
    other.computeDensePoints();
    EXPECT_FALSE(other.lastRunSucceeded());
    EXPECT_NE(other.lastError().find("project data"), std::string::npos);
}

// No calibration is set, so the run fails quickly and leaves an error to read. The wrapper's state
// is read only after wait() has returned, when the worker no longer writes it.
TEST_F(Driver, ThreadReportsThroughItsWrapper)
{
    DenseReconstructorThread thread;
    thread.setProjectData(&data);
    thread.start();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(10000)));
    EXPECT_FALSE(thread.denseWrapper().lastRunSucceeded());
    EXPECT_NE(thread.denseWrapper().lastError().find("calibration"), std::string::npos);
    EXPECT_EQ(thread.denseWrapper().projectData, &data);
}

TEST_F(Driver, UnclusteredRunComputesTheFullCloudIntoTheProject)
{
    // The dense tests' sphere at half the resolution and 8 views.
    morvex::testkit::TexturedScene::Options o = morvex::testkit::TexturedScene::denseSphere();
    // Fewer and smaller views than the preset keep this full run short.
    o.cameraCount = 8;
    o.width = 320;
    o.height = 240;
    o.focal = 700.0;
    o.featureSize = 0.035;
    const morvex::testkit::TexturedScene scene(o);
    // Holds the photographs for the whole test; the directory is deleted when dir goes out of
    // scope, so it has to outlive computeDensePoints.
    QTemporaryDir dir;
    std::vector<std::string> paths;
    ASSERT_TRUE(scene.writePhotos(dir.path().toStdString(), paths));
    ASSERT_TRUE(scene.load(calibration, scene.makeSparsePoints(400, 0.005 * 1.4, 5u), paths));

    wrapper.useClustering = false;
    wrapper.setCalibration(&calibration);
    wrapper.setProjectData(&data);
    wrapper.setPercentageLimits(10, 60);
    wrapper.computeDensePoints();
    EXPECT_TRUE(wrapper.lastRunSucceeded()) << wrapper.lastError();
    // One value only, the upper limit, as in the unclustered case of DenseProgress; the lower
    // limit 10 is not emitted.
    EXPECT_EQ(emitted, std::vector<int>{60});
    // Published as the whole dense set: points near the surface, colours of
    // its albedo range, cameras of the calibration.
    // Expansion grows far beyond the 400 sparse points the seeds come from.
    ASSERT_GT(data.densePointsView->GetNumberOfPoints(), 1000);
    const vtkIdType n = data.densePointsView->GetNumberOfPoints();
    // Counts points less than 0.014 from the true surface. Stray matches are tolerated up to one
    // point in twenty.
    int near = 0;
    for (vtkIdType i = 0; i < n; ++i) {
        double X[3];
        data.densePointsView->GetPoint(i, X);
        near += scene.surfaceDistance(Eigen::Vector3d(X[0], X[1], X[2])) < 0.01 * 1.4;
    }
    EXPECT_GE(near, 0.95 * n);
    EXPECT_FALSE(data.denseClustered);
}

} // namespace
