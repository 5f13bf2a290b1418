#ifndef HV_MESHREPAIRPARAMETERS_H
#define HV_MESHREPAIRPARAMETERS_H

namespace hv
{

// What GraphiteMeshRepair mends. The defaults make a closed, outward 2-manifold out of
// a reconstruction's output; setParams() clamps out-of-range values.
struct MeshRepairParameters {
    // Exactly coincident points become one point (the lowest index).
    bool merge_coincident_points = true;
    // Faces of collinear points are collapsed or flipped away.
    bool remove_degenerate_faces = true;
    // Components with fewer faces than this share of the largest one are removed
    // (0 keeps all). Range [0, 1].
    double min_component_fraction = 0.01;
    bool fill_holes = true;
    // Holes with more border edges are left open; 0 fills all.
    int max_hole_edges = 0;
    // Smoothness of a filled patch against its surroundings: 0, 1 (tangent) or 2
    // (curvature); -1 triangulates and refines without fairing.
    int fairing_continuity = 1;
    // Each component is wound so that its normals point out of its enclosed volume.
    bool orient_outward = true;
};

} // namespace hv

#endif
