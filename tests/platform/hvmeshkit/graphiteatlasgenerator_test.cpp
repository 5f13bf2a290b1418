// Texture atlas: brute-force checks of charts, texels, density, fill, borders and the
// normal map on fixtures with known normals; interruption, threads, bad input.

#include "meshfixtures.h"
#include "uvchecks.h"

#include "hvmeshkit/graphiteatlasgenerator.h"

#include "common_libs/util/interruper.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using meshfixtures::Soup;

namespace
{

// Scales a point to length one. On a sphere centred at the origin the result is also the outward
// normal, so the function serves directly as a normal field. The origin itself must not be passed,
// since the length is a divisor.
std::array<double, 3> unit(const std::array<double, 3>& p)
{
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return {p[0] / l, p[1] / l, p[2] / l};
}

// The holed sphere's normal away from the hole: a rim vertex's normal averages the
// faces of one side only and leans up to about 2.6 degrees off the radius, and the
// texels of the faces around it blend towards it.
std::array<double, 3> holedSphereNormal(const std::array<double, 3>& p)
{
    const std::array<double, 3> n = unit(p);
    // The zero vector is returned within 40 degrees of the +z axis, where n[2] exceeds about
    // 0.766. The fixture removes a 30 degree cap, which leaves a margin of ten degrees around the
    // rim.
    return n[2] > std::cos(40.0 * M_PI / 180.0) ? std::array<double, 3>{0, 0, 0} : n;
}

// Outward normal of a torus around the z axis whose ring has radius 1. The nearest ring point
// (x/r, y/r, 0) is subtracted and the rest normalised, so the tube radius drops out. For (1.35, 0,
// 0), r is 1.35, the difference is (0.35, 0, 0) and the normal is (1, 0, 0). Points on the z axis
// have no answer, as r is zero there.
std::array<double, 3> torusNormal(const std::array<double, 3>& p)
{
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    return unit({p[0] - p[0] / r, p[1] - p[1] / r, p[2]});
}

// Everything one atlas run gives back, copied out so that it outlives the generator.
struct AtlasRun {
    bool ok = false;
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    std::vector<bool> border;
    std::vector<char> flags;
    std::vector<unsigned char> image;
    int size = 0;
};

// Runs one atlas with a fresh generator. The results are fetched even when compute() fails, so
// that callers can check that a failed run leaves them empty.
AtlasRun atlas(const Soup& s, int S, int threads = 0, hv::util::Interruper* flag = nullptr)
{
    hv::GraphiteAtlasGenerator g;
    hv::AtlasParameters p = g.getParams();
    p.atlas_size = S;
    p.max_threads = threads;
    g.setParams(p);
    g.setInterrupt(flag);
    g.set_input_mesh(meshfixtures::toPolyData(s));
    AtlasRun r;
    r.ok = g.compute();
    int w = 0, h = 0;
    unsigned char* data = nullptr;
    g.getNormalMap(w, h, data);
    // Holds for failed runs too, where both sides are expected to be zero.
    EXPECT_EQ(w, h);
    r.size = w;
    if (data)
        r.image.assign(data, data + static_cast<std::size_t>(w) * h * 4);
    g.get_output_mesh(r.mesh, r.border, r.flags);
    return r;
}

} // namespace

