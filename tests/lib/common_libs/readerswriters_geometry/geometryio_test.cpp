// The geometry file: bit-exact round trips of every section, the section
// flags, triangulation of polygon meshes, damaged and crafted files, and saves
// that fail without touching the previous file.
#include "hvcamera/calibrationinfo.h"
#include "common_libs/utility-2d/cubemesh.h"
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/ringscene.h"
#include "support/testfiles.h"
#include "geometryproject.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{

using morvex::test::readAll;
using morvex::test::writeAll;

// The file form of a payload: one QByteArray of the compressed payload.
QByteArray wrapPayload(const QByteArray& payload)
{
    // The file has two layers of framing. The stream writes a big-endian 32-bit length first, and
    // qCompress puts its own big-endian uncompressed size before the zlib data. Bytes 0 to 3 are
    // therefore the outer length, bytes 4 to 7 the claimed size, and zlib starts at byte 8. The
    // damaged-file cases patch these offsets.
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setVersion(7);
    out << qCompress(payload, 4);
    return file;
}

// The inverse of wrapPayload. qUncompress gives an empty array when it fails, so a caller should
// check for that before using the payload.
QByteArray unwrapPayload(const QByteArray& file)
{
    QDataStream in(file);
    in.setVersion(7);
    QByteArray compressed;
    in >> compressed;
    return qUncompress(compressed);
}

// Packs doubles as consecutive little-endian 8-byte values without any length, which
// PayloadWriter::block adds. Three values give 24 bytes.
QByteArray doublesBlock(const std::vector<double>& values)
{
    QByteArray block(static_cast<int>(8 * values.size()), '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        quint64 bits;
        // Copying the bits into an integer keeps NaN and infinity exactly as given, and lets the
        // byte order be set independently of the host.
        std::memcpy(&bits, &values[i], 8);
        qToLittleEndian(bits, block.data() + 8 * i);
    }
    return block;
}

// The same packing for 32-bit integers, 4 bytes each. One triangle {0, 1, 2} takes 12 bytes.
QByteArray intsBlock(const std::vector<qint32>& values)
{
    QByteArray block(static_cast<int>(4 * values.size()), '\0');
    for (size_t i = 0; i < values.size(); ++i)
        qToLittleEndian(values[i], block.data() + 4 * i);
    return block;
}

// A payload written section by section, as a crafted file would be.
struct PayloadWriter {
    // The buffer has to be declared before the stream, because members are initialised in
    // declaration order and the stream is built on the address of this array.
    QByteArray bytes;
    QDataStream out{&bytes, QIODevice::WriteOnly};
    // The version decides how an image is encoded, so it has to match the one sectionTags reads
    // with. It is separate from the version 7 used for the outer file.
    PayloadWriter() { out.setVersion(QDataStream::Qt_4_8); }
    // Writes the same four bytes as integer(); the separate name only marks where a section
    // starts. Each call returns the writer so that a section can be chained in the order of its
    // layout.
    PayloadWriter& tag(qint32 t)
    {
        out << t;
        return *this;
    }
    PayloadWriter& integer(qint32 v)
    {
        out << v;
        return *this;
    }
    PayloadWriter& block(const QByteArray& b)
    {
        // writeBytes puts a 32-bit byte count before the data, so an empty block still takes four
        // bytes. The count is in bytes, not elements, which lets a case make it disagree with the
        // point or triangle count written earlier.
        out.writeBytes(b.constData(), static_cast<uint>(b.size()));
        return *this;
    }
    PayloadWriter& image(const QImage& im)
    {
        // Qt streams a non-null image as the integer 1 followed by PNG data, with no overall
        // length. Cases that forge an image write that 1 themselves with integer(1).
        out << im;
        return *this;
    }
};

// Makes a closed test mesh whose position and size depend on the arguments. The corner holds 1/3,
// which has no exact binary form, so a save that rounded coordinates to fewer digits would show up
// in the bitwise comparison.
vtkSmartPointer<vtkPolyData> cube(double x, double edge)
{
    vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
    const double corner[3] = {x, -0.25, 1.0 / 3.0};
    buildCubePolyData(corner, edge, mesh);
    return mesh;
}

// Gives every point its own (u, v), so that a lost or reordered tuple shows. With offset 0.01,
// point 2 gets about (0.21, 0.6).
void addTextureCoordinates(vtkPolyData* mesh, double offset)
{
    vtkSmartPointer<vtkFloatArray> tc = vtkSmartPointer<vtkFloatArray>::New();
    // The component count must be set before the first tuple goes in, since it decides how the
    // flat array is divided into tuples.
    tc->SetNumberOfComponents(2);
    for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
        tc->InsertNextTuple2(offset + 0.1f * static_cast<float>(i), 0.7f - 0.05f * static_cast<float>(i));
    mesh->GetPointData()->SetTCoords(tc);
}

