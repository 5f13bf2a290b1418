/*
 * Checks the binary block that stores a calibration by writing it, reading it into another model
 * and comparing the getters, the stream status and the field behind the block. Two kinds of
 * failure are kept apart: bad content inside an intact frame makes the read return false but
 * leaves the stream Ok and placed right behind the block, while a broken frame puts the stream
 * itself in error. In both cases a calibration that was loaded before ends up empty. Bad blocks
 * are made by altering written bytes or by framing a hand-built body with a correct digest.
 */
#include "hvcamera/calibrationinfo.h"
#include "calibrationmodel.h"
#include "testkit/ringscene.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

using morvex::testkit::RingScene;

namespace
{

using Model = hvcameratest::CalibrationModel;

// Differs from the 0 that readBlock reports when it could not read on, and a reader that stops a
// few bytes early or late would not yield it.
constexpr qint32 kTrailer = 0x12345678;

// The block as the geometry file writes it: a Qt 4.8 big-endian stream,
// followed by a trailing field that must stay readable.
QByteArray writeBlock(const Calibration_Info& cal)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_8);
    out.setByteOrder(QDataStream::BigEndian);
    cal.writeCalibration(out);
    out << kTrailer;
    return bytes;
}

struct ReadResult {
    bool ok;
    QDataStream::Status status;
    qint32 trailer;
};

ReadResult readBlock(Calibration_Info& cal, const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    in.setByteOrder(QDataStream::BigEndian);
    ReadResult r;
    r.ok = cal.readCalibration(in);
    // The status is taken before the trailer is read, so it describes the block alone and not a
    // failure to read what follows.
    r.status = in.status();
    r.trailer = 0;
    if (in.status() == QDataStream::Ok)
        in >> r.trailer;
    return r;
}

