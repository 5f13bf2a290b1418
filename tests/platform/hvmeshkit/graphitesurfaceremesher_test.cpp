// Remeshing against analytic surfaces: edge lengths, angles, distance to the surface,
// topology and winding; automatic and moved targets; failures; repeatability.

#include "meshchecks.h"
#include "meshfixtures.h"

#include "hvmeshkit/graphitesurfaceremesher.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/surface.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

using meshfixtures::Soup;

namespace
{

using Distance = std::function<double(const std::array<double, 3>&)>;

// Unsigned distance to the unit sphere at the origin; points inside and outside count alike.
double sphereDistance(const std::array<double, 3>& p)
{
    return std::abs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0);
}

// Unsigned distance to the torus with ring radius 1 and tube radius 0.35. q is the signed distance
// from the ring measured in the plane, which is combined with the height and compared with the
// tube radius. For (1.4, 0, 0), q is 0.4 and the distance 0.05.
double torusDistance(const std::array<double, 3>& p)
{
    const double q = std::sqrt(p[0] * p[0] + p[1] * p[1]) - 1.0;
    return std::abs(std::sqrt(q * q + p[2] * p[2]) - 0.35);
}

Soup toSoup(const OGF::Surface& s)
{
    auto pd = vtkSmartPointer<vtkPolyData>::New();
    hv::GraphiteVTKConversion::map_to_polydata(s, pd);
    return meshfixtures::fromPolyData(pd);
}

// Remeshes s in place towards edge length L. L replaces the target in a copy of the parameters, so
// a target set in custom is ignored and custom itself is not changed. used receives the length the
// remesher settled on, which can differ from L.
bool remesh(OGF::Surface& s, double L, hv::RemeshingParameters* custom = nullptr, double* used = nullptr)
{
    hv::GraphiteSurfaceRemesher r;
    hv::RemeshingParameters p = custom ? *custom : r.get_params();
    p.target_edge_length = L;
    r.set_params(p);
    r.load_mesh(&s);
    const bool ok = r.remesh();
    if (used)
        *used = r.used_edge_length();
    return ok;
}

// How far the input's flat triangles stray from the analytic surface (at their centroids):
// projection onto the input cannot do better than that.
double chordError(const Soup& in, const Distance& distance)
{
    double worst = 0;
    for (const auto& t : in.triangles) {
        std::array<double, 3> c{0, 0, 0};
        for (long long id : t)
            for (int a = 0; a < 3; ++a)
                c[a] += in.points[id][a] / 3.0;
        worst = std::max(worst, distance(c));
    }
    return worst;
}

// Checks edge lengths, smallest angles and distance to the true surface. Most limits are shares or
// averages, so a few poor triangles are accepted, but none with an angle below 5 degrees. The soup
// must contain triangles, because the mean divides by the number of edges.
void expectQuality(const Soup& out, double L, const Distance& distance, double inputError)
{
    std::map<std::pair<long long, long long>, double> edges;
    int sharp = 0;
    int veryThin = 0;
    for (const auto& t : out.triangles) {
        double len[3];
        for (int k = 0; k < 3; ++k) {
            const auto& a = out.points[t[k]];
            const auto& b = out.points[t[(k + 1) % 3]];
            len[k] = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                               (a[2] - b[2]) * (a[2] - b[2]));
            // Keyed by the smaller id first, so an edge shared by two triangles is stored once and
            // does not weigh double in the mean.
            edges[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}] = len[k];
        }
        double minAngle = 180.0;
        for (int k = 0; k < 3; ++k) {
            const double a = len[k], b = len[(k + 1) % 3], c = len[(k + 2) % 3];
            // Law of cosines for the corner where sides a and b meet, with c opposite: sides 3, 4
            // and 5 give (9 + 16 - 25) / 24 = 0, or 90 degrees. The clamp matters for nearly flat
            // triangles, where rounding can push the value just past 1 and acos would return NaN.
            const double cosC = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
            minAngle = std::min(minAngle, std::acos(cosC) * 180.0 / M_PI);
        }
        // A comparison adds 0 or 1, so these are counts of triangles; one below 5 degrees is
        // counted in both.
        sharp += minAngle < 30.0;
        veryThin += minAngle < 5.0;
    }
    double sum = 0;
    int inBand = 0;
    for (const auto& e : edges) {
        sum += e.second;
        // For L = 0.1 the band runs from 0.05 to 0.15, and 95 percent of the edges must fall
        // inside it.
        inBand += e.second >= 0.5 * L && e.second <= 1.5 * L;
    }
    const double mean = sum / edges.size();
    EXPECT_GE(mean, 0.75 * L);
    EXPECT_LE(mean, 1.1 * L);
    EXPECT_GE(inBand, 0.95 * edges.size());
    EXPECT_LE(sharp, 0.05 * out.triangles.size());
    EXPECT_EQ(veryThin, 0);
    double worst = 0;
    for (const auto& p : out.points)
        worst = std::max(worst, distance(p));
    // The remesher sees only the flat input triangles, so their own error is granted on top of 2
    // percent of the target length.
    EXPECT_LE(worst, 0.02 * L + inputError);
}

} // namespace

