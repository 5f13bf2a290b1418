// The dense driver's clustered path on a rendered ring: clusters, progress,
// the replaced cloud and the failure without shared points.

#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/interruper.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/texturedscene.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <vtkPolyData.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace
{

// Creates the application object on the first call unless one already exists; later calls do
// nothing, because the initialiser of a function-local static runs once. The object is never
// deleted and so lives until the process ends.
void ensureApplication()
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole lifetime, so these
    // must be static rather than locals of this call.
    static int argc = 1;
    static char name[] = "hvstereo_clustered_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// The photographs are rendered once per suite, since that is the costly part, and the tests only
// read them. Calibration, project data, driver and recorded progress are new for each test, so
// each test first loads the scene into its own calibration.
class ClusteredDriver : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        morvex::testkit::TexturedScene::Options o = morvex::testkit::TexturedScene::denseSphere();
        // Large enough against the clustering's merge footprint (128 level-0
        // pixels) that more than 16 views survive and the ring splits.
        o.cameraCount = 48;
        o.size = 1.6;
        o.ringRadius = 4.5;
        o.width = 320;
        o.height = 240;
        o.focal = 700.0;
        o.featureSize = 0.06;
        scene = std::make_unique<morvex::testkit::TexturedScene>(o);
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(scene->writePhotos(dir->path().toStdString(), paths));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the photographs from disk.
        scene.reset();
        dir.reset();
    }
    void SetUp() override
    {
        // A lambda connected without a receiver object runs directly inside the emit, so the
        // values are recorded in order without an event loop.
        QObject::connect(&wrapper, &PMVSWrapper::percentageCompleted, [this](int v) { emitted.push_back(v); });
        wrapper.setCalibration(&calibration);
        wrapper.setProjectData(&data);
        wrapper.setLevel(2);
    }
    // Counts the points of the published cloud that lie closer to the true surface than the
    // tolerance; each comparison adds 0 or 1.
    int surfacePoints(double tolerance) const
    {
        int near = 0;
        for (vtkIdType i = 0; i < data.densePointsView->GetNumberOfPoints(); ++i) {
            double X[3];
            data.densePointsView->GetPoint(i, X);
            near += scene->surfaceDistance(Eigen::Vector3d(X[0], X[1], X[2])) < tolerance;
        }
        return near;
    }

    static std::unique_ptr<morvex::testkit::TexturedScene> scene;
    static std::unique_ptr<QTemporaryDir> dir;
    static std::vector<std::string> paths;
    hv::ProjectData data;
    // Built from two members of data, so data must stay declared before it.
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    PMVSWrapper wrapper;
    std::vector<int> emitted;
};

std::unique_ptr<morvex::testkit::TexturedScene> ClusteredDriver::scene;
std::unique_ptr<QTemporaryDir> ClusteredDriver::dir;
std::vector<std::string> ClusteredDriver::paths;

TEST_F(ClusteredDriver, ReconstructsTheRingAndReplacesTheCloudOnASecondCall)
{
    ASSERT_TRUE(scene->load(calibration, scene->makeSparsePoints(1500, 0.0, 5u), paths));
    wrapper.computeDensePoints();
    ASSERT_TRUE(wrapper.lastRunSucceeded()) << wrapper.lastError();
    EXPECT_TRUE(data.denseClustered);
    // first, after clustering, one value per cluster, last.
    ASSERT_GE(emitted.size(), 4u);
    EXPECT_EQ(emitted.front(), 0);
    EXPECT_EQ(emitted[1], 10);
    EXPECT_EQ(emitted.back(), 100);
    // Sorted allows repeats, which do occur: the matcher may emit a cluster's value several times.
    EXPECT_TRUE(std::is_sorted(emitted.begin(), emitted.end()));
    // At least two clusters: 0, 10, one value per cluster (the last is 100).
    EXPECT_GE(std::set<int>(emitted.begin(), emitted.end()).size(), 4u);
    // The report says how many photographs the clusters hold.
    EXPECT_EQ(wrapper.clusteringReport().rfind("View clustering: ", 0), 0u) << wrapper.clusteringReport();
    EXPECT_NE(wrapper.clusteringReport().find(" of 48 photographs in "), std::string::npos)
        << wrapper.clusteringReport();
    const vtkIdType first = data.densePointsView->GetNumberOfPoints();
    ASSERT_GT(first, 100);
    // The tolerance is 0.016 for the scene size of 1.6, and nine points in ten must meet it: of
    // 1000 points, at least 900.
    EXPECT_GE(surfacePoints(0.005 * 1.6 * 2), 0.9 * first);

    // Only the record is cleared. The first cloud stays in data, so a driver that appended would
    // give about 2000 points after 1000, outside the accepted 900 to 1100.
    emitted.clear();
    wrapper.computeDensePoints();
    ASSERT_TRUE(wrapper.lastRunSucceeded()) << wrapper.lastError();
    const vtkIdType second = data.densePointsView->GetNumberOfPoints();
    EXPECT_NEAR(double(second), double(first), 0.1 * first) << "the cloud must be replaced, not doubled";
}

