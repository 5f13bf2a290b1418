/*
 * Encodes a calibration into a length-prefixed, hashed byte block and decodes it again. write()
 * builds the body in memory first, because the framing puts the body's length ahead of its bytes
 * and its hash after them. read() checks the magic, the version and the hash in that order before
 * parseBody() looks at the content. parseBody() fills local objects and moves them to the caller's
 * at its end. write() and parseBody() have to agree field by field, and both set up the body
 * stream through setupBodyStream().
 */
#include "calibrationblock.h"

#include "cameramodel.h"
#include "sparsepointset.h"
#include "voxelgrid.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QtGlobal>

#include <cmath>

namespace hv
{

namespace
{

// Ceilings on what a body may claim. They also keep the size sum in parseBody() well inside 64
// bits: 100000000 points at 31 bytes make 3.1e9, which no longer fits in 32 bits.
constexpr qint32 kMaxCameras = 100000;
constexpr qint32 kMaxPoints = 100000000;
constexpr qint32 kMaxImageSide = 100000;

// Smallest encoded sizes, to bound counts by the body length before allocating.
constexpr qint64 kMinCameraBytes = 26 * 8 + 2 * 4 + 2 * 4 + 1;
// 31 bytes: three coordinates, three colour bytes and the view count of a point that has no views.
constexpr qint64 kMinPointBytes = 3 * 8 + 3 + 4;
// 20 bytes: a camera index and a pixel position.
constexpr qint64 kMinViewBytes = 4 + 2 * 8;

// Fixes the encoding of the body independently of the caller's stream. Changing a setting here
// makes existing blocks unreadable, even though their hash still matches.
void setupBodyStream(QDataStream& s)
{
    s.setByteOrder(QDataStream::BigEndian);
    s.setVersion(QDataStream::Qt_5_15);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

// Stops at the first stream error, NaN or infinity. out may then be partly filled, so callers drop
// it on false.
bool readDoubles(QDataStream& s, double* out, int n)
{
    for (int i = 0; i < n; ++i) {
        s >> out[i];
        if (s.status() != QDataStream::Ok || !std::isfinite(out[i]))
            return false;
    }
    return true;
}

// Determinant of a row-major 3x3 matrix, expanded along its first row.
double det3(const double* R)
{
    return R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) + R[2] * (R[3] * R[7] - R[4] * R[6]);
}

// Parses and validates a body; outputs are only written on success.
bool parseBody(const QByteArray& body, std::vector<CameraModel>& camerasOut, SparsePointSet& pointsOut,
               VoxelGrid& gridOut, std::array<double, 16>& frameOut)
{
    const qint64 size = body.size();
    if (size < 4)
        return false;
    {
        // The end marker is tested before parsing, so a body with a wrong ending is turned away
        // without allocating anything.
        const QByteArray last = body.right(4);
        QDataStream tail(last);
        setupBodyStream(tail);
        quint32 marker = 0;
        tail >> marker;
        if (marker != CalibrationBlock::kEndMarker)
            return false;
    }

    QDataStream s(body);
    setupBodyStream(s);
    qint32 n = 0, m = 0, v = 0;
    s >> n >> m >> v;
    if (s.status() != QDataStream::Ok)
        return false;
    // Negative counts have to go here, since the casts to size_t below would turn them into huge
    // sizes.
    if (n < 0 || n > kMaxCameras || m < 0 || m > kMaxPoints || v < 0)
        return false;
    // Example: 2 cameras, 10 points and 20 views need at least 450 + 310 + 400 = 1160 bytes, so a
    // shorter body is refused before the vectors are sized.
    if (n * kMinCameraBytes + m * kMinPointBytes + v * kMinViewBytes > size)
        return false;

    std::vector<CameraModel> cameras(static_cast<size_t>(n));
    for (qint32 c = 0; c < n; ++c) {
        double K[9], D[5], R[9], t[3];
        if (!readDoubles(s, K, 9) || !readDoubles(s, D, 5) || !readDoubles(s, R, 9) || !readDoubles(s, t, 3))
            return false;
        // Mirrored and singular matrices are refused; the negated test also catches a NaN from
        // overflowing products.
        if (!(det3(R) > 0.0))
            return false;
        // A width or height of 0 is accepted, because load_calibration() stores 0 for a camera of
        // unknown size.
        qint32 W = 0, H = 0;
        QByteArray path, undistorted;
        quint8 flags = 0;
        s >> W >> H >> path >> undistorted >> flags;
        if (s.status() != QDataStream::Ok)
            return false;
        if (W < 0 || W > kMaxImageSide || H < 0 || H > kMaxImageSide)
            return false;
        CameraModel& cam = cameras[static_cast<size_t>(c)];
        cam.set(K, D, R, t, W, H);
        cam.setImagePath(QString::fromUtf8(path).toStdString());
        cam.setUndistortedPath(QString::fromUtf8(undistorted).toStdString());
        // Bit 0 is the editable flag; the other bits are ignored.
        cam.setEditable((flags & 1u) != 0);
    }

    std::vector<double> xyz(static_cast<size_t>(m) * 3);
    std::vector<cv::Vec3b> colours(static_cast<size_t>(m));
    // Point k owns the views from viewStart[k] up to, but not including, viewStart[k + 1]. View
    // counts of 2, 0 and 3 give 0, 2, 2, 5.
    std::vector<int> viewStart(static_cast<size_t>(m) + 1, 0);
    std::vector<SparsePointSet::View> views;
    views.reserve(static_cast<size_t>(v));
    // Holds, per camera, the last point that listed it, so repeats are found without clearing a
    // set for each point.
    std::vector<qint32> lastPoint(static_cast<size_t>(n), -1);
    for (qint32 k = 0; k < m; ++k) {
        if (!readDoubles(s, &xyz[3 * static_cast<size_t>(k)], 3))
            return false;
        quint8 b = 0, g = 0, r = 0;
        qint32 count = 0;
        s >> b >> g >> r >> count;
        if (s.status() != QDataStream::Ok)
            return false;
        colours[static_cast<size_t>(k)] = cv::Vec3b(b, g, r);
        // Tested before the inner loop, so the views cannot outgrow the announced total; the
        // 64-bit sum cannot overflow.
        if (count < 0 || static_cast<qint64>(views.size()) + count > v)
            return false;
        for (qint32 e = 0; e < count; ++e) {
            qint32 cam = 0;
            double uv[2];
            s >> cam;
            if (s.status() != QDataStream::Ok || cam < 0 || cam >= n)
                return false;
            if (!readDoubles(s, uv, 2))
                return false;
            // One view per camera and point.
            if (lastPoint[static_cast<size_t>(cam)] == k)
                return false;
            lastPoint[static_cast<size_t>(cam)] = k;
            views.push_back({cam, uv[0], uv[1]});
        }
        viewStart[static_cast<size_t>(k) + 1] = static_cast<int>(views.size());
    }
    if (static_cast<qint64>(views.size()) != v)
        return false;

    // 0 means no box, 1 a box alone, 2 a box followed by its voxel side.
    quint8 boxState = 0;
    s >> boxState;
    if (s.status() != QDataStream::Ok || boxState > 2)
        return false;
    VoxelGrid grid;
    if (boxState >= 1) {
        double lo[3], hi[3];
        if (!readDoubles(s, lo, 3) || !readDoubles(s, hi, 3))
            return false;
        // write() widened these limits from float, so narrowing them gives back the same values.
        float flo[3], fhi[3];
        for (int a = 0; a < 3; ++a) {
            flo[a] = static_cast<float>(lo[a]);
            fhi[a] = static_cast<float>(hi[a]);
        }
        if (!grid.setBox(flo, fhi))
            return false;
        if (boxState == 2) {
            double side = 0.0;
            if (!readDoubles(s, &side, 1) || !grid.setSide(static_cast<float>(side)))
                return false;
        }
    }

    std::array<double, 16> frame{};
    if (!readDoubles(s, frame.data(), 16))
        return false;
    // Fields of later minor versions lie between here and the end marker.
    if (s.device()->pos() > size - 4)
        return false;

    // Nothing can be rejected from here on, which is why the outputs are first touched below.
    SparsePointSet points;
    points.assign(n, std::move(xyz), std::move(colours), std::move(viewStart), std::move(views));
    camerasOut.swap(cameras);
    pointsOut = std::move(points);
    gridOut = grid;
    frameOut = frame;
    return true;
}

} // namespace

void CalibrationBlock::write(QDataStream& out, const std::vector<CameraModel>& cameras, const SparsePointSet& points,
                             const VoxelGrid& grid, const std::array<double, 16>& frame)
{
    QByteArray body;
    {
        // The stream is confined to this scope and is gone before the body is sent and hashed.
        QDataStream s(&body, QIODevice::WriteOnly);
        setupBodyStream(s);
        // The view total goes in front so that the reader can bound and reserve its list before it
        // meets the first point.
        s << static_cast<qint32>(cameras.size()) << static_cast<qint32>(points.pointCount())
          << static_cast<qint32>(points.viewTotal());
        for (const CameraModel& cam : cameras) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    s << cam.K()(r, c);
            for (int i = 0; i < 5; ++i)
                s << cam.distortion()[i];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    s << cam.R()(r, c);
            for (int i = 0; i < 3; ++i)
                s << cam.t()[i];
            s << static_cast<qint32>(cam.width()) << static_cast<qint32>(cam.height());
            s << QString::fromStdString(cam.imagePath()).toUtf8();
            s << QString::fromStdString(cam.undistortedPath()).toUtf8();
            s << static_cast<quint8>(cam.editable() ? 1 : 0);
        }
        for (int k = 0; k < points.pointCount(); ++k) {
            const double* p = points.point(k);
            s << p[0] << p[1] << p[2];
            const cv::Vec3b& col = points.colour(k);
            s << static_cast<quint8>(col[0]) << static_cast<quint8>(col[1]) << static_cast<quint8>(col[2]);
            s << static_cast<qint32>(points.viewEnd(k) - points.viewBegin(k));
            for (int i = points.viewBegin(k); i < points.viewEnd(k); ++i) {
                const SparsePointSet::View& view = points.view(i);
                s << static_cast<qint32>(view.camera) << view.u << view.v;
            }
        }
        const quint8 boxState = grid.hasGrid() ? 2 : (grid.hasBox() ? 1 : 0);
        s << boxState;
        if (boxState >= 1) {
            for (int a = 0; a < 3; ++a)
                s << static_cast<double>(grid.min()[a]);
            for (int a = 0; a < 3; ++a)
                s << static_cast<double>(grid.max()[a]);
        }
        if (boxState == 2)
            s << static_cast<double>(grid.side());
        for (double x : frame)
            s << x;
        s << static_cast<quint32>(kEndMarker);
    }
    // The framing follows the byte order of the caller's stream, unlike the body. The hash covers
    // the body alone, not the magic or version.
    out << static_cast<quint32>(kMagic) << static_cast<quint16>(kMajor) << static_cast<quint16>(kMinor);
    out << body;
    out << QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

bool CalibrationBlock::read(QDataStream& in, std::vector<CameraModel>& cameras, SparsePointSet& points, VoxelGrid& grid,
                            std::array<double, 16>& frame)
{
    QIODevice* dev = in.device();
    // Remembered so that a wrong magic can be undone and the caller can try another format from
    // the same place. A sequential device cannot seek, hence -1.
    const qint64 start = (dev && !dev->isSequential()) ? dev->pos() : -1;

    quint32 magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok)
        return false;
    if (magic != kMagic) {
        if (start >= 0)
            dev->seek(start);
        // The status stays set after the rewind, so the caller has to call resetStatus() before
        // reading on.
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    quint16 major = 0, minor = 0;
    QByteArray body, digest;
    in >> major >> minor >> body >> digest;
    if (in.status() != QDataStream::Ok)
        return false;

    // The whole block has been consumed by now, so the stream stands behind it even when the
    // version is refused. Minor versions are not tested: 1.7 is parsed, 2.0 is not.
    if (major > kMajor || major < 1) {
        qWarning("hvcamera: readCalibration: unsupported calibration block version %u.%u", major, minor);
        return false;
    }
    if (digest != QCryptographicHash::hash(body, QCryptographicHash::Sha256)) {
        qWarning("hvcamera: readCalibration: calibration block checksum mismatch");
        return false;
    }
    if (!parseBody(body, cameras, points, grid, frame)) {
        qWarning("hvcamera: readCalibration: calibration block content rejected");
        return false;
    }
    return true;
}

} // namespace hv
