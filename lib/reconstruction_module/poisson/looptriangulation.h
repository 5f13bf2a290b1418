#ifndef HV_POISSON_LOOPTRIANGULATION_H
#define HV_POISSON_LOOPTRIANGULATION_H

#include "coredmeshdata.h"
#include "hvpoisson_export.h"

#include <unordered_map>
#include <vector>

namespace hv
{
namespace poisson
{

// Triangulation of one closed iso-loop: starts as a fan and flips shared edges
// while that lowers the summed triangle area. Vertices are the loop's local
// indices 0..n-1. A triangle that finds one of its edge slots taken stays
// incomplete (its edges unset) and is never emitted. Not thread-safe.
class HVPOISSON_EXPORT LoopTriangulation
{
public:
    struct Edge {
        int p0 = -1, p1 = -1;
        int t0 = -1, t1 = -1;
    };
    struct Triangle {
        int edges[3] = {-1, -1, -1};
    };

    std::vector<Point3f> points;
    std::vector<Edge> edges;
    std::vector<Triangle> triangles;
    std::unordered_map<long long, int> edgeMap;

    static long long edgeKey(int a, int b)
    {
        const long long lo = a < b ? a : b, hi = a < b ? b : a;
        return lo | (hi << 32);
    }

    // Returns the new triangle's index, or 0 when an edge slot was already taken.
    int addTriangle(int a, int b, int c);
    // Flips edge e when the two triangles across it have a larger summed area
    // than the flipped pair; returns 1 when flipped.
    int flipIfSmaller(int e);
    // The vertex that triangle t reads through its edge k.
    int vertex(int t, int k) const;
    bool complete(int t) const;
    static float area(const Point3f& a, const Point3f& b, const Point3f& c);
};

} // namespace poisson
} // namespace hv

#endif