TEST(GraphiteSurfaceRemesher, MeetsQualityOnAnalyticSurfaces)
{
    struct Case {
        const char* name;
        Soup soup;
        double L;
        Distance distance;
        int threads;
    };
    // Above 200,000 faces and with two threads the sphere is remeshed in slabs.
    const Case cases[] = {
        {"sphere to 0.05", meshfixtures::icosphere(4), 0.05, sphereDistance, 0},
        {"sphere to 0.1", meshfixtures::icosphere(4), 0.1, sphereDistance, 0},
        {"torus to 0.03", meshfixtures::torus(1, 0.35, 64, 32), 0.03, torusDistance, 0},
        {"sphere in slabs", meshfixtures::icosphere(7), 0.02, sphereDistance, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OGF::Surface s;
        ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(c.soup), s));
        // Taken before remeshing, since the surface is changed in place. Counts of vertices, edges
        // and faces all change, but this sum must not: 2 for the sphere and 0 for the torus.
        const int euler = s.nb_vertices() - s.nb_edges() + s.nb_facets();
        hv::RemeshingParameters p;
        p.max_threads = c.threads;
        ASSERT_TRUE(remesh(s, c.L, &p));
        ASSERT_TRUE(s.is_valid());
        EXPECT_TRUE(s.is_closed());
        EXPECT_EQ(s.nb_vertices() - s.nb_edges() + s.nb_facets(), euler);
        const Soup out = toSoup(s);
        EXPECT_EQ(meshfixtures::analyze(out).inwardComponents, 0);
        expectQuality(out, c.L, c.distance, chordError(c.soup, c.distance));
    }
}

