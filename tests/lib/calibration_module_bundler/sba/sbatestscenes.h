#ifndef SBATESTSCENES_H
#define SBATESTSCENES_H

// Synthetic bundle-adjustment problems with known truth for the solver tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace sbatest
{

// R' = Rodrigues(w) R (row-major 3x3).
// Whether two vectors hold the same doubles, bit for bit.
inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

inline void applyIncrement(const double* R, const double* w, double* out)
{
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (theta == 0.0) {
        for (int k = 0; k < 9; ++k)
            out[k] = R[k];
        return;
    }
    const double n[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
    const double K[9] = {0, -n[2], n[1], n[2], 0, -n[0], -n[1], n[0], 0};
    double KK[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            KK[r * 3 + c] = K[r * 3] * K[c] + K[r * 3 + 1] * K[3 + c] + K[r * 3 + 2] * K[6 + c];
    double inc[9];
    const double s = std::sin(theta), t = 1.0 - std::cos(theta);
    for (int k = 0; k < 9; ++k)
        inc[k] = (k % 4 == 0 ? 1.0 : 0.0) + s * K[k] + t * KK[k];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = inc[r * 3] * R[c] + inc[r * 3 + 1] * R[3 + c] + inc[r * 3 + 2] * R[6 + c];
}

// Pinhole cameras looking along -z with a focal length and two radial terms.
// Camera block (9 doubles): centre, rotation increment relative to the
// camera's base rotation, focal / 1000, k1, k2.
struct PinholeScene {
    static constexpr int kCameraParams = 9;
    int m = 0;
    int n = 0;
    std::vector<double> baseRotations; // 9 per camera
    std::vector<double> trueCameras;   // 9 per camera
    std::vector<double> truePoints;    // 3 per point
    std::vector<char> mask;            // n x m
    std::vector<double> observations;  // 2 per visible pair, point by point
    int nvis = 0;

    // Parameter vector of the true scene (cameras then points).
    std::vector<double> trueParameters() const
    {
        std::vector<double> p(trueCameras);
        p.insert(p.end(), truePoints.begin(), truePoints.end());
        return p;
    }

    void project(int j, const double* a, const double* X, double* out) const
    {
        double R[9];
        applyIncrement(&baseRotations[static_cast<std::size_t>(j) * 9], a + 3, R);
        const double d[3] = {X[0] - a[0], X[1] - a[1], X[2] - a[2]};
        double Xc[3];
        for (int r = 0; r < 3; ++r)
            Xc[r] = R[r * 3] * d[0] + R[r * 3 + 1] * d[1] + R[r * 3 + 2] * d[2];
        const double f = a[6] * 1000.0;
        double u = -f * Xc[0] / Xc[2];
        double v = -f * Xc[1] / Xc[2];
        const double rho = (u * u + v * v) / (f * f);
        const double factor = 1.0 + a[7] * rho + a[8] * rho * rho;
        out[0] = u * factor;
        out[1] = v * factor;
    }
};

inline void projectPinhole(int j, int /*i*/, double* aj, double* bi, double* xij, void* adata)
{
    static_cast<const PinholeScene*>(adata)->project(j, aj, bi, xij);
}

inline void projectPinholeMotion(int j, int i, double* aj, double* xij, void* adata)
{
    const PinholeScene* scene = static_cast<const PinholeScene*>(adata);
    scene->project(j, aj, &scene->truePoints[static_cast<std::size_t>(i) * 3], xij);
}

// Appends the noisy projection of every visible (point, camera) pair to the
// observations, point by point, and counts it in nvis.
inline void observeScene(PinholeScene& s, int m, int n, std::mt19937& rng, std::normal_distribution<double>& noise)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            if (s.mask[static_cast<std::size_t>(i) * m + j]) {
                double uv[2];
                s.project(j, &s.trueCameras[static_cast<std::size_t>(j) * 9],
                          &s.truePoints[static_cast<std::size_t>(i) * 3], uv);
                s.observations.push_back(uv[0] + noise(rng));
                s.observations.push_back(uv[1] + noise(rng));
                ++s.nvis;
            }
}

// m cameras on a ring of radius 6 around the origin looking at it, n points in
// a cube of side 4; every camera sees a point with probability `seen` (at
// least two cameras per point when there are two); Gaussian image noise of sigma pixels.
inline PinholeScene makePinholeScene(int m, int n, double seen, double sigma, unsigned seed)
{
    PinholeScene s;
    s.m = m;
    s.n = n;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, sigma);

    s.baseRotations.resize(static_cast<std::size_t>(m) * 9);
    s.trueCameras.resize(static_cast<std::size_t>(m) * 9);
    for (int j = 0; j < m; ++j) {
        const double angle = 2.0 * M_PI * j / m;
        const double c[3] = {6.0 * std::cos(angle), 6.0 * std::sin(angle), 1.5 * unit(rng)};
        double z[3] = {c[0], c[1], c[2]};
        const double zn = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& v : z)
            v /= zn;
        const double up[3] = {0.0, 0.0, 1.0};
        double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
        const double xn = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        for (double& v : x)
            v /= xn;
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        double* R = &s.baseRotations[static_cast<std::size_t>(j) * 9];
        for (int k = 0; k < 3; ++k) {
            R[k] = x[k];
            R[3 + k] = y[k];
            R[6 + k] = z[k];
        }
        double* a = &s.trueCameras[static_cast<std::size_t>(j) * 9];
        a[0] = c[0];
        a[1] = c[1];
        a[2] = c[2];
        a[3] = a[4] = a[5] = 0.0;
        a[6] = 1.0 + 0.1 * unit(rng);
        a[7] = -0.05;
        a[8] = 0.01;
    }

    std::uniform_real_distribution<double> coin(0.0, 1.0);
    s.truePoints.resize(static_cast<std::size_t>(n) * 3);
    s.mask.assign(static_cast<std::size_t>(n) * m, 0);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k)
            s.truePoints[static_cast<std::size_t>(i) * 3 + k] = 2.0 * unit(rng);
        char* row = &s.mask[static_cast<std::size_t>(i) * m];
        int views = 0;
        for (int j = 0; j < m; ++j)
            if (coin(rng) < seen) {
                row[j] = 1;
                ++views;
            }
        for (int j = static_cast<int>(coin(rng) * m) % m; views < std::min(2, m); j = (j + 1) % m)
            if (!row[j]) {
                row[j] = 1;
                ++views;
            }
    }
    observeScene(s, m, n, rng, noise);
    return s;
}

