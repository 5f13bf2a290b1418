/*
 * Answers the geometric questions about a calibrated set of photographs: projection, rays,
 * epipolar lines, triangulation, point visibility, the voxel box and silhouettes. Cameras, points,
 * grid and accumulated frame sit in one Data object, which loading and reading build aside and
 * swap in whole; syncCounts() then refreshes the cached counts that the range checks use. The
 * overloads for other vector types convert and forward to one double-precision version. Silhouette
 * questions go to a HullCarver made for the single call from the current state. Nothing here locks
 * the calibration: debug builds assert that a write overlaps no other guarded call, so callers
 * have to keep them apart.
 */
#include "calibrationinfo.h"

#include "calibrationblock.h"
#include "cameramodel.h"
#include "hullcarver.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "sparsepointset.h"
#include "voxelgrid.h"

#include <QDataStream>
#include <QFileInfo>
#include <QImageReader>
#include <QString>
#include <QtGlobal>

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>

// Rate-limited warning: the first 10 of each call site.
#define HVCAM_WARN(op, ...)                                                                                            \
    do {                                                                                                               \
        static std::atomic<int> hvcamWarnCount{0};                                                                     \
        if (hvcamWarnCount.fetch_add(1, std::memory_order_relaxed) < 10)                                               \
            qWarning("hvcamera: " op ": " __VA_ARGS__);                                                                \
    } while (0)

namespace
{

// True, after a warning, when index is outside [0, count). The warnings are
// rate-limited per operation (the first 10 of each), so a caller that loops
// over a bad index cannot flood the log.
bool indexOutOfRange(int index, int count, const char* op, const char* kind)
{
    // A good index leaves before the mutex, so ordinary queries do not contend for it.
    if (index >= 0 && index < count)
        return false;
    // The counts are shared by all threads and objects and keyed by op alone: bad cameras and bad
    // points in one operation use up the same ten warnings.
    static std::mutex mutex;
    static std::map<std::string, int> warnings;
    std::lock_guard<std::mutex> lock(mutex);
    if (warnings[op]++ < 10)
        qWarning("hvcamera: %s: %s %d out of range (count %d)", op, kind, index, count);
    return true;
}

// Pixel length of the edge that getAverageEdgeLength measures at the object distance.
constexpr double kEdgePixels = 10.0;
// Pixel length, at the object distance, of the edge that computeAverageEdgeLength
// gives the surface refinement. Its smoothing removes detail below a few edges,
// so the edge is finer than the view's: on the temple ring 10 px drew the refined
// outline about 10 % inside the object, 5 px keeps it on the hull's (a mesh of
// about 30,000 faces instead of 7,500).
constexpr double kRefinementEdgePixels = 5.0;

#ifndef NDEBUG
// Counts a query as active for the length of its scope. Reads may nest, as when
// computeAverageEdgeLength() calls getAverageEdgeLength(): the count goes to 2 and back.
class ReadScope
{
public:
    ReadScope(std::atomic<int>& readers, const std::atomic<int>& writers) : readers_(readers)
    {
        // The reader announces itself before it looks for writers, and WriteScope does the
        // reverse. Of two overlapping calls at least one therefore sees the other.
        readers_.fetch_add(1);
        Q_ASSERT_X(writers.load() == 0, "Calibration_Info", "read during a write");
    }
    ~ReadScope() { readers_.fetch_sub(1); }

private:
    std::atomic<int>& readers_;
};
// Marks a change that must be alone. A method holding this scope cannot call a guarded query of
// the same object, because the nested ReadScope would assert; the writers below therefore work on
// d_ directly.
class WriteScope
{
public:
    WriteScope(const std::atomic<int>& readers, std::atomic<int>& writers) : writers_(writers)
    {
        // fetch_add returns the count before the increment, so a second writer gets 1 here and
        // asserts.
        const int before = writers_.fetch_add(1);
        Q_ASSERT_X(before == 0 && readers.load() == 0, "Calibration_Info", "write overlaps another call");
    }
    ~WriteScope() { writers_.fetch_sub(1); }

private:
    std::atomic<int>& writers_;
};
// Both macros name the members activeReaders_ and activeWriters_, so they work only inside member
// functions. The named local keeps the scope open until the function returns.
#define HVCAM_READ() ReadScope hvcamReadScope(activeReaders_, activeWriters_)
#define HVCAM_WRITE() WriteScope hvcamWriteScope(activeReaders_, activeWriters_)
#else
// Without assertions the guards vanish, and an overlap goes unnoticed.
#define HVCAM_READ() ((void)0)
#define HVCAM_WRITE() ((void)0)
#endif

// Row-major 4x4 identity; the diagonal lies at indexes 0, 5, 10 and 15.
std::array<double, 16> identityFrame()
{
    std::array<double, 16> f{};
    f[0] = f[5] = f[10] = f[15] = 1.0;
    return f;
}

Eigen::Vector3d toEigen(const cv::Point3f& p)
{
    return Eigen::Vector3d(p.x, p.y, p.z);
}
Eigen::Vector3d toEigen(const cv::Point3d& p)
{
    return Eigen::Vector3d(p.x, p.y, p.z);
}
// Geometry is worked out in double and narrowed here on the way out, which leaves about seven
// significant digits.
cv::Point3f toPoint3f(const Eigen::Vector3d& e)
{
    return cv::Point3f(static_cast<float>(e.x()), static_cast<float>(e.y()), static_cast<float>(e.z()));
}
cv::Point2f toPoint2f(const Eigen::Vector2d& e)
{
    return cv::Point2f(static_cast<float>(e.x()), static_cast<float>(e.y()));
}
// Row-major copy of a 3x3 matrix into an existing 3x3 CV_64F matrix.
void copyTo(const Eigen::Matrix3d& e, cv::Mat& m)
{
    // m has to be a 3x3 CV_64F matrix already, since at<double>() neither allocates nor converts.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at<double>(r, c) = e(r, c);
}
void copyTo(const Eigen::Vector3d& e, double* xyz)
{
    xyz[0] = e.x();
    xyz[1] = e.y();
    xyz[2] = e.z();
}

// Reorders v. nth_element places the upper middle value; for an even count the lower one is the
// largest of the front half. {4, 1, 3, 2} has 3 at index 2 and 2 as the largest before it, giving
// 2.5. An empty list gives 0.
double median(std::vector<double>& v)
{
    if (v.empty())
        return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0) {
        const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
        m = 0.5 * (m + lower);
    }
    return m;
}

bool allFinite(const double* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

} // namespace

// The state that a load replaces as a unit. The silhouette records and their flags are kept
// outside it, so clear() and a new load leave them as they are. frame is the row-major product of
// the transforms applied so far.
struct Calibration_Info::Data {
    std::vector<hv::CameraModel> cams;
    hv::SparsePointSet points;
    hv::VoxelGrid grid;
    std::array<double, 16> frame = identityFrame();
};

Calibration_Info::Calibration_Info(std::vector<hv::Silhoutte>& sils, std::vector<unsigned char>& silFlags)
    : sils_(sils), silFlags_(silFlags), d_(new Data)
{
}

// Defaulted here because destroying Data needs its complete type, which exists only in this file.
Calibration_Info::~Calibration_Info() = default;

// Has to follow each change of the number of cameras or points. A stale count would let a range
// check pass an index beyond the vectors.
void Calibration_Info::syncCounts()
{
    camCount_ = static_cast<int>(d_->cams.size());
    pointCount_ = d_->points.pointCount();
}

// ---------------------------------------------------------------------------
// Hand-over and camera model

