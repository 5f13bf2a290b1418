// CGAL's isotropic remeshing refines a coarse closed mesh toward a target edge length.
#include <gtest/gtest.h>

#include <cmath>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/generators.h>

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

// Remeshes a corner tetrahedron with edges of 1 and about 1.41 to a target of 0.1. Its surface is
// about 2.37, and an equilateral triangle of side 0.1 covers about 0.0043, so some 550 faces are
// expected and the bound of 100 is loose.
TEST(CgalSmoke, IsotropicRemeshingRefinesTetrahedron)
{
    Mesh mesh;
    CGAL::make_tetrahedron(Kernel::Point_3(0, 0, 0), Kernel::Point_3(1, 0, 0), Kernel::Point_3(0, 1, 0),
                           Kernel::Point_3(0, 0, 1), mesh);
    ASSERT_EQ(mesh.number_of_faces(), 4u);
    const double targetLength = 0.1;
    CGAL::Polygon_mesh_processing::isotropic_remeshing(faces(mesh), targetLength, mesh);
    // Surface_mesh only marks deleted elements; this compacts the storage and may renumber what
    // remains.
    mesh.collect_garbage();
    EXPECT_GT(mesh.number_of_faces(), 100u);
    EXPECT_TRUE(CGAL::is_closed(mesh));
    double sum = 0;
    std::size_t count = 0;
    for (auto e : edges(mesh)) {
        // Either halfedge of the edge gives the same length.
        const auto h = halfedge(e, mesh);
        sum += std::sqrt(CGAL::squared_distance(mesh.point(source(h, mesh)), mesh.point(target(h, mesh))));
        ++count;
    }
    const double mean = sum / count;
    EXPECT_GT(mean, 0.5 * targetLength);
    EXPECT_LT(mean, 1.5 * targetLength);
}
