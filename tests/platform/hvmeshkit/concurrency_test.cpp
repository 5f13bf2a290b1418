// Objects of the mesh layer on several threads at once, each over its own mesh: the
// results equal single-threaded runs (run under ThreadSanitizer in its own build).

#include "meshfixtures.h"

#include "hvmeshkit/graphiteatlasgenerator.h"
#include "hvmeshkit/graphitemeshrepair.h"
#include "hvmeshkit/graphitesurfaceremesher.h"
#include "hvmeshkit/graphitevtkconversion.h"
#include "hvmeshkit/ogf/surface.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <thread>

using meshfixtures::Soup;

namespace
{

// Holds what each stage produced for one input, as plain arrays. They stay usable after the mesh
// objects and threads are gone, so a serial and a threaded run can be compared directly.
struct Outcome {
    Soup repaired;
    Soup remeshed;
    Soup atlas;
    std::vector<unsigned char> normalMap;
};

// Runs the whole chain on one input: repair, then remeshing of the repaired mesh, then an atlas of
// the remeshed one. Each mesh object is a local, so concurrent calls share nothing here but the
// read-only input. The checks are EXPECT because gtest's ASSERT macros cannot return from a
// function that yields a value.
Outcome work(const Soup& input)
{
    Outcome o;
    auto pd = meshfixtures::toPolyData(input);
    hv::GraphiteMeshRepair repair;
    repair.set_input_mesh(pd);
    EXPECT_TRUE(repair.repair());
    // The repaired mesh replaces the input in the same pd, which the remeshing stage then reads.
    repair.get_output_mesh(pd);
    o.repaired = meshfixtures::fromPolyData(pd);

    OGF::Surface surface;
    EXPECT_TRUE(hv::GraphiteVTKConversion::polydata_to_map(pd, surface));
    hv::GraphiteSurfaceRemesher remesher;
    hv::RemeshingParameters p = remesher.get_params();
    p.target_edge_length = 0.15;
    remesher.set_params(p);
    // The remesher gets a pointer and changes the surface in place, so the result is read from
    // surface itself and surface must outlive the call to remesh().
    remesher.load_mesh(&surface);
    EXPECT_TRUE(remesher.remesh());
    auto remeshed = vtkSmartPointer<vtkPolyData>::New();
    EXPECT_TRUE(hv::GraphiteVTKConversion::map_to_polydata(surface, remeshed));
    o.remeshed = meshfixtures::fromPolyData(remeshed);

    hv::GraphiteAtlasGenerator atlas;
    hv::AtlasParameters a = atlas.getParams();
    a.atlas_size = 256;
    // With two threads allowed inside each atlas, the parallel part of the test nests the
    // generator's own threading under the four callers.
    a.max_threads = 2;
    atlas.setParams(a);
    atlas.set_input_mesh(remeshed);
    EXPECT_TRUE(atlas.compute());
    auto out = vtkSmartPointer<vtkPolyData>::New();
    std::vector<bool> border;
    std::vector<char> flags;
    atlas.get_output_mesh(out, border, flags);
    o.atlas = meshfixtures::fromPolyData(out);
    int w = 0, h = 0;
    unsigned char* data = nullptr;
    atlas.getNormalMap(w, h, data);
    // The pixels are copied before the generator goes out of scope. At four bytes a texel a 256 by
    // 256 map takes 262,144 bytes.
    if (data)
        o.normalMap.assign(data, data + static_cast<std::size_t>(w) * h * 4);
    return o;
}

} // namespace

TEST(Concurrency, FourThreadsOverSeparateMeshesMatchSingleThreadedRuns)
{
    const std::vector<Soup> inputs = {
        meshfixtures::removeCap(meshfixtures::icosphere(3), {0, 0, 1}, 30),
        meshfixtures::reverseEvery(meshfixtures::icosphere(3), 2),
        meshfixtures::torus(1, 0.35, 24, 12),
        meshfixtures::unwelded(meshfixtures::cube(6)),
    };
    // The reference runs finish before any thread starts.
    std::vector<Outcome> serial;
    for (const Soup& s : inputs)
        serial.push_back(work(s));
    // Sized in advance, so each thread assigns its own element and the vector never reallocates
    // under them.
    std::vector<Outcome> parallel(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = work(inputs[i]); });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parallel[i].repaired.points, serial[i].repaired.points);
        EXPECT_EQ(parallel[i].repaired.triangles, serial[i].repaired.triangles);
        EXPECT_EQ(parallel[i].remeshed.points, serial[i].remeshed.points);
        EXPECT_EQ(parallel[i].remeshed.triangles, serial[i].remeshed.triangles);
        EXPECT_EQ(parallel[i].atlas.triangles, serial[i].atlas.triangles);
        EXPECT_TRUE(parallel[i].normalMap == serial[i].normalMap);
        // Two empty images would compare equal, so this makes sure the comparison above had pixels
        // to look at.
        EXPECT_FALSE(serial[i].normalMap.empty());
    }
}
