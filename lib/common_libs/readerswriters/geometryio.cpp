/*
 * Saves a project's geometry as one compressed file and loads it back. Writing runs from writeFile
 * through buildPayload, where each section writer adds a tag and its data, then compresses the
 * payload, commits it and keeps a checksum. Reading empties the old geometry, inflates the payload
 * while readSections takes it apart, and passes each tag to its section reader, which checks
 * counts against the bytes left before it sizes memory. The project data and project information
 * must be set first. Failures return false and leave their reason in errorString().
 */
#include "geometryio.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/savefilecommit.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QtEndian>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include <zlib.h>

namespace hv
{

namespace
{

// Stream versions of the file: the outer stream and the payload.
const int kFileStreamVersion = 7;
// Reader and writer must agree on this, since the version governs how QDataStream lays out Qt
// types. readImage depends on the form it gives a QImage: marker 0 for a null image, otherwise 1
// followed by a PNG.
const int kPayloadStreamVersion = QDataStream::Qt_4_8;
// Only the writer uses the level; zlib data inflates the same way whatever level made it, so
// changing it does not affect files already saved.
const int kCompressionLevel = 4;

// The writer builds the payload in one QByteArray, so no project holds more;
// a larger claim belongs to a damaged or crafted file.
const qint64 kMaxPayloadBytes = std::numeric_limits<int>::max() - 64;

// Blocks are read in pieces of this size, so that what is allocated follows
// the data that actually arrives, not the length a block claims.
const qint64 kReadPiece = qint64(1) << 22;

// Texture images larger than this many pixels are refused when reading.
const qint64 kMaxTexturePixels = qint64(1) << 28;

// ---- little-endian numbers inside blocks --------------------------------

inline void putDouble(char* dst, double v)
{
    // The bits go through an integer by memcpy, which avoids an illegal pointer cast. dst needs 8
    // writable bytes but no alignment, so callers may step through a byte array freely.
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian(bits, dst);
}

// Inverse of putDouble. Any bit pattern is accepted, including NaN and infinity, so a caller that
// needs finite or bounded values has to test the result itself.
inline double getDouble(const char* src)
{
    const quint64 bits = qFromLittleEndian<quint64>(src);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// As putDouble, with 4 bytes; the superpixel feature lists are stored this way.
inline void putFloat(char* dst, float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian(bits, dst);
}

inline float getFloat(const char* src)
{
    const quint32 bits = qFromLittleEndian<quint32>(src);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void putInt(char* dst, std::int32_t v)
{
    qToLittleEndian(v, dst);
}

// The value is signed, so four bytes of 0xFF come back as -1; readMeshBlocks relies on that when
// it refuses negative point indices.
inline std::int32_t getInt(const char* src)
{
    return qFromLittleEndian<qint32>(src);
}

// ---- stream helpers -------------------------------------------------------

bool writeBlock(QDataStream& out, const QByteArray& block)
{
    // The length in front of a block is 32 bits wide, so a longer block could not be described.
    if (static_cast<quint64>(block.size()) > std::numeric_limits<quint32>::max())
        return false;
    // writeBytes puts the length before the data. readBlock reads that length back and compares it
    // with the size the section's counts imply. An empty block is still written, as a length of 0.
    out.writeBytes(block.constData(), static_cast<uint>(block.size()));
    return out.status() == QDataStream::Ok;
}

// For an InflatingDevice this is the claimed payload size less what was read, not the number of
// compressed bytes; for a QBuffer it is the rest of the array. A stream without a device has
// nothing left.
qint64 bytesLeft(QDataStream& in)
{
    return in.device() ? in.device()->bytesAvailable() : 0;
}

// Reads a count and checks that `bytesPerItem` bytes per item are still in
// the stream, so that nothing is sized beyond the data at hand.
bool readCount(QDataStream& in, qint64 bytesPerItem, std::int32_t& count)
{
    qint32 v = -1;
    in >> v;
    if (in.status() != QDataStream::Ok || v < 0)
        return false;
    // The product is formed in 64 bits, so a large count cannot wrap past the test. With 72 bytes
    // per item and 7200 bytes left, a count of 100 passes and 101 fails. Passing 0 for
    // bytesPerItem skips the test and leaves it to the block lengths that follow.
    if (bytesPerItem > 0 && static_cast<qint64>(v) * bytesPerItem > bytesLeft(in))
        return false;
    count = v;
    return true;
}

// Reads `length` raw bytes, appending them to `bytes` piece by piece.
bool readRaw(QDataStream& in, qint64 length, QByteArray& bytes)
{
    // A length of 10 MiB arrives as pieces of 4, 4 and 2 MiB. After a short read the array keeps
    // its enlarged size with an unfilled tail, so a caller must discard it when this returns
    // false.
    while (length > 0) {
        const int piece = static_cast<int>(std::min(length, kReadPiece));
        const int old = bytes.size();
        bytes.resize(old + piece);
        if (in.readRawData(bytes.data() + old, piece) != piece)
            return false;
        length -= piece;
    }
    return true;
}

// Reads a block whose length must be exactly `expected` bytes.
bool readBlock(QDataStream& in, qint64 expected, QByteArray& block)
{
    quint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok)
        return false;
    // The length repeats what the count already says, and the two must agree. expected is a 64-bit
    // number: 24 bytes times a count near the 32-bit limit exceeds any length the file can state,
    // so such a count is refused here.
    if (static_cast<qint64>(length) != expected || expected > bytesLeft(in))
        return false;
    // readRaw appends, and readSuperpixelTables uses one array for many blocks, so the old content
    // has to go first.
    block.clear();
    return readRaw(in, expected, block);
}

// A texture image in Qt's QImage stream form: a marker, then the PNG file
// that the writer produces. The PNG is taken chunk by chunk by its own
// lengths, and only one of a bounded size reaches the image decoder.
bool readImage(QDataStream& in, QImage& image)
{
    image = QImage();
    qint32 marker = -1;
    in >> marker;
    if (in.status() != QDataStream::Ok)
        return false;
    // A null picture is a valid result: image stays null and the call succeeds. Callers can
    // therefore meet a null image after success, as imageToTextureData allows for.
    if (marker == 0)
        return true;
    static const char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    QByteArray png;
    // The tests run left to right, so the signature is compared only once its 8 bytes have really
    // been read.
    if (marker != 1 || !readRaw(in, 8, png) || std::memcmp(png.constData(), kPngSignature, 8) != 0)
        return false;
    // Each round takes one chunk: 4 bytes of big-endian length, 4 bytes of type, the data and a
    // 4-byte CRC. The position is kept as an index because appending may move the array's memory.
    for (bool first = true;; first = false) {
        const int at = png.size();
        if (!readRaw(in, 8, png))
            return false;
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        // Chunk data and its CRC.
        if (length > 0x7FFFFFFFu || qint64(length) + 4 > bytesLeft(in) || !readRaw(in, qint64(length) + 4, png))
            return false;
        // The header chunk must come first so that the size is known before anything is decoded.
        // Its data begins 8 bytes after the chunk start, with width and then height, hence the
        // minimum length of 8. A picture of 16384 x 16384 is exactly 2^28 pixels and passes; one
        // more column fails.
        if (first) {
            if (type != "IHDR" || length < 8)
                return false;
            const quint32 w = qFromBigEndian<quint32>(png.constData() + at + 8);
            const quint32 h = qFromBigEndian<quint32>(png.constData() + at + 12);
            if (w == 0 || h == 0 || static_cast<qint64>(w) * static_cast<qint64>(h) > kMaxTexturePixels)
                return false;
        }
        // The stream stores no total length for a picture, so this chunk is what marks its end.
        // Stopping here leaves the stream at the tag of the next section.
        if (type == "IEND")
            break;
    }
    // A decoding failure yields a null image and is reported as false, so a null image together
    // with true can only come from marker 0.
    image = QImage::fromData(png, "PNG");
    return !image.isNull();
}

// The payload inflated as it is read, never more than the reader asks for:
// a section is inflated only as far as its counts take it, and those are
// checked against the length the file claims for the payload (as
// bytesAvailable()). A stream that is damaged, ends before the claimed length
// or goes on past it is told by intact().
class InflatingDevice : public QIODevice
{
public:
    InflatingDevice(const QByteArray& stream, qint64 claimed) : source(stream), declared(claimed)
    {
        // Zeroed allocator fields make zlib use its own allocator. inflateInit reads them, so the
        // clearing has to come first.
        std::memset(&zs, 0, sizeof zs);
        ready = inflateInit(&zs) == Z_OK;
        // The whole compressed input is handed over once and never refilled. The pointer refers
        // into source, which therefore has to live as long as the stream does. The const_cast is
        // needed only for the type of next_in; zlib does not write through it.
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.constData()));
        zs.avail_in = static_cast<uInt>(source.size());
    }
    ~InflatingDevice() override
    {
        // There is inflate state to release only if inflateInit succeeded.
        if (ready)
            inflateEnd(&zs);
    }
    // The zlib state belongs to one z_stream; a copy would end it a second time in its destructor.
    InflatingDevice(const InflatingDevice&) = delete;
    InflatingDevice& operator=(const InflatingDevice&) = delete;

