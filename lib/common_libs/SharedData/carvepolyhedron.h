#ifndef HV_CARVEPOLYHEDRON_H
#define HV_CARVEPOLYHEDRON_H

#include "hvmodelglobal.h"

#include <cstdint>

namespace hv
{

// Carve polyhedron held by the project data: a placeholder that carries no
// geometry yet. Its data pointer is never owned, so destruction only forgets
// it (and says so on standard output).
class HVMODEL_EXPORT CarvePolyhedron
{
public:
    CarvePolyhedron();
    virtual ~CarvePolyhedron();
    CarvePolyhedron(const CarvePolyhedron&) = delete;
    CarvePolyhedron& operator=(const CarvePolyhedron&) = delete;

    const void* data() const { return data_; }
    std::uint64_t second() const { return second_; }

private:
    void* data_;
    std::uint64_t second_; // only zeroed; kept for the record's layout
};

// Plane projections and their liftings. A plane is (a, b, c, d) with
// a*x + b*y + c*z + d = 0; 3D points are (x, y, z), 2D points (u, v).
// Entries 0..5 project a 3D point to 2D by dropping one axis (the plane
// argument is not read): 0 (z, y), 1 (x, z), 2 (y, x), 3 (y, z), 4 (z, x),
// 5 (x, y); entries i and i + 3 drop the same axis in opposite orders.
// Entry i + 6 lifts a 2D point back onto the plane, inverting entry i: it
// keeps the two coordinates and solves the plane for the dropped one, so the
// plane's coefficient of that axis must not be 0 (the result is then not
// finite).
using PlaneMap = void (*)(const double* in, const double* plane, double* out);
HVMODEL_EXPORT extern const PlaneMap planeProjectionTable[12];

} // namespace hv

#endif
