#pragma once

#include <array>
#include <functional>
#include <vector>

namespace morvex::testkit
{

using Vec3 = std::array<double, 3>;

// Oriented samples of an analytic surface, with exact outward normals.
struct OrientedSamples {
    std::vector<Vec3> points;
    std::vector<Vec3> normals;
};

// Uniform by area, from a seeded generator.
OrientedSamples sampleSphere(int count, double radius, const Vec3& centre, unsigned seed);
// Torus around the z axis: tube centre radius R, tube radius r.
OrientedSamples sampleTorus(int count, double R, double r, unsigned seed);
// Axis-aligned box of the given half extents around the origin.
OrientedSamples sampleBox(int count, const Vec3& halfExtents, unsigned seed);

// Tilts every normal by angleDegrees about a random axis and moves every point
// by a random offset of length positionNoise.
void perturb(OrientedSamples& samples, double angleDegrees, double positionNoise, unsigned seed);

// Unsigned distance of a point to the analytic surfaces above.
double sphereDistance(const Vec3& p, double radius, const Vec3& centre);
double torusDistance(const Vec3& p, double R, double r);

// A triangle mesh as plain arrays.
struct TriangleMesh {
    std::vector<Vec3> vertices;
    std::vector<std::array<int, 3>> triangles;
};

struct MeshReport {
    bool closed = false;       // every edge has exactly two triangles
    bool edgeManifold = false; // no edge has more than two triangles
    bool oriented = false;     // every directed edge occurs once
    int components = 0;        // by shared edges
    int eulerCharacteristic = 0;
    double signedVolume = 0; // > 0 when oriented outward
    int nonTriangles = 0;    // polygons with more than three vertices
};

MeshReport inspect(const TriangleMesh& mesh);

// Largest distance from a mesh vertex to the analytic surface.
double meshToSurface(const TriangleMesh& mesh, const std::function<double(const Vec3&)>& distance);
// Largest distance from the given surface points to the mesh (exact point to
// triangle distances, accelerated by a uniform grid).
double surfaceToMesh(const TriangleMesh& mesh, const std::vector<Vec3>& surfacePoints);

} // namespace morvex::testkit
