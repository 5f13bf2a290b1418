/*
 * Writes point clouds and triangle meshes as binary PLY files. Each writer builds a text header
 * and a packed byte body in memory and hands both to one shared function that does the file work.
 * The properties named in a header and the order in which the body is filled must change together,
 * as readers find values by position alone. Numbers are copied in the byte order of the machine,
 * so the little-endian header presumes a little-endian host.
 */
#include "plyfile.h"

#include <QSaveFile>

#include <cstdint>
#include <cstring>
#include <vector>

namespace morvex::testkit
{

namespace
{

// Appends raw bytes without padding, as the PLY body requires.
void put(std::vector<char>& out, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    out.insert(out.end(), p, p + n);
}

void putFloat(std::vector<char>& out, double v)
{
    const float f = float(v);
    put(out, &f, 4);
}

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
// leaves an existing file as it was. The error text is optional; the return value reports failure
// either way.
bool commit(const std::string& path, const std::string& header, const std::vector<char>& body, std::string* error)
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    if (file.write(header.data(), qint64(header.size())) != qint64(header.size()) ||
        file.write(body.data(), qint64(body.size())) != qint64(body.size())) {
        if (error)
            *error = file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace

bool writeOrientedPointsPly(const std::string& path, const OrientedSamples& s, std::string* error)
{
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                               std::to_string(s.points.size()) +
                               "\nproperty float x\nproperty float y\nproperty float z\n"
                               "property float nx\nproperty float ny\nproperty float nz\n"
                               "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    std::vector<char> body;
    // 27 bytes per point: six floats of 4 bytes and three colour bytes. There must be a normal for
    // every point, as both are read with the same index.
    body.reserve(s.points.size() * 27);
    const unsigned char grey[3] = {128, 128, 128};
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        for (int a = 0; a < 3; ++a)
            putFloat(body, s.points[i][a]);
        for (int a = 0; a < 3; ++a)
            putFloat(body, s.normals[i][a]);
        put(body, grey, 3);
    }
    return commit(path, header, body, error);
}

bool writeMeshPly(const std::string& path, const TriangleMesh& mesh, std::string* error)
{
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(mesh.vertices.size()) +
        "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
        std::to_string(mesh.triangles.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<char> body;
    // A vertex takes 3 x 4 = 12 bytes, a face 1 count byte + 3 x 4 index bytes = 13.
    body.reserve(mesh.vertices.size() * 12 + mesh.triangles.size() * 13);
    for (const Vec3& v : mesh.vertices)
        for (int a = 0; a < 3; ++a)
            putFloat(body, v[a]);
    for (const auto& t : mesh.triangles) {
        const unsigned char three = 3;
        put(body, &three, 1);
        for (int k = 0; k < 3; ++k) {
            // The fixed-width copy guarantees the 4 bytes that the header's int stands for.
            const std::int32_t idx = t[k];
            put(body, &idx, 4);
        }
    }
    return commit(path, header, body, error);
}

} // namespace morvex::testkit