    // Inflated data cannot be revisited, so the device offers no seeking, and QIODevice counts
    // only its own buffer in bytesAvailable().
    bool isSequential() const override { return true; }
    // The base class reports bytes it has buffered but not yet handed out; produced already
    // includes those. With 100000 claimed, 16384 inflated and 4 read, the sum is 16380 + 83616 =
    // 99996. Once the stream is broken only the buffered bytes count, which also lets the section
    // loop come to an end.
    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + (broken ? 0 : declared - produced); }

    // The whole claimed payload came out and the stream ended right there.
    bool intact()
    {
        // Meant to be asked after the sections are read: until the reader has drawn the full
        // claimed length, this is false even for a good stream.
        if (broken || produced != declared)
            return false;
        if (ended)
            return true;
        // All claimed bytes are out, but zlib may not yet have seen the end of the stream. One
        // byte of room is offered: the payload is intact if the end arrives with that byte unused.
        // Zlib also checks its trailing checksum at that point. A byte written here would mean
        // more data than claimed.
        char probe;
        zs.next_out = reinterpret_cast<Bytef*>(&probe);
        zs.avail_out = 1;
        return inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END && zs.avail_out == 1;
    }
    // Also true when the stream ended cleanly but short of the claimed length.
    bool damaged() const { return broken; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!ready || broken)
            return -1;
        // Room is limited to what the claim has left, so produced can never pass declared, and
        // data beyond the claim is not handed to the reader.
        const qint64 wanted = std::min(maxSize, declared - produced);
        if (wanted <= 0)
            return 0;
        zs.next_out = reinterpret_cast<Bytef*>(data);
        // zlib counts output in an unsigned int, so a larger request is cut and answered in part.
        zs.avail_out = static_cast<uInt>(std::min<qint64>(wanted, std::numeric_limits<uInt>::max()));
        const uInt before = zs.avail_out;
        // One inflate call may stop before the room is filled, so it is repeated until the request
        // is met or the stream ends.
        while (zs.avail_out > 0 && !ended) {
            const int result = inflate(&zs, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                ended = true;
            else if (result != Z_OK) {
                // This covers corrupt data and also input that runs out without an end mark, which
                // zlib reports as Z_BUF_ERROR. What this call had inflated so far is not counted
                // or passed on.
                broken = true;
                return -1;
            }
        }
        const qint64 got = before - zs.avail_out;
        produced += got;
        // The stream ended before the length it claimed.
        if (ended && produced < declared)
            broken = true;
        // Bytes from a stream that ended too early are still delivered; the next call then answers
        // -1 because broken is set.
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Keeps the compressed bytes alive while zs.next_in points into them.
    const QByteArray source;
    const qint64 declared;
    z_stream zs;
    bool ready = false;
    // Set once zlib reports the end of the stream, after which readData does not call inflate
    // again.
    bool ended = false;
    bool broken = false;
    // Bytes inflated so far, including those still waiting in the base class's buffer.
    qint64 produced = 0;
};

// Wording for messages to the user, used when a section turns up twice.
const char* sectionName(qint32 tag)
{
    switch (tag) {
    case GeometryIO::TagCalibration:
        return "calibration";
    case GeometryIO::TagSuperpixels:
        return "superpixel tables";
    case GeometryIO::TagHullMesh:
        return "visual-hull surface";
    case GeometryIO::TagHullTexture:
        return "textured visual-hull surface";
    case GeometryIO::TagOptimizedMesh:
        return "refined surface";
    case GeometryIO::TagOptimizedTexture:
        return "textured refined surface";
    case GeometryIO::TagDensePoints:
        return "dense point cloud";
    case GeometryIO::TagNormalMap:
        return "normal map";
    default:
        return "unknown section";
    }
}

// ---- meshes -----------------------------------------------------------------

struct MeshBlocks {
    // Both counts are 32-bit because the file stores them so. Each block's size is its count times
    // the bytes per item, and tcoords stays empty for a surface without texture. The blocks
    // already hold the little-endian bytes of the file.
    std::int32_t pointCount = 0;
    std::int32_t triangleCount = 0;
    QByteArray points;    // 24 bytes per point
    QByteArray triangles; // 12 bytes per triangle
    QByteArray tcoords;   // 24 bytes per point
};

// Tells whether the polygons can be saved without the triangle filter. A mesh without a polygon
// array counts as all triangles. Vertex and line cells are not looked at, since collectMesh does
// not save them.
bool allTriangles(vtkPolyData* mesh)
{
    // Strips sit in a cell array of their own, which the loop below would miss, so a mesh with any
    // strip has to go through the filter.
    if (mesh->GetNumberOfStrips() > 0)
        return false;
    vtkCellArray* polys = mesh->GetPolys();
    if (!polys)
        return true;
    vtkSmartPointer<vtkIdList> ids = vtkSmartPointer<vtkIdList>::New();
    for (polys->InitTraversal(); polys->GetNextCell(ids);)
        if (ids->GetNumberOfIds() != 3)
            return false;
    return true;
}

// The points and triangles of a mesh; polygons and strips are split into
// triangles first (the points stay as they are, so per-point data still fits).
bool collectMesh(vtkPolyData* mesh, MeshBlocks& blocks)
{
    const vtkIdType p = mesh->GetNumberOfPoints();
    vtkSmartPointer<vtkPolyData> triangulated = mesh;
    if (!allTriangles(mesh)) {
        vtkSmartPointer<vtkTriangleFilter> filter = vtkSmartPointer<vtkTriangleFilter>::New();
        filter->SetInputData(mesh);
        // Without these the filter would pass vertex and line cells on to its output; only
        // triangles are wanted.
        filter->PassVertsOff();
        filter->PassLinesOff();
        filter->Update();
        triangulated = filter->GetOutput();
        // Indices come from the filtered mesh but coordinates and texture coordinates from the
        // original one, so both must have the same points. A different count means the indices
        // cannot be relied on.
        if (triangulated->GetNumberOfPoints() != p)
            return false;
    }
    vtkCellArray* polys = triangulated->GetPolys();
    const vtkIdType t = polys ? polys->GetNumberOfCells() : 0;
    // The blocks are QByteArrays sized with an int. The limits are 89478485 points and 178956970
    // triangles; beyond them 24 * p or 12 * t would overflow. The conversions below depend on this
    // test.
    if (p > std::numeric_limits<std::int32_t>::max() / 24 || t > std::numeric_limits<std::int32_t>::max() / 12)
        return false;
    blocks.pointCount = static_cast<std::int32_t>(p);
    blocks.triangleCount = static_cast<std::int32_t>(t);
    blocks.points.resize(static_cast<int>(24 * p));
    char* dst = blocks.points.data();
    for (vtkIdType i = 0; i < p; ++i) {
        double x[3];
        mesh->GetPoint(i, x);
        for (int a = 0; a < 3; ++a, dst += 8)
            putDouble(dst, x[a]);
    }
    blocks.triangles.resize(static_cast<int>(12 * t));
    dst = blocks.triangles.data();
    if (polys) {
        vtkSmartPointer<vtkIdList> ids = vtkSmartPointer<vtkIdList>::New();
        for (polys->InitTraversal(); polys->GetNextCell(ids);) {
            // The block was sized for exactly three indices per cell, so a cell of another size
            // would put the write position out of step with it.
            if (ids->GetNumberOfIds() != 3)
                return false;
            for (int a = 0; a < 3; ++a, dst += 4)
                putInt(dst, static_cast<std::int32_t>(ids->GetId(a)));
        }
    }
    return true;
}

// Texture coordinates as three components per point.
bool collectTextureCoordinates(vtkPolyData* mesh, MeshBlocks& blocks)
{
    vtkDataArray* tc = mesh->GetPointData()->GetTCoords();
    const vtkIdType p = mesh->GetNumberOfPoints();
    // Coordinates are stored by point index, so there must be one for each point. An empty mesh
    // passes without any array.
    if (p > 0 && (!tc || tc->GetNumberOfTuples() != p))
        return false;
    const int comps = tc ? tc->GetNumberOfComponents() : 0;
    // Call this after collectMesh has accepted the same mesh: its limit on the point count is what
    // keeps 24 * p within an int.
    blocks.tcoords.resize(static_cast<int>(24 * p));
    char* dst = blocks.tcoords.data();
    for (vtkIdType i = 0; i < p; ++i)
        for (int a = 0; a < 3; ++a, dst += 8)
            putDouble(dst, a < comps ? tc->GetComponent(i, a) : 0.0);
    return true;
}

// The layout is tag, point count, triangle count, then the length-prefixed blocks. readMeshBlocks
// expects the same order without the tag, which readSections has consumed by then. A change on one
// side needs the same change on the other.
bool writeMeshBlocks(QDataStream& out, qint32 tag, const MeshBlocks& blocks, bool textured)
{
    out << tag << qint32(blocks.pointCount) << qint32(blocks.triangleCount);
    return writeBlock(out, blocks.points) && writeBlock(out, blocks.triangles) &&
           (!textured || writeBlock(out, blocks.tcoords));
}

bool readMeshBlocks(QDataStream& in, MeshBlocks& blocks, bool textured)
{
    // No size per item is given here because the block lengths right after test both counts
    // exactly.
    if (!readCount(in, 0, blocks.pointCount) || !readCount(in, 0, blocks.triangleCount))
        return false;
    if (!readBlock(in, qint64(24) * blocks.pointCount, blocks.points) ||
        !readBlock(in, qint64(12) * blocks.triangleCount, blocks.triangles))
        return false;
    if (textured && !readBlock(in, qint64(24) * blocks.pointCount, blocks.tcoords))
        return false;
    // Every index must name a point of the mesh.
    const char* src = blocks.triangles.constData();
    for (qint64 i = 0; i < qint64(3) * blocks.triangleCount; ++i, src += 4) {
        // For a mesh of 4 points the indices 0 to 3 pass; -1 or 4 refuses the whole mesh.
        const std::int32_t id = getInt(src);
        if (id < 0 || id >= blocks.pointCount)
            return false;
    }
    // One NaN or infinite coordinate is enough to refuse the mesh. The step of 8 visits each
    // stored double, so x, y and z are all tested.
    for (int i = 0; i < blocks.points.size(); i += 8)
        if (!std::isfinite(getDouble(blocks.points.constData() + i)))
            return false;
    return true;
}

// Does no checking of its own: block sizes and indices must have passed readMeshBlocks, because
// the loops read purely by the counts.
vtkSmartPointer<vtkPolyData> buildMesh(const MeshBlocks& blocks)
{
    vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
    // vtkPoints stores floats by default, which would round the saved doubles. The type is set
    // before the points are sized, so the storage is made as double from the start.
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(blocks.pointCount);
    const char* src = blocks.points.constData();
    for (vtkIdType i = 0; i < blocks.pointCount; ++i, src += 24)
        points->SetPoint(i, getDouble(src), getDouble(src + 8), getDouble(src + 16));
    vtkSmartPointer<vtkCellArray> polys = vtkSmartPointer<vtkCellArray>::New();
    // Reserves one entry per triangle and three point ids each, so inserting the cells does not
    // have to grow the array.
    polys->AllocateExact(blocks.triangleCount, 3 * static_cast<vtkIdType>(blocks.triangleCount));
    src = blocks.triangles.constData();
    for (vtkIdType i = 0; i < blocks.triangleCount; ++i, src += 12) {
        const vtkIdType ids[3] = {getInt(src), getInt(src + 4), getInt(src + 8)};
        polys->InsertNextCell(3, ids);
    }
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    return mesh;
}

// Normals of a read surface: cell and point normals, no splitting; the plain
// surfaces are also oriented consistently outwards.
void computeNormals(vtkPolyData* mesh, bool orient, vtkPolyData* target)
{
    vtkSmartPointer<vtkPolyDataNormals> normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputData(mesh);
    if (orient) {
        // Automatic orientation works out which side is outside and may reverse triangles; it
        // presumes a closed surface. Consistency makes neighbouring triangles agree in their
        // order.
        normals->AutoOrientNormalsOn();
        normals->ConsistencyOn();
    }
    normals->ComputeCellNormalsOn();
    normals->ComputePointNormalsOn();
    // Splitting would duplicate points along sharp edges. The texture coordinates are attached
    // afterwards by the file's point index, so the number and order of points must stay as read.
    normals->SplittingOff();
    normals->Update();
    // The deep copy gives target its own data, independent of the filter that goes away at the end
    // of this function.
    target->DeepCopy(normals->GetOutput());
    target->Modified();
}

// The file keeps three components per point, the third always 0; the
// surface gets (u, v), as texturing made it: with three components the view
// draws the model untextured, white.
void attachTextureCoordinates(vtkPolyData* mesh, const MeshBlocks& blocks)
{
    vtkSmartPointer<vtkDoubleArray> tc = vtkSmartPointer<vtkDoubleArray>::New();
    tc->SetName("TCoords");
    // The component count has to be set before the tuples are allocated, since the storage is
    // sized from both.
    tc->SetNumberOfComponents(2);
    tc->SetNumberOfTuples(blocks.pointCount);
    const char* src = blocks.tcoords.constData();
    // src advances 24 bytes per point while only 16 are used, which skips the third stored
    // component.
    for (vtkIdType i = 0; i < blocks.pointCount; ++i, src += 24)
        tc->SetTuple2(i, getDouble(src), getDouble(src + 8));
    mesh->GetPointData()->SetTCoords(tc);
}

// The texture as VTK image data: RGBA bytes, first row at the bottom.
void imageToTextureData(const QImage& image, vtkImageData* target)
{
    // A null picture leaves the target empty, with no pixels from an earlier texture.
    target->Initialize();
    if (!image.isNull()) {
        // This format fixes the order in memory as red, green, blue, alpha on every platform,
        // which matches the four unsigned char components allocated below.
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        const int w = rgba.width();
        const int h = rgba.height();
        target->SetDimensions(w, h, 1);
        target->AllocateScalars(VTK_UNSIGNED_CHAR, 4);
        auto* dst = static_cast<unsigned char*>(target->GetScalarPointer());
        // QImage counts rows from the top and VTK from the bottom, so the rows are reversed: with
        // h = 3, row 0 goes to row 2. Copying row by row also leaves out any padding between scan
        // lines.
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<size_t>(4) * w * (h - 1 - y), rgba.constScanLine(y),
                        static_cast<size_t>(4) * w);
    }
    // The pixels were written through a raw pointer, which VTK does not notice, so the change has
    // to be announced.
    target->Modified();
}

