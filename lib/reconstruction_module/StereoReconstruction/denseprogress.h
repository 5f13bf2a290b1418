#pragma once

#include "hvstereo_export.h"

#include <vector>

// Progress values of one dense reconstruction inside the window [first, last]
// of the one progress bar: the first tenth belongs to view clustering, the
// rest is split evenly over the clusters. Arithmetic in single precision,
// truncated toward zero, each cluster's value built on the previous one.
class HVSTEREO_EXPORT DenseProgress
{
public:
    DenseProgress(int first, int last);

    int start() const { return first_; }
    int afterClustering() const;
    // Value emitted during and after each of clusterCount clusters.
    std::vector<int> clusterValues(int clusterCount) const;
    int finish() const { return last_; }

    // Every value a complete run emits: with clustering start, afterClustering,
    // the cluster values and finish; without it only finish.
    std::vector<int> sequence(bool clustered, int clusterCount) const;

private:
    int first_;
    int last_;
};
