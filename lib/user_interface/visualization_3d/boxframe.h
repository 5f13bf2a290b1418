#ifndef BOXFRAME_H
#define BOXFRAME_H

#include <vector>

namespace hv
{

// The frame a confirmed 3D box gives the project: the origin at one box
// corner, the axes along the box edges, right-handed.
//
// Inputs are the box's first face (4 corners) and its opposite face
// (4 corners) in world units. M maps the box onto the axis-aligned box
// [0, L1] x [0, L2] x [0, L3] (a landmark similarity, rows first); m is M
// divided by its element (4, 4) with its 3 x 3 block divided by k, the cube
// root of that block's determinant, so that m keeps the world scale. The
// widths are L / k; the voxel side is the longest width over 100 and the
// divisions are the per-axis voxel counts at that side (each at most 100).
//
// A box with an edge not longer than minEdge (or with a non-finite corner)
// gives valid = false and nothing else is filled.
struct BoxFrame {
    bool valid = false;
    double M[16] = {};
    double m[16] = {};
    double edges[3] = {};
    double k = 0.0;
    float widths[3] = {};
    float voxelSide = 0.f;
    int divisions[3] = {};
};

BoxFrame computeBoxFrame(const double firstFace[4][3], const double secondFace[4][3], double minEdge);

// The first placement of the 3D box: the extent of the sparse points of the
// alignment (x, y, z, x, y, z, ...), world units. A wrong match can put a
// point anywhere, up to the cameras and beyond, so the extent leaves out
// points far outside the bulk: on each axis a point counts when it lies within
// fenceFactor interquartile ranges of the middle half (Tukey's fences). The
// extent of the points that count on all three axes, widened on every side by
// marginFraction of its longest side, is the box; every point that counts
// lies strictly inside it.
//
// Points with a non-finite coordinate are left out. Returns false (bounds
// untouched) when fewer than four points are left.
bool robustPointBounds(const std::vector<double>& xyz, double bounds[6], double fenceFactor = 2.0,
                       double marginFraction = 0.05);

} // namespace hv

#endif
