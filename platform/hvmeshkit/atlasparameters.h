#ifndef HV_ATLASPARAMETERS_H
#define HV_ATLASPARAMETERS_H

namespace hv
{

// Settings of GraphiteAtlasGenerator. Sizes in texels, angles in degrees.
struct AtlasParameters {
    int atlas_size = 2048;            // S: the atlas and the normal map are S x S
    int gutter_texels = 4;            // g: least distance between two charts
    int border_texels = 2;            // b: margin of the atlas left empty
    double max_cone_angle_deg = 60.0; // largest angle between a face and its chart's mean normal
    int max_chart_faces = 20000;
    double min_chart_area_fraction = 0.0005; // smaller charts merge into a neighbour
    int relaxation_iterations = 3;           // rounds of re-seeding and regrowing the charts
    bool bake_normal_map = true;
    int max_threads = 0; // chart solves and baking; 0 = hardware, at most 8
};

} // namespace hv

#endif
