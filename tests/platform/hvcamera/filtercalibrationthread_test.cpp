#include "hvcamera/calibrationinfo.h"
#include "hvcamera/filtercalibrationthread.h"
#include "testkit/ringscene.h"
#include "testkit/waitlimit.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <gtest/gtest.h>

using morvex::testkit::RingScene;

// Views farther than the threshold from their projection, or behind the
// camera, go; then points left with fewer than two views.
TEST(FilterCalibrationThread, DropsBadViewsAndThinPoints)
{
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal(sils, flags);
    RingScene ring(8, 60);
    // Point 0: move one view 10 px away; point 1: keep a single good view.
    ASSERT_GE(ring.cameraLists[0].size(), 3u);
    ASSERT_GE(ring.cameraLists[1].size(), 2u);
    ring.positions[0][0] += 10.0;
    ring.positions[1][0] += 3.0;  // within the default 4 px
    ring.positions[1][2] += 50.0; // second view bad
    if (ring.cameraLists[1].size() > 2) {
        for (size_t v = 2; v < ring.cameraLists[1].size(); ++v)
            ring.positions[1][2 * v + 1] -= 50.0;
    }
    ASSERT_TRUE(ring.load(cal));
    // Points that keep two good views: all with two or more views but point 1.
    int kept = 0;
    for (size_t p = 0; p < ring.cameraLists.size(); ++p)
        kept += (p != 1 && ring.cameraLists[p].size() >= 2) ? 1 : 0;
    const std::vector<int> cams0 = cal.get_visible_cameras(0);

    FilterCalibrationThread thread;
    thread.load_calibration(&cal);
    thread.start();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(10000)));

    EXPECT_EQ(cal.get_point_count(), kept);
    // Point 0 lost its first view only.
    std::vector<int> expected(cams0.begin() + 1, cams0.end());
    EXPECT_EQ(cal.get_visible_cameras(0), expected);
    // Later points move down past the removed ones, in order.
    Eigen::Vector3d X;
    cal.get_object_point(1, X);
    size_t next = 2;
    while (ring.cameraLists[next].size() < 2)
        ++next;
    EXPECT_LT((X - ring.points[next]).norm(), 1e-12);
    for (const std::vector<int>& cams : cal.get_visibility_list())
        EXPECT_GE(cams.size(), 2u);

    // A tighter threshold removes more.
    thread.setMaxReprojectionError(1e-9);
    thread.start();
    ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(10000)));
    EXPECT_LT(cal.get_point_count(), kept);
}
