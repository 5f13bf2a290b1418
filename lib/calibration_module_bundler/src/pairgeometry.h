#ifndef PAIRGEOMETRY_H
#define PAIRGEOMETRY_H

// Two-view geometry of one ordered image pair. A new record is all zeros.
struct PairGeometry {
    // Fundamental matrix, row-major, x2^T F x1 = 0 over the key coordinates.
    double fmatrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Homography, row-major, mapping first-image keys onto second-image keys.
    double homography[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Homography inliers divided by the pair's match count.
    double homography_ratio = 0.0;
    int homography_inliers = 0;
};

#endif
