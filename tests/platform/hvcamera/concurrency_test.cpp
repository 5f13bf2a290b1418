/*
 * Runs the const queries of one calibration from eight threads at once and compares them with a
 * run made beforehand on one thread. The cameras, silhouettes and voxel grid are set up first and
 * stay unchanged while the threads run. Each thread gathers projections, visible points, hull
 * tests, footprints, carved voxels and the serialised calibration into its own record.
 */
#include "hvcamera/calibrationinfo.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "testkit/spheresilhouettes.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

#include <thread>

using morvex::testkit::RingScene;
using morvex::testkit::SphereSilhouettes;

namespace
{

// Everything one reader computes; equal results from every thread.
struct Results {
    std::vector<Eigen::Vector2d> projections;
    std::vector<std::vector<cv::Point3f>> visible;
    std::vector<char> inside;
    std::vector<std::vector<cv::Point2f>> footprints;
    std::vector<cv::Point3f> carved;
    QByteArray block;

    bool operator==(const Results& o) const
    {
        // Exact comparison without tolerance: the order of the carved points and the serialised
        // bytes must match too.
        return projections == o.projections && visible == o.visible && inside == o.inside &&
               footprints == o.footprints && carved == o.carved && block == o.block;
    }
};

Results readAll(const Calibration_Info& cal, const RingScene& ring)
{
    Results r;
    for (int c = 0; c < cal.get_cam_count(); ++c) {
        for (const Eigen::Vector3d& X : ring.points) {
            Eigen::Vector2d u;
            cal.projectPointU(X, c, u);
            r.projections.push_back(u);
        }
        r.visible.push_back(cal.get_visible_points(c));
        std::vector<cv::Point2f> fp;
        for (int i = 0; i < 20; i += 3)
            for (int j = 0; j < 20; j += 5) {
                // The indices stay inside the grid built below: 0.05 voxels give about 24 x 24 x
                // 20, and i, j, k reach 18, 15 and 7.
                cal.compute_voxel_foot_print(c, i, j, 7, fp);
                r.footprints.push_back(fp);
            }
    }
    for (const Eigen::Vector3d& X : ring.points)
        r.inside.push_back(cal.is_inside_hull(X) ? 1 : 0);
    cal.carve_space(r.carved, 1.0f);
    QDataStream out(&r.block, QIODevice::WriteOnly);
    cal.writeCalibration(out);
    return r;
}

} // namespace

// Concurrent readers of one model see the results of a single reader.
TEST(CalibrationInfoConcurrency, ReadersRunInParallel)
{
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal(sils, flags);
    RingScene ring;
    ASSERT_TRUE(ring.load(cal));
    SphereSilhouettes::build(cal, Eigen::Vector3d::Zero(), 0.5, 0.25f, sils, flags);
    float lo[3] = {-0.6f, -0.6f, -0.6f}, hi[3] = {0.6f, 0.6f, 0.4f};
    cal.set_hull_limits(lo, hi);
    cal.generate_hull_sizes(0.05f);

    const Results single = readAll(cal, ring);
    // An empty carving would make the comparison of carved points meaningless.
    ASSERT_FALSE(single.carved.empty());
    std::vector<Results> results(8);
    std::vector<std::thread> threads;
    // The vector already has its eight slots, so no thread causes a reallocation. The index is
    // captured by value because the loop changes t while earlier threads run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { results[t] = readAll(cal, ring); });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE(results[t] == single) << "thread " << t;
}
