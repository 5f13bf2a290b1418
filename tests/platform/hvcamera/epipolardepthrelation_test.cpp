/*
 * Checks that a pixel in a second camera, matched with a pixel ray of the reference camera, gives
 * back the depth of the 3D point behind both. The relation is set up in steps: calibration, then
 * reference and partner cameras, then the pixel ray. Queries name a partner by its position in the
 * list, not by its camera number. A second test feeds unusable or degenerate input and expects
 * zero or at least finite depths.
 */
#include "hvcamera/calibrationinfo.h"
#include "calibrationmodel.h"
#include "hvcamera/epipolardepthrelation.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <gtest/gtest.h>

#include <cmath>

using morvex::testkit::RingScene;

namespace
{

using Model = hvcameratest::CalibrationModel;

} // namespace

TEST(EpipolarDepthRelation, DepthRecoversThePoint)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    hv::EpipolarDepthRelation rel;
    rel.loadCalibration(&m.cal);
    const int ref = 0;
    rel.setCamIds(ref, {1, 2, 7});
    Eigen::Vector3d Cref;
    m.cal.get_camera_center(ref, Cref);
    for (int k = 0; k < 200; k += 9) {
        const Eigen::Vector3d& X = ring.points[k];
        Eigen::Vector2d uref;
        m.cal.projectPointU(X, ref, uref);
        for (double stretch : {1.0, 3.0}) {
            // Depth counts in multiples of the ray vector, not in world units: a ray three times
            // as long must give a third of the depth for the same point.
            const Eigen::Vector3d dir = stretch * m.cal.getRay(ref, uref);
            rel.setPixelRay(dir);
            for (int pos = 0; pos < 3; ++pos) {
                const int cam = pos == 0 ? 1 : (pos == 1 ? 2 : 7);
                Eigen::Vector2d u;
                m.cal.projectPointU(X, cam, u);
                const double t = rel.depth(u, pos);
                EXPECT_LT((Cref + t * dir - X).norm(), 1e-9) << k << " " << pos;
                EXPECT_NEAR(rel.depth(cv::Point2f(u.x(), u.y()), pos), t, 1e-3 * stretch);

                // 5 px off the epipolar line: the depth of the foot of the perpendicular.
                const Eigen::Vector3d l = m.cal.getEpiline(ref, cam, cv::Point2f(uref.x(), uref.y()));
                // (l.x, l.y) is normal to the line, so the shifted pixel has its perpendicular
                // foot at u again and must yield the same t. The plain depth call has no such
                // projection and gives another value.
                const Eigen::Vector2d off = u + 5.0 * Eigen::Vector2d(l.x(), l.y());
                EXPECT_NEAR(rel.nonEpipolarPointDepth(off, pos), t, 1e-6);
                EXPECT_NE(rel.depth(off, pos), t);
            }
        }
    }
}

TEST(EpipolarDepthRelation, DegenerateInputsGiveFiniteDepths)
{
    Model m;
    RingScene ring;
    ASSERT_TRUE(ring.load(m.cal));
    hv::EpipolarDepthRelation rel;
    EXPECT_EQ(rel.depth(cv::Point2f(1, 1), 0), 0.0); // nothing set
    rel.loadCalibration(&m.cal);
    // Position 0 is a usable camera, 1 a number that does not exist, 2 the reference itself;
    // position 3 lies past the end of the list.
    rel.setCamIds(0, {4, 99, 0});
    rel.setPixelRay(Eigen::Vector3d::Zero());
    EXPECT_EQ(rel.depth(Eigen::Vector2d(320, 240), 0), 0.0); // zero ray
    rel.setPixelRay(m.cal.computePrincipalRay(0));
    EXPECT_EQ(rel.depth(Eigen::Vector2d(320, 240), 1), 0.0); // bad camera
    EXPECT_EQ(rel.depth(Eigen::Vector2d(320, 240), 3), 0.0); // bad position
    // The pixel of camera 4 whose ray is anti-parallel to the reference ray: the
    // foot of camera 4's centre on the reference line.
    const Eigen::Vector3d dir = m.cal.computePrincipalRay(0);
    // A homogeneous point with w = 0 is a pure direction, so this projects the reversed reference
    // ray regardless of where camera 4 stands. A positive third component means the direction
    // points forward for camera 4, so dividing gives a real pixel.
    const Eigen::Vector3d v = m.cal.projectHomogeneous(Eigen::Vector4d(-dir.x(), -dir.y(), -dir.z(), 0.0), 4);
    ASSERT_GT(v.z(), 0.0);
    const Eigen::Vector2d u = v.head<2>() / v.z();
    const double t = rel.depth(u, 0);
    EXPECT_TRUE(std::isfinite(t));
    Eigen::Vector3d C0, C4;
    m.cal.get_camera_center(0, C0);
    m.cal.get_camera_center(4, C4);
    // With a ray of unit length, the dot product is the distance along the reference line to the
    // point nearest C4.
    EXPECT_NEAR(t, (C4 - C0).dot(dir), 1e-6);
    // The reference camera itself: identical rays.
    EXPECT_TRUE(std::isfinite(rel.depth(Eigen::Vector2d(320, 240), 2)));
    EXPECT_TRUE(std::isfinite(rel.nonEpipolarPointDepth(Eigen::Vector2d(320, 240), 2)));
}