bool Calibration_Info::load_calibration(std::vector<std::string> names, int k, int m, double** R, double** t,
                                        double** K, double** dist, int distCount, std::vector<double> objectPoints,
                                        std::vector<std::vector<double>> imagePositions, std::vector<int> viewCounts,
                                        std::vector<std::vector<int>> cameraLists, std::vector<unsigned char>& colours)
{
    HVCAM_WRITE();
    // A refused hand-over leaves an empty calibration, not the previous one.
    auto fail = [this]() {
        d_.reset(new Data);
        syncCounts();
        return false;
    };
    if (k < 0 || m < 0) {
        HVCAM_WARN("load_calibration", "negative camera or point count (%d, %d)", k, m);
        return fail();
    }
    // With no cameras the four arrays may be null.
    if (k > 0 && (!R || !t || !K || !dist)) {
        HVCAM_WARN("load_calibration", "missing camera arrays");
        return fail();
    }
    if (static_cast<int>(names.size()) < k)
        HVCAM_WARN("load_calibration", "%d image names for %d cameras", static_cast<int>(names.size()), k);
    if (distCount > 5)
        HVCAM_WARN("load_calibration", "%d distortion coefficients, only 5 are used", distCount);
    // Clamped to 0..5. With four coefficients the fifth stays 0; a sixth is ignored.
    const int nd = std::max(0, std::min(distCount, 5));

    // Built aside and moved into d_ in the last step, so d_ does not hold a half-filled state.
    std::unique_ptr<Data> nd_(new Data);
    nd_->cams.resize(static_cast<size_t>(k));
    for (int c = 0; c < k; ++c) {
        // A camera's distortion pointer may be null only when no coefficients are to be read.
        if (!R[c] || !t[c] || !K[c] || (nd > 0 && !dist[c])) {
            HVCAM_WARN("load_calibration", "missing parameters of camera %d", c);
            return fail();
        }
        double Rc[9], tc[3], Kc[9], Dc[5] = {0, 0, 0, 0, 0};
        std::copy(R[c], R[c] + 9, Rc);
        std::copy(t[c], t[c] + 3, tc);
        std::copy(K[c], K[c] + 9, Kc);
        for (int i = 0; i < nd; ++i)
            Dc[i] = dist[c][i];
        if (!allFinite(Rc, 9) || !allFinite(tc, 3) || !allFinite(Kc, 9) || !allFinite(Dc, 5)) {
            HVCAM_WARN("load_calibration", "camera %d has non-finite parameters", c);
            return fail();
        }
        const Eigen::Matrix3d Rm = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(Rc);
        // Negating a 3x3 matrix flips the sign of its determinant, and negating R and t together
        // negates the camera coordinates without moving the image. (1, 2, -4) becomes (-1, -2, 4),
        // and x / z is -0.25 both times.
        if (Rm.determinant() < 0.0) {
            // z-backward hand-over (K (R X + t) has w < 0 in front): store z forward.
            for (double& x : Rc)
                x = -x;
            for (double& x : tc)
                x = -x;
        }
        // This only warns; the rotation is stored as given, which is why computePrincipalRay()
        // normalises its row.
        if ((Rm.transpose() * Rm - Eigen::Matrix3d::Identity()).norm() > 1e-6)
            HVCAM_WARN("load_calibration", "rotation of camera %d is not orthonormal", c);
        // The hand-over has no image size, so the principal point is taken as the image centre:
        // (320, 240) gives 640 x 480. The 1e6 limit keeps the rounded value inside int.
        // initializeImageDimensions() later puts the size of the image file in its place.
        const double w2 = 2.0 * Kc[2];
        const double h2 = 2.0 * Kc[5];
        const int W = (std::fabs(w2) < 1e6) ? static_cast<int>(std::lround(w2)) : 0;
        const int H = (std::fabs(h2) < 1e6) ? static_cast<int>(std::lround(h2)) : 0;
        if (W <= 0 || H <= 0)
            HVCAM_WARN("load_calibration", "camera %d has no image size", c);
        hv::CameraModel& cam = nd_->cams[static_cast<size_t>(c)];
        // A size of 0 makes isInsideImage() refuse each pixel of this camera until a real size is
        // set.
        cam.set(Kc, Dc, Rc, tc, std::max(W, 0), std::max(H, 0));
        if (c < static_cast<int>(names.size()))
            cam.setImagePath(names[static_cast<size_t>(c)]);
    }

    // Points and views, repaired where the lists disagree.
    int mm = m;
    // The coordinates decide how many points there are; the other lists are read as far as they
    // reach, and gaps get defaults.
    if (objectPoints.size() / 3 < static_cast<size_t>(m)) {
        HVCAM_WARN("load_calibration", "%d object points for %d points", static_cast<int>(objectPoints.size() / 3), m);
        mm = static_cast<int>(objectPoints.size() / 3);
    }
    if (viewCounts.size() < static_cast<size_t>(mm) || cameraLists.size() < static_cast<size_t>(mm) ||
        imagePositions.size() < static_cast<size_t>(mm))
        HVCAM_WARN("load_calibration", "view lists shorter than the point count");
    if (colours.size() < 3 * static_cast<size_t>(mm))
        HVCAM_WARN("load_calibration", "colours missing for some points");

    std::vector<double> xyz(objectPoints.begin(), objectPoints.begin() + 3 * static_cast<std::ptrdiff_t>(mm));
    // Points without a complete colour triple stay black.
    std::vector<cv::Vec3b> cols(static_cast<size_t>(mm), cv::Vec3b(0, 0, 0));
    // Start offsets into views, one more than there are points, so that the last point has an end
    // too.
    std::vector<int> viewStart(static_cast<size_t>(mm) + 1, 0);
    std::vector<hv::SparsePointSet::View> views;
    std::vector<int> lastPoint(static_cast<size_t>(k), -1);
    int dropped = 0;
    for (int p = 0; p < mm; ++p) {
        if (3 * static_cast<size_t>(p) + 2 < colours.size())
            cols[static_cast<size_t>(p)] = cv::Vec3b(colours[3 * p], colours[3 * p + 1], colours[3 * p + 2]);
        // A point uses the shortest of its three sources: a count of 3, three cameras and four
        // position values give min(3, 3, 4 / 2) = 2 views. A missing list gives none.
        size_t nv = 0;
        if (static_cast<size_t>(p) < viewCounts.size() && static_cast<size_t>(p) < cameraLists.size() &&
            static_cast<size_t>(p) < imagePositions.size()) {
            const int vc = std::max(0, viewCounts[static_cast<size_t>(p)]);
            nv = std::min({static_cast<size_t>(vc), cameraLists[static_cast<size_t>(p)].size(),
                           imagePositions[static_cast<size_t>(p)].size() / 2});
        }
        for (size_t j = 0; j < nv; ++j) {
            const int cam = cameraLists[static_cast<size_t>(p)][j];
            const double u = imagePositions[static_cast<size_t>(p)][2 * j];
            const double v = imagePositions[static_cast<size_t>(p)][2 * j + 1];
            // The range test comes first because the camera number indexes lastPoint. A camera
            // already used for this point is a repeat, and its first view wins.
            if (cam < 0 || cam >= k || lastPoint[static_cast<size_t>(cam)] == p || !std::isfinite(u) ||
                !std::isfinite(v)) {
                ++dropped;
                continue;
            }
            lastPoint[static_cast<size_t>(cam)] = p;
            views.push_back({cam, u, v});
        }
        // Taken from the list itself and not from viewCounts, so dropped views leave no gap in the
        // offsets.
        viewStart[static_cast<size_t>(p) + 1] = static_cast<int>(views.size());
    }
    if (dropped > 0)
        HVCAM_WARN("load_calibration", "%d views dropped (bad or repeated camera, bad position)", dropped);

    nd_->points.assign(k, std::move(xyz), std::move(cols), std::move(viewStart), std::move(views));

    // Cameras whose observed points lie mostly behind them point to a frame error.
    for (int c = 0; c < k; ++c) {
        const hv::CameraModel& cam = nd_->cams[static_cast<size_t>(c)];
        const std::vector<int>& ids = nd_->points.cameraPoints(c);
        size_t behind = 0;
        for (int id : ids) {
            const double* X = nd_->points.point(id);
            // Written as a negation so that a depth of 0 or NaN counts as behind.
            if (!(cam.toCamera(Eigen::Vector3d(X[0], X[1], X[2])).z() > 0.0))
                ++behind;
        }
        // More than half is needed: 3 of 5 warns, 2 of 4 does not. The calibration is accepted
        // either way.
        if (!ids.empty() && 2 * behind > ids.size())
            HVCAM_WARN("load_calibration", "most points of camera %d lie behind it", c);
    }

    d_ = std::move(nd_);
    syncCounts();
    return true;
}