// The parameterised surface and its texture are built here, on the reading
// thread, before anything shares them, then handed over; the texture update
// that follows finds the texture already made over the new image and only
// sets its flag (and announces it).
void handOverTexturedMesh(ProjectData& d, int meshType, const MeshBlocks& blocks, const QImage& image, bool orient)
{
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    computeNormals(buildMesh(blocks), orient, mesh);
    // Normals come first because computeNormals replaces the whole content of mesh by a deep copy,
    // which would drop coordinates attached earlier. Both steps precede replaceMesh, after which
    // other threads may see the surface.
    attachTextureCoordinates(mesh, blocks);
    // Type 0 is the visual hull and anything else the refined surface; the writers use the same
    // numbers, 0 and 1, with copyParameterizedMesh and texturePicture.
    d.replaceMesh(meshType == 0 ? ProjectData::MeshMember::VisualHullParameterized
                                : ProjectData::MeshMember::OptimizedParameterized,
                  mesh);
    vtkSmartPointer<vtkImageData> data = vtkSmartPointer<vtkImageData>::New();
    imageToTextureData(image, data);
    // Moved in, so that this thread keeps no reference to the shared image.
    d.storeTexture(meshType, std::move(data), image);
}

} // namespace

// Both pointers stay null until the setters are called. Reading and writing test them and fail
// with a message when one is absent.
GeometryIO::GeometryIO() : projectData(nullptr), projectInfo(nullptr) {}

