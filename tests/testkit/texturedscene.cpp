/*
 * Renders a textured sphere or box at the origin by ray casting and supplies the exact geometry to
 * compare results with. The constructor places the cameras, and the other methods address them by
 * their index. intersect is the base of the rendering, the visibility test and the surface
 * samples, so these agree on where the surface is. To fill a calibration, write the photographs
 * and make the sparse points first, then pass both to load.
 */
#include "texturedscene.h"

#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <random>

namespace morvex::testkit
{

namespace
{

// Lattice value in [0, 1) of one channel; a fixed integer hash, so the
// albedo is the same on every platform.
double latticeValue(long long x, long long y, long long z, int channel)
{
    // Conversion to unsigned makes negative coordinates and overflowing products wrap in a defined
    // way. The y and z steps mix in the shifted earlier state, so swapping coordinates gives
    // another value.
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(channel + 1) * 0x27D4EB2F165667C5ULL;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2 to the
    // power 53. The quotient therefore stays below 1.
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so the noise has no creases at cell
// borders. An input of 0.25 gives 0.15625.
double smooth(double t)
{
    return t * t * (3.0 - 2.0 * t);
}

// Trilinear value noise with smoothstep weights: blobs about one lattice
// spacing across, continuous everywhere.
double valueNoise(const Eigen::Vector3d& p, int channel)
{
    // floor, unlike a cast, also rounds down below zero: -0.3 belongs to cell -1 with an offset of
    // 0.7. A cast would put it in cell 0 with a negative offset.
    const double fx = std::floor(p.x()), fy = std::floor(p.y()), fz = std::floor(p.z());
    const long long ix = static_cast<long long>(fx), iy = static_cast<long long>(fy), iz = static_cast<long long>(fz);
    const double tx = smooth(p.x() - fx), ty = smooth(p.y() - fy), tz = smooth(p.z() - fz);
    double sum = 0.0;
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                // The eight weights add up to 1, so the sum stays within the range of the lattice
                // values.
                const double w = (dx ? tx : 1 - tx) * (dy ? ty : 1 - ty) * (dz ? tz : 1 - tz);
                sum += w * latticeValue(ix + dx, iy + dy, iz + dz, channel);
            }
    return sum;
}

} // namespace

TexturedScene::TexturedScene() : TexturedScene(Options()) {}

// Options not set here keep their defaults.
TexturedScene::Options TexturedScene::denseSphere()
{
    Options o;
    o.cameraCount = 12;
    o.size = 0.7;
    o.focal = 1400.0;
    o.featureSize = 0.018;
    return o;
}

TexturedScene::TexturedScene(const Options& options) : options_(options)
{
    // All cameras get zero coefficients, in keeping with project and render, which have no
    // distortion term.
    const double none[5] = {0, 0, 0, 0, 0};
    for (int c = 0; c < options_.cameraCount; ++c) {
        const double a = 2.0 * M_PI * c / options_.cameraCount;
        const Eigen::Vector3d C(options_.ringRadius * std::cos(a), options_.ringRadius * std::sin(a),
                                options_.ringHeight);
        cameras.push_back(
            RingScene::lookAt(C, Eigen::Vector3d::Zero(), options_.focal, options_.width, options_.height, none));
    }
    for (int c = 0; c < options_.lowerCameraCount; ++c) {
        // The half step places the lower cameras between the angles of an upper ring of equal
        // count: with four in each, the upper ones stand at 0, 90, 180 and 270 degrees and the
        // lower ones start at 45. Their indices follow those of the upper ring.
        const double a = 2.0 * M_PI * (c + 0.5) / options_.lowerCameraCount;
        const Eigen::Vector3d C(options_.ringRadius * std::cos(a), options_.ringRadius * std::sin(a),
                                -options_.ringHeight);
        cameras.push_back(
            RingScene::lookAt(C, Eigen::Vector3d::Zero(), options_.focal, options_.width, options_.height, none));
    }
}

// Finds the first hit in front of o. d must have unit length, since the sphere's equation is
// solved without its leading factor. The size is the radius of the sphere or half the edge of the
// box. The normal points outwards even when the ray starts inside, and t and normal are left
// unchanged on a miss.
bool TexturedScene::intersect(const Eigen::Vector3d& o, const Eigen::Vector3d& d, double& t,
                              Eigen::Vector3d& normal) const
{
    const double s = options_.size;
    constexpr double eps = 1e-9;
    if (options_.shape == Shape::Sphere) {
        // With o = (3,0,0), d = (-1,0,0) and a radius of 0.5, b is -3, c is 8.75 and disc is 0.25,
        // so the near hit is at 3 - 0.5 = 2.5.
        const double b = o.dot(d);
        const double c = o.squaredNorm() - s * s;
        const double disc = b * b - c;
        if (disc < 0.0)
            return false;
        const double root = std::sqrt(disc);
        double hit = -b - root;
        // From inside, the near root lies behind the start, so the far one is the hit. The small
        // limit also keeps a ray that starts on the surface from hitting its own starting point.
        if (hit <= eps)
            hit = -b + root;
        if (hit <= eps)
            return false;
        t = hit;
        normal = (o + t * d).normalized();
        return true;
    }
    // The ray is inside the box where its intervals between the three pairs of planes overlap:
    // from the latest entry to the earliest exit. The axes that set these two limits tell which
    // face is hit.
    double tNear = -1e300, tFar = 1e300;
    int nearAxis = 0, farAxis = 0;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to a pair of planes would divide by almost zero. It either misses the box
        // or puts no limit on the interval.
        if (std::fabs(d[i]) < 1e-15) {
            if (std::fabs(o[i]) > s)
                return false;
            continue;
        }
        double t0 = (-s - o[i]) / d[i], t1 = (s - o[i]) / d[i];
        if (t0 > t1)
            std::swap(t0, t1);
        if (t0 > tNear) {
            tNear = t0;
            nearAxis = i;
        }
        if (t1 < tFar) {
            tFar = t1;
            farAxis = i;
        }
    }
    if (tNear > tFar || tFar <= eps)
        return false;
    // A start inside the box has its entry behind it, so the exit face is used.
    const bool outside = tNear > eps;
    t = outside ? tNear : tFar;
    const int axis = outside ? nearAxis : farAxis;
    normal = Eigen::Vector3d::Zero();
    normal[axis] = (o[axis] + t * d[axis]) > 0 ? 1.0 : -1.0;
    return true;
}