void Calibration_Info::clear()
{
    HVCAM_WRITE();
    d_.reset(new Data);
    syncCounts();
}

void Calibration_Info::get_intrinsic(int c, cv::Mat& K) const
{
    HVCAM_READ();
    // Zeroed before the range check, so a bad camera yields a zero matrix and copyTo() finds the
    // size and type it needs.
    K = cv::Mat::zeros(3, 3, CV_64F);
    if (indexOutOfRange(c, camCount_, "get_intrinsic", "camera"))
        return;
    copyTo(d_->cams[c].K(), K);
}

void Calibration_Info::get_distortion(int c, cv::Mat& D) const
{
    HVCAM_READ();
    D = cv::Mat::zeros(1, 5, CV_64F);
    if (indexOutOfRange(c, camCount_, "get_distortion", "camera"))
        return;
    for (int i = 0; i < 5; ++i)
        D.at<double>(0, i) = d_->cams[c].distortion()[i];
}

void Calibration_Info::get_rotation(int c, cv::Mat& R) const
{
    HVCAM_READ();
    R = cv::Mat::zeros(3, 3, CV_64F);
    if (indexOutOfRange(c, camCount_, "get_rotation", "camera"))
        return;
    copyTo(d_->cams[c].R(), R);
}

void Calibration_Info::get_translation(int c, cv::Mat& T) const
{
    HVCAM_READ();
    // The result is a 3x1 column, not a row.
    T = cv::Mat::zeros(3, 1, CV_64F);
    if (indexOutOfRange(c, camCount_, "get_translation", "camera"))
        return;
    for (int a = 0; a < 3; ++a)
        T.at<double>(a, 0) = d_->cams[c].t()[a];
}

void Calibration_Info::get_camera_center(int c, Eigen::Vector3d& C) const
{
    HVCAM_READ();
    C.setZero();
    if (indexOutOfRange(c, camCount_, "get_camera_center", "camera"))
        return;
    C = d_->cams[c].centre();
}

void Calibration_Info::get_camera_center(int c, cv::Point3f& C) const
{
    // The call below sets e on its failure path as well, so no uninitialised value is narrowed.
    // The other converting overloads rely on the same rule.
    Eigen::Vector3d e;
    get_camera_center(c, e);
    C = toPoint3f(e);
}

void Calibration_Info::get_camera_center(int c, double* xyz) const
{
    if (!xyz)
        return;
    Eigen::Vector3d e;
    get_camera_center(c, e);
    copyTo(e, xyz);
}

Eigen::Vector3d Calibration_Info::computePrincipalRay(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "computePrincipalRay", "camera"))
        return Eigen::Vector3d::Zero();
    // The third row of R is the camera's viewing axis in world coordinates, since cameras are
    // stored with z forward.
    const Eigen::Vector3d r = d_->cams[c].R().row(2).transpose();
    const double n = r.norm();
    return n > 0.0 ? Eigen::Vector3d(r / n) : Eigen::Vector3d::Zero();
}

bool Calibration_Info::cheirality(int c, const Eigen::Vector3d& X) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "cheirality", "camera"))
        return false;
    // Strictly in front: a point in the plane of the camera centre, with depth 0, does not count.
    return d_->cams[c].toCamera(X).z() > 0.0;
}

bool Calibration_Info::cheirality(int c, const cv::Point3f& X) const
{
    return cheirality(c, toEigen(X));
}

bool Calibration_Info::cheirality(int c, const cv::Point3d& X) const
{
    return cheirality(c, toEigen(X));
}

void Calibration_Info::computeProjectionMatrix(int c, double P[12]) const
{
    HVCAM_READ();
    if (!P)
        return;
    std::fill(P, P + 12, 0.0);
    if (indexOutOfRange(c, camCount_, "computeProjectionMatrix", "camera"))
        return;
    // Written row by row, element (r, q) at 4 * r + q. A bad camera has already left twelve zeros.
    const Eigen::Matrix<double, 3, 4>& p = d_->cams[c].P();
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 4; ++q)
            P[4 * r + q] = p(r, q);
}

// Moves the scene by X' = A X + b, with m16 row-major, and adjusts the cameras so that a
// similarity leaves the projections where they were. A refused matrix changes nothing.
void Calibration_Info::transform_coordinate_frame(double* m16)
{
    HVCAM_WRITE();
    if (!m16 || !allFinite(m16, 16)) {
        HVCAM_WARN("transform_coordinate_frame", "missing or non-finite matrix");
        return;
    }
    if (m16[12] != 0.0 || m16[13] != 0.0 || m16[14] != 0.0 || m16[15] != 1.0)
        HVCAM_WARN("transform_coordinate_frame", "bottom row is not (0,0,0,1); using the affine part");
    Eigen::Matrix3d A;
    A << m16[0], m16[1], m16[2], m16[4], m16[5], m16[6], m16[8], m16[9], m16[10];
    const Eigen::Vector3d b(m16[3], m16[7], m16[11]);
    const double detA = A.determinant();
    // A negative determinant would mirror the scene and zero would flatten it. NaN fails this test
    // as well.
    if (!(detA > 0.0)) {
        HVCAM_WARN("transform_coordinate_frame", "refused: determinant %g is not positive", detA);
        return;
    }
    // For a similarity the determinant is the cube of the scale: a scale of 2 has determinant 8.
    const double sigma = std::cbrt(detA);
    // U * V^T is the orthogonal matrix nearest to A. As the determinant of A is positive, it is a
    // rotation and not a reflection.
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d Q = svd.matrixU() * svd.matrixV().transpose();
    // The tolerance grows with the scale but does not go below 1e-6.
    if ((A - sigma * Q).norm() > 1e-6 * std::max(1.0, sigma))
        HVCAM_WARN("transform_coordinate_frame", "matrix is not a similarity; cameras follow its rotation and scale");

    double Arow[9];
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
            Arow[3 * r + q] = A(r, q);
    const double bv[3] = {b.x(), b.y(), b.z()};
    // The points take the full matrix A, while the cameras below follow only sigma and Q; the two
    // agree when A is a similarity.
    d_->points.transform(Arow, bv);

    for (hv::CameraModel& cam : d_->cams) {
        // With X' = sigma Q X + b, Rn X' + tn comes out as sigma (R X + t). Camera coordinates are
        // scaled but their ratios stay, so the pixel does too. With sigma 2, no rotation and no
        // shift, a depth of 5 becomes 10.
        const Eigen::Matrix3d Rn = cam.R() * Q.transpose();
        const Eigen::Vector3d tn = sigma * cam.t() - Rn * b;
        // The parameters are copied to locals first, so that set() does not read from the camera
        // it is overwriting.
        double Kc[9], Rc[9], tc[3];
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                Kc[3 * r + q] = cam.K()(r, q);
                Rc[3 * r + q] = Rn(r, q);
            }
        for (int a = 0; a < 3; ++a)
            tc[a] = tn[a];
        double Dc[5];
        std::copy(cam.distortion(), cam.distortion() + 5, Dc);
        cam.set(Kc, Dc, Rc, tc, cam.width(), cam.height());
    }

    // Accumulate: frame = M * frame (affine part of M).
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    M.topLeftCorner<3, 3>() = A;
    M.topRightCorner<3, 1>() = b;
    const Eigen::Matrix4d F = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(d_->frame.data());
    // The newest transform stands on the left, so frame maps the original coordinates straight to
    // the current ones. The product goes to its own matrix before it is written back over its
    // source.
    const Eigen::Matrix4d G = M * F;
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 4; ++q)
            d_->frame[static_cast<size_t>(4 * r + q)] = G(r, q);

    // The box is aligned to the axes of the old frame and cannot follow a rotation.
    // set_hull_limits() and generate_hull_sizes() have to be called again.
    d_->grid.clear();
}