GeometryIO::~GeometryIO() = default;

// The object is borrowed, not owned, and has to outlive its use here.
void GeometryIO::setProjectData(ProjectData* data)
{
    projectData = data;
}

void GeometryIO::setProjectInfo(ProjectInfo* info)
{
    projectInfo = info;
}

// Holds the reason of the latest failure. buildPayload and readFile clear it when they start, so
// it is empty after they succeed.
QString GeometryIO::errorString() const
{
    return lastError;
}

// Always returns false, so a method can record its reason and leave in one statement.
bool GeometryIO::fail(const QString& why)
{
    lastError = why;
    return false;
}

// ---- writing ----------------------------------------------------------------

bool GeometryIO::write()
{
    if (!projectInfo)
        return fail(QStringLiteral("no project information"));
    if (projectInfo->projectFolder.isEmpty() || projectInfo->projectName.isEmpty())
        return fail(QStringLiteral("the project has no folder or name"));
    return writeFile(projectInfo->geometryFilePath());
}

// Serialises everything to be saved into payload, whose old content is dropped. After false the
// array may hold a partial payload, so it must not be used; writeFile stops in that case.
bool GeometryIO::buildPayload(QByteArray& payload)
{
    lastError.clear();
    if (!projectData || !projectInfo)
        return fail(QStringLiteral("no project data or project information"));
    payload.clear();
    QBuffer buffer(&payload);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    out.setVersion(kPayloadStreamVersion);
    // A project that is not calibrated gives an empty payload, and a file is written all the same.
    // qCompress turns it into four zero bytes, which readFile recognises by a claimed length of 0.
    if (projectInfo->calibrated) {
        if (!projectData->calibration)
            return fail(QStringLiteral("the project is aligned but has no camera model"));
        // No section records its total length, so each reader must consume exactly the bytes its
        // writer produced; one byte more or less and the next tag is read from the wrong place.
        // The calibration goes first, so it is in place when the other sections are read.
        out << qint32(TagCalibration);
        projectData->calibration->writeCalibration(out);
        // Each section is saved on its own flag, so that no result is lost
        // because an unrelated one is missing.
        if (!writeSuperpixelTables(out) || !writeHullMesh(out) || !writeHullTexture(out) || !writeDensePoints(out) ||
            !writeOptimizedMesh(out) || !writeOptimizedTexture(out) || !writeNormalMap(out))
            return false;
    }
    // Catches errors of plain stream output that was not tested on the spot, such as the
    // calibration and the texture pictures.
    if (out.status() != QDataStream::Ok)
        return fail(QStringLiteral("the geometry could not be serialised"));
    return true;
}

