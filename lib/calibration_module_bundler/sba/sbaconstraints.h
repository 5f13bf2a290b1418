#ifndef SBACONSTRAINTS_H
#define SBACONSTRAINTS_H

// Soft constraints of a bundle-adjustment run.

// Constraints of one camera block: for parameter k with flags[k] set the error
// grows by weights[k] * (values[k] - a[k])^2. When the reference flag of some
// camera r is set, parameter 0 of every flagged camera j is tied to camera r by
// the ratio residual 1 - a_j[0] / a_r[0] instead.
struct CameraConstraintSet {
    unsigned char* flags = nullptr;
    double* values = nullptr;
    double* weights = nullptr;
    unsigned char reference = 0;
};

// Pull of one 3D point towards a target position.
struct PointConstraint {
    unsigned char active = 0;
    double target[3] = {0.0, 0.0, 0.0};
    double weight = 0.0;
};

#endif
