/*
 * Fits a plane mapping from b to a. The linear step normalises both point sets, solves two
 * equations per correspondence by least squares and undoes the normalisation. Optional refinement
 * then minimises the distances in the original coordinates. Throughout, the last matrix entry is
 * fixed at 1, leaving eight unknowns.
 */
#include "homography.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

struct HomographyFit {
    int n;
    const v3_t* a;
    const v3_t* b;
};

// Writes an x and a y difference for each correspondence, so fvec must hold 2n values, the count
// refine_homography passes to the optimiser.
int homographyResiduals(void* user, int /*m*/, int /*n*/, const double* x, double* fvec, int /*iflag*/)
{
    const HomographyFit* fit = static_cast<const HomographyFit*>(user);
    const double H[9] = {x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], 1.0};
    for (int j = 0; j < fit->n; j++) {
        double q[3];
        matrix_product_3x3_vec(H, fit->b[j].p, q);
        fvec[2 * j + 0] = q[0] / q[2] - fit->a[j].p[0];
        fvec[2 * j + 1] = q[1] / q[2] - fit->a[j].p[1];
    }
    return 0;
}

} // namespace

v3_t* normalize_points_2d(int n, const v3_t* points, double* T)
{
    double cx = 0.0, cy = 0.0;
    for (int i = 0; i < n; i++) {
        cx += points[i].p[0];
        cy += points[i].p[1];
    }
    cx /= n;
    cy /= n;
    double dist = 0.0;
    for (int i = 0; i < n; i++) {
        const double dx = points[i].p[0] - cx, dy = points[i].p[1] - cy;
        dist += std::sqrt(dx * dx + dy * dy);
    }
    dist /= n;
    const double s = std::sqrt(2.0) / dist;
    v3_t* out = new v3_t[n];
    for (int i = 0; i < n; i++)
        out[i] = v3_new((points[i].p[0] - cx) * s, (points[i].p[1] - cy) * s, 1.0);
    const double M[9] = {s, 0.0, -s * cx, 0.0, s, -s * cy, 0.0, 0.0, 1.0};
    std::memcpy(T, M, sizeof(M));
    return out;
}

int estimate_homography(int n, const v3_t* a, const v3_t* b, double* H, int refine)
{
    // Set first so that every failing return leaves the identity in H.
    matrix_identity(3, H);
    if (n < 4)
        return 0;

    double Ta[9], Tb[9];
    std::vector<v3_t> an(n), bn(n);
    {
        v3_t* na = normalize_points_2d(n, a, Ta);
        v3_t* nb = normalize_points_2d(n, b, Tb);
        std::memcpy(an.data(), na, sizeof(v3_t) * n);
        std::memcpy(bn.data(), nb, sizeof(v3_t) * n);
        delete[] na;
        delete[] nb;
    }

    const int rows = 2 * n;
    std::vector<double> A(static_cast<std::size_t>(rows) * 8, 0.0), rhs(rows);
    for (int i = 0; i < n; i++) {
        const double ax = an[i].p[0], ay = an[i].p[1];
        const double bx = bn[i].p[0], by = bn[i].p[1];
        double* r0 = &A[static_cast<std::size_t>(2 * i) * 8];
        double* r1 = r0 + 8;
        // Multiplying out ax = (h0 bx + h1 by + h2) / (h6 bx + h7 by + 1) makes it linear in h.
        // For b = (2, 3) and ax = 4 the row is 2, 3, 1, 0, 0, 0, -8, -12 with right side 4.
        r0[0] = bx;
        r0[1] = by;
        r0[2] = 1.0;
        r0[6] = -ax * bx;
        r0[7] = -ax * by;
        r1[3] = bx;
        r1[4] = by;
        r1[5] = 1.0;
        r1[6] = -ay * bx;
        r1[7] = -ay * by;
        rhs[2 * i] = ax;
        rhs[2 * i + 1] = ay;
    }
    double h[8];
    if (!dgelsy_driver(A.data(), rhs.data(), h, rows, 8, 1))
        return 0;

    const double Hn[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
    // Inverse of the normalising transform of the a side.
    const double s = Ta[0];
    const double TaInv[9] = {1.0 / s, 0.0, -Ta[2] / s, 0.0, 1.0 / s, -Ta[5] / s, 0.0, 0.0, 1.0};
    double tmp[9], Hd[9];
    // Since an = Ta a and bn = Tb b, the mapping between the original points is Ta^-1 Hn Tb.
    matrix_product_3x3(TaInv, Hn, tmp);
    matrix_product_3x3(tmp, Tb, Hd);
    // A mapping whose last entry is zero cannot be scaled to H(2,2) = 1, so it counts as a
    // failure.
    if (Hd[8] == 0.0 || !std::isfinite(Hd[8]))
        return 0;
    for (int i = 0; i < 9; i++)
        Hd[i] /= Hd[8];
    std::memcpy(H, Hd, sizeof(Hd));
    // H may serve as both input and output because refine_homography copies the start values
    // before writing.
    if (refine)
        refine_homography(n, a, b, H, H);
    return 1;
}

void refine_homography(int n, const v3_t* a, const v3_t* b, const double* H0, double* H)
{
    HomographyFit fit{n, a, b};
    double x[8];
    std::memcpy(x, H0, sizeof(x));
    lmdif1_driver(homographyResiduals, &fit, 2 * n, 8, x, 0.0001);
    std::memcpy(H, x, sizeof(x));
    H[8] = 1.0;
}