TEST(GraphiteAtlasGenerator, AtlasesMeetTheQualityTargets)
{
    struct Case {
        const char* name;
        Soup soup;
        int S;
        // Lowest accepted value of the reported fill; 0.0 switches the demand off for the tiny
        // tetrahedra.
        double minFill;
        // Expected normal at a surface point, or null where the fixture has no simple formula; the
        // angle check is then skipped.
        uvchecks::NormalField normal;
    };
    // Fill falls with the share of the atlas the gutters take, so the many small charts
    // of the bumpy sphere are checked at full size.
    const Case cases[] = {
        {"sphere", meshfixtures::icosphere(4), 512, 0.55, unit},
        {"torus", meshfixtures::torus(1, 0.35, 64, 32), 512, 0.55, torusNormal},
        {"cube", meshfixtures::cube(1), 512, 0.40, nullptr},
        {"subdivided cube", meshfixtures::cube(32), 512, 0.40, nullptr},
        {"holed sphere", meshfixtures::removeCap(meshfixtures::icosphere(4), {0, 0, 1}, 30), 512, 0.50,
         holedSphereNormal},
        {"bumpy sphere", meshfixtures::bumpySphere(5), 2048, 0.55, nullptr},
        {"two tetrahedra on an edge", meshfixtures::twoTetrahedraOnEdge(), 256, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int S = c.S;
        const AtlasRun r = atlas(c.soup, S);
        ASSERT_TRUE(r.ok);
        // The image size has to be confirmed first, because S is passed on as the dimension of the
        // pixel buffer.
        ASSERT_EQ(r.size, S);
        const int N = static_cast<int>(c.soup.points.size());
        // Points k < N are the input points; triangles keep their order, wound inward.
        ASSERT_GE(r.mesh->GetNumberOfPoints(), N);
        const Soup out = meshfixtures::fromPolyData(r.mesh);
        ASSERT_EQ(out.triangles.size(), c.soup.triangles.size());
        // Compared without tolerance: the generator may add points after the first N but must not
        // move these.
        for (int k = 0; k < N; ++k)
            ASSERT_EQ(out.points[k], c.soup.points[k]);
        for (std::size_t t = 0; t < out.triangles.size(); ++t) {
            const auto& in = c.soup.triangles[t];
            const auto& o = out.triangles[t];
            // The same corners by position, in reversed cyclic order.
            const std::array<std::array<double, 3>, 3> want = {c.soup.points[in[0]], c.soup.points[in[2]],
                                                               c.soup.points[in[1]]};
            bool match = false;
            // Tries the three rotations of the reversed triangle. An input (a, b, c) may come back
            // as (a, c, b), (c, b, a) or (b, a, c), but not as (a, b, c). Positions are compared
            // instead of ids because a corner may refer to one of the added points past N.
            for (int rot = 0; rot < 3; ++rot)
                match = match || (out.points[o[0]] == want[rot] && out.points[o[1]] == want[(rot + 1) % 3] &&
                                  out.points[o[2]] == want[(rot + 2) % 3]);
            ASSERT_TRUE(match) << "triangle " << t;
        }
        ASSERT_EQ(r.border.size(), static_cast<std::size_t>(r.mesh->GetNumberOfPoints()));
        ASSERT_EQ(r.flags.size(), c.soup.triangles.size());

        const uvchecks::AtlasReport rep = uvchecks::checkAtlas(r.mesh, r.border, r.flags, r.image.data(), S, c.normal);
        EXPECT_TRUE(rep.tcoordsOk);
        // Charts must keep two texels away from the image edge. For S = 512 the coordinates have
        // to lie between 0.00390625 and 0.99609375, with 1e-7 allowed for rounding.
        EXPECT_GE(rep.minUv, 2.0 / S - 1e-7);
        EXPECT_LE(rep.maxUv, 1.0 - 2.0 / S + 1e-7);
        EXPECT_EQ(rep.sharedTexels, 0);
        EXPECT_EQ(rep.overlappingSamples, 0);
        EXPECT_EQ(rep.badUvFaces, 0);
        EXPECT_GE(rep.densityWithin2, 0.90);
        EXPECT_GE(rep.densityWithin4, 0.99);
        EXPECT_GE(rep.fill, c.minFill);
        EXPECT_EQ(rep.borderMismatches, 0);
        EXPECT_EQ(rep.alphaMismatches, 0);
        // Tests whether a normal field was given, not its value.
        if (c.normal) {
            EXPECT_LT(rep.worstNormalDeg, 2.0);
        }
        // Background outside the charts.
        std::size_t background = 0;
        // Steps over four-byte texels and adds one for each that is mid-grey (128, 128, 128) with
        // alpha 0. One such texel is enough to pass.
        for (std::size_t i = 0; i < r.image.size(); i += 4)
            background += r.image[i + 3] == 0 && r.image[i] == 128 && r.image[i + 1] == 128 && r.image[i + 2] == 128;
        EXPECT_GT(background, 0u);
        RecordProperty(c.name, std::to_string(rep.charts) + " charts, fill " + std::to_string(rep.fill));
    }
}

TEST(GraphiteAtlasGenerator, SameBytesForOneAndEightThreads)
{
    const Soup s = meshfixtures::bumpySphere(5);
    const AtlasRun one = atlas(s, 1024, 1);
    const AtlasRun eight = atlas(s, 1024, 8);
    ASSERT_TRUE(one.ok && eight.ok);
    // Compared byte for byte with no tolerance, so neither the chart layout nor the texel values
    // may depend on how the work is divided among threads.
    EXPECT_TRUE(one.image == eight.image);
    EXPECT_EQ(meshfixtures::fromPolyData(one.mesh).points, meshfixtures::fromPolyData(eight.mesh).points);
    EXPECT_EQ(meshfixtures::fromPolyData(one.mesh).triangles, meshfixtures::fromPolyData(eight.mesh).triangles);
    EXPECT_EQ(one.flags, eight.flags);
    EXPECT_EQ(one.border, eight.border);
}

TEST(GraphiteAtlasGenerator, InterruptionGivesEmptyResultsAndRerunWorks)
{
    const Soup big = meshfixtures::bumpySphere(6);
    hv::util::Interruper flag;
    // Raised before compute() starts, so the first run has to notice a flag that is already set.
    flag.interrupt();
    {
        const AtlasRun r = atlas(big, 2048, 0, &flag);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.size, 0);
        EXPECT_TRUE(r.image.empty());
        EXPECT_EQ(r.mesh->GetNumberOfPoints(), 0);
        EXPECT_TRUE(r.flags.empty() && r.border.empty());
    }
    // The flag is lowered again so that the next run starts normally and is stopped only part way
    // through.
    flag.reset();
    hv::GraphiteAtlasGenerator g;
    g.setInterrupt(&flag);
    g.set_input_mesh(meshfixtures::toPolyData(big));
    // Raises the flag about 20 ms after the thread starts. The test relies on the large mesh
    // needing longer than that; if compute() finished sooner it would return true and the
    // expectation below would fail.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag.interrupt();
    });
    EXPECT_FALSE(g.compute());
    // Joined before the flag is used again, so a late interrupt() cannot hit the rerun.
    stopper.join();
    // Size, pointer and, further down, mesh and vectors all start out non-empty. The checks then
    // prove that the getters clear them, not merely that they leave them alone.
    int w = 1, h = 1;
    unsigned char* data = reinterpret_cast<unsigned char*>(&w);
    g.getNormalMap(w, h, data);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(data, nullptr);
    auto out = meshfixtures::toPolyData(meshfixtures::cube(1));
    std::vector<bool> border{true};
    std::vector<char> flags{1};
    g.get_output_mesh(out, border, flags);
    EXPECT_EQ(out->GetNumberOfPoints(), 0);
    EXPECT_TRUE(border.empty() && flags.empty());

    // Cleared flag: a new compute works and equals an uninterrupted run.
    const Soup small = meshfixtures::bumpySphere(4);
    flag.reset();
    // The interrupted generator is used again on purpose: nothing of the stopped run may leak into
    // this one.
    g.set_input_mesh(meshfixtures::toPolyData(small));
    ASSERT_TRUE(g.compute());
    int S = 0;
    g.getNormalMap(S, h, data);
    // The size was never set on g, so the reference run takes it from g's own parameters; images
    // of different sizes could not be compared.
    const AtlasRun reference = atlas(small, g.getParams().atlas_size);
    // Must stop the test on a mismatch, because the memcmp below reads as many bytes from data as
    // the reference image holds.
    ASSERT_EQ(S, reference.size);
    EXPECT_EQ(std::memcmp(data, reference.image.data(), reference.image.size()), 0);
}

