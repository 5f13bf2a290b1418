// The hull's parts driven one by one: cones, plane crossings, clipping of
// viewing edges, bounding rays.
#include "common_libs/polyhedralhull/epvh.h"
#include "hullscene.h"

#include <gtest/gtest.h>

using morvex::test::HullScene;

namespace
{

hv::Silhoutte maskSilhouette(const cv::Mat& image)
{
    cv::Mat copy = image.clone();
    hv::Silhoutte sil;
    sil.set_scale(1.0f);
    sil.set_mask_from_grey_image(copy, "mask.png", 255, 0);
    return sil;
}

// Level cameras on the x and y axes and above on z, all looking at the
// origin, with the given mask for every camera.
std::unique_ptr<HullScene> axisScene(const cv::Mat& mask)
{
    std::vector<morvex::testkit::RingScene::Camera> cams = {morvex::test::cameraAt({0, 0, 4}, 800, {0, 1, 0}),
                                                            morvex::test::cameraAt({4, 0, 0}, 800, {0, 0, 1}),
                                                            morvex::test::cameraAt({0, 4, 0}, 800, {0, 0, 1})};
    auto s = morvex::test::makeScene(cams);
    s->sils.assign(3, maskSilhouette(mask));
    s->flags.assign(3, 1);
    return s;
}

// The cones, normals and edge indices of the listed cameras, without the
// later steps of compute.
void prepareHull(hv::EPVH& hull, const HullScene& s, std::vector<int> cameras)
{
    hull.setCameraModel(&s.cal);
    hull.setCameras(std::move(cameras));
    hull.prepareCones();
    hull.computeFaceNormals();
    hull.buildEdgeIndices();
}

double signedArea(const std::vector<cv::Point2f>& c)
{
    double a = 0;
    for (size_t i = 0; i < c.size(); ++i)
        a += double(c[i].x) * c[(i + 1) % c.size()].y - double(c[(i + 1) % c.size()].x) * c[i].y;
    return a / 2;
}

} // namespace

TEST(HullConesTest, CleanContoursDropsSpikesAndDuplicatesOnly)
{
    // A square with a thin spike on its top edge, a straight run of collinear
    // points and a duplicated point.
    std::vector<std::vector<cv::Point2f>> contours = {
        {{0, 0}, {0, 5}, {0, 10}, {5, 10}, {5.01f, 30}, {5.02f, 10}, {10, 10}, {10, 10}, {10, 0}}};
    hv::cleanContours(contours, 2.0);
    const std::vector<cv::Point2f> expected = {{0, 0}, {0, 5}, {0, 10}, {5, 10}, {5.02f, 10}, {10, 10}, {10, 0}};
    EXPECT_EQ(contours[0], expected);

    // Fewer than four points in all: unchanged, even a reversal.
    std::vector<std::vector<cv::Point2f>> tiny = {{{0, 0}, {5, 0}, {0, 0}}};
    const auto before = tiny;
    hv::cleanContours(tiny, 2.0);
    EXPECT_EQ(tiny, before);
}