// World length that covers kEdgePixels at the typical depth of camera c: depth * pixels / focal
// length. A median depth of 5 and a focal length of 1000 give 5 * 10 / 1000 = 0.05. The answer is
// 1 when no usable length comes out.
float Calibration_Info::getAverageEdgeLength(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "getAverageEdgeLength", "camera"))
        return 1.0f;
    const hv::CameraModel& cam = d_->cams[c];
    const double f = 0.5 * (cam.K()(0, 0) + cam.K()(1, 1));
    double dist = 0.0;
    std::vector<double> depths;
    for (int id : d_->points.cameraPoints(c)) {
        const double* X = d_->points.point(id);
        const double z = cam.toCamera(Eigen::Vector3d(X[0], X[1], X[2])).z();
        if (z > 0.0 && std::isfinite(z))
            depths.push_back(z);
    }
    // A camera without usable points of its own falls back on the points of the whole scene that
    // lie in front of it.
    if (depths.empty()) {
        for (int id = 0; id < pointCount_; ++id) {
            const double* X = d_->points.point(id);
            const double z = cam.toCamera(Eigen::Vector3d(X[0], X[1], X[2])).z();
            if (z > 0.0 && std::isfinite(z))
                depths.push_back(z);
        }
    }
    if (!depths.empty()) {
        // The median keeps a few stray far points from stretching the edge.
        dist = median(depths);
    } else if (d_->grid.hasBox()) {
        const Eigen::Vector3d centre(0.5 * (d_->grid.min()[0] + d_->grid.max()[0]),
                                     0.5 * (d_->grid.min()[1] + d_->grid.max()[1]),
                                     0.5 * (d_->grid.min()[2] + d_->grid.max()[2]));
        // With no point in front, the distance to the centre of the box stands in for the depth.
        dist = (centre - cam.centre()).norm();
    }
    const double len = dist * kEdgePixels / f;
    // dist is still 0 when there are neither points nor a box, and a zero focal length gives
    // infinity or NaN. Both end here.
    if (!(len > 0.0) || !std::isfinite(len) || len > std::numeric_limits<float>::max())
        return 1.0f;
    return static_cast<float>(len);
}

// Mean of the per-camera lengths, each scaled by 5 / 10, so 0.05 becomes 0.025. A camera that fell
// back to 1 enters the mean as 0.5; without cameras the result is 1.
float Calibration_Info::computeAverageEdgeLength() const
{
    HVCAM_READ();
    if (camCount_ == 0)
        return 1.0f;
    // The edge length is proportional to its pixel length.
    double sum = 0.0;
    for (int c = 0; c < camCount_; ++c)
        sum += getAverageEdgeLength(c) * (kRefinementEdgePixels / kEdgePixels);
    return static_cast<float>(sum / camCount_);
}

int Calibration_Info::get_image_width(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "get_image_width", "camera"))
        return 0;
    return d_->cams[c].width();
}

int Calibration_Info::get_image_height(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "get_image_height", "camera"))
        return 0;
    return d_->cams[c].height();
}

// ---------------------------------------------------------------------------
// Projection and rays

bool Calibration_Info::projectPointU(Eigen::Vector3d X, int c, Eigen::Vector2d& u) const
{
    HVCAM_READ();
    // A bad camera gives a zero pixel and false; otherwise both the pixel and the result come from
    // projectU().
    if (c < 0 || c >= camCount_) {
        u.setZero();
        HVCAM_WARN("projectPointU", "camera %d out of range (count %d)", c, camCount_);
        return false;
    }
    return d_->cams[c].projectU(X, u.x(), u.y());
}

bool Calibration_Info::projectPointU(Eigen::Vector3d X, int c, cv::Point2f& u) const
{
    Eigen::Vector2d e;
    const bool front = projectPointU(X, c, e);
    u = toPoint2f(e);
    return front;
}

bool Calibration_Info::project_point_without_distortion(const Eigen::Vector3d& X, int c, Eigen::Vector2d& u,
                                                        int flag) const
{
    // A flag other than 0 is reported but changes nothing in the result.
    if (flag != 0)
        HVCAM_WARN("project_point_without_distortion", "flag %d is not defined; using 0", flag);
    return projectPointU(X, c, u);
}

bool Calibration_Info::project_point_without_distortion(const cv::Point3f& X, int c, cv::Point2f& u, int flag) const
{
    Eigen::Vector2d e;
    const bool front = project_point_without_distortion(toEigen(X), c, e, flag);
    u = toPoint2f(e);
    return front;
}

bool Calibration_Info::project_point_without_distortion(const cv::Point3d& X, int c, cv::Point2d& u, int flag) const
{
    Eigen::Vector2d e;
    const bool front = project_point_without_distortion(toEigen(X), c, e, flag);
    u = cv::Point2d(e.x(), e.y());
    return front;
}

bool Calibration_Info::project_point(const Eigen::Vector3d& X, int c, Eigen::Vector2d& u, int flag) const
{
    HVCAM_READ();
    u.setZero();
    if (flag != 0)
        HVCAM_WARN("project_point", "flag %d is not defined; using 0", flag);
    if (indexOutOfRange(c, camCount_, "project_point", "camera"))
        return false;
    // Goes through projectO(), the projection that filterObservations() compares with the stored
    // view positions, where projectPointU() uses projectU().
    return d_->cams[c].projectO(X, u.x(), u.y());
}

bool Calibration_Info::project_point(const cv::Point3f& X, int c, cv::Point2f& u, int flag) const
{
    Eigen::Vector2d e;
    const bool front = project_point(toEigen(X), c, e, flag);
    u = toPoint2f(e);
    return front;
}

bool Calibration_Info::project_point(const cv::Point3d& X, int c, cv::Point2d& u, int flag) const
{
    Eigen::Vector2d e;
    const bool front = project_point(toEigen(X), c, e, flag);
    u = cv::Point2d(e.x(), e.y());
    return front;
}

// Projects count points into out, one pixel for each. Missing arrays or a count below 1 leave out
// as it is, while a bad camera fills it with zeros. Whether a point lies in front is not reported.
void Calibration_Info::project_points(int c, const double (*in)[3], double (*out)[2], int flag, int count) const
{
    HVCAM_READ();
    if (!in || !out || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        Eigen::Vector2d u;
        project_point(Eigen::Vector3d(in[i][0], in[i][1], in[i][2]), c, u, flag);
        out[i][0] = u.x();
        out[i][1] = u.y();
    }
}

void Calibration_Info::projectHomogeneous(const Eigen::Vector4d& X, int c, Eigen::Vector3d& x) const
{
    HVCAM_READ();
    x.setZero();
    if (indexOutOfRange(c, camCount_, "projectHomogeneous", "camera"))
        return;
    // Left undivided, so a direction with fourth coordinate 0 works too and gives its vanishing
    // point. The caller divides by the third component.
    x = d_->cams[c].P() * X;
}

Eigen::Vector3d Calibration_Info::projectHomogeneous(const Eigen::Vector4d& X, int c) const
{
    Eigen::Vector3d x;
    projectHomogeneous(X, c, x);
    return x;
}

cv::Point2f Calibration_Info::project_voxel(int c, const Voxel& v) const
{
    HVCAM_READ();
    // The position of a voxel centre depends on the grid, so without one the answer is the pixel
    // (0, 0).
    if (!d_->grid.hasGrid())
        return cv::Point2f(0.f, 0.f);
    Eigen::Vector2d u;
    projectPointU(d_->grid.centre(v.x, v.y, v.z), c, u);
    return cv::Point2f(static_cast<float>(u.x()), static_cast<float>(u.y()));
}

void Calibration_Info::getRay(int c, const Eigen::Vector2d& u, Eigen::Vector3d& d) const
{
    HVCAM_READ();
    d.setZero();
    if (indexOutOfRange(c, camCount_, "getRay", "camera"))
        return;
    // Expects an undistorted pixel: triangulate2() runs undistortPixel() on original ones before
    // it calls the same function.
    d = d_->cams[c].ray(u.x(), u.y());
}

void Calibration_Info::getRay(int c, const cv::Point2f& u, Eigen::Vector3d& d) const
{
    getRay(c, Eigen::Vector2d(u.x, u.y), d);
}