// Fills an image with random pixels, alpha included, from a fixed seed. The same arguments give
// the same image on every run, while different seeds keep two textures from being mistaken for
// each other.
QImage texture(int w, int h, unsigned seed)
{
    QImage image(w, h, QImage::Format_ARGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, static_cast<QRgb>(rng()));
    return image;
}

// Lists the point ids of the mesh's polygons in stored order. A cell that is not a triangle is
// reported with EXPECT rather than ASSERT, because ASSERT cannot be used in a function that
// returns a value.
std::vector<std::array<vtkIdType, 3>> triangles(vtkPolyData* mesh)
{
    std::vector<std::array<vtkIdType, 3>> out;
    vtkCellArray* polys = mesh->GetPolys();
    vtkSmartPointer<vtkIdList> ids = vtkSmartPointer<vtkIdList>::New();
    // The traversal position lives inside the cell array, so it has to be rewound before each
    // walk. GetNextCell returns 0 at the end, which stops the loop.
    for (polys->InitTraversal(); polys->GetNextCell(ids);) {
        EXPECT_EQ(ids->GetNumberOfIds(), 3);
        out.push_back({ids->GetId(0), ids->GetId(1), ids->GetId(2)});
    }
    return out;
}

void expectSamePoints(vtkPolyData* a, vtkPolyData* b)
{
    // A fatal failure leaves this helper but not the test that called it. Here it keeps the loop
    // from asking b for points it does not have.
    ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
    for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i) {
        double p[3], q[3];
        a->GetPoint(i, p);
        b->GetPoint(i, q);
        // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts a NaN that
        // kept its bits.
        EXPECT_EQ(std::memcmp(p, q, sizeof p), 0) << "point " << i;
    }
}

// Connectivity is compared as ordered lists, so a mesh with the same triangles in another order,
// or with a triangle starting at another corner, counts as different. Both meshes must already
// consist of triangles.
void expectSameMesh(vtkPolyData* a, vtkPolyData* b)
{
    expectSamePoints(a, b);
    EXPECT_EQ(triangles(a), triangles(b));
}

void expectSameTextureCoordinates(vtkPolyData* original, vtkPolyData* loaded)
{
    vtkDataArray* a = original->GetPointData()->GetTCoords();
    vtkDataArray* b = loaded->GetPointData()->GetTCoords();
    ASSERT_NE(b, nullptr);
    // (u, v), as texturing makes them: the view draws a 2D texture only over
    // two components.
    ASSERT_EQ(b->GetNumberOfComponents(), 2);
    ASSERT_EQ(a->GetNumberOfTuples(), b->GetNumberOfTuples());
    for (vtkIdType i = 0; i < a->GetNumberOfTuples(); ++i) {
        // GetComponent returns double whatever the array stores, so the comparison is exact even
        // if the loaded array has another element type than the original float one.
        EXPECT_EQ(a->GetComponent(i, 0), b->GetComponent(i, 0));
        EXPECT_EQ(a->GetComponent(i, 1), b->GetComponent(i, 1));
    }
}

// Turns a calibration into bytes so that two can be compared as a whole. The same bytes, put after
// a tag 0, also serve as the calibration section of the crafted payloads.
QByteArray calibrationBytes(const Calibration_Info& cal)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    cal.writeCalibration(out);
    return bytes;
}

using Project = GeometryProject;