// Gives values from 20 to 235 per channel. Noise of 0.5 becomes 127.5, while 0.7 is stretched to
// 1.1, clamped to 1 and becomes 235. The lower end keeps the object apart from the black
// background.
Eigen::Vector3d TexturedScene::albedo(const Eigen::Vector3d& X) const
{
    const Eigen::Vector3d p = X / options_.featureSize;
    Eigen::Vector3d out;
    for (int ch = 0; ch < 3; ++ch) {
        const double v = valueNoise(p, ch);
        // Steep contrast: blobs keep their size but get sharp borders, which
        // is what lets a small window locate them.
        out[ch] = 20.0 + 215.0 * std::clamp((v - 0.5) * 3.0 + 0.5, 0.0, 1.0);
    }
    return out;
}

double TexturedScene::surfaceDistance(const Eigen::Vector3d& X) const
{
    const double s = options_.size;
    if (options_.shape == Shape::Sphere)
        return std::fabs(X.norm() - s);
    // q is negative on an axis where X lies between the two faces. One of the two parts below is
    // zero: for a half edge of 1, (1.5,0,0) gives 0.5 + 0 and (0.9,0,0) gives 0 - 0.1, hence
    // distances of 0.5 and 0.1.
    const Eigen::Vector3d q = X.cwiseAbs() - Eigen::Vector3d::Constant(s);
    const double outside = q.cwiseMax(0.0).norm();
    const double inside = std::min(q.maxCoeff(), 0.0);
    return std::fabs(outside + inside);
}

// Expects a point on or near the surface. For the box, the coordinate of largest size names the
// face.
Eigen::Vector3d TexturedScene::surfaceNormal(const Eigen::Vector3d& X) const
{
    if (options_.shape == Shape::Sphere)
        return X.normalized();
    int axis = 0;
    X.cwiseAbs().maxCoeff(&axis);
    Eigen::Vector3d n = Eigen::Vector3d::Zero();
    n[axis] = X[axis] >= 0 ? 1.0 : -1.0;
    return n;
}

// Does not check the depth: a point behind the camera also gets a position, so callers must rule
// that out first, as sees does.
Eigen::Vector2d TexturedScene::project(int c, const Eigen::Vector3d& X) const
{
    const RingScene::Camera& cam = cameras[static_cast<std::size_t>(c)];
    const Eigen::Vector3d p = cam.K * (cam.R * X + cam.t);
    return p.head<2>() / p.z();
}

