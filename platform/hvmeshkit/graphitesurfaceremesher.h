#ifndef HV_GRAPHITESURFACEREMESHER_H
#define HV_GRAPHITESURFACEREMESHER_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/remeshingparameters.h"

#include <memory>
#include <string>

namespace OGF
{
class Surface;
}

namespace hv
{

// Isotropic remeshing of a surface in place towards a target edge length (model
// units): after remesh() the mean edge is close to the target and triangles are
// nearly equilateral; winding, genus and (protected) borders are kept; vertex order
// is not. Without a target the length is automatic (about the input's mean edge,
// giving 5,000 to 150,000 triangles); any target is moved, with a warning, so that the
// predicted triangle count stays within [min_triangles, max_triangles].
//
// remesh() returns false and leaves the surface unchanged when nothing is loaded, the
// surface has no facet, a coordinate is not finite, or the remeshing fails. Never
// throws. The surface is not owned. One thread per object; objects share nothing.
class HVMESHKIT_EXPORT GraphiteSurfaceRemesher
{
public:
    GraphiteSurfaceRemesher();
    virtual ~GraphiteSurfaceRemesher();
    GraphiteSurfaceRemesher(const GraphiteSurfaceRemesher&) = delete;
    GraphiteSurfaceRemesher& operator=(const GraphiteSurfaceRemesher&) = delete;

    RemeshingParameters get_params() const;
    // Clamped: iterations 1..10, relaxation 0..5, feature angle 0..180, counts >= 1.
    void set_params(const RemeshingParameters& params);
    void load_mesh(OGF::Surface* surface);
    bool remesh();

    // The target length used by the last remesh() (0 before).
    double used_edge_length() const;
    std::string report() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace hv

#endif