// Gives each test a temporary folder and a project with every section filled. GoogleTest builds a
// new fixture for each test, so a test may change the saved project freely. Nothing is on disk
// until a test writes it; loading goes into a separate project on the same folder, so data left in
// the saved one cannot hide a section that was not read.
class GeometryIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        saved = std::make_unique<Project>(dir.path());
        // An ASSERT that fails in here returns to SetUp, not out of it. GoogleTest still skips the
        // test body, because it checks for fatal failures once SetUp has finished.
        fillEverything(*saved);
        path = saved->info.geometryFilePath();
    }

    // Cameras, superpixel tables, both surfaces with their textured copies and
    // the dense cloud, with values whose bits are easily lost.
    static void fillEverything(Project& p)
    {
        morvex::testkit::RingScene scene(4, 40);
        ASSERT_TRUE(scene.load(p.calibration));
        p.info.calibrated = true;
        // One id for each of the scene's four cameras. The superpixel tables below also have one
        // entry per image.
        p.info.calibratedImageIds = {0, 1, 2, 3};

        hv::ProjectData& d = p.data;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> uf(-1e3f, 1e3f);
        d.superpixelsReady = true;
        d.superpixelCentres.resize(4);
        d.superpixelValues.resize(4);
        d.superpixelFeatures.resize(4);
        for (int j = 0; j < 4; ++j) {
            // Gives 3, 4, 0 and 6 superpixels for images 0 to 3. The empty image checks that a
            // zero count followed by empty blocks keeps the reader in step.
            const int n = j == 2 ? 0 : 3 + j; // one image without superpixels
            for (int k = 0; k < n; ++k) {
                d.superpixelCentres[j].emplace_back(uf(rng), 1.0f / 3.0f);
                d.superpixelValues[j].emplace_back(uf(rng), 1e-30f, -0.1f);
                // Superpixel k gets a feature vector of k floats, so lengths differ within an
                // image and the first one is empty. This is why the file has to store a length for
                // each vector.
                std::vector<float> f(static_cast<size_t>(k));
                for (float& v : f)
                    v = uf(rng);
                d.superpixelFeatures[j].push_back(f);
            }
        }

        // The four meshes differ in corner or edge, so a section loaded into the wrong surface
        // shows up as different points.
        d.setVisualHullSurface(cube(0.1, 0.3));
        vtkSmartPointer<vtkPolyData> textured = cube(-0.2, 1.0 / 7.0);
        addTextureCoordinates(textured, 0.01);
        d.setVisualHullParameterizedMesh(textured);
        // The three images have different sizes and none is square: 16x8, 5x9 and 7x3. Mixing them
        // up, or swapping width and height, changes the result.
        d.visualHullTextureImage = texture(16, 8, 1);
        d.visualHullTextureValid = true;

        d.setOptimizedMesh(cube(0.7, 0.2));
        vtkSmartPointer<vtkPolyData> refined = cube(-0.9, 0.3);
        addTextureCoordinates(refined, 0.2);
        d.setOptimizedParameterizedMesh(refined);
        d.optimizedTextureImage = texture(5, 9, 2);
        d.optimizedTextureValid = true;
        d.setNormalMap(texture(7, 3, 3));

        std::uniform_real_distribution<double> ud(-2.0, 2.0);
        for (int i = 0; i < 50; ++i) {
            // C++ does not fix the order in which these three draws are evaluated, so the cloud
            // may differ between compilers. The tests compare against this saved project, never
            // against fixed coordinates.
            d.densePoints.emplace_back(ud(rng), ud(rng), ud(rng));
            d.denseNormals.emplace_back(ud(rng), ud(rng), ud(rng));
            for (int a = 0; a < 3; ++a)
                d.denseColours.push_back(static_cast<int>(rng() % 256));
        }
        d.densePointsValid = true;
    }

    // Reads a file into a new project and returns that project even if reading failed, so a caller
    // that cares must pass ok. The reader object is gone afterwards and its error text with it;
    // tests that check the message create their own GeometryIO.
    std::unique_ptr<Project> load(const QString& file, bool* ok = nullptr)
    {
        auto p = std::make_unique<Project>(dir.path());
        const bool result = p->io().readFile(file);
        if (ok)
            *ok = result;
        return p;
    }

    // Declared first and so destroyed last: the folder is removed after the project that refers to
    // it is gone.
    QTemporaryDir dir;
    std::unique_ptr<Project> saved;
    QString path;
};

TEST_F(GeometryIOTest, EverySectionSurvivesARoundTripBitForBit)
{
    // The reader and writer are kept as named objects, because the error text belongs to the
    // object that made the attempt.
    hv::GeometryIO io = saved->io();
    ASSERT_TRUE(io.write()) << io.errorString().toStdString();
    EXPECT_TRUE(QFile::exists(dir.path() + "/vase.hvgeom"));

    auto loaded = std::make_unique<Project>(dir.path());
    hv::GeometryIO in = loaded->io();
    ASSERT_TRUE(in.read()) << in.errorString().toStdString();
    const hv::ProjectData& a = saved->data;
    const hv::ProjectData& b = loaded->data;

    EXPECT_TRUE(loaded->info.calibrated);
    EXPECT_EQ(loaded->calibration.get_cam_count(), 4);
    EXPECT_EQ(calibrationBytes(loaded->calibration), calibrationBytes(saved->calibration));

    ASSERT_TRUE(b.superpixelsReady);
    ASSERT_EQ(b.superpixelCentres.size(), 4u);
    for (size_t j = 0; j < 4; ++j) {
        ASSERT_EQ(b.superpixelCentres[j].size(), a.superpixelCentres[j].size());
        for (size_t k = 0; k < a.superpixelCentres[j].size(); ++k) {
            // The sizes compared here are 8 bytes for a centre of two floats and 12 for a value of
            // three, so the tiny 1e-30 has to come back with the same bits.
            EXPECT_EQ(std::memcmp(&a.superpixelCentres[j][k], &b.superpixelCentres[j][k], 8), 0);
            EXPECT_EQ(std::memcmp(&a.superpixelValues[j][k], &b.superpixelValues[j][k], 12), 0);
            EXPECT_EQ(a.superpixelFeatures[j][k], b.superpixelFeatures[j][k]);
        }
    }

    ASSERT_TRUE(b.visualHullSurfaceValid);
    expectSameMesh(a.visualHullSurface, b.visualHullSurface);
    // The plain surface section carries points and triangles but no normals, so these must have
    // been made while loading.
    EXPECT_NE(b.visualHullSurface->GetPointData()->GetNormals(), nullptr);

    ASSERT_TRUE(b.visualHullTextureValid);
    EXPECT_TRUE(b.visualHullTextureLoaded);
    expectSameMesh(a.visualHullParameterized, b.visualHullParameterized);
    expectSameTextureCoordinates(a.visualHullParameterized, b.visualHullParameterized);
    // QImage equality also depends on the pixel format, and a decoded PNG need not come back as
    // ARGB32. Converting first leaves just size and pixels to compare.
    EXPECT_EQ(b.visualHullTextureImage.convertToFormat(QImage::Format_ARGB32), a.visualHullTextureImage);
    int dims[3];
    b.visualHullTextureData->GetDimensions(dims);
    EXPECT_EQ(dims[0], 16);
    EXPECT_EQ(dims[1], 8);

    ASSERT_TRUE(b.optimizedMeshValid);
    expectSameMesh(a.optimizedMesh, b.optimizedMesh);
    ASSERT_TRUE(b.optimizedTextureValid);
    expectSameMesh(a.optimizedParameterized, b.optimizedParameterized);
    expectSameTextureCoordinates(a.optimizedParameterized, b.optimizedParameterized);
    EXPECT_EQ(b.optimizedTextureImage.convertToFormat(QImage::Format_ARGB32), a.optimizedTextureImage);
    EXPECT_EQ(b.normalMap().convertToFormat(QImage::Format_ARGB32), a.normalMap());

    ASSERT_TRUE(b.densePointsValid);
    ASSERT_EQ(b.densePoints.size(), a.densePoints.size());
    // Each point is three doubles, 24 bytes. The size check just before keeps the comparison
    // within the loaded array.
    EXPECT_EQ(std::memcmp(a.densePoints.data(), b.densePoints.data(), 24 * a.densePoints.size()), 0);
    EXPECT_EQ(std::memcmp(a.denseNormals.data(), b.denseNormals.data(), 24 * a.denseNormals.size()), 0);
    EXPECT_EQ(a.denseColours, b.denseColours);
}

