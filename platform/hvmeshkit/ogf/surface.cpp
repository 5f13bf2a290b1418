/*
 * Defines the defaulted constructor and destructor, which add nothing to Map's.
 */
#include "surface.h"

namespace OGF
{

Surface::Surface() = default;
Surface::~Surface() = default;

} // namespace OGF
