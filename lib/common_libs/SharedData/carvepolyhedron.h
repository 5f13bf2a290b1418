#ifndef HV_CARVEPOLYHEDRON_H
#define HV_CARVEPOLYHEDRON_H

#include "hvmodelglobal.h"

namespace hv
{

// Carve polyhedron held by the project data. Its operations are not built
// yet; the project data already constructs and destroys its instance.
class HVMODEL_EXPORT CarvePolyhedron
{
public:
    CarvePolyhedron();
    ~CarvePolyhedron();
    CarvePolyhedron(const CarvePolyhedron&) = delete;
    CarvePolyhedron& operator=(const CarvePolyhedron&) = delete;
};

} // namespace hv

#endif