// Which sections a payload holds, in order, by walking the layout.
std::vector<int> sectionTags(hv::ProjectData& data, hv::ProjectInfo& info)
{
    // No file is involved here: the payload is built in memory and walked with a reader written
    // separately from GeometryIO, so a change in the layout has to be made here as well.
    hv::GeometryIO io;
    io.setProjectData(&data);
    io.setProjectInfo(&info);
    QByteArray payload;
    EXPECT_TRUE(io.buildPayload(payload));
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_4_8);
    // Skips one block by its 32-bit byte count, the form PayloadWriter::block writes. The element
    // counts are therefore read just to move past them.
    auto skipBlock = [&in] {
        quint32 n = 0;
        in >> n;
        in.skipRawData(static_cast<int>(n));
    };
    std::vector<int> tags;
    // The status check ends the walk on a short read, which the expectation after the loop then
    // reports.
    while (!in.atEnd() && in.status() == QDataStream::Ok) {
        qint32 tag = -1, n = 0, p = 0, t = 0;
        in >> tag;
        tags.push_back(tag);
        switch (tag) {
        case 0: { // magic, major, minor, body, checksum
            quint32 magic;
            quint16 major, minor;
            in >> magic >> major >> minor;
            skipBlock();
            skipBlock();
            break;
        }
        case 1:
            in >> n;
            // Each image has a superpixel count, a block of centres and a block of values, then
            // one length and block per feature vector. With a count of 0 the inner loop does
            // nothing and the next image follows at once.
            for (qint32 j = 0; j < n; ++j) {
                qint32 count = 0;
                in >> count;
                skipBlock();
                skipBlock();
                for (qint32 k = 0; k < count; ++k) {
                    qint32 m;
                    in >> m;
                    skipBlock();
                }
            }
            break;
        case 2:
        case 4:
            in >> p >> t;
            skipBlock();
            skipBlock();
            break;
        case 3:
        case 5: {
            in >> p >> t;
            skipBlock();
            skipBlock();
            skipBlock();
            // An image has no length in front, so it has to be decoded to find where the next
            // section begins. The three blocks before it are points, triangles and texture
            // coordinates.
            QImage image;
            in >> image;
            break;
        }
        case 6:
            in >> n;
            skipBlock();
            skipBlock();
            skipBlock();
            break;
        case 7: {
            QImage image;
            in >> image;
            break;
        }
        default:
            // A section has no overall length, so after an unknown tag there is no way to find the
            // next one. The walk stops with the tags found so far.
            ADD_FAILURE() << "unexpected tag " << tag;
            return tags;
        }
    }
    EXPECT_EQ(in.status(), QDataStream::Ok);
    return tags;
}

