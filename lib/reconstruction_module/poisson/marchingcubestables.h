#ifndef HV_POISSON_MARCHINGCUBESTABLES_H
#define HV_POISSON_MARCHINGCUBESTABLES_H

#include "hvpoisson_export.h"

namespace hv
{
namespace poisson
{

// Marching-cubes case tables in the CubeIndex numbering. A case has bit k set
// when the value at marching-cubes corner k (CubeIndex corner cornerOrder[k])
// is strictly below the iso-value. caseTriangles lists up to five triangles
// per case as CubeIndex edge triples ended by -1, wound so that the right-hand
// normal points from the corners below the iso-value to those at or above it.
// Constant data; safe from any thread.
struct HVPOISSON_EXPORT MarchingCubesTables {
    static const int cornerOrder[8];
    static const int caseEdges[256];
    static const int caseTriangles[256][16];

    static int caseIndex(const float values[8], float isoValue);
    static bool hasRoots(int mcCase) { return mcCase != 0 && mcCase != 255; }
    static bool edgeHasRoot(int mcCase, int edge);
    // Copies the triangles of a case (three edges each); returns their count.
    static int collectTriangles(int mcCase, int out[15]);
    // Bit of the marching-cubes case for a CubeIndex corner.
    static int cornerBit(int corner) { return 1 << cornerOrder[corner]; }
};

// Roots of a2 x^2 + a1 x + a0 as (real, imaginary) pairs; returns their count.
HVPOISSON_EXPORT int solveQuadratic(double a2, double a1, double a0, double roots[2][2], double eps);

} // namespace poisson
} // namespace hv

#endif
