// The dense reconstruction driver: settings, progress arithmetic, stop on
// entry and the failure report.

#include "reconstruction_module/StereoReconstruction/denseprogress.h"
#include "reconstruction_module/StereoReconstruction/densereconstructorthread.h"
#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"

#include "common_libs/util/interruper.h"
#include "common_libs/SharedData/projectdata.h"
#include "hvcamera/calibrationinfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

namespace
{

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvstereo_tests";
    static char* argv[] = {name, nullptr};
    // Lives to the end of the process, past every test object.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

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
        EXPECT_EQ(p.sequence(false, c.clusters), std::vector<int>{c.last});
    }
    EXPECT_TRUE(DenseProgress(0, 100).clusterValues(0).empty());
}

class Driver : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        QObject::connect(&wrapper, &PMVSWrapper::percentageCompleted, [this](int v) { emitted.push_back(v); });
    }
    hv::ProjectData data;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    PMVSWrapper wrapper;
    std::vector<int> emitted;
};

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

TEST_F(Driver, StopOnEntryEmitsNothingAndLeavesTheProjectAlone)
{
    hv::util::Interruper stop;
    stop.interrupt();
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

TEST_F(Driver, ThreadReportsThroughItsWrapper)
{
    DenseReconstructorThread thread;
    thread.setProjectData(&data);
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_FALSE(thread.denseWrapper().lastRunSucceeded());
    EXPECT_NE(thread.denseWrapper().lastError().find("calibration"), std::string::npos);
    EXPECT_EQ(thread.denseWrapper().projectData, &data);
}

} // namespace
