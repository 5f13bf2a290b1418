#ifndef SLIC_H
#define SLIC_H

#include "hvsegmentation_export.h"

#include <vector>

// Superpixels by simple linear iterative clustering: k-means in CIE L*a*b*
// and image position, seeded on a regular grid of step S, ten iterations over
// windows of +-S around each seed, then a connectivity pass that gives every
// 4-connected piece its own label and merges pieces of at most a quarter of
// the nominal superpixel area into a neighbour.
//
// Input: packed pixels, one 32-bit value per pixel, row after row, red in bits
// 16..23, green 8..15, blue 0..7. Output: one label per pixel (0 .. count-1),
// in a new int array that the caller owns (delete[]).
//
// Bad input: a null buffer or a non-positive size gives no labels (null) and a
// count of 0. Tiny images get a step of at least 1 pixel. Not thread-safe per
// object; separate objects may run at once.
class HVSEGMENTATION_EXPORT SLIC
{
public:
    SLIC();
    virtual ~SLIC();

    // Superpixel size = int(0.5 + width * height / K).
    void segmentByCount(const unsigned int* pixels, int width, int height, int*& labels, int& count, int K,
                        double compactness);
    void segmentBySize(const unsigned int* pixels, int width, int height, int*& labels, int& count, int superpixelSize,
                       double compactness);

private:
    void convertToLab(const unsigned int* pixels);
    void placeSeeds(int step, std::vector<double>& seeds) const;
    void cluster(std::vector<double>& seeds, int step, double compactness, std::vector<int>& labels) const;
    void enforceConnectivity(const std::vector<int>& labels, int* out, int& count, int step) const;

    int width_;
    int height_;
    std::vector<double> L_;
    std::vector<double> A_;
    std::vector<double> B_;
};

#endif
