// The dense driver's clustered path on real photographs with their true
// cameras (a binary of its own: the sparse matching and the run take half a
// minute).

#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/pmvs/cbundle.h"
#include "hvcamera/calibrationinfo.h"
#include "support/datasets.h"
#include "testkit/clusteringcoverage.h"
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
    std::cout << wrapper.clusteringReport() << std::endl;
    EXPECT_GE(data.clusterPoints.size(), 1u);
    EXPECT_GE(n, 1000u);
    EXPECT_GE(static_cast<double>(inside), 0.98 * n);
}

// The view clustering as the driver calls it on the temple's sparse points:
// it may leave out only views without which every point keeps three views
// and every view keeps 70 % of its points well seen; every view it keeps is
// in a cluster.
TEST(ClusteredDriverPhotos, TempleKeepsEveryViewItsPointsNeed)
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
    const std::vector<std::vector<int>> visibility = calibration.get_visibility_list();
    std::vector<std::vector<double>> points;
    for (int i = 0; i < calibration.get_point_count(); ++i) {
        cv::Point3f X;
        calibration.get_object_point(i, X);
        points.push_back({X.x, X.y, X.z});
    }
    CMVS::Cbundle bundle;
    bundle.run(&calibration, points, visibility, 16, 5, 0.7f, 0.7f, 0, 2);
    const auto coverage = morvex::testkit::clusteringCoverage(bundle, points, visibility);
    std::cout << "templeSparseRing: the clustering keeps " << coverage.keptImages << " of "
              << calibration.get_cam_count() << " views in " << bundle.clusters.size() << " clusters" << std::endl;
    EXPECT_EQ(coverage.thinPoints, 0);
    EXPECT_GE(coverage.worstImageShare, 0.69);
    std::vector<int> clustered;
    for (const auto& cluster : bundle.clusters)
        clustered.insert(clustered.end(), cluster.begin(), cluster.end());
    for (int c = 0; c < calibration.get_cam_count(); ++c)
        EXPECT_EQ(std::count(clustered.begin(), clustered.end(), c) > 0, bundle.removedImages[c] == 0) << "view " << c;
}

} // namespace