TEST_F(GeometryIOTest, EachSectionIsSavedOnItsOwnFlag)
{
    hv::ProjectData& d = saved->data;
    // Order of writing, not of numbers: calibration 0, superpixels 1, hull 2 and its textured copy
    // 3, dense cloud 6, optimized mesh 4 and its textured copy 5, normal map 7. The steps below
    // build on each other, as each starts from the flags the previous one left.
    EXPECT_EQ(sectionTags(d, saved->info), (std::vector<int>{0, 1, 2, 3, 6, 4, 5, 7}));

    // Without superpixel tables and dense points the surfaces are still saved.
    d.superpixelsReady = false;
    d.densePointsValid = false;
    EXPECT_EQ(sectionTags(d, saved->info), (std::vector<int>{0, 2, 3, 4, 5, 7}));

    // A dense cloud flagged present but empty writes no section.
    d.densePointsValid = true;
    d.densePoints.clear();
    d.visualHullSurfaceValid = d.visualHullTextureValid = false;
    EXPECT_EQ(sectionTags(d, saved->info), (std::vector<int>{0, 4, 5, 7}));

    // Only the calibration: the normal map goes with the textures.
    d.optimizedMeshValid = d.optimizedTextureValid = false;
    EXPECT_EQ(sectionTags(d, saved->info), (std::vector<int>{0}));

    // A project that is not aligned saves an empty payload.
    saved->info.calibrated = false;
    QByteArray payload;
    // Having nothing to save counts as success, so a caller has to look at the payload itself to
    // tell this case apart.
    ASSERT_TRUE(saved->io().buildPayload(payload));
    EXPECT_TRUE(payload.isEmpty());
}

