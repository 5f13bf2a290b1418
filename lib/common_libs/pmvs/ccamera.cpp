/*
 * Turns twelve numbers, from a text file or an array, into one 3x4 matrix per pyramid level and
 * answers projection, depth and pixel size queries from them. Both init forms store the numbers
 * and call updateCamera, which rebuilds the matrices first because centre, axis and pixel scale
 * are derived from level 0. The queries read these stored results, so code that changes the
 * numbers directly must call updateCamera again.
 */
#include "ccamera.h"

#include "denseerror.h"
#include "textinput.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace Image
{

using PMVS3::ProjectionRows;
using PMVS3::Vec3f;
using PMVS3::Vec4f;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr std::streamoff kMaxCameraFileBytes = 64 * 1024;
// Longer than any header the format knows, short enough to stop a garbage file early.
constexpr std::size_t kMaxHeaderLength = 16;
constexpr std::size_t kMaxNumberLength = 64;

double radians(float degrees)
{
    return degrees * kPi / 180.0;
}

void storeRows(const Eigen::Matrix<double, 3, 4>& m, ProjectionRows& rows)
{
    for (int r = 0; r < 3; ++r)
        rows[r] = m.row(r).cast<float>().transpose();
}

float rowLength3(const Vec4f& row)
{
    return row.head<3>().norm();
}

} // namespace

CameraText readCameraText(std::istream& in, const std::string& sourceName)
{
    using PMVS3::detail::TokenResult;
    CameraText text;
    std::string token;
    if (PMVS3::detail::readToken(in, token, kMaxHeaderLength) != TokenResult::Ok)
        token.clear();
    if (token == "CONTOUR")
        text.textType = 0;
    else if (token == "CONTOUR2")
        text.textType = 2;
    else if (token == "CONTOUR3")
        text.textType = 3;
    else
        throw PMVS3::DenseError("Unrecognizable txt format: " + sourceName);

    // Numbers 1 to 6 go to intrinsics, 7 to 12 to extrinsics: i = 7 fills extrinsics[1] and is
    // reported as number 8.
    for (int i = 0; i < 12; ++i) {
        float& value = i < 6 ? text.intrinsics[i] : text.extrinsics[i - 6];
        if (PMVS3::detail::readToken(in, token, kMaxNumberLength) != TokenResult::Ok ||
            !PMVS3::detail::parseFloat(token, value)) {
            std::ostringstream message;
            message << "Malformed camera file " << sourceName << ": number " << (i + 1)
                    << " is missing, malformed or not finite";
            throw PMVS3::DenseError(message.str());
        }
    }
    return text;
}

CameraText readCameraText(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size > kMaxCameraFileBytes)
            throw PMVS3::DenseError("Camera file over 64 KiB: " + fileName);
        in.seekg(0, std::ios::beg);
    }
    // An unopened stream gives an empty header and so the format error.
    return readCameraText(in, fileName);
}

Ccamera::Ccamera() = default;

Ccamera::~Ccamera() = default;

void Ccamera::init(const std::array<double, 12>& projection, int levels)
{
    // Keeping at least one level guarantees projections[0], from which updateCamera derives the
    // rest; a request for -3 levels gives 1.
    levelCount = std::max(1, levels);
    textType = 0;
    for (int i = 0; i < 6; ++i) {
        intrinsics[i] = static_cast<float>(projection[i]);
        extrinsics[i] = static_cast<float>(projection[6 + i]);
    }
    projections.assign(levelCount, ProjectionRows{});
    updateCamera();
}

void Ccamera::init(const std::string& cameraFileName, int levels)
{
    // Parsed into a local first: if the file is refused, the exception leaves before any member
    // has changed.
    const CameraText text = readCameraText(cameraFileName);
    textType = text.textType;
    intrinsics = text.intrinsics;
    extrinsics = text.extrinsics;
    levelCount = std::max(1, levels);
    projections.assign(levelCount, ProjectionRows{});
    updateCamera();
}

