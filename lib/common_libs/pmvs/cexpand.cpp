#include "cexpand.h"

#include "cfindmatch.h"

#include <algorithm>

namespace PMVS3
{

namespace
{

// Max-heap on priority: the patch with the largest priority is on top.
bool lowerPriority(const Patch::Ppatch& a, const Patch::Ppatch& b)
{
    return a->priority < b->priority;
}

} // namespace

Cexpand::Cexpand(CfindMatch& owner) : findMatch(owner) {}

Cexpand::~Cexpand() = default;

void Cexpand::init()
{
    calibration = findMatch.calibration;
}

float Cexpand::computeRadius(const Patch::Cpatch& patch) const
{
    std::vector<float> units;
    findMatch.optim.computeImageUnits(patch, units);
    if (units.empty())
        return 0.0f;
    // The second smallest unit: the patch's size as its second-best image
    // resolves it.
    const std::size_t k = units.size() > 1 ? 1 : 0;
    std::nth_element(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(k), units.end());
    return static_cast<float>(findMatch.cellSize) * units[k];
}

void Cexpand::pushQueue(const Patch::Ppatch& patch)
{
    queue.push_back(patch);
    std::push_heap(queue.begin(), queue.end(), lowerPriority);
}

} // namespace PMVS3
