/*
 * Turns a mesher run into plain arrays and judges the result against a shape whose exact distance
 * function is known. Samples of a shape go through reconstruct, which drives the mesher and
 * converts its output with toMesh; expectGoodSurface then checks topology, orientation and
 * distance. Tolerances are counted in finest cells, so the same check serves runs of different
 * depth. The sampling and distance functions of a shape repeat the same constants and must be
 * changed together.
 */
#pragma once

// Helpers of the mesher tests: run the mesher on oriented samples, read its
// output back as plain arrays, and check a surface against its analytic truth.

#include "reconstruction_module/poisson/poissonmesher.h"

#include "testkit/surfacesamples.h"

#include <gtest/gtest.h>

#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <algorithm>

namespace poissontest
{

using morvex::testkit::OrientedSamples;
using morvex::testkit::TriangleMesh;
using morvex::testkit::Vec3;

// polygons counts every cell, nonTriangles those of them that were left out of mesh.
struct Output {
    TriangleMesh mesh;
    int polygons = 0;
    int nonTriangles = 0;
};

inline Output toMesh(vtkPolyData* poly)
{
    Output out;
    // A fresh vtkPolyData has no point array, and an empty result must convert to an empty mesh.
    if (poly->GetPoints())
        for (vtkIdType i = 0; i < poly->GetNumberOfPoints(); ++i) {
            double p[3];
            poly->GetPoint(i, p);
            out.mesh.vertices.push_back({p[0], p[1], p[2]});
        }
    vtkNew<vtkIdList> ids;
    for (vtkIdType c = 0; c < poly->GetNumberOfCells(); ++c) {
        poly->GetCellPoints(c, ids);
        ++out.polygons;
        // Both the id count and the cell type must say triangle. Other cells are only counted,
        // while their vertices stay in the list so that the ids of the triangles remain valid.
        if (ids->GetNumberOfIds() != 3 || poly->GetCellType(c) != VTK_TRIANGLE) {
            ++out.nonTriangles;
            continue;
        }
        out.mesh.triangles.push_back({int(ids->GetId(0)), int(ids->GetId(1)), int(ids->GetId(2))});
    }
    return out;
}

// Input, computation and retrieval have to come in this order. The result is copied into plain
// arrays, so nothing refers to the mesher or poly after the return.
inline Output reconstruct(const OrientedSamples& s, const hv::PoissonMesher::Parameters& parameters)
{
    hv::PoissonMesher mesher(parameters);
    mesher.setPointsAndNormals(s.points, s.normals);
    mesher.computeMesh();
    vtkNew<vtkPolyData> poly;
    mesher.getMesh(poly);
    return toMesh(poly);
}

// Only the depth departs from the mesher's defaults.
inline hv::PoissonMesher::Parameters depth(int d)
{
    hv::PoissonMesher::Parameters p;
    p.maxDepth = d;
    return p;
}

// Finest cell of a run: the bounding cube's edge over 2^depth.
inline double finestCell(const OrientedSamples& s, int d)
{
    double lo[3], hi[3];
    // Starts from the first sample, so s must not be empty.
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = s.points[0][a];
    for (const Vec3& p : s.points)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    double extent = 0;
    for (int a = 0; a < 3; ++a)
        extent = std::max(extent, hi[a] - lo[a]);
    // The cube is a quarter larger than the longest extent. A sphere of radius 1 gives about 1.25
    // * 2 / 64 = 0.039 at depth 6 and 0.0098 at depth 8.
    return 1.25 * extent / (1 << d);
}

// Euler characteristic: 2 for a sphere, 0 for a torus, whose hole a wrongly closed surface would
// lose.
struct ShapeCase {
    const char* name;
    OrientedSamples (*samples)(int count, unsigned seed);
    double (*distance)(const Vec3&);
    int euler;
};

inline OrientedSamples sphere(int n, unsigned seed)
{
    return morvex::testkit::sampleSphere(n, 1.0, {0.3, -0.2, 5.0}, seed);
}
inline double sphereDistance(const Vec3& p)
{
    return morvex::testkit::sphereDistance(p, 1.0, {0.3, -0.2, 5.0});
}
inline OrientedSamples torus(int n, unsigned seed)
{
    return morvex::testkit::sampleTorus(n, 1.0, 0.35, seed);
}
inline double torusDistance(const Vec3& p)
{
    return morvex::testkit::torusDistance(p, 1.0, 0.35);
}

// Tests pick shapes by position: 0 is the sphere, 1 the torus.
inline const ShapeCase kShapes[] = {{"sphere", sphere, sphereDistance, 2}, {"torus", torus, torusDistance, 0}};

// cell is the finest cell's edge and cells the allowed distance in such edges.
inline void expectGoodSurface(const ShapeCase& shape, const Output& out, double cell, double cells)
{
    SCOPED_TRACE(shape.name);
    const morvex::testkit::MeshReport rep = morvex::testkit::inspect(out.mesh);
    EXPECT_EQ(out.nonTriangles, 0);
    EXPECT_TRUE(rep.closed);
    EXPECT_TRUE(rep.edgeManifold);
    EXPECT_TRUE(rep.oriented);
    EXPECT_EQ(rep.components, 1);
    EXPECT_EQ(rep.eulerCharacteristic, shape.euler);
    // The sign follows the triangles' winding, so a consistently oriented surface turned inside
    // out fails only here.
    EXPECT_GT(rep.signedVolume, 0) << "outward";
    const double there = morvex::testkit::meshToSurface(out.mesh, shape.distance);
    // Distances are taken both ways: mesh to surface finds stray parts, surface to mesh finds
    // missing ones. The truth is sampled anew with a seed of its own, so the mesh is not measured
    // only at the points it was built from.
    const OrientedSamples dense = shape.samples(20000, 99);
    const double back = morvex::testkit::surfaceToMesh(out.mesh, dense.points);
    EXPECT_LT(there, cells * cell) << "mesh to surface " << there / cell << " cells";
    EXPECT_LT(back, cells * cell) << "surface to mesh " << back / cell << " cells";
}

} // namespace poissontest
