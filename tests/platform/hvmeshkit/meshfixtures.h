#ifndef MESHFIXTURES_H
#define MESHFIXTURES_H

// Synthetic meshes with known geometry for the mesh layer's tests and bench. Every
// closed fixture is wound outward (right-hand normal of (p0, p1, p2) points out).
// Random draws come from a fixed-seed generator, so every call gives the same mesh.

#include <vtkSmartPointer.h>

#include <QString>

#include <array>
#include <vector>

class vtkPolyData;

namespace meshfixtures
{

struct Soup {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<long long, 3>> triangles;
};

// Icosphere of radius r: 20 * 4^level triangles (level 3: 1,280; level 5: 20,480).
Soup icosphere(int level, double r = 1.0);
// Geodesic sphere: each icosahedron face split into n x n triangles (20 n^2 faces,
// e.g. n = 50: 50,000), points on the sphere of radius r.
Soup geodesicSphere(int n, double r = 1.0);
// Geodesic sphere with radial noise of the given relative amplitude.
Soup bumpyGeodesic(int n, double amplitude = 0.03, unsigned seed = 7);

// Torus around z: major radius R, tube radius r, 2 * nu * nv triangles.
Soup torus(double R, double r, int nu, int nv);
// Axis-aligned cube [-1, 1]^3 with n x n quads per side, each split in two (n = 1: 12 triangles).
Soup cube(int n);
// Icosphere with radial noise of the given relative amplitude (bumpy sphere).
Soup bumpySphere(int level, double amplitude = 0.03, unsigned seed = 7);

// Removes the faces whose centroid lies within angle deg of direction d (unit sphere
// caps). Points are kept (unused ones stay) unless compact is set.
Soup removeCap(const Soup& s, const std::array<double, 3>& d, double deg, bool compact = false);
// Every triangle with its own three points.
Soup unwelded(const Soup& s);
// Reverses every k-th triangle.
Soup reverseEvery(const Soup& s, int k);
// Appends b's points and triangles after a's.
Soup append(const Soup& a, const Soup& b);
Soup translated(const Soup& s, double dx, double dy, double dz, double scale = 1.0);

// Non-manifold configurations.
Soup twoTetrahedraOnEdge();
Soup twoCubesOnVertex();
Soup sphereWithFin();
Soup moebiusStrip(int n = 24);

vtkSmartPointer<vtkPolyData> toPolyData(const Soup& s);
Soup fromPolyData(vtkPolyData* pd);

// Number of border edges (edges of exactly one triangle) of a soup by ids.
int borderEdgeCount(const Soup& s);

// Binary little-endian PLY (double vertices, int faces) through QSaveFile.
bool writePly(const QString& path, const Soup& s, QString* error = nullptr);

} // namespace meshfixtures

#endif