void Ccamera::setProjection(const std::array<float, 6>& in, const std::array<float, 6>& ex, ProjectionRows& projection,
                            int type)
{
    switch (type) {
    case 0:
        projection[0] = Vec4f(in[0], in[1], in[2], in[3]);
        projection[1] = Vec4f(in[4], in[5], ex[0], ex[1]);
        projection[2] = Vec4f(ex[2], ex[3], ex[4], ex[5]);
        return;
    case 2: {
        // ex[0] to ex[2] are angles in degrees about x, y and z, and the block below is Rz * Ry *
        // Rx, so the x turn acts first. ex[3] to ex[5] are added after the rotation, which makes
        // them a translation and not the camera position.
        const double sx = std::sin(radians(ex[0])), cx = std::cos(radians(ex[0]));
        const double sy = std::sin(radians(ex[1])), cy = std::cos(radians(ex[1]));
        const double sz = std::sin(radians(ex[2])), cz = std::cos(radians(ex[2]));
        Eigen::Matrix4d rt = Eigen::Matrix4d::Identity();
        rt.block<3, 3>(0, 0) << cz * cy, cz * sy * sx - cx * sz, cz * sy * cx + sz * sx, //
            cy * sz, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,                     //
            -sy, cy * sx, cy * cx;
        rt.block<3, 1>(0, 3) << ex[3], ex[4], ex[5];
        Eigen::Matrix4d k = Eigen::Matrix4d::Identity();
        k.row(0) << in[0], in[2], in[3], 0.0;
        k.row(1) << 0.0, in[1], in[4], 0.0;
        const Eigen::Matrix4d p = k * rt;
        storeRows(p.topRows<3>(), projection);
        return;
    }
    case 3:
        setProjectionFromFov(in, ex, projection, 0);
        return;
    default:
        throw PMVS3::DenseError("Impossible setProjection");
    }
}

void Ccamera::setProjectionFromFov(const std::array<float, 6>& in, const std::array<float, 6>& ex,
                                   ProjectionRows& projection, int level)
{
    const double width = in[1];
    const double height = in[2];
    // in[0] is the horizontal field of view in degrees: 90 degrees over a width of 1000 gives f =
    // 500 / tan(45 degrees) = 500 pixels.
    const double f = (width * 0.5) / std::tan(radians(in[0]) * 0.5);
    Eigen::Matrix3d k;
    // The camera looks along its negative z axis with y up. The -1 makes w = -z positive in front,
    // and -f turns y downwards for the image: (0, 0, -1) gives (width / 2, height / 2, 1), the
    // image middle.
    k << f, 0.0, -width / 2.0,  //
        0.0, -f, -height / 2.0, //
        0.0, 0.0, -1.0;
    const double a = radians(ex[3]), b = radians(ex[4]), c = radians(ex[5]);
    Eigen::Matrix3d ra, rb, rc;
    ra << 1.0, 0.0, 0.0, 0.0, std::cos(a), std::sin(a), 0.0, -std::sin(a), std::cos(a);
    rb << std::cos(b), 0.0, -std::sin(b), 0.0, 1.0, 0.0, std::sin(b), 0.0, std::cos(b);
    rc << std::cos(c), std::sin(c), 0.0, -std::sin(c), std::cos(c), 0.0, 0.0, 0.0, 1.0;
    // Each rotation factor is the transpose of the usual one, so their product is the inverse of
    // Rz(c) * Ry(b) * Rx(a) and takes world directions into the camera frame.
    const Eigen::Matrix3d kr = k * ra * rb * rc;
    const Eigen::Vector3d position(ex[0], ex[1], ex[2]);
    Eigen::Matrix<double, 3, 4> p;
    p.leftCols<3>() = kr;
    // Makes position itself map to (0, 0, 0), so ex[0] to ex[2] are the camera centre here, unlike
    // the translation of type 2.
    p.col(3) = -kr * position;
    const double scale = std::ldexp(1.0, -level);
    p.topRows<2>() *= scale;
    storeRows(p, projection);
}

void Ccamera::updateProjection()
{
    projections.resize(levelCount);
    setProjection(intrinsics, extrinsics, projections[0], textType);
    for (int level = 1; level < levelCount; ++level) {
        // Each level halves the pixel rows of the one before, so u = 100 at level 0 becomes 50,
        // then 25; row 2 stays, or the quotient would not change.
        projections[level] = projections[level - 1];
        projections[level][0] *= 0.5f;
        projections[level][1] *= 0.5f;
    }
}