Eigen::Vector3d Calibration_Info::getRay(int c, const cv::Point2f& u) const
{
    Eigen::Vector3d d;
    getRay(c, Eigen::Vector2d(u.x, u.y), d);
    return d;
}

Eigen::Vector3d Calibration_Info::getRay(int c, const Eigen::Vector2d& u) const
{
    Eigen::Vector3d d;
    getRay(c, u, d);
    return d;
}

cv::Vec3f Calibration_Info::get_ray(int c, const cv::Point2f& u) const
{
    const Eigen::Vector3d d = getRay(c, u);
    return cv::Vec3f(static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z()));
}

bool Calibration_Info::isInsideImage(int c, const Eigen::Vector2d& u) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "isInsideImage", "camera"))
        return false;
    const hv::CameraModel& cam = d_->cams[c];
    // The upper limits are excluded: in an image 640 wide, 639.9 is inside and 640 is not. NaN is
    // outside.
    return u.x() >= 0.0 && u.x() < cam.width() && u.y() >= 0.0 && u.y() < cam.height();
}

bool Calibration_Info::isInsideImage(int c, const cv::Point2f& u) const
{
    return isInsideImage(c, Eigen::Vector2d(u.x, u.y));
}

bool Calibration_Info::is_inside_image(int c, const cv::Point2f& u) const
{
    return isInsideImage(c, Eigen::Vector2d(u.x, u.y));
}

bool Calibration_Info::is_inside_image(int c, const cv::Point2d& u) const
{
    return isInsideImage(c, Eigen::Vector2d(u.x, u.y));
}

// ---------------------------------------------------------------------------
// Epipolar geometry and triangulation

void Calibration_Info::getEpiline(int a, int b, const Eigen::Vector2d& ua, Eigen::Vector3d& l) const
{
    HVCAM_READ();
    l.setZero();
    if (indexOutOfRange(a, camCount_, "getEpiline", "camera"))
        return;
    if (indexOutOfRange(b, camCount_, "getEpiline", "camera"))
        return;
    // A camera has no epipolar line with itself; l stays zero, as in the other cases without a
    // line.
    if (a == b)
        return;
    const hv::CameraModel& ca = d_->cams[a];
    const hv::CameraModel& cb = d_->cams[b];
    const Eigen::Vector3d d = ca.ray(ua.x(), ua.y());
    // e is the centre of camera a seen by b, and v is the far end of the ray, a point at infinity,
    // which is why the last column of P drops out. The cross product of two homogeneous image
    // points is the line through both.
    const Eigen::Vector3d e = cb.P() * ca.centre().homogeneous();
    const Eigen::Vector3d v = cb.P().leftCols<3>() * d;
    Eigen::Vector3d line = e.cross(v);
    const double n = std::hypot(line.x(), line.y());
    // If the ray runs along the line joining the two centres, e and v coincide and define no line.
    if (!(n > 1e-300) || !std::isfinite(n))
        return;
    // Scaled so that l.x * u + l.y * v + l.z is the signed distance of (u, v) from the line in
    // pixels.
    line /= n;
    if (line.allFinite())
        l = line;
}

void Calibration_Info::getEpiline(int a, int b, const cv::Point2f& ua, Eigen::Vector3d& l) const
{
    getEpiline(a, b, Eigen::Vector2d(ua.x, ua.y), l);
}

Eigen::Vector3d Calibration_Info::getEpiline(int a, int b, const cv::Point2f& ua) const
{
    Eigen::Vector3d l;
    getEpiline(a, b, Eigen::Vector2d(ua.x, ua.y), l);
    return l;
}

cv::Vec3f Calibration_Info::get_epiline(int a, int b, const cv::Point2f& ua) const
{
    const Eigen::Vector3d l = getEpiline(a, b, ua);
    return cv::Vec3f(static_cast<float>(l.x()), static_cast<float>(l.y()), static_cast<float>(l.z()));
}

bool Calibration_Info::isLineSilhoutteConsistent(int c, const Eigen::Vector3d& l) const
{
    HVCAM_READ();
    // An unknown camera answers true, so it does not rule a line out.
    if (indexOutOfRange(c, camCount_, "isLineSilhoutteConsistent", "camera"))
        return true;
    return hv::HullCarver(d_->cams, d_->grid, sils_, silFlags_).lineConsistent(c, l);
}

bool Calibration_Info::isLineSilhoutteConsistent(int c, const cv::Vec3f& l) const
{
    return isLineSilhoutteConsistent(c, Eigen::Vector3d(l[0], l[1], l[2]));
}

// Midpoint of the shortest segment between the two pixel rays. The zero vector is returned for a
// bad camera and for a result that is not finite.
Eigen::Vector3d Calibration_Info::triangulate2(const Eigen::Vector2d& ur, const Eigen::Vector2d& un, int r, int n,
                                               bool undistortedPixels) const
{
    HVCAM_READ();
    if (indexOutOfRange(r, camCount_, "triangulate2", "camera"))
        return Eigen::Vector3d::Zero();
    if (indexOutOfRange(n, camCount_, "triangulate2", "camera"))
        return Eigen::Vector3d::Zero();
    const hv::CameraModel& cr = d_->cams[r];
    const hv::CameraModel& cn = d_->cams[n];
    Eigen::Vector2d pr = ur, pn = un;
    // Rays are made from undistorted pixels, so original ones are corrected first, each with its
    // own camera.
    if (!undistortedPixels) {
        cr.undistortPixel(ur.x(), ur.y(), pr.x(), pr.y());
        cn.undistortPixel(un.x(), un.y(), pn.x(), pn.y());
    }
    const Eigen::Vector3d dr = cr.ray(pr.x(), pr.y());
    const Eigen::Vector3d dn = cn.ray(pn.x(), pn.y());
    const Eigen::Vector3d& Cr = cr.centre();
    const Eigen::Vector3d& Cn = cn.centre();
    const Eigen::Vector3d w0 = Cr - Cn;
    const double b = dr.dot(dn);
    const double d = dr.dot(w0);
    const double e = dn.dot(w0);
    // For unit directions this is the squared sine of the angle between the rays, equal to 1 - b *
    // b. The cross product keeps its digits at small angles, where that subtraction would lose
    // them. The limit 1e-18 is an angle of about 1e-9 radians.
    const double denom = dr.cross(dn).squaredNorm();
    Eigen::Vector3d X;
    if (!(denom >= 1e-18)) {
        // Near-parallel rays: the foot of n's centre on r's ray.
        X = Cr + (Cn - Cr).dot(dr) * dr;
    } else {
        // s and tt are the distances along the two rays to their closest points. With Cr at the
        // origin looking along (0, 0, 1), Cn = (3, 0, 0) and dn = (-0.6, 0, 0.8): b = 0.8, d = 0,
        // e = 1.8 and denom = 0.36, so s = 4, tt = 5 and both ends meet at (0, 0, 4).
        const double s = (b * e - d) / denom;
        const double tt = (e - b * d) / denom;
        X = 0.5 * ((Cr + s * dr) + (Cn + tt * dn));
    }
    return X.allFinite() ? X : Eigen::Vector3d::Zero();
}

Eigen::Vector3d Calibration_Info::triangulate2(const cv::Point2f& ur, const cv::Point2f& un, int r, int n,
                                               bool undistortedPixels) const
{
    return triangulate2(Eigen::Vector2d(ur.x, ur.y), Eigen::Vector2d(un.x, un.y), r, n, undistortedPixels);
}

// ---------------------------------------------------------------------------
// Sparse points and visibility

void Calibration_Info::get_object_point(int k, Eigen::Vector3d& X) const
{
    HVCAM_READ();
    X.setZero();
    if (indexOutOfRange(k, pointCount_, "get_object_point", "point"))
        return;
    const double* p = d_->points.point(k);
    X = Eigen::Vector3d(p[0], p[1], p[2]);
}

void Calibration_Info::get_object_point(int k, cv::Point3f& X) const
{
    Eigen::Vector3d e;
    get_object_point(k, e);
    X = toPoint3f(e);
}

