#ifndef MESHCHECKS_H
#define MESHCHECKS_H

// Brute-force checks of triangle soups by ids: manifoldness, closedness, components,
// Euler characteristic, outward winding, degenerate faces.

#include "meshfixtures.h"

namespace meshfixtures
{

struct Topology {
    bool manifoldEdges = false;    // every edge in 1 or 2 triangles, opposite directions
    bool manifoldVertices = false; // the triangles around each vertex form one fan
    bool closed = false;
    int components = 0;
    int euler = 0;            // V - E + F over used vertices
    int inwardComponents = 0; // closed components with negative signed volume
    int degenerateFaces = 0;  // zero area or repeated ids
    double minArea = 0;
};

Topology analyze(const Soup& s);

} // namespace meshfixtures

#endif
