#ifndef HV_REMESHINGPARAMETERS_H
#define HV_REMESHINGPARAMETERS_H

namespace hv
{

// Settings of GraphiteSurfaceRemesher. Lengths in model units, angles in degrees.
// The target edge length is the last field: callers take the defaults and set it.
struct RemeshingParameters {
    int iterations = 3;       // split / collapse / flip / relax rounds, 1..10
    int relaxation_steps = 1; // tangential smoothing steps per round, 0..5
    bool protect_borders = true;
    // > 0: edges sharper than this dihedral angle are kept as features. 0..180.
    double feature_angle_deg = 0.0;
    // Moved vertices are projected back onto the input surface.
    bool project_to_input = true;
    // Bounds on the predicted triangle count; a target that would leave them is moved.
    int min_triangles = 100;
    int max_triangles = 2000000;
    // Threads for very large meshes (0 = hardware, at most 8): above 200,000 faces and
    // with more than one thread, the surface is remeshed in parallel slabs.
    int max_threads = 0;
    // <= 0 or not finite: automatic (about the input's mean edge, 5,000 to 150,000 triangles).
    double target_edge_length = 0.0;
};

} // namespace hv

#endif
