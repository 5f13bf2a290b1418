/*
 * Builds an index over closed contours and checks the questions asked of it: which parts of a
 * segment P->Q lie inside, where the segment first leaves, and whether a point is inside. Contours
 * and their nesting go through makeIndex, which fixes the order of the build calls, and the tests
 * then query the finished index. Small squares give results that can be worked by hand, while
 * random polygons compare clipSegment with contains, so that two separate queries have to agree.
 * An edge id pairs a contour number with an edge number, and (-1, -1) stands for no edge.
 */
#include "common_libs/polyhedralhull/silhouetteedgeindex.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>

using hv::SilhouetteEdgeIndex;
using Id = SilhouetteEdgeIndex::EdgeId;

namespace
{

// Rectangle with the inside on the negative side of every edge (the order the
// hull gives outer contours); reversed for holes.
std::vector<cv::Point2f> box(float x0, float y0, float x1, float y1, bool hole = false)
{
    // Edge i runs from corner i to corner i + 1, so the edges are x = x0, y = y1, x = x1 and y =
    // y0 in that order. The expected ids below depend on it.
    std::vector<cv::Point2f> c = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    if (hole)
        std::reverse(c.begin(), c.end());
    return c;
}

// The hierarchy holds one entry per contour in OpenCV's layout: next, previous, first child,
// parent, with -1 for none.
SilhouetteEdgeIndex makeIndex(const std::vector<std::vector<cv::Point2f>>& contours,
                              const std::vector<cv::Vec4i>& hierarchy)
{
    SilhouetteEdgeIndex index;
    index.build(contours);
    index.setHierarchy(hierarchy);
    index.buildBuckets();
    return index;
}

// One segment p->q with its expected result. Each span is (x0, y0, x1, y1) and owns two ids, the
// edge it enters by and the edge it leaves by.
struct ClipCase {
    const char* name;
    cv::Point2f p, q;
    std::vector<cv::Vec4f> spans;
    std::vector<Id> ids;
};

} // namespace

