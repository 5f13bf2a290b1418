// The dense driver's clustered path on real photographs with their true
// cameras (a binary of its own: the sparse matching and the run take half a
// minute).

#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"

#include "common_libs/SharedData/projectdata.h"
#include "hvcamera/calibrationinfo.h"
#include "support/datasets.h"
#include "testkit/middleburyset.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <iostream>

namespace
{

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvstereo_photo_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// The program's road on real photographs: templeSparseRing with its true
// cameras, all 16 views, at level 2, bounded by the README's box grown by
// 1 mm as the callers bound the expansion by the calibration's hull.
TEST(ClusteredDriverPhotos, TempleLiesInItsBox)
{
    ensureApplication();
    MORVEX_REQUIRE_DATASET_FILE(par, "templeSparseRing", "templeSR_par.txt");
    (void)par;
    morvex::testkit::MiddleburySet set;
    ASSERT_TRUE(set.load(morvex::test::datasetsRoot() + "/templeSparseRing")) << set.error();
    ASSERT_TRUE(set.makeSparsePoints()) << set.error();
    hv::ProjectData data;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    ASSERT_TRUE(set.loadWithSparsePoints(calibration));
    const double low[3] = {-0.073568 - 0.001, 0.021728 - 0.001, -0.012445 - 0.001};
    const double high[3] = {0.028855 + 0.001, 0.181892 + 0.001, 0.062736 + 0.001};
    float hullLow[3], hullHigh[3];
    for (int a = 0; a < 3; ++a) {
        hullLow[a] = static_cast<float>(low[a]);
        hullHigh[a] = static_cast<float>(high[a]);
    }
    calibration.set_hull_limits(hullLow, hullHigh);

    PMVSWrapper wrapper;
    wrapper.setCalibration(&calibration);
    wrapper.setProjectData(&data);
    wrapper.setLevel(2);
    wrapper.enableHullBound();
    wrapper.computeDensePoints();
    ASSERT_TRUE(wrapper.lastRunSucceeded()) << wrapper.lastError();
    const std::size_t n = data.densePoints.size();
    std::size_t inside = 0;
    for (const cv::Point3d& P : data.densePoints)
        inside += P.x >= low[0] && P.x <= high[0] && P.y >= low[1] && P.y <= high[1] && P.z >= low[2] && P.z <= high[2];
    std::cout << "templeSparseRing clustered, level 2: " << data.clusterPoints.size() << " clusters, " << n
              << " points, " << 100.0 * inside / std::max<std::size_t>(n, 1) << " % in the grown box" << std::endl;
    EXPECT_GE(data.clusterPoints.size(), 1u);
    EXPECT_GE(n, 1000u);
    EXPECT_GE(static_cast<double>(inside), 0.98 * n);
}

} // namespace
