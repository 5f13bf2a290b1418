#include "carvepolyhedron.h"

namespace hv
{

CarvePolyhedron::CarvePolyhedron() = default;

CarvePolyhedron::~CarvePolyhedron() = default;

} // namespace hv
