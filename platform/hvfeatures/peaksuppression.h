#pragma once

// Suppression of scale-space peaks that lie next to a stronger peak.
//
// A difference-of-Gaussians detector finds many extrema close together in
// position and scale; only the strongest of such a cluster is kept. Peak j
// suppresses peak i when
//   - both have a peak score of the same sign (both maxima or both minima),
//   - |score j| > |score i|,
//   - |x j - x i| < t * sigma j and |y j - y i| < t * sigma j,
//   - |sigma j - sigma i| < t * min(sigma i, sigma j),
//   - and j has not been suppressed itself by the time i is visited.
// Peaks are visited in list order: a peak earlier in the list is final when a
// later one is examined, a later one still counts as a suppressor. This is the
// rule VLFeat's covariant detector applies inside vl_covdet_detect (threshold
// 0.5 by default), where it compares every pair of peaks; here a grid over
// position and scale finds the few candidates of each peak, so the cost grows
// with the number of peaks, not with its square.
//
// Units: x, y and sigma in the same pixels (any frame); threshold t > 0.
// Threading: pure function, no shared state. Bad input: an empty list gives an
// empty result; peaks with a non-finite coordinate, scale or score, or a
// non-positive scale, are never suppressed and never suppress.

#include "hvfeatures_export.h"

#include <vector>

namespace hvfeatures
{

struct ScalePeak {
    double x = 0.0;
    double y = 0.0;
    double sigma = 0.0;
    double score = 0.0; // signed: maxima positive, minima negative
};

// One flag per peak, in list order: true when the peak is suppressed.
HVFEATURES_EXPORT std::vector<bool> suppressNearbyWeakerPeaks(const std::vector<ScalePeak>& peaks, double threshold);

} // namespace hvfeatures