// The inside lies on the negative side of every edge, for outer contours and
// holes alike. OpenCV 4.6 already traces outer contours that way; the cones
// check the sense of every contour rather than rely on it.
TEST(HullConesTest, ContoursRunWithTheInsideOnTheNegativeSide)
{
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    cv::rectangle(mask, cv::Rect(200, 150, 240, 180), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(280, 200, 60, 60), cv::Scalar(0), cv::FILLED);
    std::vector<std::vector<cv::Point>> raw;
    std::vector<cv::Vec4i> rawHierarchy;
    cv::Mat work = mask.clone();
    cv::findContours(work, raw, rawHierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(raw.size(), 2u);
    std::vector<cv::Point2f> rawOuter;
    for (const cv::Point& p : raw[0])
        rawOuter.emplace_back(float(p.x), float(p.y));
    EXPECT_LT(signedArea(rawOuter), 0.0); // as OpenCV gives it

    auto s = axisScene(mask);
    hv::EPVH hull;
    prepareHull(hull, *s, {0, 1, 2});
    const auto& contours = hull.contours(0);
    ASSERT_EQ(contours.size(), 2u);
    const int outer = hull.hierarchy(0)[0][3] == -1 ? 0 : 1;
    EXPECT_LT(signedArea(contours[size_t(outer)]), 0.0);
    EXPECT_GT(signedArea(contours[size_t(1 - outer)]), 0.0);
    const hv::SilhouetteEdgeIndex& index = hull.edgeIndices()[0];
    // Half a pixel to the negative side of every edge's middle is inside,
    // half a pixel to the other side is not.
    for (size_t k = 0; k < 2; ++k)
        for (size_t e = 0; e < contours[k].size(); ++e) {
            const cv::Point2f a = contours[k][e], b = contours[k][(e + 1) % contours[k].size()];
            const cv::Point2f mid = (a + b) * 0.5f, edge = b - a;
            const cv::Point2f n = cv::Point2f(edge.y, -edge.x) * float(0.5 / cv::norm(edge));
            EXPECT_TRUE(index.isExitCrossing(mid + n, int(k), int(e)));
            EXPECT_TRUE(index.contains(mid + n)) << k << ":" << e;
            EXPECT_FALSE(index.contains(mid - n)) << k << ":" << e;
        }
    EXPECT_TRUE(index.contains({250, 170}));
    EXPECT_FALSE(index.contains({300, 220}));

    // Faces: one per edge, linked cyclically, rays through their two vertices,
    // unit normals; the vertex table numbers contours then points.
    const auto& faces = hull.coneFaces(0);
    size_t flat = 0;
    for (size_t k = 0; k < faces.size(); ++k) {
        const size_t m = faces[k].size();
        for (size_t j = 0; j < m; ++j) {
            const hv::ConeFace& f = *faces[k][j];
            EXPECT_EQ(f.next, faces[k][(j + 1) % m].get());
            EXPECT_EQ(f.previous, faces[k][(j + m - 1) % m].get());
            EXPECT_TRUE(f.endRay.isApprox(f.next->startRay));
            EXPECT_NEAR(f.normal.norm(), 1.0, 1e-12);
            EXPECT_NEAR(f.normal.dot(f.startRay), 0.0, 1e-12);
            EXPECT_EQ(hull.vertexTable(0)[flat], std::make_pair(int(j), int(k)));
            ++flat;
        }
    }
}

// Contours of 20 points are kept as they are; from 21 points they are
// simplified with a 2-pixel tolerance. A rectangle with one corner cut off
// and 1-pixel notches along its top gives the counts.
TEST(HullConesTest, SimplifiesFromTwentyOnePoints)
{
    const auto contourSize = [](int notches, bool cutCorner, size_t& rawCount) {
        cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
        std::vector<cv::Point> poly = {{100, 100}, {100, 300}, {500, 300}};
        if (cutCorner) {
            poly.push_back({500, 130});
            poly.push_back({470, 100});
        } else {
            poly.push_back({500, 100});
        }
        cv::fillConvexPoly(mask, poly, cv::Scalar(255));
        for (int i = 0; i < notches; ++i)
            cv::rectangle(mask, cv::Rect(150 + 60 * i, 100, 20, 1), cv::Scalar(0), cv::FILLED);
        auto s = axisScene(mask);
        std::vector<std::vector<cv::Point2f>> raw;
        std::vector<cv::Vec4i> h;
        s->cal.silhoutte(0).get_mask_contours(raw, h);
        rawCount = raw.at(0).size();
        hv::EPVH hull;
        hull.setCameraModel(&s->cal);
        hull.setCameras({0, 1, 2});
        hull.prepareCones();
        return hull.contours(0).at(0).size();
    };
    size_t raw = 0;
    // Each notch adds four points.
    const size_t twenty = contourSize(4, false, raw);
    ASSERT_EQ(raw, 20u);
    EXPECT_EQ(twenty, 20u);
    const size_t twentyOne = contourSize(4, true, raw);
    ASSERT_EQ(raw, 21u);
    EXPECT_EQ(twentyOne, 5u);
}

// Cameras 1 (on x) and 2 (on y) are both exactly perpendicular to camera 0
// (on z): the first listed wins; no camera is its own reference.
TEST(HullConesTest, ReferenceCameraTiesGoToTheFirstListed)
{
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    cv::circle(mask, {320, 240}, 80, cv::Scalar(255), cv::FILLED);
    auto s = axisScene(mask);
    hv::EPVH hull;
    hull.setCameraModel(&s->cal);
    hull.setCameras({1, 2, 0});
    hull.prepareCones();
    EXPECT_EQ(hull.referenceCameras(), (std::vector<int>{1, 2, 1}));
    hull.setCameras({2, 1, 0});
    hull.prepareCones();
    EXPECT_EQ(hull.referenceCameras(), (std::vector<int>{2, 2, 1}));
}

// Viewing edges: a segment inside camera b's silhouette is kept, one that
// misses it is dropped, one crossing two blobs is split in two that keep the
// faces and depths; a plane parallel to the ray gives -1.
TEST(HullViewingEdgesTest, ClipSegmentByCamera)
{
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    cv::rectangle(mask, cv::Rect(100, 150, 100, 100), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(300, 150, 100, 100), cv::Scalar(255), cv::FILLED);
    auto s = axisScene(mask);
    hv::EPVH hull;
    prepareHull(hull, *s, {0, 1, 2});
    const int b = 0;
    Eigen::Vector3d cb;
    s->cal.get_camera_center(b, cb);
    const auto at = [&](double u, double v, double depth) {
        return Eigen::Vector3d(cb + depth * s->cal.getRay(b, Eigen::Vector2d(u, v)));
    };
    hv::ViewingEdgeSegment seg;
    seg.faceBefore = {1, 0, 2};
    seg.faceAfter = {1, 0, 3};
    seg.startDepth = 1.5;
    seg.endDepth = 2.5;

    struct Case {
        const char* name;
        Eigen::Vector2d u0, u1;
        std::vector<double> cuts; // expected image x of every new end, in order
    };
    const std::vector<Case> cases = {
        {"inside", {120, 200}, {180, 200}, {}},
        {"miss", {220, 200}, {280, 200}, {}},
        {"split", {50, 200}, {600, 200}, {100, 200, 300, 400}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        seg.startPoint = at(k.u0.x(), k.u0.y(), 3.5);
        seg.endPoint = at(k.u1.x(), k.u1.y(), 4.5);
        hv::EPVH::ViewingEdge out;
        hull.clipSegmentByCamera(seg, b, out);
        if (std::string(k.name) == "miss") {
            EXPECT_TRUE(out.empty());
            continue;
        }
        if (k.cuts.empty()) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_TRUE(out[0].startPoint.isApprox(seg.startPoint));
            EXPECT_TRUE(out[0].endPoint.isApprox(seg.endPoint));
            EXPECT_EQ(out[0].startGenerator.camera, -1);
            continue;
        }
        ASSERT_EQ(out.size(), k.cuts.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) {
            const hv::ViewingEdgeSegment& t = out[i];
            EXPECT_EQ(t.faceBefore.edge, 2);
            EXPECT_EQ(t.faceAfter.edge, 3);
            EXPECT_EQ(t.startDepth, 1.5);
            EXPECT_EQ(t.endDepth, 2.5);
            EXPECT_EQ(t.startGenerator.camera, b);
            EXPECT_EQ(t.endGenerator.camera, b);
            Eigen::Vector2d p0, p1;
            s->cal.projectPointU(t.startPoint, b, p0);
            s->cal.projectPointU(t.endPoint, b, p1);
            // Contour points are pixel indices: the last column of a blob is
            // one less than its right border.
            EXPECT_NEAR(p0.x(), k.cuts[2 * i], 1.01);
            EXPECT_NEAR(p1.x(), k.cuts[2 * i + 1], 1.01);
            EXPECT_NEAR(p0.y(), 200, 1e-6);
        }
    }
    // A face of a horizontal outline edge seen from above holds the x axis
    // exactly: a ray along x is parallel to it.
    const hv::ConeFace* f = nullptr;
    for (const auto& face : hull.coneFaces(b)[0])
        if (face->normal.x() == 0.0)
            f = face.get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(hull.rayFaceParameter(cb + Eigen::Vector3d(0, 0, -1), Eigen::Vector3d(1, 0, 0), b, f->contour, f->edge),
              -1.0);
    EXPECT_EQ(hull.rayFaceParameter(cb, f->startRay, b, 7, 0), -1.0); // no such face
    const Eigen::Vector3d off = cb + f->normal;
    EXPECT_NEAR(hull.segmentFaceParameter(off, off - 2.0 * f->normal, b, f->contour, f->edge), 0.5, 1e-12);
}

// A viewing ray of camera 0 against its reference camera's circle: one
// segment whose ends lie on the reference outline, nearer end first.
TEST(HullViewingEdgesTest, ReferenceConeGivesOneSegmentPerRay)
{
    auto s = morvex::test::makeScene(morvex::test::ringCameras(4, {0.3, -0.2}));
    morvex::test::addSphere(*s, 0.5);
    hv::EPVH hull;
    prepareHull(hull, *s, {0, 1});
    std::vector<hv::EPVH::ViewingEdge> lists;
    hull.intersectWithReferenceCone(0, 1, lists);
    ASSERT_EQ(lists.size(), hull.vertexTable(0).size());
    int segments = 0;
    for (const auto& list : lists) {
        ASSERT_LE(list.size(), 1u);
        for (const hv::ViewingEdgeSegment& seg : list) {
            ++segments;
            EXPECT_EQ(seg.startGenerator.camera, 1);
            EXPECT_EQ(seg.endGenerator.camera, 1);
            EXPECT_LT(seg.startDepth, seg.endDepth);
            for (const Eigen::Vector3d& x : {seg.startPoint, seg.endPoint}) {
                cv::Point2f u;
                s->cal.projectPointU(x, 1, u);
                std::vector<std::vector<cv::Point2f>> c;
                std::vector<cv::Vec4i> h;
                s->cal.silhoutte(1).get_mask_contours(c, h);
                EXPECT_LT(std::fabs(cv::pointPolygonTest(c[0], u, true)), 2.5);
            }
        }
    }
    EXPECT_GT(segments, int(lists.size()) / 2);
}

// Bounding rays on upright faces: with z up and a level camera, a vertical
// outline edge spans a face perpendicular to the x-y plane, where the x and y
// components alone leave the crossing undetermined. The parameter must still
// be the true one.
TEST(HullTracingTest, BoundingRayOnUprightFaces)
{
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    cv::rectangle(mask, cv::Rect(250, 180, 140, 120), cv::Scalar(255), cv::FILLED);
    auto s = axisScene(mask);
    hv::EPVH hull;
    hull.setCameraModel(&s->cal);
    hull.setCameras({0, 1, 2});
    hull.prepareCones();
    hull.computeFaceNormals();
    // An upright face F of level camera 1 and a tilted face G of camera 0.
    const hv::ConeFace* f = nullptr;
    for (const auto& face : hull.coneFaces(1)[0])
        if (std::fabs(face->normal.z()) < 1e-12)
            f = face.get();
    ASSERT_NE(f, nullptr);
    const hv::ConeFace* g = nullptr;
    for (const auto& face : hull.coneFaces(0)[0])
        if (std::fabs(face->normal.dot(f->normal)) < 0.9 && std::fabs(face->normal.z()) > 0.05)
            g = face.get();
    ASSERT_NE(g, nullptr);
    Eigen::Vector3d cf, cg;
    s->cal.get_camera_center(f->camera, cf);
    s->cal.get_camera_center(g->camera, cg);
    // A point on both planes: the least-norm solution of the two plane equations.
    Eigen::Matrix<double, 2, 3> A;
    A.row(0) = f->normal.transpose();
    A.row(1) = g->normal.transpose();
    const Eigen::Vector2d rhs(f->normal.dot(cf), g->normal.dot(cg));
    const Eigen::Vector3d x = A.transpose() * (A * A.transpose()).inverse() * rhs;
    for (const Eigen::Vector3d& d :
         {Eigen::Vector3d(g->normal.cross(f->normal)), Eigen::Vector3d(f->normal.cross(g->normal))}) {
        // Truth: the nearest crossing ahead with any of the four rays, in 3D.
        double best = 1e300;
        int code = 4;
        const Eigen::Vector3d* rays[4] = {&f->startRay, &f->endRay, &g->startRay, &g->endRay};
        for (int i = 0; i < 4; ++i) {
            const Eigen::Vector3d c = i < 2 ? cf : cg;
            Eigen::Matrix<double, 3, 2> M;
            M.col(0) = d;
            M.col(1) = -*rays[i];
            const Eigen::Vector2d ls = (M.transpose() * M).ldlt().solve(M.transpose() * (c - x));
            if (ls[0] > 0 && ls[0] < best) {
                best = ls[0];
                code = i;
            }
        }
        unsigned char got = 9;
        const Eigen::Vector3d end = hull.nextBoundingRay(x, d, *f, *g, -1, got);
        EXPECT_EQ(int(got), code);
        if (code != 4) {
            EXPECT_LT((end - (x + best * d)).norm(), 1e-6 * (1.0 + best * d.norm()));
        }
    }
    // Nothing ahead: code 4 and the start point itself.
    unsigned char got = 9;
    const Eigen::Vector3d far = cf + 100.0 * f->startRay;
    hull.nextBoundingRay(far, f->startRay, *f, *f, -1, got);
    EXPECT_EQ(int(got), 4);
}
