/*
 * Maps points between 3D and a plane's 2D coordinates through a table of twelve small functions,
 * and defines a placeholder class that holds no geometry. The first six functions pick two of the
 * three coordinates; the last six put them back and solve the plane equation for the one left out.
 * A caller chooses a function by index and its inverse by the same index plus six.
 */
#include "carvepolyhedron.h"

#include <iostream>

namespace hv
{

CarvePolyhedron::CarvePolyhedron() : data_(nullptr), second_(0) {}

CarvePolyhedron::~CarvePolyhedron()
{
    // The data is not owned here; forgetting it is all that is due.
    data_ = nullptr;
    std::cout << " data deleted " << std::endl;
}

namespace
{

void dropX0(const double* p, const double*, double* o)
{
    o[0] = p[2], o[1] = p[1];
}
void dropY1(const double* p, const double*, double* o)
{
    o[0] = p[0], o[1] = p[2];
}
void dropZ2(const double* p, const double*, double* o)
{
    o[0] = p[1], o[1] = p[0];
}
void dropX3(const double* p, const double*, double* o)
{
    o[0] = p[1], o[1] = p[2];
}
void dropY4(const double* p, const double*, double* o)
{
    o[0] = p[2], o[1] = p[0];
}
void dropZ5(const double* p, const double*, double* o)
{
    o[0] = p[0], o[1] = p[1];
}

// pl = (a, b, c, d); uv = (u, v).
void liftX0(const double* uv, const double* pl, double* o)
{
    // With plane (1, 1, 1, -12) and uv = (5, 4), x is -(4 + 5 - 12) / 1 = 3, giving (3, 4, 5),
    // which dropX0 turns back into (5, 4).
    o[0] = -(pl[1] * uv[1] + pl[2] * uv[0] + pl[3]) / pl[0], o[1] = uv[1], o[2] = uv[0];
}
void liftY1(const double* uv, const double* pl, double* o)
{
    o[0] = uv[0], o[1] = -(pl[0] * uv[0] + pl[2] * uv[1] + pl[3]) / pl[1], o[2] = uv[1];
}
void liftZ2(const double* uv, const double* pl, double* o)
{
    o[0] = uv[1], o[1] = uv[0], o[2] = -(pl[0] * uv[1] + pl[1] * uv[0] + pl[3]) / pl[2];
}
void liftX3(const double* uv, const double* pl, double* o)
{
    o[0] = -(pl[1] * uv[0] + pl[2] * uv[1] + pl[3]) / pl[0], o[1] = uv[0], o[2] = uv[1];
}
void liftY4(const double* uv, const double* pl, double* o)
{
    o[0] = uv[1], o[1] = -(pl[0] * uv[1] + pl[2] * uv[0] + pl[3]) / pl[1], o[2] = uv[0];
}
void liftZ5(const double* uv, const double* pl, double* o)
{
    o[0] = uv[0], o[1] = uv[1], o[2] = -(pl[0] * uv[0] + pl[1] * uv[1] + pl[3]) / pl[2];
}

} // namespace

// The order is part of the contract: moving one projection means moving its lifting as well.
const PlaneMap planeProjectionTable[12] = {dropX0, dropY1, dropZ2, dropX3, dropY4, dropZ5,
                                           liftX0, liftY1, liftZ2, liftX3, liftY4, liftZ5};

} // namespace hv