void Calibration_Info::get_object_point(int k, double* xyz) const
{
    // A null target is ignored without a warning.
    if (!xyz)
        return;
    Eigen::Vector3d e;
    get_object_point(k, e);
    copyTo(e, xyz);
}

cv::Point3f Calibration_Info::get_object_point(int k) const
{
    cv::Point3f p;
    get_object_point(k, p);
    return p;
}

void Calibration_Info::getObjectPoint(int k, Eigen::Vector3d& X) const
{
    get_object_point(k, X);
}

void Calibration_Info::getObjectPoint(int k, cv::Point3f& X) const
{
    get_object_point(k, X);
}

void Calibration_Info::get_point_color(int k, cv::Vec3b& bgr) const
{
    HVCAM_READ();
    bgr = cv::Vec3b(0, 0, 0);
    if (indexOutOfRange(k, pointCount_, "get_point_color", "point"))
        return;
    bgr = d_->points.colour(k);
}

std::vector<double> Calibration_Info::get_all_object_points() const
{
    HVCAM_READ();
    // Returned as a copy, so later changes to the calibration do not reach the caller's list.
    return d_->points.xyz();
}

// The cameras come in the order of the point's views, so element j belongs to the position that
// get_image_point(k, j) returns.
std::vector<int> Calibration_Info::get_visible_cameras(int k) const
{
    HVCAM_READ();
    if (indexOutOfRange(k, pointCount_, "get_visible_cameras", "point"))
        return {};
    std::vector<int> cams;
    cams.reserve(static_cast<size_t>(d_->points.viewEnd(k) - d_->points.viewBegin(k)));
    for (int i = d_->points.viewBegin(k); i < d_->points.viewEnd(k); ++i)
        cams.push_back(d_->points.view(i).camera);
    return cams;
}

std::vector<std::vector<int>> Calibration_Info::get_visibility_list() const
{
    HVCAM_READ();
    // One list for each point; a point without views keeps an empty one, so the index remains the
    // point number.
    std::vector<std::vector<int>> list(static_cast<size_t>(pointCount_));
    for (int k = 0; k < pointCount_; ++k) {
        std::vector<int>& cams = list[static_cast<size_t>(k)];
        cams.reserve(static_cast<size_t>(d_->points.viewEnd(k) - d_->points.viewBegin(k)));
        for (int i = d_->points.viewBegin(k); i < d_->points.viewEnd(k); ++i)
            cams.push_back(d_->points.view(i).camera);
    }
    return list;
}

std::vector<cv::Point3f> Calibration_Info::get_visible_points(int c, std::vector<cv::Point2f>& pos) const
{
    HVCAM_READ();
    pos.clear();
    if (indexOutOfRange(c, camCount_, "get_visible_points", "camera"))
        return {};
    // The two lists run in step: ids[i] is the point and vids[i] the view in which this camera
    // sees it. pts[i] and pos[i] therefore describe one observation.
    const std::vector<int>& ids = d_->points.cameraPoints(c);
    const std::vector<int>& vids = d_->points.cameraViews(c);
    std::vector<cv::Point3f> pts;
    pts.reserve(ids.size());
    pos.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const double* p = d_->points.point(ids[i]);
        pts.emplace_back(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
        const hv::SparsePointSet::View& v = d_->points.view(vids[i]);
        pos.emplace_back(static_cast<float>(v.u), static_cast<float>(v.v));
    }
    return pts;
}

std::vector<cv::Point3f> Calibration_Info::get_visible_points(int c) const
{
    std::vector<cv::Point2f> pos;
    return get_visible_points(c, pos);
}

std::vector<int> Calibration_Info::get_visible_points_with_ids(int c, std::vector<cv::Point2f>& pos) const
{
    HVCAM_READ();
    pos.clear();
    if (indexOutOfRange(c, camCount_, "get_visible_points_with_ids", "camera"))
        return {};
    const std::vector<int>& vids = d_->points.cameraViews(c);
    pos.reserve(vids.size());
    for (int vi : vids) {
        const hv::SparsePointSet::View& v = d_->points.view(vi);
        pos.emplace_back(static_cast<float>(v.u), static_cast<float>(v.v));
    }
    // In the same order as pos, since both lists are stored in step for the camera.
    return d_->points.cameraPoints(c);
}

void Calibration_Info::get_visible_points_with_ids(int c, std::vector<int>& ids) const
{
    HVCAM_READ();
    ids.clear();
    if (indexOutOfRange(c, camCount_, "get_visible_points_with_ids", "camera"))
        return;
    ids = d_->points.cameraPoints(c);
}

cv::Point2f Calibration_Info::get_image_point(int k, int entry) const
{
    HVCAM_READ();
    if (indexOutOfRange(k, pointCount_, "get_image_point", "point"))
        return cv::Point2f(0.f, 0.f);
    // entry counts within the views of this point; it is not a camera number.
    const int n = d_->points.viewEnd(k) - d_->points.viewBegin(k);
    if (entry < 0 || entry >= n) {
        HVCAM_WARN("get_image_point", "view %d of point %d out of range (count %d)", entry, k, n);
        return cv::Point2f(0.f, 0.f);
    }
    const hv::SparsePointSet::View& v = d_->points.view(d_->points.viewBegin(k) + entry);
    return cv::Point2f(static_cast<float>(v.u), static_cast<float>(v.v));
}

bool Calibration_Info::is_cam_visible(int c, int k) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "is_cam_visible", "camera"))
        return false;
    if (indexOutOfRange(k, pointCount_, "is_cam_visible", "point"))
        return false;
    for (int i = d_->points.viewBegin(k); i < d_->points.viewEnd(k); ++i)
        if (d_->points.view(i).camera == c)
            return true;
    return false;
}

