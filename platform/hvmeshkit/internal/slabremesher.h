#ifndef HV_INTERNAL_SLABREMESHER_H
#define HV_INTERNAL_SLABREMESHER_H

#include "hvmeshkit/remeshingparameters.h"
#include "trianglesoup.h"

namespace hv
{
namespace internal
{

// Remeshing of a large surface in parallel: the faces are cut into `workers` slabs
// across the bounding box's longest axis (equal face counts), each slab is remeshed
// on its own with its cut edges and cut vertices kept, and the slabs are welded back
// at those unchanged vertices. A second pass on slabs shifted by half a slab then
// remeshes the seams of the first. Same contract as remeshSoup; the result depends on
// the number of workers, not on scheduling. Runs on the process's task pool, at most
// `workers` slabs at once. Returns false (soup unchanged) when a slab cannot be
// remeshed; the caller then remeshes the whole surface.
bool remeshInSlabs(TriangleSoup& soup, const RemeshingParameters& params, double L, int workers);

} // namespace internal
} // namespace hv

#endif
