/*
 * Fits planes to 3D points and a similarity between two sets of 2D points, returning a residual
 * and writing the model through the caller's pointers. The robust plane fit calls the orthogonal
 * fit once per random sample and once more on the inliers of the best sample. The orthogonal fit
 * in turn takes its normal from the scatter of the centred points. The similarity is computed in
 * closed form from centroids, spreads and a 2 x 2 correlation matrix.
 */
#include "fitting.h"

#include "sfmrandom.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

double fit_plane_orthogonal(int n, const v3_t* points, double* plane)
{
    // The robust fit relies on this case: with no inliers it passes a count of 0 and gets the zero
    // plane.
    if (n <= 0) {
        plane[0] = plane[1] = plane[2] = plane[3] = 0.0;
        return 0.0;
    }
    const v3_t c = v3_mean(n, points);
    std::vector<double> centred(static_cast<std::size_t>(n) * 3);
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            centred[3 * i + k] = points[i].p[k] - c.p[k];

    double normal[3];
    plane_normal_from_scatter(n, centred.data(), normal);
    // Puts the plane through the centroid, where the sum of squared distances is least for a given
    // normal.
    double d = -(normal[0] * c.p[0] + normal[1] * c.p[1] + normal[2] * c.p[2]);
    // A plane and its negation are the same plane, so the sign is fixed by d. For points at z = 2,
    // the normal (0, 0, -1) gives d = 2 and is turned into (0, 0, 1) with d = -2.
    if (d > 0.0) {
        normal[0] = -normal[0];
        normal[1] = -normal[1];
        normal[2] = -normal[2];
        d = -d;
    }
    plane[0] = normal[0];
    plane[1] = normal[1];
    plane[2] = normal[2];
    plane[3] = d;

    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        const double dist = normal[0] * points[i].p[0] + normal[1] * points[i].p[1] + normal[2] * points[i].p[2] + d;
        sum += dist * dist;
    }
    return sum;
}

// The product of the centred matrix with its own transpose is 3 x 3 whatever n is and has the same
// right singular vectors, so the decomposition stays small for long point lists.
void plane_normal_from_scatter(int n, const double* centred, double* normal)
{
    double AtA[9];
    matrix_product_at_b(n, 3, n, 3, centred, centred, AtA);
    normal[0] = 0.0;
    normal[1] = 0.0;
    normal[2] = 1.0;
    smallest_right_singular_vector(3, 3, AtA, normal);
}

double fit_3D_plane_ortreg_ransac(int n, const v3_t* points, int iterations, double threshold, int* num_inliers,
                                  double* plane)
{
    // Returns before num_inliers and plane are written, so the caller must test for -1.0 before
    // using them.
    if (n < 3) {
        std::printf("[fit_3D_plane_ortreg_ransac] Error: num_pts < min_sample_size\n");
        return -1.0;
    }
    SfmRandom& rng = SfmRandom::engine();
    int bestCount = 0;
    double bestSum = 0.0;
    std::vector<int> bestInliers, inliers;
    inliers.reserve(n);

    for (int round = 0; round < iterations; round++) {
        int idx[3];
        rng.distinctIndices(n, 3, idx);
        const v3_t sample[3] = {points[idx[0]], points[idx[1]], points[idx[2]]};
        double samplePlane[4];
        fit_plane_orthogonal(3, sample, samplePlane);

        inliers.clear();
        double sum = 0.0;
        for (int i = 0; i < n; i++) {
            const double dist = std::fabs(samplePlane[0] * points[i].p[0] + samplePlane[1] * points[i].p[1] +
                                          samplePlane[2] * points[i].p[2] + samplePlane[3]);
            if (dist < threshold) {
                inliers.push_back(i);
                sum += dist;
            }
        }
        // Strictly more inliers are needed to replace the best sample, so the earliest one wins a
        // tie. Count, sum and index list change together because the refit and the result use all
        // three.
        if (static_cast<int>(inliers.size()) > bestCount) {
            bestCount = static_cast<int>(inliers.size());
            bestSum = sum;
            bestInliers = inliers;
        }
    }

    // Only a message: the refit below still runs on the inliers there are.
    if (bestCount < 3)
        std::printf("[fit_3D_plane_ortreg_ransac] Error: couldn't find enough inliers!\n");

    std::vector<v3_t> inlierPoints(bestInliers.size());
    for (std::size_t i = 0; i < bestInliers.size(); i++)
        inlierPoints[i] = points[bestInliers[i]];
    fit_plane_orthogonal(bestCount, inlierPoints.data(), plane);
    *num_inliers = bestCount;
    // The mean is over distances to the winning sample's plane, not to the refitted plane handed
    // back.
    return bestCount > 0 ? bestSum / bestCount : 0.0;
}