bool GeometryIO::writeFile(const QString& path)
{
    // Cleared before any step can fail, so a checksum of an earlier save is not taken for this
    // one.
    checksum.clear();
    QByteArray payload;
    if (!buildPayload(payload))
        return false;
    // The result is the uncompressed size as 4 big-endian bytes followed by a zlib stream;
    // readFile takes these two parts separately.
    const QByteArray compressed = qCompress(payload, kCompressionLevel);

    // QSaveFile writes to a temporary file and puts it in place of the target on commit, so an
    // existing geometry file stays whole until the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "Cannot open file for writing: " << file.errorString();
        return fail(QStringLiteral("Cannot open file for writing: ") + file.errorString());
    }
    QDataStream out(&file);
    out.setVersion(kFileStreamVersion);
    out << compressed;
    QString why;
    if (out.status() != QDataStream::Ok) {
        why = util::writeFailure(file);
        // After cancelWriting, commit() discards the temporary file and leaves the target as it
        // was.
        file.cancelWriting();
        file.commit();
    } else {
        util::commitSaveFile(file, why);
    }
    // An empty reason stands for success, on either path above.
    if (!why.isEmpty())
        return fail(QStringLiteral("Cannot write the geometry file ") + path + QStringLiteral(": ") + why);
    // The file holds the array as its 32-bit big-endian length and its bytes.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char length[4];
    // Hashing the length and then the array repeats the byte sequence of the file, so the checksum
    // is had without reading the file back.
    qToBigEndian<quint32>(static_cast<quint32>(compressed.size()), length);
    hash.addData(length, 4);
    hash.addData(compressed);
    checksum = QString::fromLatin1(hash.result().toHex());
    return true;
}

// Lower-case hex SHA-256 of the file last written, equal to what fileChecksum gives for that file
// while it is unchanged. Empty before the first save and after a failed one.
QString GeometryIO::writtenChecksum() const
{
    return checksum;
}

// Hashes the file as it lies on disk, read through the device instead of loaded whole. On failure
// out is left empty.
bool GeometryIO::fileChecksum(const QString& path, QString& out)
{
    out.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    out = QString::fromLatin1(hash.result().toHex());
    return true;
}

bool GeometryIO::writeSuperpixelTables(QDataStream& out)
{
    // Without the flag no tag is written at all, so the reader simply meets the next section.
    if (!projectData->superpixelsReady)
        return true;
    const ProjectData& d = *projectData;
    // The calibrated images decide how many tables are written, not the lists themselves. An image
    // without an entry gets a table of count 0, and entries past n are not saved.
    const size_t n = projectInfo->calibratedImageIds.size();
    out << qint32(TagSuperpixels) << qint32(n);
    for (size_t j = 0; j < n; ++j) {
        // Both branches of the choices below must be lvalues of the same type, so that the
        // references bind to the existing lists without copying them. These empty lists stand in
        // where an image has none.
        static const std::vector<cv::Point2f> noCentres;
        static const std::vector<cv::Point3f> noValues;
        static const std::vector<std::vector<float>> noFeatures;
        const std::vector<cv::Point2f>& centres = j < d.superpixelCentres.size() ? d.superpixelCentres[j] : noCentres;
        const std::vector<cv::Point3f>& values = j < d.superpixelValues.size() ? d.superpixelValues[j] : noValues;
        const std::vector<std::vector<float>>& features =
            j < d.superpixelFeatures.size() ? d.superpixelFeatures[j] : noFeatures;
        const size_t count = centres.size();
        // 24 bytes is the largest fixed size per superpixel, so this limit keeps both block sizes
        // within an int.
        if (count > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() / 24))
            return fail(QStringLiteral("too many superpixels"));
        out << qint32(count);
        // The three lists run in parallel; entries a shorter list lacks are
        // written as zeros and empty feature lists.
        QByteArray centreBlock(static_cast<int>(16 * count), '\0');
        QByteArray valueBlock(static_cast<int>(24 * count), '\0');
        for (size_t k = 0; k < count; ++k) {
            putDouble(centreBlock.data() + 16 * k, centres[k].x);
            putDouble(centreBlock.data() + 16 * k + 8, centres[k].y);
            if (k < values.size()) {
                putDouble(valueBlock.data() + 24 * k, values[k].x);
                putDouble(valueBlock.data() + 24 * k + 8, values[k].y);
                putDouble(valueBlock.data() + 24 * k + 16, values[k].z);
            }
        }
        if (!writeBlock(out, centreBlock) || !writeBlock(out, valueBlock))
            return fail(QStringLiteral("the superpixel tables could not be serialised"));
        for (size_t k = 0; k < count; ++k) {
            const std::vector<float> empty;
            const std::vector<float>& f = k < features.size() ? features[k] : empty;
            // Feature lists may differ in length, so each gets its own count and its own block. A
            // list of 3 floats takes 4 bytes of count, 4 of block length and 12 of data, 20 in
            // all.
            QByteArray block(static_cast<int>(4 * f.size()), '\0');
            for (size_t m = 0; m < f.size(); ++m)
                putFloat(block.data() + 4 * m, f[m]);
            out << qint32(f.size());
            if (!writeBlock(out, block))
                return fail(QStringLiteral("the superpixel tables could not be serialised"));
        }
    }
    return true;
}

// Saves points and triangles only. Normals are not stored; readHullMesh computes them again.
bool GeometryIO::writeHullMesh(QDataStream& out)
{
    if (!projectData->visualHullSurfaceValid)
        return true;
    // A copy taken under the project data's lock: a refinement may hand over
    // a new mesh while the project is saved.
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    projectData->copyVisualHullSurface(mesh);
    MeshBlocks blocks;
    if (!collectMesh(mesh, blocks))
        return fail(QStringLiteral("the visual-hull surface could not be triangulated"));
    if (!writeMeshBlocks(out, TagHullMesh, blocks, false))
        return fail(QStringLiteral("the visual-hull surface is too large to save"));
    return true;
}