// X must lie on the surface. The depth is tested before the projection, and the facing test comes
// before the ray test, which confirms that nothing lies in front of X.
bool TexturedScene::sees(int c, const Eigen::Vector3d& X, double margin) const
{
    const RingScene::Camera& cam = cameras[static_cast<std::size_t>(c)];
    if ((cam.R * X + cam.t).z() <= 0.0)
        return false;
    const Eigen::Vector2d u = project(c, X);
    if (u.x() < margin || u.y() < margin || u.x() > cam.width - 1 - margin || u.y() > cam.height - 1 - margin)
        return false;
    if (surfaceNormal(X).dot(cam.C - X) <= 0.0)
        return false;
    const double distance = (X - cam.C).norm();
    double t = 0.0;
    Eigen::Vector3d n;
    if (!intersect(cam.C, (X - cam.C) / distance, t, n))
        return false;
    // The tolerance grows with the distance to absorb rounding: at a distance of 3 the hit may be
    // nearer by 0.000004.
    return t >= distance - 1e-6 * (1.0 + distance);
}

cv::Mat TexturedScene::render(int c) const
{
    const RingScene::Camera& cam = cameras[static_cast<std::size_t>(c)];
    // Turns a pixel into a world direction by undoing K and then the rotation, whose inverse is
    // its transpose.
    const Eigen::Matrix3d back = cam.R.transpose() * cam.K.inverse();
    const Eigen::Vector3d light = Eigen::Vector3d(0.4, 0.3, 1.0).normalized();
    const int n = std::max(1, options_.supersampling);
    // Rays whose pixel cannot reach the object's bounding sphere (grown by
    // the pixel's footprint) stay black without sampling.
    const double bound = options_.size * (options_.shape == Shape::Sphere ? 1.0 : std::sqrt(3.0));
    // Two pixels expressed as width per unit of distance: about 0.0014 for a focal length of 1400.
    // The margin keeps pixels whose centre misses the object but whose samples may still touch it.
    const double footprint = 2.0 / cam.K(0, 0);
    cv::Mat image(cam.height, cam.width, CV_8UC3, cv::Scalar(0, 0, 0));
    // Each task writes just its own row and otherwise reads shared data, so no lock is needed.
    hv::util::TaskPool::instance().parallelFor(cam.height, [&](int y) {
        for (int x = 0; x < cam.width; ++x) {
            const Eigen::Vector3d centreRay = (back * Eigen::Vector3d(x, y, 1.0)).normalized();
            const Eigen::Vector3d toCentre = -cam.C;
            const double along = toCentre.dot(centreRay);
            // The shortest distance between the origin, where the object is centred, and the line
            // through the pixel centre.
            const double miss = (toCentre - along * centreRay).norm();
            if (miss > bound + footprint * toCentre.norm() + 1e-9)
                continue;
            Eigen::Vector3d sum = Eigen::Vector3d::Zero();
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // Sub-pixel offsets around the pixel centre (x, y).
                    const double u = x + (i + 0.5) / n - 0.5, v = y + (j + 0.5) / n - 0.5;
                    // With two samples per axis the offsets are -0.25 and 0.25; with one, the ray
                    // goes through the pixel centre.
                    const Eigen::Vector3d d = (back * Eigen::Vector3d(u, v, 1.0)).normalized();
                    double t = 0.0;
                    Eigen::Vector3d normal;
                    if (!intersect(cam.C, d, t, normal))
                        continue;
                    Eigen::Vector3d a = albedo(cam.C + t * d);
                    if (options_.shading)
                        a *= 0.3 + 0.7 * std::max(0.0, normal.dot(light));
                    sum += a;
                }
            // Samples that miss count as black. A border pixel with two of four samples on the
            // object therefore gets half the brightness, which smooths the outline.
            sum /= static_cast<double>(n * n);
            cv::Vec3b& px = image.at<cv::Vec3b>(y, x);
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<unsigned char>(std::clamp(std::lround(sum[ch]), 0L, 255L));
        }
    });
    return image;
}