// The square (0,0)-(10,10): edge 0 is x = 0, edge 2 is x = 10.
TEST(SilhouetteEdgeIndexTest, ClipCases)
{
    SilhouetteEdgeIndex index = makeIndex({box(0, 0, 10, 10)}, {cv::Vec4i(-1, -1, -1, -1)});
    const Id none(-1, -1);
    // An end of a span that is simply an end of the segment carries no edge. That holds for a
    // start lying exactly on edge 0 as well: no entry is reported there, only the exit through
    // edge 2.
    const std::vector<ClipCase> cases = {
        {"inside", {2, 5}, {8, 5}, {{2, 5, 8, 5}}, {none, none}},
        {"outside", {12, 5}, {15, 5}, {}, {}},
        {"exit", {5, 5}, {15, 5}, {{5, 5, 10, 5}}, {none, Id(0, 2)}},
        {"enter and leave", {-5, 5}, {15, 5}, {{0, 5, 10, 5}}, {Id(0, 0), Id(0, 2)}},
        {"enter", {5, -5}, {5, 5}, {{5, 0, 5, 5}}, {Id(0, 3), none}},
        {"start on the outline", {0, 5}, {15, 5}, {{0, 5, 10, 5}}, {none, Id(0, 2)}},
    };
    for (const ClipCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<cv::Vec4f> spans;
        std::vector<Id> ids;
        EXPECT_TRUE(index.clipSegment(k.p, k.q, spans, ids));
        ASSERT_EQ(spans.size(), k.spans.size());
        for (size_t i = 0; i < spans.size(); ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(spans[i][j], k.spans[i][j], 1e-4);
        EXPECT_EQ(ids, k.ids);
    }
    cv::Point2f x;
    Id id;
    // From x = 5 to x = 15 the side x = 10 is met after 5 of 10 units, hence the fraction 0.5.
    EXPECT_NEAR(index.firstExit({5, 5}, {15, 5}, x, id), 0.5f, 1e-6);
    EXPECT_EQ(id, Id(0, 2));
    EXPECT_NEAR(x.x, 10.0f, 1e-4);
    // With no crossing at all the fraction is -1 and the id is reset, although it held (0, 2) from
    // the call before.
    EXPECT_EQ(index.firstExit({1, 1}, {2, 2}, x, id), -1.0f);
    EXPECT_EQ(id, Id(-1, -1));
    // Entering only: no exit accepted; the fraction is that of the last crossing.
    EXPECT_NEAR(index.firstExit({-5, 5}, {5, 5}, x, id), 0.5f, 1e-6);
    EXPECT_EQ(id, Id(-1, -1));
}

TEST(SilhouetteEdgeIndexTest, DegenerateIndicesAndEdges)
{
    // Without events nothing is crossed and nothing is inside (no key is read).
    SilhouetteEdgeIndex empty = makeIndex({}, {});
    std::vector<cv::Vec4f> spans;
    std::vector<Id> ids;
    EXPECT_TRUE(empty.clipSegment({0, 0}, {5, 5}, spans, ids));
    EXPECT_TRUE(spans.empty());
    cv::Point2f x;
    Id id;
    EXPECT_EQ(empty.firstExit({0, 0}, {5, 5}, x, id), -1.0f);
    EXPECT_FALSE(empty.contains({0, 0}));
    EXPECT_EQ(SilhouetteEdgeIndex::findSlab(3.0f, empty.xEvents()), -1);

    // One event: the scan starts at position 0.
    SilhouetteEdgeIndex one = makeIndex({{{1, 1}}}, {cv::Vec4i(-1, -1, -1, -1)});
    ASSERT_EQ(one.xEvents().size(), 1u);
    // A single event makes no slab, so the answer is -1 just as for an empty list.
    EXPECT_EQ(SilhouetteEdgeIndex::findSlab(1.0f, one.xEvents()), -1);
    EXPECT_TRUE(one.clipSegment({0, 0}, {5, 5}, spans, ids));
    EXPECT_TRUE(spans.empty());

    // Edges out of range are never exits; the edge index equal to the count
    // is out of range.
    SilhouetteEdgeIndex square = makeIndex({box(0, 0, 10, 10)}, {cv::Vec4i(-1, -1, -1, -1)});
    // The square has edges 0 to 3 and is contour 0, so edge 4, edge -1 and contour 1 all fall
    // outside the index.
    EXPECT_TRUE(square.isExitCrossing({5, 5}, 0, 2));
    EXPECT_FALSE(square.isExitCrossing({5, 5}, 0, 4));
    EXPECT_FALSE(square.isExitCrossing({5, 5}, 0, -1));
    EXPECT_FALSE(square.isExitCrossing({5, 5}, 1, 0));
}

TEST(SilhouetteEdgeIndexTest, FindSlabBrackets)
{
    std::vector<hv::EdgeEvent> events;
    for (float k : {0.f, 1.f, 1.f, 2.f, 5.f, 9.f})
        events.push_back({0, 0, k});
    const std::vector<std::pair<float, int>> cases = {{-1.f, 0}, {0.f, 0}, {0.5f, 1}, {1.5f, 3},
                                                      {4.f, 4},  {6.f, 5}, {9.f, 5},  {12.f, 5}};
    for (const auto& c : cases) {
        // The second number of a case is the first position whose key is >= x, or the last
        // position, 5, when x lies above all keys. The slab may start earlier than that but not
        // later.
        const int slab = SilhouetteEdgeIndex::findSlab(c.first, events);
        // A scan from one position before the result reaches every key >= x.
        EXPECT_LE(slab, c.second) << c.first;
        EXPECT_GE(slab, 0) << c.first;
        // The key before the slab must lie below x, otherwise a scan starting at the slab would
        // miss an event. For x = 1.5 the positions 1, 2 and 3 all pass.
        if (slab > 0) {
            EXPECT_LT(events[size_t(slab - 1)].key, c.first + 1e-6f) << c.first;
        }
    }
}

// Holes and islands: outer (0..100) with holes (10..20) and (40..60); an
// island (45..55) inside the second hole.
TEST(SilhouetteEdgeIndexTest, ContainsFollowsTheNesting)
{
    const std::vector<std::vector<cv::Point2f>> contours = {box(0, 0, 100, 100), box(10, 10, 20, 20, true),
                                                            box(40, 40, 60, 60, true), box(45, 45, 55, 55)};
    // Contour 0 has first child 1, contour 1 is followed by its sibling 2, and contour 2 is the
    // parent of island 3.
    const std::vector<cv::Vec4i> hierarchy = {{-1, -1, 1, -1}, {2, -1, -1, 0}, {-1, 1, 3, 0}, {-1, -1, -1, 2}};
    SilhouetteEdgeIndex index = makeIndex(contours, hierarchy);
    const std::vector<std::pair<cv::Point2f, bool>> cases = {
        {{30, 30}, true}, {{15, 15}, false}, {{42, 42}, false}, {{50, 50}, true}, {{150, 50}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(index.contains(c.first), c.second) << c.first;
    // A segment through the second hole and its island: three spans.
    std::vector<cv::Vec4f> spans;
    std::vector<Id> ids;
    // At y = 50 the segment is inside for x from 30 to 40, 45 to 55 and 60 to 70; the middle span
    // is the island.
    index.clipSegment({30, 50}, {70, 50}, spans, ids);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_NEAR(spans[1][0], 45.0f, 1e-4);
    EXPECT_NEAR(spans[1][2], 55.0f, 1e-4);
    EXPECT_EQ(ids.size(), 6u);
}

// Oracle: on random star polygons with a hole, the spans of clipSegment cover
// exactly the samples of P->Q that contains() puts inside.
TEST(SilhouetteEdgeIndexTest, SpansAgreeWithContainsOnRandomPolygons)
{
    // The fixed seed makes a failing polygon come back on the next run.
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto star = [&](cv::Point2f c, float r0, float r1, int n, bool hole) {
        std::vector<cv::Point2f> p;
        for (int i = 0; i < n; ++i) {
            const float a = float(-2.0 * M_PI * i / n); // clockwise on the numbers: inside negative
            const float r = r0 + (r1 - r0) * unit(rng);
            p.emplace_back(c.x + r * std::cos(a), c.y + r * std::sin(a));
        }
        if (hole)
            std::reverse(p.begin(), p.end());
        return p;
    };
    int samples = 0;
    for (int poly = 0; poly < 20; ++poly) {
        // The hole cannot reach the outline: its corners lie within 25 of the centre, while the
        // outline has at least 8 corners at 40 or more, so its edges stay beyond 40 * cos(22.5
        // degrees), about 36.9.
        const std::vector<std::vector<cv::Point2f>> contours = {star({100, 100}, 40, 70, 8 + poly, false),
                                                                star({100, 100}, 8, 25, 5 + poly % 7, true)};
        SilhouetteEdgeIndex index = makeIndex(contours, {{-1, -1, 1, -1}, {-1, -1, -1, 0}});
        for (int seg = 0; seg < 50; ++seg) {
            const cv::Point2f p(200 * unit(rng), 200 * unit(rng));
            const cv::Point2f q(200 * unit(rng), 200 * unit(rng));
            std::vector<cv::Vec4f> spans;
            std::vector<Id> ids;
            index.clipSegment(p, q, spans, ids);
            ASSERT_EQ(ids.size(), 2 * spans.size());
            const float len = float(cv::norm(q - p));
            for (int k = 0; k <= 200; ++k) {
                const float f = k / 200.0f;
                const cv::Point2f x = p + f * (q - p);
                bool inSpan = false, nearEnd = false;
                for (const cv::Vec4f& s : spans) {
                    // Span ends are turned back into fractions of P->Q through their distance from
                    // p, to compare them with f.
                    const float f0 = float(cv::norm(cv::Point2f(s[0], s[1]) - p)) / len;
                    const float f1 = float(cv::norm(cv::Point2f(s[2], s[3]) - p)) / len;
                    inSpan = inSpan || (f >= std::min(f0, f1) && f <= std::max(f0, f1));
                    nearEnd = nearEnd || std::fabs(f - f0) * len < 1e-2f || std::fabs(f - f1) * len < 1e-2f;
                }
                // Samples within 0.01 of a span end or an outline are left out, because rounding
                // alone may put them on either side.
                if (nearEnd || std::fabs(cv::pointPolygonTest(contours[0], x, true)) < 1e-2 ||
                    std::fabs(cv::pointPolygonTest(contours[1], x, true)) < 1e-2)
                    continue;
                ++samples;
                EXPECT_EQ(inSpan, index.contains(x)) << "polygon " << poly << " segment " << seg << " at " << f;
            }
        }
    }
    // At most 20 * 50 * 201 = 201000 samples exist. Asking for more than 100000 keeps the test
    // from passing because nearly all were skipped.
    EXPECT_GT(samples, 100000);
}