TEST(GraphiteSurfaceRemesher, ProtectedBordersStayOnTheInputBorder)
{
    // Above 200,000 faces and with two threads the sphere is remeshed in slabs, whose
    // cuts cross the hole.
    struct Case {
        const char* name;
        Soup holed;
        double L;
        int threads;
        // Whether the report is expected to mention slabs, which proves that the intended path
        // really ran.
        bool slabs;
    };
    const Case cases[] = {
        {"whole", meshfixtures::removeCap(meshfixtures::icosphere(4), {0, 0, 1}, 40, true), 0.08, 0, false},
        {"slabs", meshfixtures::removeCap(meshfixtures::icosphere(7), {0, 0, 1}, 40, true), 0.04, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Soup& holed = c.holed;
        // The input border as segments.
        std::map<std::pair<long long, long long>, int> count;
        for (const auto& t : holed.triangles)
            for (int k = 0; k < 3; ++k)
                ++count[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
        std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> border;
        for (const auto& [e, n] : count)
            if (n == 1)
                border.push_back({holed.points[e.first], holed.points[e.second]});
        // An empty border would leave nothing to measure against further down.
        ASSERT_GT(border.size(), 20u);

        OGF::Surface s;
        ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(holed), s));
        const int euler = s.nb_vertices() - s.nb_edges() + s.nb_facets();
        hv::GraphiteSurfaceRemesher r;
        hv::RemeshingParameters p = r.get_params();
        p.target_edge_length = c.L;
        p.max_threads = c.threads;
        r.set_params(p);
        r.load_mesh(&s);
        ASSERT_TRUE(r.remesh());
        EXPECT_EQ(r.report().find("slabs") != std::string::npos, c.slabs) << r.report();
        ASSERT_TRUE(s.is_valid());
        // The hole must survive: remeshing may not close it, and the unchanged Euler number below
        // rules out new holes or handles.
        EXPECT_FALSE(s.is_closed());
        EXPECT_EQ(s.nb_vertices() - s.nb_edges() + s.nb_facets(), euler);
        int borderVertices = 0;
        for (OGF::Map::Vertex v : s.vertices()) {
            if (!s.is_on_border(v))
                continue;
            ++borderVertices;
            const OGF::Point3d q = s.point(v);
            double best = 1e300;
            // Distance from q to each border segment. t is the position of the foot point along
            // the segment, clamped to its ends. With a = (0, 0, 0), b = (2, 0, 0) and q = (3, 1,
            // 0), t is 1.5 and becomes 1, which gives a distance of about 1.41 to b.
            for (const auto& [a, b] : border) {
                const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double w[3] = {q.x - a[0], q.y - a[1], q.z - a[2]};
                const double t = std::clamp(
                    (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.0, 1.0);
                const double e[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
                best = std::min(best, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
            }
            // Border vertices may be split or slide along the old border, but they must stay on
            // its segments up to rounding.
            EXPECT_LT(best, 1e-9);
        }
        // Without this the loop could pass by finding no border vertices at all.
        EXPECT_GT(borderVertices, 20);
        const Soup out = toSoup(s);
        EXPECT_EQ(meshfixtures::analyze(out).inwardComponents, 0);
    }
}

TEST(GraphiteSurfaceRemesher, AutomaticAndMovedTargets)
{
    const Soup sphere = meshfixtures::icosphere(3);
    double usedFirst = -1;
    // Zero, negative and NaN all ask for the automatic length, so all three must lead to exactly
    // the same value.
    for (double target : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        OGF::Surface s;
        ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(sphere), s));
        double used = 0;
        ASSERT_TRUE(remesh(s, target, nullptr, &used));
        // The coarse sphere's mean edge predicts too few triangles: the automatic target
        // is lowered so that about 5,000 are made.
        const double predicted = 4 * M_PI / (0.433 * used * used);
        EXPECT_GE(predicted, 4990.0);
        EXPECT_LE(predicted, 150000.0);
        EXPECT_GT(s.nb_facets(), 3500);
        // The negative start value marks that no length has been recorded yet; later rounds
        // compare with the first.
        if (usedFirst < 0)
            usedFirst = used;
        EXPECT_EQ(used, usedFirst);
    }

    // Far below the mesh's scale: raised so the count stays under max_triangles.
    OGF::Surface s;
    ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(sphere), s));
    hv::RemeshingParameters p;
    p.max_triangles = 8000;
    double used = 0;
    ASSERT_TRUE(remesh(s, s.mean_edge_length() / 20, &p, &used));
    EXPECT_GT(used, s.mean_edge_length() / 20);
    // The limit steers the target length and is not a hard cut, so 15 percent more is accepted:
    // 9,200 faces here.
    EXPECT_LE(s.nb_facets(), 8000 * 1.15);

    hv::GraphiteSurfaceRemesher r;
    // Values out of range are clamped when set: 50 iterations become 10, -3 relaxation steps
    // become 0 and 400 degrees become 180.
    hv::RemeshingParameters wild;
    wild.iterations = 50;
    wild.relaxation_steps = -3;
    wild.feature_angle_deg = 400;
    r.set_params(wild);
    EXPECT_EQ(r.get_params().iterations, 10);
    EXPECT_EQ(r.get_params().relaxation_steps, 0);
    EXPECT_EQ(r.get_params().feature_angle_deg, 180.0);
}

TEST(GraphiteSurfaceRemesher, FailuresLeaveTheSurfaceAndRunsRepeat)
{
    hv::GraphiteSurfaceRemesher none;
    // No surface was loaded, so there is nothing to work on and remesh() must return false.
    EXPECT_FALSE(none.remesh());
    OGF::Surface empty;
    EXPECT_FALSE(remesh(empty, 0.1));
    EXPECT_EQ(empty.nb_vertices(), 0);

    Soup nan = meshfixtures::icosphere(2);
    nan.points[4][2] = std::numeric_limits<double>::quiet_NaN();
    OGF::Surface s;
    ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(nan), s));
    // Taken from the converted surface and not from the soup, so that only what the remesher does
    // can make a difference.
    const Soup before = toSoup(s);
    EXPECT_FALSE(remesh(s, 0.1));
    const Soup after = toSoup(s);
    // Only triangles are compared: NaN is unequal to itself, so the point arrays would differ even
    // if nothing had changed.
    EXPECT_EQ(after.triangles, before.triangles);

    const Soup torus = meshfixtures::torus(1, 0.35, 32, 16);
    // Two surfaces from the same torus, since remeshing overwrites its input. Equal points to the
    // last bit mean that no step depends on chance or on memory addresses.
    OGF::Surface a, b;
    ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(torus), a));
    ASSERT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(meshfixtures::toPolyData(torus), b));
    ASSERT_TRUE(remesh(a, 0.06));
    ASSERT_TRUE(remesh(b, 0.06));
    EXPECT_EQ(toSoup(a).points, toSoup(b).points);
    EXPECT_EQ(toSoup(a).triangles, toSoup(b).triangles);
}