bool GeometryIO::writeHullTexture(QDataStream& out)
{
    if (!projectData->visualHullTextureValid)
        return true;
    std::cout << " writing visual hull texture " << std::endl;
    // Copies taken under the project data's lock: texturing may hand over a
    // new surface and picture while the project is saved.
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // Index 0 asks for the visual hull, here and for the picture.
    projectData->copyParameterizedMesh(0, mesh);
    const QImage picture = projectData->texturePicture(0);
    MeshBlocks blocks;
    if (!collectMesh(mesh, blocks))
        return fail(QStringLiteral("the textured visual-hull surface could not be triangulated"));
    // Must follow collectMesh on the same copy, so that coordinates, points and triangles describe
    // the same surface.
    if (!collectTextureCoordinates(mesh, blocks))
        return fail(QStringLiteral("the textured visual-hull surface has no texture coordinate per point"));
    if (!writeMeshBlocks(out, TagHullTexture, blocks, true))
        return fail(QStringLiteral("the textured visual-hull surface is too large to save"));
    // The picture follows the blocks without a length of its own; readImage finds its end. A null
    // picture becomes marker 0. A stream error here is noticed by the status test in buildPayload.
    out << picture;
    return true;
}

// Same form as the visual-hull section under another tag, again without normals.
bool GeometryIO::writeOptimizedMesh(QDataStream& out)
{
    if (!projectData->optimizedMeshValid)
        return true;
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    projectData->copyOptimizedMesh(mesh);
    MeshBlocks blocks;
    if (!collectMesh(mesh, blocks))
        return fail(QStringLiteral("the refined surface could not be triangulated"));
    if (!writeMeshBlocks(out, TagOptimizedMesh, blocks, false))
        return fail(QStringLiteral("the refined surface is too large to save"));
    return true;
}

bool GeometryIO::writeOptimizedTexture(QDataStream& out)
{
    if (!projectData->optimizedTextureValid)
        return true;
    std::cout << " writing optimized mesh texture " << std::endl;
    // Copies taken under the project data's lock: texturing may hand over a
    // new surface and picture while the project is saved.
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // Index 1 asks for the refined surface; apart from that and the tag, the section matches the
    // one writeHullTexture makes.
    projectData->copyParameterizedMesh(1, mesh);
    const QImage picture = projectData->texturePicture(1);
    MeshBlocks blocks;
    if (!collectMesh(mesh, blocks))
        return fail(QStringLiteral("the textured refined surface could not be triangulated"));
    if (!collectTextureCoordinates(mesh, blocks))
        return fail(QStringLiteral("the textured refined surface has no texture coordinate per point"));
    if (!writeMeshBlocks(out, TagOptimizedTexture, blocks, true))
        return fail(QStringLiteral("the textured refined surface is too large to save"));
    out << picture;
    return true;
}

bool GeometryIO::writeDensePoints(QDataStream& out)
{
    if (!projectData->densePointsValid)
        return true;
    const ProjectData& d = *projectData;
    // The refiner may hand over a new cloud while the project is saved.
    std::lock_guard<std::mutex> hold(d.denseLock);
    const size_t c = d.densePoints.size();
    // An empty cloud is left out even when marked valid, so after loading it the flag is not
    // raised by readDensePoints.
    if (c == 0)
        return true;
    if (c > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() / 24))
        return fail(QStringLiteral("the dense point cloud is too large to save"));
    // All three blocks start as zeros and have one entry of 24 bytes per point. If there are fewer
    // normals or colours than points, the rest stay 0 and the blocks keep equal lengths, as the
    // reader demands.
    QByteArray points(static_cast<int>(24 * c), '\0');
    QByteArray normals(static_cast<int>(24 * c), '\0');
    QByteArray colours(static_cast<int>(24 * c), '\0');
    for (size_t i = 0; i < c; ++i) {
        const cv::Point3d& p = d.densePoints[i];
        putDouble(points.data() + 24 * i, p.x);
        putDouble(points.data() + 24 * i + 8, p.y);
        putDouble(points.data() + 24 * i + 16, p.z);
        if (i < d.denseNormals.size()) {
            const cv::Point3d& n = d.denseNormals[i];
            putDouble(normals.data() + 24 * i, n.x);
            putDouble(normals.data() + 24 * i + 8, n.y);
            putDouble(normals.data() + 24 * i + 16, n.z);
        }
        // Colours lie in one flat list, three integers per point: those of point 2 are entries 6,
        // 7 and 8. They are stored as doubles, which hold every 32-bit integer exactly.
        for (size_t a = 0; a < 3; ++a)
            if (3 * i + a < d.denseColours.size())
                putDouble(colours.data() + 24 * i + 8 * a, d.denseColours[3 * i + a]);
    }
    out << qint32(TagDensePoints) << qint32(c);
    if (!writeBlock(out, points) || !writeBlock(out, normals) || !writeBlock(out, colours))
        return fail(QStringLiteral("the dense point cloud could not be serialised"));
    return true;
}

// The export offers the normal map of the textured model; without this
// section a reopened project would have lost it.
bool GeometryIO::writeNormalMap(QDataStream& out)
{
    // One map serves both textured surfaces, so the section is written once if either of them is
    // valid.
    if (!projectData->visualHullTextureValid && !projectData->optimizedTextureValid)
        return true;
    const QImage normals = projectData->normalMap();
    // With no section in the file, a reopened project keeps the empty map that clearGeometry sets.
    if (normals.isNull())
        return true;
    out << qint32(TagNormalMap) << normals;
    if (out.status() != QDataStream::Ok)
        return fail(QStringLiteral("the normal map could not be serialised"));
    return true;
}

// ---- reading ----------------------------------------------------------------

// The surfaces are replaced, never emptied in place: the 3D view may be
// drawing them on its own thread while the file is read.
void GeometryIO::clearGeometry()
{
    ProjectData& d = *projectData;
    // The replacement has its point and polygon arrays, both empty, so code that asks for them
    // does not get null.
    vtkSmartPointer<vtkPolyData> empty = vtkSmartPointer<vtkPolyData>::New();
    empty->SetPoints(vtkSmartPointer<vtkPoints>::New());
    empty->SetPolys(vtkSmartPointer<vtkCellArray>::New());
    for (ProjectData::MeshMember member :
         {ProjectData::MeshMember::VisualHullSurface, ProjectData::MeshMember::VisualHullParameterized,
          ProjectData::MeshMember::OptimizedMesh, ProjectData::MeshMember::OptimizedParameterized})
        d.replaceMesh(member, empty);
    d.setNormalMap(QImage());
    // None of the section readers here fills these lists again; they describe the geometry being
    // replaced and would otherwise outlive it.
    d.segmentationPoints.clear();
    d.segmentationPointData.clear();
    d.segmentationPointCameras.clear();
    d.clusterPointCameras.clear();
    d.clusterPointLabels.clear();
}

bool GeometryIO::read()
{
    if (!projectInfo)
        return fail(QStringLiteral("no project information"));
    if (projectInfo->projectFolder.isEmpty() || projectInfo->projectName.isEmpty())
        return fail(QStringLiteral("the project has no folder or name"));
    return readFile(projectInfo->geometryFilePath());
}

