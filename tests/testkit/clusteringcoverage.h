#pragma once

#include "common_libs/pmvs/cbundle.h"

#include <algorithm>
#include <vector>

namespace morvex::testkit
{

// How the images a view clustering kept cover the sparse points it was given
// (header only: the test kit's library does not link the dense engine).
struct ClusteringCoverage {
    int keptImages = 0;
    // Points left with fewer than three kept views (or fewer than all they
    // had, when they had fewer).
    int thinPoints = 0;
    // The smallest share, over the images, of an image's points that keep
    // their good score: at least scoreRatio of the score with all the images
    // that see them.
    double worstImageShare = 1.0;
};

inline ClusteringCoverage clusteringCoverage(const CMVS::Cbundle& bundle,
                                             const std::vector<std::vector<double>>& points,
                                             const std::vector<std::vector<int>>& visibility, float scoreRatio = 0.7f)
{
    ClusteringCoverage out;
    const int cameras = bundle.cameraCount;
    out.keptImages = static_cast<int>(std::count(bundle.removedImages.begin(), bundle.removedImages.end(), 0));
    std::vector<int> seen(static_cast<std::size_t>(cameras), 0), good(seen), all, kept, scratch;
    for (std::size_t p = 0; p < points.size(); ++p) {
        all = visibility[p];
        std::sort(all.begin(), all.end());
        if (all.size() < 2)
            continue;
        kept.clear();
        for (int c : all)
            if (!bundle.removedImages[static_cast<std::size_t>(c)])
                kept.push_back(c);
        out.thinPoints += kept.size() < std::min<std::size_t>(3, all.size());
        const PMVS3::Vec4f X(static_cast<float>(points[p][0]), static_cast<float>(points[p][1]),
                             static_cast<float>(points[p][2]), 1.0f);
        const float threshold = bundle.computePointScore(X, all, scratch) * scoreRatio;
        const bool isGood = bundle.computePointScore(X, kept, scratch) >= threshold;
        for (int c : all) {
            ++seen[static_cast<std::size_t>(c)];
            good[static_cast<std::size_t>(c)] += isGood;
        }
    }
    for (int c = 0; c < cameras; ++c)
        if (seen[static_cast<std::size_t>(c)] > 0)
            out.worstImageShare = std::min(out.worstImageShare, static_cast<double>(good[static_cast<std::size_t>(c)]) /
                                                                    seen[static_cast<std::size_t>(c)]);
    return out;
}

} // namespace morvex::testkit