// Spreads directions evenly over a sphere by turning through the golden angle at equal steps in
// height; four points get the heights 0.75, 0.25, -0.25 and -0.75. Points seen by fewer than two
// cameras are dropped, so the result can be shorter than count.
std::vector<TexturedScene::SparsePoint> TexturedScene::makeSparsePoints(int count, double noise, std::uint32_t seed,
                                                                        double margin, double maxViewAngle) const
{
    const double minCos = std::cos(maxViewAngle * M_PI / 180.0);
    std::mt19937 generator(seed);
    // The distribution needs a positive deviation; the 1.0 is a filler, as nothing is drawn
    // without noise.
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    std::vector<SparsePoint> out;
    for (int k = 0; k < count; ++k) {
        const double zc = 1.0 - 2.0 * (k + 0.5) / count;
        const double r = std::sqrt(1.0 - zc * zc);
        const Eigen::Vector3d dir(r * std::cos(golden * k), r * std::sin(golden * k), zc);
        double t = 0.0;
        Eigen::Vector3d n;
        // From the inside outwards: the surface point in this direction.
        if (!intersect(Eigen::Vector3d::Zero(), dir, t, n))
            continue;
        SparsePoint p;
        p.surface = t * dir;
        p.X = p.surface;
        // Noise is drawn before the visibility tests, so another margin or view angle changes
        // which points remain but not their noise.
        if (noise > 0.0)
            p.X += Eigen::Vector3d(gauss(generator), gauss(generator), gauss(generator));
        // Visibility is judged at the exact surface point, because the displaced X may lie inside
        // the object. A limit of 60 degrees asks for a cosine of at least 0.5 between the normal
        // and the direction to the camera.
        for (int c = 0; c < static_cast<int>(cameras.size()); ++c)
            if (sees(c, p.surface, margin) &&
                (cameras[static_cast<std::size_t>(c)].C - p.surface).normalized().dot(n) >= minCos)
                p.cameras.push_back(c);
        if (p.cameras.size() >= 2)
            out.push_back(p);
    }
    return out;
}

std::vector<Eigen::Vector3d> TexturedScene::visibleSurfaceSamples(int c, int step) const
{
    const RingScene::Camera& cam = cameras[static_cast<std::size_t>(c)];
    const Eigen::Matrix3d back = cam.R.transpose() * cam.K.inverse();
    std::vector<Eigen::Vector3d> out;
    // A step of zero or less would keep the loops from ending.
    step = std::max(1, step);
    for (int y = 0; y < cam.height; y += step)
        for (int x = 0; x < cam.width; x += step) {
            const Eigen::Vector3d d = (back * Eigen::Vector3d(x, y, 1.0)).normalized();
            double t = 0.0;
            Eigen::Vector3d n;
            if (intersect(cam.C, d, t, n))
                out.push_back(cam.C + t * d);
        }
    return out;
}

// Entry c of paths is the photograph of camera c, the order load expects. The folder must exist.
// After a failure, paths lists the files written before it.
bool TexturedScene::writePhotos(const std::string& folder, std::vector<std::string>& paths) const
{
    paths.clear();
    for (int c = 0; c < static_cast<int>(cameras.size()); ++c) {
        std::vector<unsigned char> bytes;
        if (!cv::imencode(".png", render(c), bytes))
            return false;
        const QString path = QDir(QString::fromStdString(folder)).filePath(QStringLiteral("scene%1.png").arg(c));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()) ||
            !file.commit())
            return false;
        paths.push_back(path.toStdString());
    }
    return true;
}

bool TexturedScene::load(Calibration_Info& calibration, const std::vector<SparsePoint>& points,
                         const std::vector<std::string>& photoPaths) const
{
    if (photoPaths.size() != cameras.size())
        return false;
    // The ring scene's hand-over, with this scene's cameras and points.
    RingScene ring(0, 0);
    ring.cameras = cameras;
    for (const SparsePoint& p : points) {
        ring.points.push_back(p.X);
        ring.cameraLists.push_back(p.cameras);
        std::vector<double> uv;
        for (int c : p.cameras) {
            // Projects the displaced X, not the surface point, so positions and 3D points agree
            // exactly even with noise. The colour below comes from the true surface.
            const Eigen::Vector2d u = project(c, p.X);
            uv.push_back(u.x());
            uv.push_back(u.y());
        }
        ring.positions.push_back(uv);
        const Eigen::Vector3d a = albedo(p.surface);
        // The albedo lies between 20 and 235, so the cast needs no clamping.
        for (int ch = 0; ch < 3; ++ch)
            ring.colours.push_back(static_cast<unsigned char>(std::lround(a[ch])));
    }
    if (!ring.load(calibration))
        return false;
    std::vector<std::string> paths = photoPaths;
    // One photograph serves as both the original and the undistorted image, since the rendering
    // has no distortion.
    calibration.setImagePaths(paths);
    calibration.setUndistortedImagePaths(paths);
    return true;
}

} // namespace morvex::testkit