bool GeometryIO::readFile(const QString& path)
{
    lastError.clear();
    if (!projectData || !projectInfo)
        return fail(QStringLiteral("no project data or project information"));
    // Done before the file is even looked for, so surfaces of a previous project do not remain
    // when the file is missing or cannot be read.
    clearGeometry();

    const QFileInfo info(path);
    if (!info.exists()) {
        // A project is given its geometry file when it is aligned.
        if (projectInfo->calibrated)
            return fail(QStringLiteral("The geometry file is missing: ") + path);
        // Before alignment there is nothing to load, so a missing file is a success with empty
        // surfaces.
        return true;
    }
    // A directory, for example, exists under its path but is refused here with a clearer message
    // than a failed open.
    if (!info.isFile())
        return fail(QStringLiteral("The geometry file is not a regular file: ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open the geometry file: ") + file.errorString());

    QDataStream in(&file);
    in.setVersion(kFileStreamVersion);
    QByteArray compressed;
    in >> compressed;
    if (in.status() != QDataStream::Ok)
        return fail(QStringLiteral("The geometry file is truncated or damaged"));
    // The file consists of this one byte array, so anything after it means the file is not as the
    // writer left it.
    if (!file.atEnd())
        return fail(QStringLiteral("The geometry file has trailing data"));
    file.close();

    // The size prefix alone takes 4 bytes, and the next step reads them without a further test.
    if (compressed.size() < 4)
        return fail(QStringLiteral("The geometry file holds no compressed data"));
    const qint64 claimed = qFromBigEndian<quint32>(compressed.constData());
    if (claimed > kMaxPayloadBytes)
        return fail(QStringLiteral("The geometry file claims more data than a project holds"));
    // qCompress writes an empty payload as its length alone.
    if (claimed == 0)
        return readPayload(QByteArray());
    // Only the zlib stream is passed on, without the 4-byte prefix, whose value goes along as the
    // claimed length.
    InflatingDevice payload(compressed.mid(4), claimed);
    if (!payload.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The geometry file's compressed data cannot be read"));
    const bool read = readSections(payload);
    // Asked before the result of readSections, because a broken stream looks to the section
    // readers like missing data; the message then names the real cause. It is also needed when
    // read is true, as a broken device reports no more bytes and the section loop can end quietly.
    if (payload.damaged())
        return fail(QStringLiteral("The geometry file's compressed data is damaged"));
    if (!read)
        return false;
    // The sections parsed well, but the compressed stream must also end at exactly the claimed
    // length and match its own checksum. By now the sections are already in the project data, so
    // false does not mean that nothing was loaded.
    if (!payload.intact())
        return fail(QStringLiteral("The geometry file's compressed data is damaged"));
    return true;
}

// Takes the uncompressed section data directly. An empty payload is valid: the section loop finds
// the end at once and nothing is loaded.
bool GeometryIO::readPayload(const QByteArray& payload)
{
    QBuffer buffer;
    buffer.setData(payload);
    buffer.open(QIODevice::ReadOnly);
    return readSections(buffer);
}

// Sections take effect one at a time as they are read. When a later one fails, the earlier ones
// stay in the project data, and the method returns false with the reason set.
bool GeometryIO::readSections(QIODevice& payload)
{
    if (!projectData || !projectInfo)
        return fail(QStringLiteral("no project data or project information"));
    QDataStream in(&payload);
    in.setVersion(kPayloadStreamVersion);
    // The writer saves each section once; a second one would silently
    // replace what the first gave.
    std::set<qint32> seen;
    // The payload must end exactly between two sections; one to three leftover bytes are too few
    // for a tag and fail the status test.
    while (!in.atEnd()) {
        qint32 tag = -1;
        in >> tag;
        if (in.status() != QDataStream::Ok)
            return fail(QStringLiteral("The geometry data is truncated"));
        // insert() reports false in second when the tag was there before. Tags outside the known
        // range skip this test and are refused by the default case.
        if (tag >= TagCalibration && tag <= TagNormalMap && !seen.insert(tag).second)
            return fail(QStringLiteral("The geometry file holds the %1 twice").arg(sectionName(tag)));
        bool ok = false;
        switch (tag) {
        case TagCalibration:
            if (!projectData->calibration)
                return fail(QStringLiteral("no camera model to read the calibration into"));
            ok = projectData->calibration->readCalibration(in);
            if (!ok)
                return fail(QStringLiteral("The calibration in the geometry file is damaged"));
            // Raised only after the camera model was read successfully; the flag also decides
            // whether the next save writes any section.
            projectInfo->calibrated = true;
            break;
        case TagSuperpixels:
            ok = readSuperpixelTables(in);
            break;
        case TagHullMesh:
            ok = readHullMesh(in);
            break;
        case TagHullTexture:
            ok = readHullTexture(in);
            break;
        case TagOptimizedMesh:
            ok = readOptimizedMesh(in);
            break;
        case TagOptimizedTexture:
            ok = readOptimizedTexture(in);
            break;
        case TagDensePoints:
            ok = readDensePoints(in);
            break;
        case TagNormalMap:
            ok = readNormalMap(in);
            break;
        default:
            // Without a stored section length there is no way to step over unknown data, so
            // reading stops here.
            return fail(QStringLiteral("The geometry data has an unknown section %1").arg(tag));
        }
        // The section reader has already recorded its own reason.
        if (!ok)
            return false;
    }
    return true;
}

bool GeometryIO::readSuperpixelTables(QDataStream& in)
{
    const QString damaged = QStringLiteral("The superpixel tables in the geometry file are damaged");
    std::int32_t n = 0;
    // Per image at least a count and two block lengths.
    if (!readCount(in, 12, n))
        return fail(damaged);
    // Everything is collected in local lists and swapped in at the end, so damage in the middle of
    // the section leaves the project's tables untouched.
    std::vector<std::vector<cv::Point2f>> centres(static_cast<size_t>(n));
    std::vector<std::vector<cv::Point3f>> values(static_cast<size_t>(n));
    std::vector<std::vector<std::vector<float>>> features(static_cast<size_t>(n));
    QByteArray block;
    for (std::int32_t j = 0; j < n; ++j) {
        std::int32_t count = 0;
        // Each superpixel needs at least 48 bytes: 16 for the centre, 24 for the values, and 8 for
        // the count and block length of its feature list, even an empty one. With 480 bytes left,
        // a count of 11 is refused before any list is resized.
        if (!readCount(in, 16 + 24 + 8, count))
            return fail(damaged);
        if (!readBlock(in, qint64(16) * count, block))
            return fail(damaged);
        std::vector<cv::Point2f>& c = centres[static_cast<size_t>(j)];
        c.resize(static_cast<size_t>(count));
        // The writer widened floats to doubles, so narrowing them again gives back the same
        // values.
        for (std::int32_t k = 0; k < count; ++k)
            c[static_cast<size_t>(k)] = cv::Point2f(static_cast<float>(getDouble(block.constData() + 16 * k)),
                                                    static_cast<float>(getDouble(block.constData() + 16 * k + 8)));
        if (!readBlock(in, qint64(24) * count, block))
            return fail(damaged);
        std::vector<cv::Point3f>& v = values[static_cast<size_t>(j)];
        v.resize(static_cast<size_t>(count));
        for (std::int32_t k = 0; k < count; ++k) {
            const char* src = block.constData() + 24 * k;
            v[static_cast<size_t>(k)] =
                cv::Point3f(static_cast<float>(getDouble(src)), static_cast<float>(getDouble(src + 8)),
                            static_cast<float>(getDouble(src + 16)));
        }
        std::vector<std::vector<float>>& f = features[static_cast<size_t>(j)];
        f.resize(static_cast<size_t>(count));
        for (std::int32_t k = 0; k < count; ++k) {
            std::int32_t m = 0;
            // The count is tested against the bytes left first, then the block must be exactly 4 *
            // m bytes, so the loop below stays inside it.
            if (!readCount(in, 4, m) || !readBlock(in, qint64(4) * m, block))
                return fail(damaged);
            std::vector<float>& list = f[static_cast<size_t>(k)];
            list.resize(static_cast<size_t>(m));
            for (std::int32_t q = 0; q < m; ++q)
                list[static_cast<size_t>(q)] = getFloat(block.constData() + 4 * q);
        }
    }
    projectData->superpixelCentres.swap(centres);
    projectData->superpixelValues.swap(values);
    projectData->superpixelFeatures.swap(features);
    projectData->superpixelsReady = true;
    return true;
}

bool GeometryIO::readHullMesh(QDataStream& in)
{
    // Lowered before reading, so a damaged section leaves the surface marked as not valid; the
    // flag returns only after the new mesh has been handed over.
    projectData->visualHullSurfaceValid = false;
    MeshBlocks blocks;
    if (!readMeshBlocks(in, blocks, false))
        return fail(QStringLiteral("The visual-hull surface in the geometry file is damaged"));
    std::cout << blocks.pointCount << " " << blocks.triangleCount << std::endl;
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    // The file holds no normals, so they are made here, and the triangles may be reversed so that
    // the surface faces outwards.
    computeNormals(buildMesh(blocks), true, mesh);
    projectData->replaceMesh(ProjectData::MeshMember::VisualHullSurface, mesh);
    projectData->visualHullSurfaceValid = true;
    std::cout << " reading initial mesh completed " << std::endl;
    return true;
}

bool GeometryIO::readHullTexture(QDataStream& in)
{
    ProjectData& d = *projectData;
    d.visualHullTextureLoaded = false;
    MeshBlocks blocks;
    QImage image;
    // The picture comes right after the blocks, so the mesh has to be read first; both must be
    // good before anything in the project changes apart from the flag.
    if (!readMeshBlocks(in, blocks, true) || !readImage(in, image))
        return fail(QStringLiteral("The textured visual-hull surface in the geometry file is damaged"));
    // Passing false keeps the triangle order of the file; the other three surfaces are read with
    // true and may have triangles reversed.
    handOverTexturedMesh(d, 0, blocks, image, false);
    d.visualHullTextureLoaded = true;
    d.updateVisualHullTexture();
    return true;
}

bool GeometryIO::readOptimizedMesh(QDataStream& in)
{
    // As in readHullMesh, the flag is down while reading and after any failure.
    projectData->optimizedMeshValid = false;
    MeshBlocks blocks;
    if (!readMeshBlocks(in, blocks, false))
        return fail(QStringLiteral("The refined surface in the geometry file is damaged"));
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    computeNormals(buildMesh(blocks), true, mesh);
    projectData->replaceMesh(ProjectData::MeshMember::OptimizedMesh, mesh);
    projectData->optimizedMeshValid = true;
    return true;
}

bool GeometryIO::readOptimizedTexture(QDataStream& in)
{
    ProjectData& d = *projectData;
    // A failed read leaves the flag lowered, so a following save does not write this section.
    d.optimizedTextureValid = false;
    MeshBlocks blocks;
    QImage image;
    if (!readMeshBlocks(in, blocks, true) || !readImage(in, image))
        return fail(QStringLiteral("The textured refined surface in the geometry file is damaged"));
    handOverTexturedMesh(d, 1, blocks, image, true);
    d.updateOptimizedTexture();
    return true;
}

bool GeometryIO::readDensePoints(QDataStream& in)
{
    ProjectData& d = *projectData;
    d.densePointsValid = false;
    const QString damaged = QStringLiteral("The dense point cloud in the geometry file is damaged");
    std::int32_t c = 0;
    QByteArray points, normals, colours;
    // 72 bytes per point are the 24 of each of the three blocks. The file also holds a 4-byte
    // length per block, which the readBlock calls account for.
    if (!readCount(in, 72, c) || !readBlock(in, qint64(24) * c, points) || !readBlock(in, qint64(24) * c, normals) ||
        !readBlock(in, qint64(24) * c, colours))
        return fail(damaged);
    std::vector<cv::Point3d> p(static_cast<size_t>(c)), n(static_cast<size_t>(c));
    std::vector<int> rgb(3 * static_cast<size_t>(c));
    for (std::int32_t i = 0; i < c; ++i) {
        const char* ps = points.constData() + 24 * i;
        const char* ns = normals.constData() + 24 * i;
        p[static_cast<size_t>(i)] = cv::Point3d(getDouble(ps), getDouble(ps + 8), getDouble(ps + 16));
        // The refinement and the view take every point as a place in space.
        const cv::Point3d& q = p[static_cast<size_t>(i)];
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
            return fail(QStringLiteral("The dense point cloud in the geometry file holds a point that is not finite "
                                       "(point %1)")
                            .arg(i));
        n[static_cast<size_t>(i)] = cv::Point3d(getDouble(ns), getDouble(ns + 8), getDouble(ns + 16));
        for (int a = 0; a < 3; ++a) {
            // Fractions are cut towards zero, so 254.9 becomes 254. The range test is made while
            // the value is still a double, because converting one outside the int range is
            // undefined. It is written as a negated condition so that NaN, which fails every
            // comparison, is refused too.
            const double v = std::trunc(getDouble(colours.constData() + 24 * i + 8 * a));
            if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()))
                return fail(damaged);
            rgb[3 * static_cast<size_t>(i) + static_cast<size_t>(a)] = static_cast<int>(v);
        }
    }
    // Reached only when all points and colours passed, so a damaged cloud does not replace the
    // lists, though its flag stays lowered.
    d.densePoints.swap(p);
    d.denseNormals.swap(n);
    d.denseColours.swap(rgb);
    d.densePointsValid = true;
    return true;
}

bool GeometryIO::readNormalMap(QDataStream& in)
{
    QImage normals;
    // A stored null picture is accepted and leaves the project without a normal map.
    if (!readImage(in, normals))
        return fail(QStringLiteral("The normal map in the geometry file is damaged"));
    projectData->setNormalMap(normals);
    return true;
}

} // namespace hv