// Suggests the next camera to process: the one outside done that sees the most points already seen
// by the cameras in done. If camera 0 is done and sees points 1, 2 and 3, camera 1 with points 2
// and 3 beats camera 2 with point 3. The result is -1 when no remaining camera shares a point, so
// also for an empty done.
int Calibration_Info::get_highest_match_cam(const std::vector<int>& done) const
{
    HVCAM_READ();
    std::vector<char> isDone(static_cast<size_t>(camCount_), 0);
    std::vector<char> seen(static_cast<size_t>(pointCount_), 0);
    for (int c : done) {
        // Unknown cameras in done are skipped without a warning.
        if (c < 0 || c >= camCount_)
            continue;
        isDone[static_cast<size_t>(c)] = 1;
        for (int id : d_->points.cameraPoints(c))
            seen[static_cast<size_t>(id)] = 1;
    }
    int best = -1;
    size_t bestCount = 0;
    for (int c = 0; c < camCount_; ++c) {
        if (isDone[static_cast<size_t>(c)])
            continue;
        size_t count = 0;
        for (int id : d_->points.cameraPoints(c))
            count += seen[static_cast<size_t>(id)] ? 1 : 0;
        // The strict comparison keeps the lowest index on a tie and passes over cameras that share
        // nothing.
        if (count > bestCount) {
            bestCount = count;
            best = c;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Images and paths

void Calibration_Info::setImagePaths(std::vector<std::string>& p)
{
    HVCAM_WRITE();
    if (static_cast<int>(p.size()) < camCount_)
        HVCAM_WARN("setImagePaths", "%d paths for %d cameras", static_cast<int>(p.size()), camCount_);
    // With too few paths the remaining cameras keep theirs; surplus paths are ignored.
    const size_t n = std::min(p.size(), d_->cams.size());
    for (size_t c = 0; c < n; ++c)
        d_->cams[c].setImagePath(p[c]);
}

void Calibration_Info::setUndistortedImagePaths(std::vector<std::string>& p)
{
    HVCAM_WRITE();
    if (static_cast<int>(p.size()) < camCount_)
        HVCAM_WARN("setUndistortedImagePaths", "%d paths for %d cameras", static_cast<int>(p.size()), camCount_);
    const size_t n = std::min(p.size(), d_->cams.size());
    for (size_t c = 0; c < n; ++c)
        d_->cams[c].setUndistortedPath(p[c]);
}

namespace
{

// Size of an image file from its header, EXIF orientation ignored; false when unreadable.
bool imageFileSize(const std::string& path, int& w, int& h)
{
    if (path.empty())
        return false;
    const QString qpath = QString::fromStdString(path);
    if (!QFileInfo::exists(qpath))
        return false;
    QImageReader reader(qpath);
    // Both ways of reading ignore the orientation tag, so they report the stored pixel grid: a
    // 4000 x 3000 photograph tagged as rotated still gives 4000 x 3000.
    reader.setAutoTransform(false);
    const QSize s = reader.size();
    if (s.isValid() && s.width() > 0 && s.height() > 0) {
        w = s.width();
        h = s.height();
        return true;
    }
    // Reached when Qt cannot tell the size from the file. This decodes the whole image and so
    // costs far more than the header.
    const cv::Mat img = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    if (img.empty())
        return false;
    w = img.cols;
    h = img.rows;
    return true;
}

} // namespace

void Calibration_Info::initializeImageDimensions()
{
    HVCAM_WRITE();
    for (int c = 0; c < camCount_; ++c) {
        hv::CameraModel& cam = d_->cams[static_cast<size_t>(c)];
        int w = 0, h = 0;
        // The undistorted image is preferred; the photograph is opened only if that one cannot be
        // read. With neither, the camera keeps its size.
        if (!imageFileSize(cam.undistortedPath(), w, h) && !imageFileSize(cam.imagePath(), w, h)) {
            HVCAM_WARN("initializeImageDimensions", "no readable image for camera %d", c);
            continue;
        }
        // The tolerance is one pixel: with the principal point at 320, a width of 641 passes and
        // 642 warns. The file's size is used in both cases.
        if (std::fabs(w - 2.0 * cam.K()(0, 2)) > 1.0 || std::fabs(h - 2.0 * cam.K()(1, 2)) > 1.0)
            HVCAM_WARN("initializeImageDimensions", "camera %d: image %dx%d does not match its principal point", c, w,
                       h);
        cam.setSize(w, h);
    }
}

std::string Calibration_Info::get_image_path(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "get_image_path", "camera"))
        return std::string();
    return d_->cams[c].imagePath();
}

std::string Calibration_Info::get_undistorted_image_path(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "get_undistorted_image_path", "camera"))
        return std::string();
    return d_->cams[c].undistortedPath();
}

// ---------------------------------------------------------------------------
// Box, voxel grid, carving, silhouettes

void Calibration_Info::set_hull_limits(float* min3, float* max3)
{
    HVCAM_WRITE();
    // Missing limits remove the present box along with its grid.
    if (!min3 || !max3) {
        d_->grid.clear();
        HVCAM_WARN("set_hull_limits", "missing limits");
        return;
    }
    if (!d_->grid.setBox(min3, max3))
        HVCAM_WARN("set_hull_limits", "empty or non-finite box; no box set");
}

// Divides the box into voxels of the given side, so set_hull_limits() has to come first.
void Calibration_Info::generate_hull_sizes(float side)
{
    HVCAM_WRITE();
    if (!d_->grid.setSide(side))
        HVCAM_WARN("generate_hull_sizes", "no grid for side %g (no box, bad side or too many voxels)",
                   static_cast<double>(side));
}

bool Calibration_Info::is_hull_created() const
{
    HVCAM_READ();
    // True as soon as there is a box, even before generate_hull_sizes() has made a grid;
    // get_hull_size() can still be zero then.
    return d_->grid.hasBox();
}

bool Calibration_Info::isInsideHull(const Eigen::Vector3d& X) const
{
    HVCAM_READ();
    return d_->grid.contains(X.x(), X.y(), X.z());
}

bool Calibration_Info::isInsideHull(const cv::Point3f& X) const
{
    HVCAM_READ();
    return d_->grid.contains(X.x, X.y, X.z);
}

bool Calibration_Info::is_inside_hull(const cv::Point3f& X) const
{
    return isInsideHull(X);
}

bool Calibration_Info::is_inside_hull(const Eigen::Vector3d& X) const
{
    return isInsideHull(X);
}

// Either pointer may be null when only one corner is wanted. Without a box the limits are zero.
void Calibration_Info::get_hull_limits(float* min3, float* max3) const
{
    HVCAM_READ();
    for (int a = 0; a < 3; ++a) {
        if (min3)
            min3[a] = d_->grid.hasBox() ? d_->grid.min()[a] : 0.f;
        if (max3)
            max3[a] = d_->grid.hasBox() ? d_->grid.max()[a] : 0.f;
    }
}

void Calibration_Info::get_hull_limits(cv::Point3f& minP, cv::Point3f& maxP) const
{
    float lo[3], hi[3];
    get_hull_limits(lo, hi);
    minP = cv::Point3f(lo[0], lo[1], lo[2]);
    maxP = cv::Point3f(hi[0], hi[1], hi[2]);
}

std::array<int, 3> Calibration_Info::get_hull_size() const
{
    HVCAM_READ();
    return d_->grid.hasGrid() ? d_->grid.counts() : std::array<int, 3>{0, 0, 0};
}

void Calibration_Info::get_hull_size(int* n3) const
{
    if (!n3)
        return;
    const std::array<int, 3> n = get_hull_size();
    n3[0] = n[0];
    n3[1] = n[1];
    n3[2] = n[2];
}

float Calibration_Info::get_voxel_side_length() const
{
    HVCAM_READ();
    // 0 tells that there is no grid.
    return d_->grid.hasGrid() ? d_->grid.side() : 0.f;
}

std::array<float, 3> Calibration_Info::GetVoxelSideLengths() const
{
    const float s = get_voxel_side_length();
    // Voxels are cubes, so the one side is repeated for the three axes.
    return {s, s, s};
}

void Calibration_Info::GetVoxelSideLengths(float* s3) const
{
    if (!s3)
        return;
    const float s = get_voxel_side_length();
    s3[0] = s3[1] = s3[2] = s;
}

void Calibration_Info::get_voxel_coordinates(int i, int j, int k, Eigen::Vector3d& centre) const
{
    HVCAM_READ();
    if (!d_->grid.hasGrid()) {
        centre.setZero();
        return;
    }
    centre = d_->grid.centre(i, j, k);
}

void Calibration_Info::get_voxel_coordinates(int i, int j, int k, cv::Point3f& centre) const
{
    Eigen::Vector3d e;
    get_voxel_coordinates(i, j, k, e);
    centre = toPoint3f(e);
}

cv::Point3f Calibration_Info::get_voxel_coordinates(const Voxel& v) const
{
    cv::Point3f p;
    get_voxel_coordinates(v.x, v.y, v.z, p);
    return p;
}

void Calibration_Info::get_voxel_corners(int i, int j, int k, std::vector<Eigen::Vector3d>& corners) const
{
    HVCAM_READ();
    corners.clear();
    // Without a grid the list stays empty, so callers should not count on eight corners.
    if (!d_->grid.hasGrid())
        return;
    corners.reserve(8);
    for (int c = 0; c < 8; ++c)
        corners.push_back(d_->grid.corner(i, j, k, c));
}

void Calibration_Info::get_voxel_corners(int i, int j, int k, std::vector<cv::Point3f>& corners) const
{
    HVCAM_READ();
    corners.clear();
    if (!d_->grid.hasGrid())
        return;
    corners.reserve(8);
    for (int c = 0; c < 8; ++c) {
        const Eigen::Vector3d p = d_->grid.corner(i, j, k, c);
        corners.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
    }
}

void Calibration_Info::compute_voxel_foot_print(int c, int i, int j, int k, std::vector<cv::Point2f>& out) const
{
    HVCAM_READ();
    out.clear();
    if (indexOutOfRange(c, camCount_, "compute_voxel_foot_print", "camera"))
        return;
    // The carver is built for this call from the cameras, grid and silhouettes of the moment, so
    // it cannot go stale when one of them changes.
    hv::HullCarver(d_->cams, d_->grid, sils_, silFlags_).footprint(c, i, j, k, out);
}