TEST_F(GeometryIOTest, PolygonMeshesAreSavedAsTriangles)
{
    hv::ProjectData& d = saved->data;
    vtkSmartPointer<vtkPolyData> quad = vtkSmartPointer<vtkPolyData>::New();
    vtkSmartPointer<vtkPoints> pts = vtkSmartPointer<vtkPoints>::New();
    // vtkPoints stores floats by default. The type is set before the first insertion so that no
    // point is stored in the wrong one.
    pts->SetDataTypeToDouble();
    pts->InsertNextPoint(0, 0, 0);
    pts->InsertNextPoint(1, 0, 0);
    pts->InsertNextPoint(1, 1, 0);
    pts->InsertNextPoint(0, 1, 0);
    quad->SetPoints(pts);
    vtkSmartPointer<vtkCellArray> polys = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType ids[4] = {0, 1, 2, 3};
    polys->InsertNextCell(4, ids);
    quad->SetPolys(polys);
    d.setVisualHullSurface(quad);
    d.visualHullTextureValid = true; // the hull texture is kept

    ASSERT_TRUE(saved->io().writeFile(path));
    bool ok = false;
    auto loaded = load(path, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(loaded->data.visualHullSurfaceValid);
    expectSamePoints(quad, loaded->data.visualHullSurface);
    const auto tris = triangles(loaded->data.visualHullSurface);
    // A quad can be split along either diagonal and the test does not fix which. It asks for two
    // triangles that together use all four corners; the points themselves must stay as they were.
    ASSERT_EQ(tris.size(), 2u);
    std::set<vtkIdType> used;
    for (const auto& t : tris)
        used.insert(t.begin(), t.end());
    EXPECT_EQ(used, (std::set<vtkIdType>{0, 1, 2, 3}));
    EXPECT_TRUE(loaded->data.visualHullTextureValid);
}

TEST_F(GeometryIOTest, ReaderTakesSectionsAsTheyComeAndTruncatesColours)
{
    // A textured hull without the plain hull, then dense points whose colour
    // components are not whole numbers.
    PayloadWriter w;
    // Three points and one triangle: 9 doubles of points, 3 indices, then 9 doubles of texture
    // coordinates. The file keeps three numbers per texture coordinate, although a loaded mesh has
    // two components.
    w.tag(3).integer(3).integer(1);
    w.block(doublesBlock({0, 0, 0, 1, 0, 0, 0, 1, 0})).block(intsBlock({0, 1, 2}));
    w.block(doublesBlock({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    w.image(texture(4, 4, 3));
    w.tag(6).integer(1);
    w.block(doublesBlock({1, 2, 3})).block(doublesBlock({0, 0, 1})).block(doublesBlock({254.9, 0.5, 17.0}));
    writeAll(path, wrapPayload(w.bytes));

    bool ok = false;
    auto loaded = load(path, &ok);
    ASSERT_TRUE(ok);
    const hv::ProjectData& d = loaded->data;
    EXPECT_TRUE(d.visualHullTextureValid);
    EXPECT_EQ(d.visualHullParameterized->GetNumberOfPoints(), 3);
    EXPECT_FALSE(d.visualHullSurfaceValid);
    EXPECT_EQ(d.visualHullSurface->GetNumberOfPoints(), 0);
    // Truncated towards zero, not rounded: 254.9 becomes 254 and 0.5 becomes 0.
    EXPECT_EQ(d.denseColours, (std::vector<int>{254, 0, 17}));
    // The payload has no calibration section. The load still succeeds, and the project stays
    // unaligned.
    EXPECT_FALSE(loaded->info.calibrated);
}

TEST_F(GeometryIOTest, MissingFileIsFineOnlyBeforeAlignment)
{
    auto fresh = std::make_unique<Project>(dir.path());
    // Stale data from an earlier state. Reading a project without a file must succeed and clear
    // what was there, rather than leave old geometry in place.
    fresh->data.densePoints.resize(3);
    fresh->data.segmentationPoints.resize(2);
    fresh->data.visualHullSurface->DeepCopy(cube(0, 1));
    EXPECT_TRUE(fresh->io().read());
    EXPECT_EQ(fresh->data.visualHullSurface->GetNumberOfPoints(), 0);
    EXPECT_TRUE(fresh->data.segmentationPoints.empty());

    // An aligned project is expected to have its geometry, so the same missing file is now an
    // error with a message.
    fresh->info.calibrated = true;
    hv::GeometryIO io = fresh->io();
    EXPECT_FALSE(io.read());
    EXPECT_FALSE(io.errorString().isEmpty());

    // A folder in place of the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("vase.hvgeom"));
    // The flag is reset so that the failure comes from the folder that cannot be read as a file,
    // not from the rule about aligned projects.
    fresh->info.calibrated = false;
    EXPECT_FALSE(fresh->io().read());
}

TEST_F(GeometryIOTest, DamagedFilesFailCleanly)
{
    ASSERT_TRUE(saved->io().writeFile(path));
    const QByteArray good = readAll(path);
    const QByteArray payload = unwrapPayload(good);
    ASSERT_FALSE(payload.isEmpty());
    const QByteArray mesh = doublesBlock({0, 0, 0, 1, 0, 0, 0, 1, 0});

    QByteArray hugeClaim = good;
    // Overwrites the uncompressed size that qCompress stored, right after the outer length. The
    // claim is now just under 2 GiB while the zlib data stays the same.
    qToBigEndian<quint32>(0x7FFFFFF0u, hugeClaim.data() + 4);
    QByteArray longerOuter = good;
    // The outer length should be the file size minus its own four bytes. Set to the full size, it
    // asks for four bytes more than there are: 1004 instead of 1000 in a file of 1004.
    qToBigEndian<quint32>(static_cast<quint32>(good.size()), longerOuter.data());

    struct Case {
        const char* name;
        std::function<QByteArray()> file;
    };
    // The cases go from the outside in: the file framing, then the compressed data, then tags,
    // counts and values inside a section. They capture local arrays by reference, so they must run
    // within this function.
    const std::vector<Case> cases = {
        {"empty file", [] { return QByteArray(); }},
        {"three bytes", [] { return QByteArray("\0\0\0", 3); }},
        {"outer length beyond the file", [&] { return longerOuter; }},
        {"cut file", [&] { return good.left(good.size() / 2); }},
        {"trailing bytes", [&] { return good + QByteArray("xyz"); }},
        {"absurd uncompressed size", [&] { return hugeClaim; }},
        {"not zlib", [] { return wrapPayload(QByteArray()).left(4) + QByteArray("\0\0\0\x10notzlibnotzlib!!", 20); }},
        {"unknown tag", [] { return wrapPayload(PayloadWriter().tag(9).integer(0).bytes); }},
        {"tag cut short", [] { return wrapPayload(QByteArray("\0\0", 2)); }},
        {"negative point count", [&] { return wrapPayload(PayloadWriter().tag(2).integer(-1).integer(0).bytes); }},
        {"count beyond the data",
         [&] { return wrapPayload(PayloadWriter().tag(2).integer(100000000).integer(1).block(mesh).bytes); }},
        {"block shorter than the count",
         [&] {
             // Four points need 96 bytes, but the block holds three points in 72.
             return wrapPayload(
                 PayloadWriter().tag(2).integer(4).integer(1).block(mesh).block(intsBlock({0, 1, 2})).bytes);
         }},
        {"triangle index outside the points",
         [&] {
             // With three points the valid indices are 0 to 2, so 3 is the first one outside.
             return wrapPayload(
                 PayloadWriter().tag(2).integer(3).integer(1).block(mesh).block(intsBlock({0, 1, 3})).bytes);
         }},
        {"non-finite point",
         [&] {
             return wrapPayload(
                 PayloadWriter().tag(4).integer(1).integer(0).block(doublesBlock({0, NAN, 0})).block({}).bytes);
         }},
        {"texture that is not an image",
         [&] {
             // The 1 announces an image, but the bytes after it are no PNG data.
             return wrapPayload(PayloadWriter()
                                    .tag(3)
                                    .integer(3)
                                    .integer(1)
                                    .block(mesh)
                                    .block(intsBlock({0, 1, 2}))
                                    .block(mesh)
                                    .integer(1)
                                    .block(QByteArray(64, 'x'))
                                    .bytes);
         }},
        {"texture of absurd size",
         [&] {
             QByteArray png;
             QBuffer buf(&png);
             buf.open(QIODevice::WriteOnly);
             texture(2, 2, 5).save(&buf, "PNG");
             // In a PNG, width and height are big-endian integers at bytes 16 and 20, after the
             // signature and the start of the header chunk. A real 2x2 image now claims 1048576
             // pixels each way.
             qToBigEndian<quint32>(1u << 20, png.data() + 16);
             qToBigEndian<quint32>(1u << 20, png.data() + 20);
             PayloadWriter w;
             w.tag(3).integer(3).integer(1).block(mesh).block(intsBlock({0, 1, 2})).block(mesh).integer(1);
             // The PNG is appended behind the stream's back. The stream keeps its old position, so
             // writing through it after this would overwrite the image.
             w.bytes.append(png);
             return wrapPayload(w.bytes);
         }},
        {"superpixel image count beyond the data",
         [&] { return wrapPayload(PayloadWriter().tag(1).integer(1 << 28).bytes); }},
        {"feature count beyond the data",
         [&] {
             // One image with one superpixel: two doubles of centre and three of value, then a
             // feature length of 2 to the power 30 with an empty block behind it.
             return wrapPayload(PayloadWriter()
                                    .tag(1)
                                    .integer(1)
                                    .integer(1)
                                    .block(doublesBlock({1, 2}))
                                    .block(doublesBlock({1, 2, 3}))
                                    .integer(1 << 30)
                                    .block({})
                                    .bytes);
         }},
        {"colour outside the integers",
         [&] {
             // 1e300 is finite, so a check for finite values alone would let it pass. Converting
             // it to int is undefined in C++, so it has to be refused before colours are
             // truncated.
             return wrapPayload(PayloadWriter()
                                    .tag(6)
                                    .integer(1)
                                    .block(doublesBlock({0, 0, 0}))
                                    .block(doublesBlock({0, 0, 1}))
                                    .block(doublesBlock({1e300, 0, 0}))
                                    .bytes);
         }},
        {"damaged calibration", [&] { return wrapPayload(PayloadWriter().tag(0).integer(42).integer(7).bytes); }},
        {"payload cut inside a section", [&] { return wrapPayload(payload.left(payload.size() - 10)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path, c.file());
        // Starts as true, the wrong answer, so the test passes only if load really reports a
        // failure.
        bool ok = true;
        auto loaded = load(path, &ok);
        EXPECT_FALSE(ok);
    }
}

// A value the reader would take silently, a point that is no place or a
// section that would replace an earlier one, ends the load with the section
// named.
TEST_F(GeometryIOTest, RepeatedSectionsAndNonFinitePointsAreRefusedByName)
{
    const QByteArray calibration = calibrationBytes(saved->calibration);
    // Two points, with x as the second coordinate of the second one. Points are counted from zero,
    // which is why the messages expected below name point 1.
    const auto dense = [](double x) {
        PayloadWriter w;
        w.tag(6).integer(2);
        w.block(doublesBlock({0, 0, 0, 1, x, 2})).block(doublesBlock({0, 0, 1, 0, 0, 1}));
        w.block(doublesBlock({1, 2, 3, 4, 5, 6}));
        return w.bytes;
    };
    const auto hull = [] {
        PayloadWriter w;
        w.tag(2).integer(3).integer(1).block(doublesBlock({0, 0, 0, 1, 0, 0, 0, 1, 0})).block(intsBlock({0, 1, 2}));
        return w.bytes;
    };
    struct Case {
        const char* name;
        QByteArray payload;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"dense points twice", dense(1) + dense(2), "The geometry file holds the dense point cloud twice"},
        {"calibration twice", PayloadWriter().tag(0).bytes + calibration + PayloadWriter().tag(0).bytes + calibration,
         "The geometry file holds the calibration twice"},
        {"hull twice", hull() + dense(1) + hull(), "The geometry file holds the visual-hull surface twice"},
        {"NaN dense point", dense(NAN), "holds a point that is not finite (point 1)"},
        {"infinite dense point", dense(-INFINITY), "holds a point that is not finite (point 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path, wrapPayload(c.payload));
        auto p = std::make_unique<Project>(dir.path());
        // A separate reader instead of load(), because the error text is needed after the call.
        hv::GeometryIO io = p->io();
        EXPECT_FALSE(io.readFile(path));
        EXPECT_TRUE(io.errorString().contains(QLatin1String(c.message))) << io.errorString().toStdString();
    }
    // Each alone is taken.
    for (const QByteArray& payload : {dense(1), hull(), PayloadWriter().tag(0).bytes + calibration}) {
        // The control for the cases above: the same sections are accepted on their own, so the
        // refusals come from the repetition or the non-finite value and not from a badly built
        // section.
        writeAll(path, wrapPayload(payload));
        bool ok = false;
        load(path, &ok);
        EXPECT_TRUE(ok);
    }
}

// A payload of compressed zeros claims up to a thousand times its size. The
// reader inflates only what its sections read, so the refusal costs little
// memory however much the file claims.
TEST_F(GeometryIOTest, CompressedZerosAreRefusedWithoutInflatingThemAll)
{
    const quint32 claimed = 256u << 20;
    // Builds the qCompress form by hand, size first and then a zlib stream fed in pieces. Holding
    // all 256 MiB of zeros here would raise the process's peak memory before the measurement and
    // hide any growth caused by the reader.
    QByteArray compressed(4, '\0');
    qToBigEndian<quint32>(claimed, compressed.data());
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    // Feeds 1 MiB per round. After 256 rounds fed equals claimed, and one more round without input
    // finishes the stream; that is why the condition is <= and not <.
    for (quint32 fed = 0; fed <= claimed; fed += static_cast<quint32>(zeros.size())) {
        const bool last = fed == claimed;
        zs.next_in = zeros.data();
        zs.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    ASSERT_LT(compressed.size(), 1 << 20);
    QByteArray file;
    {
        QDataStream stream(&file, QIODevice::WriteOnly);
        stream.setVersion(7);
        stream << compressed;
    }
    writeAll(path, file);
    compressed.clear();
    file.clear();

    // ru_maxrss is a high-water mark that never falls, so the baseline is taken after the file is
    // built. The growth allowed is 268435456 / 10 / 1024 = 26214 KiB, about 26 MiB.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto p = std::make_unique<Project>(dir.path());
    hv::GeometryIO io = p->io();
    EXPECT_FALSE(io.readFile(path));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(io.errorString().isEmpty());
    // ru_maxrss is in KiB: the peak grew by less than a tenth of the claim.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, static_cast<long>(claimed / 10 / 1024))
        << io.errorString().toStdString();
}

TEST_F(GeometryIOTest, EveryCutAndFlippedByteIsSurvived)
{
    // Every cut of a payload inside a section is refused (the
    // texture images are left out here: the image decoder does not need the
    // last bytes of a PNG stream).
    saved->data.visualHullTextureValid = saved->data.optimizedTextureValid = false;
    QByteArray plain;
    ASSERT_TRUE(saved->io().buildPayload(plain));
    // Steps of three keep the run short while still landing at varying offsets within the fields.
    // readPayload is called directly, so the cuts reach the section reader without a zlib error
    // stopping them first.
    for (int end = 1; end < plain.size(); end += 3) {
        Project p(dir.path());
        hv::GeometryIO io = p.io();
        // A cut on a section boundary is a whole, shorter payload.
        const qint32 next = end + 4 <= plain.size() ? qFromBigEndian<qint32>(plain.constData() + end) : -1;
        // Skips a cut when the next four bytes could be a tag from 0 to 6. That also passes over
        // some cuts inside a section where a small count or zero bytes look the same. With fewer
        // than four bytes left, next is -1 and the cut must be refused. Tag 7 needs no allowance,
        // since the normal map is saved with the textures that are switched off here.
        if (next < 0 || next > 6) {
            EXPECT_FALSE(io.readPayload(plain.left(end))) << "cut at " << end;
        }
    }
    // Switched on again so that the random damage also hits the images and their decoder.
    saved->data.visualHullTextureValid = saved->data.optimizedTextureValid = true;
    QByteArray payload;
    ASSERT_TRUE(saved->io().buildPayload(payload));
    // Random damage: no crash, no hang; the result may be either.
    std::mt19937 rng(11);
    for (int round = 0; round < 150; ++round) {
        QByteArray damaged = payload;
        for (int k = 0; k < 3; ++k)
            damaged[static_cast<int>(rng() % static_cast<unsigned>(damaged.size()))] = static_cast<char>(rng());
        // A new project each round, so that what a damaged payload managed to load does not carry
        // over into the next.
        Project p(dir.path());
        hv::GeometryIO io = p.io();
        (void)io.readPayload(damaged);
    }
}

TEST_F(GeometryIOTest, FailedSaveLeavesThePreviousFileWhole)
{
    ASSERT_TRUE(saved->io().writeFile(path));
    const QByteArray before = readAll(path);

    // The textured hull loses its texture coordinates: the save fails half
    // way through the payload and says why.
    saved->data.visualHullParameterized->GetPointData()->SetTCoords(nullptr);
    hv::GeometryIO io = saved->io();
    EXPECT_FALSE(io.writeFile(path));
    EXPECT_FALSE(io.errorString().isEmpty());
    // Compares the whole file, so a save that had truncated it or written just its beginning would
    // be noticed.
    EXPECT_EQ(readAll(path), before);
    bool ok = false;
    auto loaded = load(path, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(loaded->data.visualHullTextureValid);

    // A folder that does not exist.
    EXPECT_FALSE(saved->io().writeFile(dir.path() + "/missing/vase.hvgeom"));
    // No project folder: nothing is written next to the working directory.
    saved->info.projectFolder.clear();
    // write() takes its path from the project info, unlike writeFile, so clearing the folder is
    // enough to leave it without a valid target.
    EXPECT_FALSE(saved->io().write());
}

} // namespace