TEST_F(ClusteredDriver, StopOnEntryChangesNothing)
{
    ASSERT_TRUE(scene->load(calibration, scene->makeSparsePoints(200, 0.0, 5u), paths));
    hv::util::Interruper stop;
    // Raised before the call, so not even the opening 0 may be emitted. The scene is loaded all
    // the same, which leaves the stop as the reason for ending early.
    stop.interrupt();
    data.denseClustered = false;
    wrapper.setInterrupt(&stop);
    wrapper.computeDensePoints();
    EXPECT_TRUE(emitted.empty());
    EXPECT_FALSE(data.denseClustered);
    EXPECT_FALSE(wrapper.lastRunSucceeded());
}

TEST_F(ClusteredDriver, StopBetweenClustersKeepsThePublishedClusters)
{
    ASSERT_TRUE(scene->load(calibration, scene->makeSparsePoints(1500, 0.0, 5u), paths));
    // A complete run gives the sequence of values; the driver's own value
    // after cluster 0 is the last occurrence of cluster 0's value (the
    // matcher emits the same value while it runs).
    wrapper.computeDensePoints();
    ASSERT_TRUE(wrapper.lastRunSucceeded()) << wrapper.lastError();
    const std::vector<int> complete = emitted;
    ASSERT_GE(complete.size(), 4u);
    const int clusterValue = complete[2];
    // Turns a reverse search into a forward index. For {0, 10, 55, 55, 100, 100} the value is 55,
    // found 2 steps from the end, so the index is 6 - 1 - 2 = 3.
    const std::size_t afterFirst =
        complete.size() - 1 - (std::find(complete.rbegin(), complete.rend(), clusterValue) - complete.rbegin());
    // Two or more values must follow, here indices 4 and 5; otherwise the stop would not fall
    // between clusters.
    ASSERT_LT(afterFirst + 2, complete.size()) << "the ring must give at least two clusters";

    hv::util::Interruper stop;
    wrapper.setInterrupt(&stop);
    emitted.clear();
    // Slots run in the order they were connected, so the fixture's lambda has already stored the
    // value when this one checks the size. With index 3 the flag goes up at size 4, before the
    // emit returns to the driver.
    const QMetaObject::Connection raise = QObject::connect(&wrapper, &PMVSWrapper::percentageCompleted, [&](int) {
        if (emitted.size() == afterFirst + 1)
            stop.interrupt();
    });
    wrapper.computeDensePoints();
    // The lambda refers to locals of this test, so it must not outlast them.
    QObject::disconnect(raise);
    EXPECT_FALSE(wrapper.lastRunSucceeded());
    // A stop is not an error: the run counts as not succeeded, but the message stays empty.
    EXPECT_TRUE(wrapper.lastError().empty()) << wrapper.lastError();
    // Cluster 0 stays published, nothing of cluster 1 was started, and the
    // last value never came.
    EXPECT_EQ(emitted, std::vector<int>(complete.begin(), complete.begin() + afterFirst + 1));
    // The complete run filled the same data, so a single entry also shows that its clusters were
    // dropped.
    ASSERT_EQ(data.clusterPoints.size(), 1u);
    EXPECT_GT(data.clusterPoints[0].size(), 50u);
    EXPECT_EQ(data.densePointsView->GetNumberOfPoints(), static_cast<vtkIdType>(data.clusterPoints[0].size()));
    EXPECT_GE(surfacePoints(0.005 * 1.6 * 2), 0.9 * data.densePointsView->GetNumberOfPoints());
}

TEST_F(ClusteredDriver, NoSharedPointIsAReportedFailure)
{
    // Each point keeps at most one camera, so no two photographs are linked. The min keeps resize
    // from adding made-up cameras to an empty list, and points without a camera are then removed.
    std::vector<morvex::testkit::TexturedScene::SparsePoint> points = scene->makeSparsePoints(100, 0.0, 5u);
    for (auto& p : points)
        p.cameras.resize(std::min<std::size_t>(p.cameras.size(), 1));
    points.erase(std::remove_if(points.begin(), points.end(), [](const auto& p) { return p.cameras.empty(); }),
                 points.end());
    ASSERT_TRUE(scene->load(calibration, points, paths));
    wrapper.computeDensePoints();
    EXPECT_FALSE(wrapper.lastRunSucceeded());
    // Every photograph left out, and why.
    EXPECT_NE(wrapper.clusteringReport().find("0 of 48 photographs"), std::string::npos) << wrapper.clusteringReport();
    EXPECT_NE(wrapper.clusteringReport().find("48 left out as they share no sparse point with another photograph"),
              std::string::npos)
        << wrapper.clusteringReport();
    EXPECT_EQ(wrapper.clusteringReport().find("redundant"), std::string::npos) << wrapper.clusteringReport();
    EXPECT_NE(wrapper.clusteringReport().find("sparse points ignored (seen by fewer than two photographs)"),
              std::string::npos)
        << wrapper.clusteringReport();
    EXPECT_NE(wrapper.lastError().find("no image cluster to reconstruct"), std::string::npos);
    EXPECT_EQ(data.densePointsView->GetNumberOfPoints(), 0);
    // 100 is kept for a completed run, so a failed one must end on another value.
    EXPECT_NE(emitted.back(), 100);
}

} // namespace