void Calibration_Info::compute_voxel_foot_print(int c, const Voxel& v, std::vector<cv::Point2f>& out) const
{
    compute_voxel_foot_print(c, v.x, v.y, v.z, out);
}

bool Calibration_Info::hull_line_intersection(const cv::Point3f& O, const cv::Vec3f& d, cv::Point3f& entry,
                                              cv::Point3f& exit, int& hits) const
{
    HVCAM_READ();
    Eigen::Vector3d en, ex;
    hits = d_->grid.intersectRay(toEigen(O), Eigen::Vector3d(d[0], d[1], d[2]), en, ex);
    // entry and exit are written only when the line meets the box; on a miss they keep the
    // caller's values.
    if (hits > 0) {
        entry = cv::Point3f(static_cast<float>(en.x()), static_cast<float>(en.y()), static_cast<float>(en.z()));
        exit = cv::Point3f(static_cast<float>(ex.x()), static_cast<float>(ex.y()), static_cast<float>(ex.z()));
        // With one hit the entry becomes the origin itself, as for a ray that starts inside the
        // box.
        if (hits == 1)
            entry = O;
    }
    return hits > 0;
}

bool Calibration_Info::is_inside_silhouttes(const Eigen::Vector3d& X) const
{
    HVCAM_READ();
    return hv::HullCarver(d_->cams, d_->grid, sils_, silFlags_).insideSilhouettes(X);
}

bool Calibration_Info::is_inside_silhouttes(const cv::Point3f& X) const
{
    return is_inside_silhouttes(toEigen(X));
}

void Calibration_Info::carve_space(std::vector<cv::Point3f>& pts, float factor) const
{
    HVCAM_READ();
    hv::HullCarver(d_->cams, d_->grid, sils_, silFlags_).carve(pts, factor);
}

hv::Silhoutte& Calibration_Info::silhoutte(int c)
{
    // Tested against the number of records and not of cameras, so records can be reached before a
    // calibration is loaded.
    if (c < 0 || c >= static_cast<int>(sils_.size())) {
        HVCAM_WARN("silhoutte", "record %d out of range (count %d)", c, static_cast<int>(sils_.size()));
        // A bad index gets a scratch record, one for each thread, emptied on each such call. What
        // a caller writes into it is lost, and a reference from an earlier bad call sees the
        // reset.
        thread_local hv::Silhoutte empty;
        empty = hv::Silhoutte();
        return empty;
    }
    return sils_[static_cast<size_t>(c)];
}

const hv::Silhoutte& Calibration_Info::silhoutte(int c) const
{
    if (c < 0 || c >= static_cast<int>(sils_.size())) {
        HVCAM_WARN("silhoutte", "record %d out of range (count %d)", c, static_cast<int>(sils_.size()));
        thread_local hv::Silhoutte empty;
        empty = hv::Silhoutte();
        return empty;
    }
    return sils_[static_cast<size_t>(c)];
}

bool Calibration_Info::is_silhoutte_provided(int c) const
{
    HVCAM_READ();
    return hv::HullCarver(d_->cams, d_->grid, sils_, silFlags_).provides(c);
}

bool Calibration_Info::is_silhoutte_editable(int c) const
{
    HVCAM_READ();
    if (indexOutOfRange(c, camCount_, "is_silhoutte_editable", "camera"))
        return false;
    // The flag belongs to the camera, so a record without a calibrated camera is not editable.
    return d_->cams[c].editable();
}

// Stores a record together with its flag and the camera's editable state. Both lists must reach
// index c, otherwise nothing is changed.
bool Calibration_Info::load_silhoutte(const hv::Silhoutte& S, int c, bool editable)
{
    HVCAM_WRITE();
    if (c < 0 || c >= static_cast<int>(sils_.size()) || c >= static_cast<int>(silFlags_.size())) {
        HVCAM_WARN("load_silhoutte", "record %d out of range", c);
        return false;
    }
    sils_[static_cast<size_t>(c)] = S;
    // The flag follows the validity of the new record, so storing an invalid one withdraws the
    // silhouette.
    silFlags_[static_cast<size_t>(c)] = S.is_valid() ? 1 : 0;
    // Records may exist without a camera; editable is then not kept anywhere.
    if (c < camCount_)
        d_->cams[static_cast<size_t>(c)].setEditable(editable);
    return true;
}

hv::Silhoutte Calibration_Info::generate_visual_hull_silhoutte(int c, float scale) const
{
    HVCAM_READ();
    if (c < 0 || c >= camCount_) {
        HVCAM_WARN("generate_visual_hull_silhoutte", "camera %d out of range (count %d)", c, camCount_);
        // The empty result still carries the requested scale.
        hv::Silhoutte s;
        s.set_scale(scale);
        return s;
    }
    return hv::HullCarver(d_->cams, d_->grid, sils_, silFlags_).predictedSilhouette(c, scale);
}

// ---------------------------------------------------------------------------
// Persistence

void Calibration_Info::writeCalibration(QDataStream& out) const
{
    HVCAM_READ();
    // The silhouettes and their flags are not part of the block and have to be stored separately.
    hv::CalibrationBlock::write(out, d_->cams, d_->points, d_->grid, d_->frame);
}

bool Calibration_Info::readCalibration(QDataStream& in)
{
    HVCAM_WRITE();
    std::unique_ptr<Data> nd_(new Data);
    const bool ok = hv::CalibrationBlock::read(in, nd_->cams, nd_->points, nd_->grid, nd_->frame);
    // A failed read still replaces the old calibration, with an empty one, so the caller does not
    // go on with the previous data.
    if (!ok)
        nd_.reset(new Data);
    d_ = std::move(nd_);
    syncCounts();
    return ok;
}

// Reprojects each point into the cameras that saw it and drops the views that miss by more than
// maxError pixels. At a limit of 2, errors of 0.5, 0.8 and 6 keep the point with two views; 0.5, 5
// and 6 leave one view, so the point goes and droppedViews rises by 3.
void Calibration_Info::filterObservations(double maxError, int& droppedViews, int& droppedPoints)
{
    HVCAM_WRITE();
    droppedViews = 0;
    droppedPoints = 0;
    // Refers to the current points, which are read until the assign() at the end; the survivors
    // are collected in separate lists.
    const hv::SparsePointSet& pts = d_->points;
    std::vector<double> xyz;
    std::vector<cv::Vec3b> cols;
    std::vector<int> viewStart(1, 0);
    std::vector<hv::SparsePointSet::View> views;
    std::vector<hv::SparsePointSet::View> kept;
    for (int k = 0; k < pts.pointCount(); ++k) {
        const double* p = pts.point(k);
        const Eigen::Vector3d X(p[0], p[1], p[2]);
        kept.clear();
        for (int i = pts.viewBegin(k); i < pts.viewEnd(k); ++i) {
            const hv::SparsePointSet::View& v = pts.view(i);
            double u = 0.0, w = 0.0;
            const bool front = d_->cams[static_cast<size_t>(v.camera)].projectO(X, u, w);
            // A point behind the camera loses the view whatever its distance. A NaN distance fails
            // the comparison and is dropped too.
            if (front && std::hypot(u - v.u, w - v.v) <= maxError)
                kept.push_back(v);
            else
                ++droppedViews;
        }
        // One ray does not fix a depth, so a point needs two views. Its last remaining view counts
        // as dropped as well.
        if (kept.size() < 2) {
            ++droppedPoints;
            droppedViews += static_cast<int>(kept.size());
            continue;
        }
        xyz.insert(xyz.end(), p, p + 3);
        cols.push_back(pts.colour(k));
        views.insert(views.end(), kept.begin(), kept.end());
        // Added for surviving points only, which keeps the list one longer than the points.
        viewStart.push_back(static_cast<int>(views.size()));
    }
    // Survivors move up to close the gaps, so point numbers taken before this call no longer hold.
    // Camera numbers stay valid.
    d_->points.assign(camCount_, std::move(xyz), std::move(cols), std::move(viewStart), std::move(views));
    syncCounts();
}
