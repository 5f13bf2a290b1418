/*
 * Computes the integers a dense reconstruction reports; sequence() strings the other methods'
 * results together, and clusterValues() starts from what afterClustering() returns.
 */
#include "denseprogress.h"

DenseProgress::DenseProgress(int first, int last) : first_(first), last_(last) {}

int DenseProgress::afterClustering() const
{
    return static_cast<int>(static_cast<float>(last_ - first_) / 10.0f + static_cast<float>(first_));
}

std::vector<int> DenseProgress::clusterValues(int clusterCount) const
{
    std::vector<int> values;
    if (clusterCount <= 0)
        return values;
    int c = afterClustering();
    const float step = static_cast<float>(last_ - c) / static_cast<float>(clusterCount);
    for (int k = 0; k < clusterCount; ++k) {
        // Truncation on each pass loses the fraction for good: a window of 0 to 30 with 4 clusters
        // starts at 3, steps by 6.75 and yields 9, 15, 21, 27.
        c = static_cast<int>(static_cast<float>(c) + step);
        values.push_back(c);
    }
    return values;
}

std::vector<int> DenseProgress::sequence(bool clustered, int clusterCount) const
{
    if (!clustered)
        return {finish()};
    std::vector<int> values{start(), afterClustering()};
    for (int v : clusterValues(clusterCount))
        values.push_back(v);
    values.push_back(finish());
    return values;
}