// Every getter agrees bit for bit.
void expectSameModel(const Calibration_Info& a, const Calibration_Info& b)
{
    // The loops below index both models by the counts of a, so unequal counts must stop here.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.get_cam_count(), b.get_cam_count());
    ASSERT_EQ(a.get_point_count(), b.get_point_count());
    for (int c = 0; c < a.get_cam_count(); ++c) {
        cv::Mat ka, kb, da, db, ra, rb, ta, tb;
        a.get_intrinsic(c, ka);
        b.get_intrinsic(c, kb);
        a.get_distortion(c, da);
        b.get_distortion(c, db);
        a.get_rotation(c, ra);
        b.get_rotation(c, rb);
        a.get_translation(c, ta);
        b.get_translation(c, tb);
        // NORM_INF is the largest absolute difference of two elements, so a single differing
        // element is enough to fail.
        EXPECT_EQ(cv::norm(ka, kb, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(da, db, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(ra, rb, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(ta, tb, cv::NORM_INF), 0.0);
        EXPECT_EQ(a.get_image_width(c), b.get_image_width(c));
        EXPECT_EQ(a.get_image_height(c), b.get_image_height(c));
        EXPECT_EQ(a.get_image_path(c), b.get_image_path(c));
        EXPECT_EQ(a.get_undistorted_image_path(c), b.get_undistorted_image_path(c));
        EXPECT_EQ(a.is_silhoutte_editable(c), b.is_silhoutte_editable(c));
        Eigen::Vector2d ua, ub;
        // Projecting one fixed point also compares what the calibration derives from its matrices,
        // which could be stale after a read although the matrices themselves agree.
        a.projectPointU(Eigen::Vector3d(0.1, 0.2, 0.3), c, ua);
        b.projectPointU(Eigen::Vector3d(0.1, 0.2, 0.3), c, ub);
        EXPECT_EQ(ua, ub);
    }
    EXPECT_EQ(a.get_all_object_points(), b.get_all_object_points());
    EXPECT_EQ(a.get_visibility_list(), b.get_visibility_list());
    for (int k = 0; k < a.get_point_count(); ++k) {
        cv::Vec3b ca, cb;
        a.get_point_color(k, ca);
        b.get_point_color(k, cb);
        EXPECT_EQ(ca, cb);
        // v is a position in the list of cameras that see point k, not a camera number.
        for (size_t v = 0; v < a.get_visible_cameras(k).size(); ++v)
            EXPECT_EQ(a.get_image_point(k, static_cast<int>(v)), b.get_image_point(k, static_cast<int>(v)));
    }
    EXPECT_EQ(a.is_hull_created(), b.is_hull_created());
    EXPECT_EQ(a.get_hull_size(), b.get_hull_size());
    EXPECT_EQ(a.get_voxel_side_length(), b.get_voxel_side_length());
    cv::Point3f la, ha, lb, hb;
    a.get_hull_limits(la, ha);
    b.get_hull_limits(lb, hb);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ha, hb);
}

} // namespace

TEST(CalibrationBlock, RoundTrips)
{
    struct Case {
        const char* name;
        std::function<void(Model&)> setup;
    } cases[] = {
        {"empty", [](Model&) {}},
        {"ring with box and grid",
         [](Model& m) {
             RingScene ring;
             ASSERT_TRUE(ring.load(m.cal));
             // The empty third path has to come back empty and must not move the fourth one up.
             std::vector<std::string> und = {"u0.png", "u1.png", "", "u3.png"};
             m.cal.setUndistortedImagePaths(und);
             m.sils.resize(8);
             m.flags.assign(8, 0);
             m.cal.load_silhoutte(hv::Silhoutte(), 2, true);
             // The box measures 1.2 by 1.4 by 1.2, and steps of 0.033 fit neither length evenly
             // (about 36.4 and 42.4), so the grid size depends on rounding and has to come back
             // the same.
             float lo[3] = {-0.6f, -0.7f, -0.55f}, hi[3] = {0.6f, 0.7f, 0.65f};
             m.cal.set_hull_limits(lo, hi);
             m.cal.generate_hull_sizes(0.033f);
         }},
        {"ring with box only, after a frame change",
         [](Model& m) {
             RingScene ring;
             ASSERT_TRUE(ring.load(m.cal));
             // A similarity with scale 1.7, a turn of 0.4 radians about z and a shift of (0.3,
             // -0.2, 1.1). M holds it row by row, with the shift in the last column.
             const Eigen::Matrix3d A = 1.7 * Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
             double M[16] = {A(0, 0), A(0, 1), A(0, 2), 0.3, A(1, 0), A(1, 1), A(1, 2), -0.2,
                             A(2, 0), A(2, 1), A(2, 2), 1.1, 0,       0,       0,       1};
             m.cal.transform_coordinate_frame(M);
             // Limits without generate_hull_sizes: the box has to survive on its own, with no grid
             // made for it.
             float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
             m.cal.set_hull_limits(lo, hi);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model src;
        c.setup(src);
        const QByteArray bytes = writeBlock(src.cal);
        Model dst;
        RingScene other(3, 5); // the reader replaces whatever was there
        ASSERT_TRUE(other.load(dst.cal));
        const ReadResult r = readBlock(dst.cal, bytes);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.status, QDataStream::Ok);
        EXPECT_EQ(r.trailer, kTrailer);
        expectSameModel(src.cal, dst.cal);
        // Writing the read model gives the same bytes.
        EXPECT_EQ(writeBlock(dst.cal), bytes);
    }
}

TEST(CalibrationBlock, RejectedContentKeepsTheStreamUsable)
{
    Model src;
    RingScene ring;
    ASSERT_TRUE(ring.load(src.cal));
    const QByteArray good = writeBlock(src.cal);
    // Layout: magic(4) major(2) minor(2) body length(4) body ...
    struct Case {
        const char* name;
        // Each damage changes one byte of a good block. 12 + 40 is byte 40 of the body, behind the
        // 12 header bytes; b[5] is the low byte of the big-endian major number; size - 5 is the
        // last digest byte, just before the 4 bytes of the trailer.
        std::function<void(QByteArray&)> damage;
    } cases[] = {
        {"flipped body byte", [](QByteArray& b) { b[12 + 40] = static_cast<char>(b[12 + 40] ^ 0x01); }},
        {"major 2", [](QByteArray& b) { b[5] = 2; }},
        {"flipped digest byte", [](QByteArray& b) { b[b.size() - 4 - 1] = static_cast<char>(b[b.size() - 5] ^ 0x80); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        c.damage(bytes);
        Model dst;
        // The model starts with the ring loaded, so the zero counts below prove that a rejected
        // read clears it and does not keep the old cameras.
        ASSERT_TRUE(ring.load(dst.cal));
        const ReadResult r = readBlock(dst.cal, bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, QDataStream::Ok);
        // The length in the header lets the reader step over a body it rejects; the trailer shows
        // that it consumed the whole block.
        EXPECT_EQ(r.trailer, kTrailer);
        EXPECT_EQ(dst.cal.get_cam_count(), 0);
        EXPECT_EQ(dst.cal.get_point_count(), 0);
    }
}

TEST(CalibrationBlock, BrokenFramingFails)
{
    Model src;
    RingScene ring;
    ASSERT_TRUE(ring.load(src.cal));
    const QByteArray good = writeBlock(src.cal);
    // The cuts fall in the magic, in the body length (bytes 8 to 11), in the body and in the
    // digest: the last 20 bytes are the 4 of the trailer and 16 of the 32 digest bytes.
    for (int cut : {2, 10, 100, good.size() - 20}) {
        Model dst;
        ASSERT_TRUE(ring.load(dst.cal));
        const ReadResult r = readBlock(dst.cal, good.left(cut));
        EXPECT_FALSE(r.ok) << cut;
        EXPECT_NE(r.status, QDataStream::Ok) << cut;
        EXPECT_EQ(dst.cal.get_cam_count(), 0) << cut;
    }
    QByteArray wrongMagic = good;
    // Without the right magic the length field means nothing, so the reader cannot step over the
    // block and has to mark the stream as corrupt.
    wrongMagic[0] = 'X';
    Model dst;
    const ReadResult r = readBlock(dst.cal, wrongMagic);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, QDataStream::ReadCorruptData);

    // A huge body length with a short stream neither allocates it nor succeeds.
    QByteArray huge;
    {
        QDataStream out(&huge, QIODevice::WriteOnly);
        // The header is complete and matches a good one except for the length, which claims
        // 2147483647 bytes where none follow.
        out << quint32(0x48564342) << quint16(1) << quint16(0) << quint32(0x7fffffff);
    }
    EXPECT_FALSE(readBlock(dst.cal, huge).ok);
}

TEST(CalibrationBlock, ValidatedBodies)
{
    // Bodies with a correct digest but invalid content are rejected.
    auto frame = [](const std::function<void(QDataStream&)>& body) {
        // The body is written to a buffer of its own first, because its length and digest have to
        // be known before the frame can be put around it.
        QByteArray b;
        {
            QDataStream s(&b, QIODevice::WriteOnly);
            s.setByteOrder(QDataStream::BigEndian);
            s.setVersion(QDataStream::Qt_5_15);
            s.setFloatingPointPrecision(QDataStream::DoublePrecision);
            body(s);
        }
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Streaming b writes its 32-bit length and then its bytes, which yields the length field
        // of the header. The digest covers the body bytes only and is streamed with a length of
        // its own.
        out << quint32(0x48564342) << quint16(1) << quint16(0) << b
            << QCryptographicHash::hash(b, QCryptographicHash::Sha256) << kTrailer;
        return bytes;
    };
    auto camera = [](QDataStream& s, double det, qint32 W) {
        const double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
        for (double v : K)
            s << v;
        for (int i = 0; i < 5; ++i)
            s << 0.0;
        // The diagonal matrix (det, 1, 1) has determinant det: 1 gives the identity, -1 a mirror
        // image whose rows are still orthonormal.
        const double R[9] = {det, 0, 0, 0, 1, 0, 0, 0, 1};
        for (double v : R)
            s << v;
        s << 0.0 << 0.0 << 5.0;
        s << W << qint32(480) << QByteArray("a") << QByteArray() << quint8(0);
    };
    auto tail = [](QDataStream& s) {
        s << quint8(0);
        // The indices divisible by 5 are 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix, so this
        // writes the identity.
        for (int i = 0; i < 16; ++i)
            s << (i % 5 == 0 ? 1.0 : 0.0);
        s << quint32(0x454E4442);
    };
    struct Case {
        const char* name;
        bool ok;
        std::function<void(QDataStream&)> body;
    } cases[] = {
        {"valid", true,
         [&](QDataStream& s) {
             // The three leading numbers count the cameras, the points and the views of all points
             // together; the records that follow have to agree with them.
             s << qint32(1) << qint32(0) << qint32(0);
             camera(s, 1, 640);
             tail(s);
         }},
        {"later minor field before the end marker", true,
         [&](QDataStream& s) {
             // The tail is spelled out here so that an extra field, 77, can stand between the
             // matrix and the end marker. A reader has to pass over such a field and still accept
             // the block.
             s << qint32(1) << qint32(0) << qint32(0);
             camera(s, 1, 640);
             s << quint8(0);
             for (int i = 0; i < 16; ++i)
                 s << (i % 5 == 0 ? 1.0 : 0.0);
             s << qint32(77) << quint32(0x454E4442);
         }},
        {"reflection", false,
         [&](QDataStream& s) {
             s << qint32(1) << qint32(0) << qint32(0);
             // Only the sign of the determinant is wrong, so a test for orthonormal rows alone
             // would let this through.
             camera(s, -1, 640);
             tail(s);
         }},
        {"huge size", false,
         [&](QDataStream& s) {
             s << qint32(1) << qint32(0) << qint32(0);
             camera(s, 1, 200000);
             tail(s);
         }},
        {"camera count", false,
         [&](QDataStream& s) {
             // Announces 200000 cameras although the record of only one follows.
             s << qint32(200000) << qint32(0) << qint32(0);
             camera(s, 1, 640);
             tail(s);
         }},
        {"view camera out of range", false,
         [&](QDataStream& s) {
             s << qint32(1) << qint32(1) << qint32(1);
             camera(s, 1, 640);
             // One point: position, colour, a view count of 1, then the view's camera and image
             // position. Camera 1 is one past the end, as the only camera is 0.
             s << 0.0 << 0.0 << 0.0 << quint8(1) << quint8(2) << quint8(3) << qint32(1) << qint32(1) << 1.0 << 2.0;
             tail(s);
         }},
        {"view total", false,
         [&](QDataStream& s) {
             s << qint32(1) << qint32(1) << qint32(2);
             camera(s, 1, 640);
             // The view itself is valid here, with camera 0; the fault is that the points list one
             // view where the leading counts promise two.
             s << 0.0 << 0.0 << 0.0 << quint8(1) << quint8(2) << quint8(3) << qint32(1) << qint32(0) << 1.0 << 2.0;
             tail(s);
         }},
        {"non-finite point", false,
         [&](QDataStream& s) {
             s << qint32(1) << qint32(1) << qint32(0);
             camera(s, 1, 640);
             // Comparisons with NaN are false, so a plain check against an upper limit would not
             // catch it. The point has no views, which leaves the coordinate as the only fault.
             s << std::numeric_limits<double>::quiet_NaN() << 0.0 << 0.0 << quint8(1) << quint8(2) << quint8(3)
               << qint32(0);
             tail(s);
         }},
        {"missing end marker", false,
         [&](QDataStream& s) {
             s << qint32(0) << qint32(0) << qint32(0) << quint8(0);
             for (int i = 0; i < 16; ++i)
                 s << 0.0;
         }},
        {"bad box", false,
         [&](QDataStream& s) {
             s << qint32(0) << qint32(0) << qint32(0) << quint8(1);
             // The flag 1 before these announces a box. Read as three lower and three upper
             // limits, it ends at x = -1 although it starts at x = 0.
             for (double v : {0.0, 0.0, 0.0, -1.0, 1.0, 1.0})
                 s << v;
             for (int i = 0; i < 16; ++i)
                 s << 0.0;
             s << quint32(0x454E4442);
         }},
    };
    for (const Case& c : cases) {
        Model dst;
        const ReadResult r = readBlock(dst.cal, frame(c.body));
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.status, QDataStream::Ok) << c.name;
        EXPECT_EQ(r.trailer, kTrailer) << c.name;
        // The valid bodies hold one camera. A rejected body must leave none, even when its camera
        // record was sound and the fault came later, as with the view total.
        EXPECT_EQ(dst.cal.get_cam_count(), c.ok ? 1 : 0) << c.name;
    }
}
