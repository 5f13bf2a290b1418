#ifndef PAIRTRANSFORM_H
#define PAIRTRANSFORM_H

// Homography between the keys of two images by RANSAC over their matches.

#include "hvsfmglobal.h"
#include "keyindexpair.h"
#include "keypoint.h"

#include <string>
#include <vector>

// Fits H (row-major, mapping first-image keys onto second-image keys) from
// 4-match samples drawn from the engine's generator, keeps the sample model
// with the most inliers, refits it on them and returns the inlier positions
// found before the refit. Fewer than 4 matches: empty result, H unwritten.
HVSFM_EXPORT std::vector<int> EstimateTransform(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                                const std::vector<KeyIndexPair>& matches, int rounds, double threshold,
                                                double* H);
// The same, appending the lines it would print to `log` instead, so that
// pairs estimated on several threads can be reported in pair order.
HVSFM_EXPORT std::vector<int> EstimateTransform(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                                const std::vector<KeyIndexPair>& matches, int rounds, double threshold,
                                                double* H, std::string& log);

// Matches whose first key, mapped through H, lies within threshold pixels of
// the second key; positions in increasing order.
HVSFM_EXPORT int CountTransformInliers(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                       const std::vector<KeyIndexPair>& matches, const double* H, double threshold,
                                       std::vector<int>& inliers);

// Refits H on all inliers (least squares with refinement). H is kept when the
// refit cannot be formed.
HVSFM_EXPORT void LeastSquaresFit(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                  const std::vector<KeyIndexPair>& matches, const std::vector<int>& inliers, double* H);
HVSFM_EXPORT void LeastSquaresFit(const std::vector<Keypoint>& k1, const std::vector<Keypoint>& k2,
                                  const std::vector<KeyIndexPair>& matches, const std::vector<int>& inliers, double* H,
                                  std::string& log);

#endif