void Ccamera::updateCamera()
{
    updateProjection();
    const ProjectionRows& p = projections[0];
    // Divided by exactly the length, also when it is 0: the axis of a
    // degenerate matrix is meaningless either way.
    opticalAxis = p[2] / rowLength3(p[2]);
    center = computeOpticalCenter();
    // Mean length of the two pixel rows, by which pixelSize divides; the fallback to 1 keeps that
    // division finite when both rows are zero.
    pixelScale = (rowLength3(p[0]) + rowLength3(p[1])) / 2.0f;
    if (pixelScale == 0.0f)
        pixelScale = 1.0f;
}

bool Ccamera::isAffine() const
{
    const Vec4f& row = projections[0][2];
    return row[0] == 0.0f && row[1] == 0.0f && row[2] == 0.0f;
}

Vec4f Ccamera::computeOpticalCenter() const
{
    const ProjectionRows& p = projections[0];
    if (isAffine()) {
        // A move along the cross product of rows 0 and 1 changes neither pixel coordinate, so this
        // is the viewing direction up to sign. With w = 0, a dot product ignores the point's own
        // w.
        Vec4f c = PMVS3::cross3(p[0], p[1]);
        c = PMVS3::unit(c);
        c[3] = 0.0f;
        return c;
    }
    // The centre C solves m * C + p4 = 0. With m = diag(2, 2, 1) and p4 = (4, 0, 0) the
    // determinant is 4 and adj(0, 0) is 2, so C[0] = 2 * -4 / 4 = -2. A zero determinant gives the
    // origin instead.
    Eigen::Matrix3d m;
    Eigen::Vector3d p4;
    for (int r = 0; r < 3; ++r) {
        m.row(r) = p[r].head<3>().cast<double>().transpose();
        p4[r] = p[r][3];
    }
    const double det = m.determinant();
    if (det == 0.0)
        return Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
    // Adjugate over the determinant, as an explicit inverse of a 3x3.
    Eigen::Matrix3d adj;
    adj(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    adj(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    adj(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    adj(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    adj(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    adj(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    adj(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    adj(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    adj(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const Eigen::Vector3d c = adj * (-p4) / det;
    return Vec4f(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), 1.0f);
}

void Ccamera::checkLevel(int level) const
{
    // levelCount and projections are public and can disagree, so both are tested: before init
    // levelCount is 1 but the list is empty, and level 0 throws.
    if (level < 0 || level >= levelCount || level >= static_cast<int>(projections.size())) {
        std::ostringstream message;
        message << "Level is not within a range: " << level << ' ' << levelCount;
        throw PMVS3::DenseError(message.str());
    }
}

Vec3f Ccamera::project(const Vec4f& point, int level) const
{
    checkLevel(level);
    const ProjectionRows& p = projections[level];
    const float w = p[2].dot(point);
    if (w <= 0.0f)
        return Vec3f(-65535.0f, -65535.0f, -1.0f);
    constexpr float limit = 2147483648.0f; // 2^31
    const float x = std::clamp(p[0].dot(point) / w, -limit, limit);
    const float y = std::clamp(p[1].dot(point) / w, -limit, limit);
    return Vec3f(x, y, 1.0f);
}

float Ccamera::computeDepth(const Vec4f& point) const
{
    if (isAffine())
        return -center.dot(point);
    // updateCamera divided all four elements of row 2, so for a point with w = 1 the dot product
    // includes the offset and gives a distance in world units.
    return opticalAxis.dot(point);
}

float Ccamera::pixelSize(const Vec4f& point, int level) const
{
    checkLevel(level);
    const float scale = std::ldexp(1.0f, level);
    if (isAffine()) {
        const ProjectionRows& p = projections[0];
        return scale / ((rowLength3(p[0]) + rowLength3(p[1])) / 2.0f);
    }
    // Uses the straight distance to the centre, not the depth: at distance 10 with pixelScale
    // 1000, level 1 gives 10 * 2 / 1000 = 0.02. The point needs w = 1 like the centre, or w would
    // add to the length.
    return (point - center).norm() * scale / pixelScale;
}

} // namespace Image
