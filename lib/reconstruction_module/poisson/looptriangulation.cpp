/*
 * Keeps a triangle mesh as shared directed edges and reduces its surface area by swapping
 * diagonals. A triangle stores three edge slots; an edge stores its end points and the triangle on
 * each side. Triangle t0 runs along p0 to p1 and t1 runs the opposite way, and vertex relies on
 * this to recover corners. addTriangle sets up these links and edgeMap, and flipIfSmaller has to
 * update all of them together.
 */
#include "looptriangulation.h"

#include <cmath>
#include <cstdio>

namespace hv
{
namespace poisson
{

int LoopTriangulation::addTriangle(int a, int b, int c)
{
    const int t = int(triangles.size());
    triangles.push_back(Triangle());
    const int pairs[3][2] = {{a, b}, {b, c}, {c, a}};
    int slots[3];
    for (int k = 0; k < 3; ++k) {
        // The lookup depends on the key being the same for both directions. After (0, 1, 2),
        // adding (2, 1, 3) finds edge 1-2 through the pair (2, 1) and fills its t1.
        const long long key = edgeKey(pairs[k][0], pairs[k][1]);
        auto it = edgeMap.find(key);
        if (it == edgeMap.end()) {
            Edge e;
            e.p0 = pairs[k][0];
            e.p1 = pairs[k][1];
            e.t0 = t;
            edges.push_back(e);
            edgeMap.emplace(key, int(edges.size()) - 1);
            slots[k] = int(edges.size()) - 1;
        } else {
            Edge& e = edges[it->second];
            if (e.p0 == pairs[k][0]) {
                // An edge side holds one triangle, so a second one running the same way stops the
                // call.
                if (e.t0 != -1) {
                    std::printf("Edge Triangle in use 1\n");
                    return 0;
                }
                e.t0 = t;
            } else {
                if (e.t1 != -1) {
                    std::printf("Edge Triangle in use 2\n");
                    return 0;
                }
                e.t1 = t;
            }
            slots[k] = it->second;
        }
    }
    for (int k = 0; k < 3; ++k)
        triangles[t].edges[k] = slots[k];
    return t;
}

// Returns the point where edge k starts when walked in triangle t's own direction.
int LoopTriangulation::vertex(int t, int k) const
{
    const Edge& e = edges[triangles[t].edges[k]];
    return e.t0 == t ? e.p0 : e.p1;
}

bool LoopTriangulation::complete(int t) const
{
    const Triangle& tr = triangles[t];
    return tr.edges[0] >= 0 && tr.edges[1] >= 0 && tr.edges[2] >= 0;
}

// Returns the cross product's length, twice the triangle's area; comparing sums is unaffected by
// the common factor.
float LoopTriangulation::area(const Point3f& a, const Point3f& b, const Point3f& c)
{
    float u[3], v[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = b[k] - a[k];
        v[k] = c[k] - a[k];
    }
    const float x = u[1] * v[2] - u[2] * v[1];
    const float y = u[2] * v[0] - u[0] * v[2];
    const float z = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(x * x + y * y + z * z);
}

int LoopTriangulation::flipIfSmaller(int eIndex)
{
    // A copy, because the edge is overwritten further down while its old end points and triangles
    // are still needed.
    const Edge old = edges[eIndex];
    if (old.t0 < 0 || old.t1 < 0 || !complete(old.t0) || !complete(old.t1))
        return 0;
    int P[3], Q[3];
    for (int k = 0; k < 3; ++k) {
        P[k] = vertex(old.t0, k);
        Q[k] = vertex(old.t1, k);
    }
    auto contains = [](const int* T, int v) { return T[0] == v || T[1] == v || T[2] == v; };
    int pi = -1, qQ = -1;
    for (int k = 0; k < 3; ++k) {
        if (!contains(Q, P[k]))
            pi = k;
        if (!contains(P, Q[k]))
            qQ = Q[k];
    }
    // Without a corner of its own on each side, the two triangles have the same corners and there
    // is no other diagonal.
    if (pi < 0 || qQ < 0)
        return 0;
    const int pP = P[pi];
    const int a = P[(pi + 1) % 3];
    const int b = P[(pi + 2) % 3];
    const float before =
        area(points[P[0]], points[P[1]], points[P[2]]) + area(points[Q[0]], points[Q[1]], points[Q[2]]);
    const float after = area(points[pP], points[a], points[qQ]) + area(points[qQ], points[b], points[pP]);
    // A tie keeps the diagonal, so equal splits cannot flip back and forth: a flat unit square
    // gives 2 against 2 and returns 0.
    if (before <= after)
        return 0;
    const int t0 = old.t0, t1 = old.t1;
    auto edgeOf = [&](int u, int v) { return edgeMap.at(edgeKey(u, v)); };
    const int ePa = edgeOf(pP, a), eAq = edgeOf(a, qQ), eQb = edgeOf(qQ, b), eBp = edgeOf(b, pP);
    edgeMap.erase(edgeKey(old.p0, old.p1));
    // Reusing the slot keeps other edge indices valid. With t0 and t1 unchanged, the new diagonal
    // runs pP to qQ in t0 and back in t1, as vertex expects.
    Edge& e = edges[eIndex];
    e.p0 = pP;
    e.p1 = qQ;
    edgeMap[edgeKey(pP, qQ)] = eIndex;
    // t0 becomes Q' = (qQ, b, pP), t1 becomes P' = (pP, a, qQ).
    triangles[t0].edges[0] = eQb;
    triangles[t0].edges[1] = eBp;
    triangles[t0].edges[2] = eIndex;
    triangles[t1].edges[0] = ePa;
    triangles[t1].edges[1] = eAq;
    triangles[t1].edges[2] = eIndex;
    auto repoint = [&](int edge, int from, int to) {
        if (edges[edge].t0 == from)
            edges[edge].t0 = to;
        else if (edges[edge].t1 == from)
            edges[edge].t1 = to;
    };
    // Only these two outer edges change triangle; eBp stays with t0 and eAq with t1.
    repoint(eQb, t1, t0);
    repoint(ePa, t0, t1);
    return 1;
}

} // namespace poisson
} // namespace hv