TEST(GraphiteAtlasGenerator, BadInputFails)
{
    Soup flat;
    flat.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {std::nan(""), 0, 0}};
    // None of the faces is usable: the first has three collinear corners, the second repeats an id
    // and the third touches the NaN point.
    flat.triangles = {{0, 1, 2}, {0, 0, 1}, {0, 1, 3}};
    for (const Soup& s : {Soup{}, flat}) {
        const AtlasRun r = atlas(s, 256);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.mesh->GetNumberOfPoints(), 0);
    }
    // A generator that was never given a mesh, then one given a null mesh: both must report
    // failure and not crash.
    hv::GraphiteAtlasGenerator g;
    EXPECT_FALSE(g.compute());
    g.set_input_mesh(nullptr);
    EXPECT_FALSE(g.compute());

    // Ignored faces are flagged 3 and keep their input ids; the rest is an atlas.
    Soup mixed = meshfixtures::icosphere(2);
    // Repeats point 0, so the face has no area. It is appended last, which lets the checks find it
    // with back().
    mixed.triangles.push_back({0, 0, 1});
    const AtlasRun r = atlas(mixed, 256);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.flags.back(), 3);
    const Soup out = meshfixtures::fromPolyData(r.mesh);
    // The ids come back as given, without the reversal that the usable faces get.
    EXPECT_EQ(out.triangles.back(), (std::array<long long, 3>{0, 0, 1}));
}