// Scene of the size of a real alignment: m cameras on the ring, about
// pointsPerCamera points per camera, every point seen by `views` cameras in a
// row around the ring (so that sa-sized camera blocks couple like a real strip
// of photographs).
inline PinholeScene makeRingScene(int m, int pointsPerCamera, int views, double sigma, unsigned seed)
{
    PinholeScene s = makePinholeScene(m, 0, 0.0, sigma, seed);
    const int n = m * pointsPerCamera / views;
    s.n = n;
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, sigma);
    s.truePoints.resize(static_cast<std::size_t>(n) * 3);
    s.mask.assign(static_cast<std::size_t>(n) * m, 0);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k)
            s.truePoints[static_cast<std::size_t>(i) * 3 + k] = 2.0 * unit(rng);
        const int first = i % m;
        for (int v = 0; v < views; ++v)
            s.mask[static_cast<std::size_t>(i) * m + (first + v) % m] = 1;
    }
    s.observations.clear();
    s.nvis = 0;
    observeScene(s, m, n, rng, noise);
    return s;
}

// Start of an adjustment: cameras and points moved away from the truth,
// distortion reset to zero.
inline std::vector<double> perturbedStart(const PinholeScene& s, unsigned seed, double centreShift = 0.2,
                                          double pointShift = 0.05)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> p = s.trueParameters();
    for (int j = 0; j < s.m; ++j) {
        double* a = &p[static_cast<std::size_t>(j) * 9];
        for (int k = 0; k < 3; ++k)
            a[k] += centreShift * unit(rng);
        for (int k = 3; k < 6; ++k)
            a[k] = 0.01 * unit(rng);
        a[6] *= 1.0 + 0.05 * unit(rng);
        a[7] = a[8] = 0.0;
    }
    for (int i = 0; i < s.n; ++i)
        for (int k = 0; k < 3; ++k)
            p[static_cast<std::size_t>(s.m) * 9 + static_cast<std::size_t>(i) * 3 + k] += pointShift * unit(rng);
    return p;
}

// Mean image distance between the observations and the projections through p.
inline double meanReprojectionError(const PinholeScene& s, const std::vector<double>& p)
{
    double sum = 0.0;
    std::size_t k = 0;
    for (int i = 0; i < s.n; ++i)
        for (int j = 0; j < s.m; ++j)
            if (s.mask[static_cast<std::size_t>(i) * s.m + j]) {
                double uv[2];
                s.project(j, &p[static_cast<std::size_t>(j) * 9],
                          &p[static_cast<std::size_t>(s.m) * 9 + static_cast<std::size_t>(i) * 3], uv);
                sum += std::hypot(uv[0] - s.observations[2 * k], uv[1] - s.observations[2 * k + 1]);
                ++k;
            }
    return sum / static_cast<double>(k);
}

// Linear model y_ij = a_j + b_i (blocks of `size` values, one observation of
// `size` values per visible pair): every step of the solver is exact, which
// pins stop reasons and constrained optima in closed form.
struct LinearScene {
    int size = 2;
    int m = 0;
    int n = 0;
    std::vector<char> mask;
    std::vector<double> observations;
};

inline void projectLinear(int /*j*/, int /*i*/, double* aj, double* bi, double* xij, void* adata)
{
    const int size = static_cast<const LinearScene*>(adata)->size;
    for (int k = 0; k < size; ++k)
        xij[k] = aj[k] + bi[k];
}

inline void jacobianLinear(int /*j*/, int /*i*/, double* /*aj*/, double* /*bi*/, double* A, double* B, void* adata)
{
    const int size = static_cast<const LinearScene*>(adata)->size;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            A[r * size + c] = r == c ? 1.0 : 0.0;
            B[r * size + c] = r == c ? 1.0 : 0.0;
        }
}

// A deliberately wrong Jacobian (negated): no step ever lowers the error.
inline void jacobianLinearNegated(int j, int i, double* aj, double* bi, double* A, double* B, void* adata)
{
    const int size = static_cast<const LinearScene*>(adata)->size;
    jacobianLinear(j, i, aj, bi, A, B, adata);
    for (int k = 0; k < size * size; ++k) {
        A[k] = -A[k];
        B[k] = -B[k];
    }
}

// Every point seen by every camera; observations from cameras `a` and points
// `b` plus uniform noise of the given amplitude.
inline LinearScene makeLinearScene(int m, int n, const std::vector<double>& a, const std::vector<double>& b,
                                   double noise, unsigned seed, int size = 2)
{
    LinearScene s;
    s.size = size;
    s.m = m;
    s.n = n;
    s.mask.assign(static_cast<std::size_t>(m) * n, 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j)
            for (int k = 0; k < size; ++k)
                s.observations.push_back(a[static_cast<std::size_t>(j) * size + k] +
                                         b[static_cast<std::size_t>(i) * size + k] + noise * unit(rng));
    return s;
}

} // namespace sbatest

#endif
