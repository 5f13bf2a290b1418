#include "epvh.h"

namespace hv
{

EPVH::EPVH() = default;

EPVH::~EPVH() = default;

} // namespace hv
