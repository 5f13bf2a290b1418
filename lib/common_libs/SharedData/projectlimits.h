#ifndef HV_PROJECTLIMITS_H
#define HV_PROJECTLIMITS_H

// The ranges a project's real numbers keep. The program never makes a value
// outside them, and the project file reader refuses one, so a crafted or
// damaged file cannot hand a stage an infinite, negative or absurd size.
namespace hv::limits
{

// Initial focal lengths, in pixels; 0 stands for one not known (the import
// could not size the photograph). Far above the maximum is no lens on the
// largest image a decoder takes; an EXIF focal length that gives a value
// above it is not used.
constexpr double kMinFocalLength = 0.0;
constexpr double kMaxFocalLength = 1e10;

// Silhouette scales: the factor from an aligned image to its mask, never an
// enlargement; 0 stands for a scale not yet known.
constexpr double kMinSilhouetteScale = 0.0;
constexpr double kMaxSilhouetteScale = 1.0;

// Edges of the 3D box, in the units of the aligned cameras, whose first
// baseline is about one unit long: a box edge far outside these bounds
// cannot enclose an object those cameras see.
constexpr double kMinBoxWidth = 1e-9;
constexpr double kMaxBoxWidth = 1e9;

} // namespace hv::limits

#endif
