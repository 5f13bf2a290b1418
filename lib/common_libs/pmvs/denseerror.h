#pragma once

#include "hvpmvs_export.h"

#include <stdexcept>
#include <string>

namespace PMVS3
{

// The one failure type of the dense stereo engine. Conditions that would make
// a run meaningless (an unreadable camera description, a pyramid level out of
// range, identical optical centres, a missing "vis.dat") throw it with their
// message; worker threads hand the first one to their stage, which rethrows it
// after joining, and the dense driver reports it. Nothing in the engine ends
// the process.
class HVPMVS_EXPORT DenseError : public std::runtime_error
{
public:
    explicit DenseError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace PMVS3
