#ifndef HV_GRAPHITEMESHREPAIR_H
#define HV_GRAPHITEMESHREPAIR_H

#include "hvmeshkit/hvmeshkit_export.h"
#include "hvmeshkit/meshrepairparameters.h"

#include <memory>
#include <string>

class vtkPolyData;

namespace OGF
{
class Surface;
}

namespace hv
{

// Mends a triangle mesh into a valid, closed, outward 2-manifold surface: exactly
// coincident points merged, repeated-id, non-finite and duplicate faces dropped,
// borders that coincide stitched, non-manifold vertices split, degenerate faces
// collapsed, small components (debris) removed, holes filled with a faired patch,
// each component wound outward.
//
// Two modes:
//  - polydata: set_input_mesh() copies the mesh, repair(), get_output_mesh() writes
//    the result (or the unchanged input when repair() failed or did not run yet);
//  - in place: constructed over an OGF::Surface (reference kept), repair() rebuilds
//    that surface, only on success.
// Order: surviving points and triangles keep their input order, new ones come after.
// A clean, closed, outward mesh comes back bit-exact.
//
// repair() returns true for a non-empty valid triangle surface with no non-manifold
// vertex or degenerate face (closed unless a hole was left open by the parameters or
// could not be filled); it returns false for an empty input or on failure and then
// changes nothing. Never throws. One thread per object; objects share nothing.
class HVMESHKIT_EXPORT GraphiteMeshRepair
{
public:
    GraphiteMeshRepair();
    explicit GraphiteMeshRepair(OGF::Surface& surface);
    virtual ~GraphiteMeshRepair();
    GraphiteMeshRepair(const GraphiteMeshRepair&) = delete;
    GraphiteMeshRepair& operator=(const GraphiteMeshRepair&) = delete;

    MeshRepairParameters getParams() const;
    void setParams(const MeshRepairParameters& params);

    void set_input_mesh(vtkPolyData* polydata);
    bool repair();
    void get_output_mesh(vtkPolyData* polydata) const;

    // Counts and timing of the last repair(), one line.
    std::string report() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace hv

#endif
