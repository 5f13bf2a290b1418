#ifndef HV_POISSON_CUBEINDEX_H
#define HV_POISSON_CUBEINDEX_H

namespace hv
{
namespace poisson
{

// Fixed numbering of a cube's corners, edges and faces:
//   corner c = x + 2y + 4z;
//   edge e = 4o + 2j + i, o the axis it runs along and (i, j) its position on
//     the two other axes in increasing axis order;
//   face f = 2 axis + side.
// All functions are pure.
namespace CubeIndex
{

inline int cornerIndex(int x, int y, int z)
{
    return x + 2 * y + 4 * z;
}
inline void factorCorner(int c, int& x, int& y, int& z)
{
    x = c & 1;
    y = (c >> 1) & 1;
    z = (c >> 2) & 1;
}
inline int edgeIndex(int o, int i, int j)
{
    return 4 * o + 2 * j + i;
}
inline void factorEdge(int e, int& o, int& i, int& j)
{
    o = e / 4;
    i = e % 2;
    j = (e / 2) % 2;
}
inline int faceIndex(int axis, int side)
{
    return 2 * axis + side;
}
inline void factorFace(int f, int& axis, int& side)
{
    axis = f / 2;
    side = f % 2;
}
// The two cross axes of axis o, in increasing order.
inline void crossAxes(int o, int& a1, int& a2)
{
    a1 = o == 0 ? 1 : 0;
    a2 = o == 2 ? 1 : 2;
}
inline void edgeCorners(int e, int& c1, int& c2)
{
    int o, i, j, a1, a2;
    factorEdge(e, o, i, j);
    crossAxes(o, a1, a2);
    c1 = (i << a1) | (j << a2);
    c2 = c1 | (1 << o);
}
inline void faceCorners(int f, int& c0, int& c1, int& c2, int& c3)
{
    int axis, s;
    factorFace(f, axis, s);
    if (axis == 0) {
        c0 = s, c1 = s + 2, c2 = s + 4, c3 = s + 6;
    } else if (axis == 1) {
        c0 = 2 * s, c1 = 2 * s + 1, c2 = 2 * s + 4, c3 = 2 * s + 5;
    } else {
        c0 = 4 * s, c1 = 4 * s + 1, c2 = 4 * s + 2, c3 = 4 * s + 3;
    }
}
inline void facesOfEdge(int e, int& f1, int& f2)
{
    int o, i, j;
    factorEdge(e, o, i, j);
    if (o == 0) {
        f1 = 2 + i, f2 = 4 + j;
    } else if (o == 1) {
        f1 = i, f2 = 4 + j;
    } else {
        f1 = i, f2 = 2 + j;
    }
}
inline int faceSharedByEdges(int e1, int e2)
{
    int a1, a2, b1, b2;
    facesOfEdge(e1, a1, a2);
    facesOfEdge(e2, b1, b2);
    if (a1 == b1 || a1 == b2)
        return a1;
    if (a2 == b1 || a2 == b2)
        return a2;
    return -1;
}
inline int antipodalCorner(int c)
{
    return 7 - c;
}
inline int reflectFaceAcrossFace(int f, int g)
{
    return (f / 2 == g / 2) ? (f ^ 1) : f;
}
inline int reflectEdgeAcrossFace(int e, int g)
{
    int o, i, j, a1, a2;
    factorEdge(e, o, i, j);
    const int axis = g / 2;
    if (axis == o)
        return e;
    crossAxes(o, a1, a2);
    if (axis == a1)
        i ^= 1;
    else
        j ^= 1;
    return edgeIndex(o, i, j);
}
inline int reflectCornerAcrossFace(int c, int g)
{
    return c ^ (1 << (g / 2));
}
inline int reflectCornerAcrossEdge(int c, int e)
{
    int a1, a2;
    crossAxes(e / 4, a1, a2);
    return c ^ (1 << a1) ^ (1 << a2);
}
inline int reflectEdgeAcrossEdge(int e)
{
    return e ^ 3;
}

} // namespace CubeIndex

} // namespace poisson
} // namespace hv

#endif
