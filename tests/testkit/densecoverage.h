#pragma once

#include "testkit/texturedscene.h"

#include <Eigen/Core>

#include <array>
#include <vector>

namespace morvex::testkit
{

// How well a dense result covers a TexturedScene, against its truth.
//
// Truth samples are the scene's evenly spread surface points (its sparse
// points without noise) that at least two cameras see, each tagged with its
// azimuth sector of 30 degrees. A sample is covered when a result point lies
// within `tolerance` of it. Errors are the result points' distances to the
// surface. Units are the scene's; the diagonal is that of the object's
// bounding box.
struct DenseCoverage {
    int samples = 0;
    double completeness = 0.0;
    double medianError = 0.0;
    double p90Error = 0.0;
    // Per 30-degree azimuth sector (12 of them): samples, and those covered.
    std::vector<int> sectorSamples;
    std::vector<int> sectorCovered;
};

double objectDiagonal(const TexturedScene& scene);

// maxViewAngle: how far from a sample's normal a camera may see it and still
// count (90 counts every camera that sees the surface at all).
DenseCoverage measureDenseCoverage(const TexturedScene& scene, const std::vector<Eigen::Vector3d>& result,
                                   double tolerance, int sampleCount = 20000, double maxViewAngle = 90.0);

// Points on a triangle mesh no farther apart than spacing, so that a mesh can
// be measured as a cloud (the vertices themselves and points inside every
// triangle).
std::vector<Eigen::Vector3d> sampleTriangles(const std::vector<Eigen::Vector3d>& vertices,
                                             const std::vector<std::array<int, 3>>& triangles, double spacing);

} // namespace morvex::testkit