double fit_similarity_2d(int n, const v3_t* a, const v3_t* b, double* R, double* T, double* M, double* s,
                         const double* weights)
{
    double ca[2] = {0.0, 0.0}, cb[2] = {0.0, 0.0};
    double wsum = 0.0;
    // Null weights count every point as 1. The weights must not sum to zero, since the centroids
    // are divided by the sum.
    for (int i = 0; i < n; i++) {
        const double w = weights ? weights[i] : 1.0;
        ca[0] += w * a[i].p[0];
        ca[1] += w * a[i].p[1];
        cb[0] += w * b[i].p[0];
        cb[1] += w * b[i].p[1];
        wsum += w;
    }
    ca[0] /= wsum;
    ca[1] /= wsum;
    cb[0] /= wsum;
    cb[1] /= wsum;

    double ssa = 0.0, ssb = 0.0;
    double W[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < n; i++) {
        const double ax = a[i].p[0] - ca[0], ay = a[i].p[1] - ca[1];
        const double bx = b[i].p[0] - cb[0], by = b[i].p[1] - cb[1];
        ssa += ax * ax + ay * ay;
        ssb += bx * bx + by * by;
        // W sums the products of a's and b's centred coordinates, row by row: a picks the row, b
        // the column.
        W[0] += ax * bx;
        W[1] += ax * by;
        W[2] += ay * bx;
        W[3] += ay * by;
    }
    // The ratio of spreads does not depend on the rotation: if a is b doubled, ssa is 4 * ssb and
    // the scale is 2. The points of b must not all coincide, or ssb is 0.
    const double scale = std::sqrt(ssa / ssb);

    // Polar decomposition: rotation part W (W^T W)^(-1/2).
    double WtW[4];
    matrix_product_at_b(2, 2, 2, 2, W, W, WtW);
    double evec[4] = {0.0, 0.0, 0.0, 0.0}, evals[2] = {0.0, 0.0};
    const int numReal = dgeev_driver(2, WtW, evec, evals);
    double invSqrt[4] = {0.0, 0.0, 0.0, 0.0};
    // Builds the inverse square root from the eigenvectors, stored two entries each: eigenvalues 4
    // and 16 enter with factors 1/2 and 1/4. Both must be positive, which points lying on one line
    // do not give.
    for (int k = 0; k < numReal; k++) {
        const double f = 1.0 / std::sqrt(evals[k]);
        const double* e = evec + 2 * k;
        invSqrt[0] += f * e[0] * e[0];
        invSqrt[1] += f * e[0] * e[1];
        invSqrt[2] += f * e[1] * e[0];
        invSqrt[3] += f * e[1] * e[1];
    }
    double rot[4];
    matrix_product(2, 2, 2, 2, W, invSqrt, rot);

    const double Rm[9] = {rot[0], rot[1], 0.0, rot[2], rot[3], 0.0, 0.0, 0.0, 1.0};
    std::memcpy(R, Rm, sizeof(Rm));

    const double Ta[9] = {1.0, 0.0, ca[0], 0.0, 1.0, ca[1], 0.0, 0.0, 1.0};
    const double Sb[9] = {scale, 0.0, -scale * cb[0], 0.0, scale, -scale * cb[1], 0.0, 0.0, 1.0};
    double tmp[9];
    // M applies Sb first, then the rotation, then Ta. With no rotation, scale 2, cb = (1, 0) and
    // ca = (5, 0), the point (2, 0) goes to (2, 0) and then to (7, 0).
    matrix_product_3x3(Ta, Rm, tmp);
    matrix_product_3x3(tmp, Sb, M);

    // T holds the plain difference of the centroids, without rotation or scale, so it is not the
    // translation column of M.
    const double Tm[9] = {1.0, 0.0, ca[0] - cb[0], 0.0, 1.0, ca[1] - cb[1], 0.0, 0.0, 1.0};
    std::memcpy(T, Tm, sizeof(Tm));
    *s = scale;

    // Residuals are taken in centred coordinates, which gives the same differences as applying M;
    // each point counts equally here.
    double err = 0.0;
    for (int i = 0; i < n; i++) {
        const double ax = a[i].p[0] - ca[0], ay = a[i].p[1] - ca[1];
        const double bx = b[i].p[0] - cb[0], by = b[i].p[1] - cb[1];
        const double dx = ax - scale * (rot[0] * bx + rot[1] * by);
        const double dy = ay - scale * (rot[2] * bx + rot[3] * by);
        err += dx * dx + dy * dy;
    }
    return std::sqrt(err / n);
}
