#ifndef HV_EPVH_H
#define HV_EPVH_H

#include "hvmodelglobal.h"

namespace hv
{

// Exact polyhedral visual hull held by the project data. The hull itself
// (cones, edge index, viewing edges, vertices) is not built yet; the project
// data already constructs and destroys its two instances.
class HVMODEL_EXPORT EPVH
{
public:
    EPVH();
    virtual ~EPVH();
    EPVH(const EPVH&) = delete;
    EPVH& operator=(const EPVH&) = delete;
};

} // namespace hv

#endif
