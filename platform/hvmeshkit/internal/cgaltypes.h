#ifndef HV_INTERNAL_CGALTYPES_H
#define HV_INTERNAL_CGALTYPES_H

// Geometry library types shared by the few translation units that use it. Only those
// include this header, so no other edit recompiles them.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

namespace hv
{
namespace internal
{

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CPoint = Kernel::Point_3;
using CMesh = CGAL::Surface_mesh<CPoint>;

} // namespace internal
} // namespace hv

#endif
