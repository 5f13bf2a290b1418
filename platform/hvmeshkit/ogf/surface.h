#ifndef OGF_SURFACE_H
#define OGF_SURFACE_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/ogf/map.h"

namespace OGF
{

// The surface object the operations of the mesh layer work on: a Map, one per operation.
class HVMESHKIT_EXPORT Surface : public Map
{
public:
    Surface();
    ~Surface() override;
};

} // namespace OGF

#endif
