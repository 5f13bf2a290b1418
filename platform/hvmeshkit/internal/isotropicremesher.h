#ifndef HV_INTERNAL_ISOTROPICREMESHER_H
#define HV_INTERNAL_ISOTROPICREMESHER_H

#include "hvmeshkit/remeshingparameters.h"
#include "trianglesoup.h"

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

} // namespace internal
} // namespace hv

#endif
