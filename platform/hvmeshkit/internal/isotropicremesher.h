#ifndef HV_INTERNAL_ISOTROPICREMESHER_H
#define HV_INTERNAL_ISOTROPICREMESHER_H

#include "hvmeshkit/remeshingparameters.h"
#include "trianglesoup.h"

#include <vector>

namespace hv
{
namespace internal
{

// Isotropic remeshing of a manifold, consistently wound triangle soup towards edge
// length L (already decided by the caller). Borders (when protected) and sharp edges
// (feature angle > 0) are kept; winding, genus and borders are kept. The soup is
// replaced by the result (vertex order unspecified). Returns false when the soup is
// not a valid polygon mesh; throws on failure of the geometry library.
bool remeshSoup(TriangleSoup& soup, const RemeshingParameters& params, double L);

// One piece of a larger surface: the points marked in fixed stay exactly where they
// are and every edge between two of them is kept as it is (neither split, collapsed
// nor flipped). The caller fixes the cut vertices shared with other pieces and their
// neighbours, so that no operation can join two cut vertices and the pieces weld back
// at those points. The soup must already be free of degenerate faces. On return
// origin[v] is the input index of output vertex v if it was fixed, -1 otherwise.
// Returns false when the soup is not a manifold polygon mesh or a fixed point was
// lost; throws like remeshSoup.
bool remeshPiece(TriangleSoup& soup, const RemeshingParameters& params, double L, const std::vector<char>& fixed,
                 std::vector<int>& origin);

// Whole-surface preparation for remeshing in pieces: degenerate faces removed and, when
// splitLength > 0, edges longer than it split. Returns false when the soup is not a
// valid polygon mesh.
bool prepareForPieces(TriangleSoup& soup, double splitLength);

} // namespace internal
} // namespace hv

#endif
