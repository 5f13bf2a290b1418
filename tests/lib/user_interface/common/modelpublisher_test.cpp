// The model files and the published page, read back without a browser: the
// page's data blocks, the OBJ through VTK's reader, the material and the
// pictures, the name rule and the escaping of names, and failed writes.
#include "testkit/quadrantcube.h"
#include "user_interface/common/modelfilewriter.h"
#include "user_interface/common/modelpublisher.h"
#include "user_interface/common/publishpage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkOBJReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cstring>

using morvex::testkit::quadrantCube;
using morvex::testkit::quadrantTexture;
using morvex::testkit::texturedSphereMesh;

namespace
{

// A file that cannot be opened gives the same empty array as an empty file, so a test that
// compares contents has to assert first that there is something to compare.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The decoded bytes of a data block of the page; empty when it is absent.
QByteArray block(const QByteArray& page, const char* id)
{
    // The opening tag is matched as one literal string, so the attribute order, the spacing and
    // the quotes must be exactly what the page writer emits; otherwise the block counts as absent.
    const QByteArray open = QByteArray("<script type=\"application/octet-stream\" id=\"") + id + "\">";
    const int start = page.indexOf(open);
    if (start < 0)
        return QByteArray();
    // Base64 has no '<', so the first closing tag after the start ends this block. The slice runs
    // from just behind the opening tag up to that closing tag.
    const int end = page.indexOf("</script>", start);
    return QByteArray::fromBase64(page.mid(start + open.size(), end - start - open.size()));
}

// T must be a 4-byte type, as it is for the float and std::uint32_t callers. The division drops an
// incomplete tail: 10 bytes give 2 values, and an empty block gives an empty vector.
template <typename T> std::vector<T> littleEndianValues(const QByteArray& bytes)
{
    std::vector<T> values(static_cast<size_t>(bytes.size()) / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        // The value is read as an integer first, which makes the result independent of the host's
        // byte order. memcpy then moves the bits into T without a conversion: the bytes 00 00 80
        // 3F become 0x3F800000, which as a float is 1.0.
        const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + 4 * i);
        std::memcpy(&values[i], &bits, 4);
    }
    return values;
}

// The returned smart pointer takes its own reference to the output before the local reader is
// destroyed, so the mesh outlives the reader.
vtkSmartPointer<vtkPolyData> readObj(const QString& path)
{
    auto reader = vtkSmartPointer<vtkOBJReader>::New();
    reader->SetFileName(path.toLocal8Bit().constData());
    reader->Update();
    return reader->GetOutput();
}

// Publishes into a temporary folder and reads the results back from there. GoogleTest builds a new
// fixture object per test, so each test starts with an empty folder, and the folder goes away with
// the fixture.
struct PublishFixture : ::testing::Test {
    bool publish(const QString& name, vtkSmartPointer<vtkPolyData> mesh, const QImage& texture)
    {
        PublishSettings settings;
        settings.outputFolder = dir.path().toStdString();
        settings.modelName = settings.modelFileName = name.toStdString();
        ModelPublisher publisher;
        publisher.setSettings(settings);
        publisher.setModel(mesh, texture);
        const bool ok = publisher.publish();
        // The publisher is local to this call, so its message is copied into the fixture, where a
        // failing assertion in the test can still print it.
        error = publisher.errorString();
        return ok;
    }
    QString file(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QString error;
};

TEST_F(PublishFixture, TheDataBlocksDecodeToTheModelExactly)
{
    const auto cube = quadrantCube({0.25, -1.5, 3.0});
    ASSERT_TRUE(publish(QStringLiteral("cube"), cube, quadrantTexture(256))) << error.toStdString();
    const QByteArray page = readAll(file(QStringLiteral("cube.html")));
    ASSERT_FALSE(page.isEmpty());

    const auto positions = littleEndianValues<float>(block(page, "positions"));
    const auto uvs = littleEndianValues<float>(block(page, "uvs"));
    const auto indices = littleEndianValues<std::uint32_t>(block(page, "indices"));
    // Both sizes are asserted, not just expected, because the loop below indexes the two vectors
    // without a bounds check: component c of point i is element 3 * i + c, so y of point 2 is
    // element 7.
    ASSERT_EQ(positions.size(), 3u * cube->GetNumberOfPoints());
    ASSERT_EQ(uvs.size(), 2u * cube->GetNumberOfPoints());
    vtkDataArray* tc = cube->GetPointData()->GetTCoords();
    for (vtkIdType i = 0; i < cube->GetNumberOfPoints(); ++i) {
        // Exact equality is right here: the blocks carry the bits of the floats, not printed
        // decimals, so the only rounding is the one from double to float, which the cast repeats.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(positions[3 * i + c], static_cast<float>(cube->GetPoint(i)[c])) << i;
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(uvs[2 * i + c], static_cast<float>(tc->GetComponent(i, c))) << i;
    }
    std::vector<std::uint32_t> expected;
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    // The loop has no step expression because GetNextCell both advances and reports the end.
    // Appending the corners cell by cell means the page must keep the order of the cells and also
    // of the corners within a cell, which sets the side a face looks to.
    for (cube->GetPolys()->InitTraversal(); cube->GetPolys()->GetNextCell(n, ids);)
        expected.insert(expected.end(), ids, ids + n);
    EXPECT_EQ(indices, expected);
    // The embedded picture is the file beside the page, byte for byte.
    const QByteArray jpeg = readAll(file(QStringLiteral("cube.jpg")));
    // Without this check two empty arrays, from a missing picture and a missing block, would
    // compare equal below.
    ASSERT_FALSE(jpeg.isEmpty());
    EXPECT_EQ(block(page, "texture"), jpeg);
}

TEST_F(PublishFixture, TheObjReadsBackWithTheMeshAndItsMaterial)
{
    const auto cube = quadrantCube();
    ASSERT_TRUE(publish(QStringLiteral("cube"), cube, quadrantTexture(256))) << error.toStdString();
    const auto read = readObj(file(QStringLiteral("cube.obj")));
    EXPECT_EQ(read->GetNumberOfPoints(), cube->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), cube->GetNumberOfPolys());
    vtkDataArray* tc = read->GetPointData()->GetTCoords();
    ASSERT_NE(tc, nullptr);
    vtkDataArray* truth = cube->GetPointData()->GetTCoords();
    // Points are paired by index, so the file has to keep the mesh's point order. The comparison
    // allows a few units in the last place, since an OBJ file holds its coordinates as decimal
    // text.
    for (vtkIdType i = 0; i < read->GetNumberOfPoints(); ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(read->GetPoint(i)[c], cube->GetPoint(i)[c]);
        for (int c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(tc->GetComponent(i, c), truth->GetComponent(i, c));
    }
    const QByteArray mtl = readAll(file(QStringLiteral("cube.mtl")));
    // The line break in the searched text pins the end of the file name, so a longer name that
    // merely begins with cube.jpg does not pass.
    EXPECT_TRUE(mtl.contains("map_Kd cube.jpg\n")) << mtl.toStdString();
    EXPECT_TRUE(readAll(file(QStringLiteral("cube.obj"))).startsWith("# Morvex 3D Pro\nmtllib cube.mtl\n"));
    const QImage jpg(file(QStringLiteral("cube.jpg")));
    ASSERT_FALSE(jpg.isNull());
    EXPECT_EQ(jpg.size(), QSize(256, 256));
    // The quadrants survive the compression.
    for (int q = 0; q < 4; ++q) {
        // Samples the middle of each 128 pixel quadrant, well away from the borders where JPEG
        // blends neighbouring colours. Quadrants count row by row: q = 1 is read at (192, 64), q =
        // 2 at (64, 192). The tolerance of 8 per channel allows for the lossy compression.
        const QColor c = jpg.pixelColor(64 + 128 * (q % 2), 64 + 128 * (q / 2));
        const QColor t = morvex::testkit::quadrantColours()[q];
        EXPECT_NEAR(c.red(), t.red(), 8) << q;
        EXPECT_NEAR(c.green(), t.green(), 8) << q;
        EXPECT_NEAR(c.blue(), t.blue(), 8) << q;
    }
}

TEST_F(PublishFixture, WithoutATextureTheModelIsGreyAndNoPictureIsWritten)
{
    const auto cube = quadrantCube();
    ASSERT_TRUE(publish(QStringLiteral("plain"), cube, QImage())) << error.toStdString();
    const QByteArray page = readAll(file(QStringLiteral("plain.html")));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("plain.jpg"))));
    // block() cannot tell an absent block from one with no content; either satisfies these two
    // checks. The positions check further down shows that the page itself was written and can be
    // decoded.
    EXPECT_TRUE(block(page, "uvs").isEmpty());
    EXPECT_TRUE(block(page, "texture").isEmpty());
    EXPECT_FALSE(page.contains("plain.jpg"));
    EXPECT_EQ(littleEndianValues<float>(block(page, "positions")).size(), 3u * cube->GetNumberOfPoints());
    const QByteArray mtl = readAll(file(QStringLiteral("plain.mtl")));
    EXPECT_FALSE(mtl.contains("map_Kd"));
    EXPECT_TRUE(mtl.contains("Kd 0.7 0.7 0.7"));
    const auto read = readObj(file(QStringLiteral("plain.obj")));
    EXPECT_EQ(read->GetNumberOfPolys(), cube->GetNumberOfPolys());
    EXPECT_EQ(read->GetPointData()->GetTCoords(), nullptr);
}

// The chosen path gives the folder and the name; a name with HTML and
// script characters is escaped wherever the page holds it.
TEST_F(PublishFixture, TheNameRuleAndTheEscapingOfNames)
{
    struct Case {
        const char* chosen;
        const char* folder;
        const char* name;
    };
    // The folder is what stands before the last slash, and only a final .html leaves the name:
    // "cup.tar.html" keeps "cup.tar", and the dot in the folder "a.b" is not taken for a suffix. A
    // path with nothing before the suffix gives an empty name, which publishing refuses, as the
    // failed write test shows.
    const Case cases[] = {
        {"C:/models/cup.html", "C:/models", "cup"},
        {"C:/models/cup", "C:/models", "cup"},
        {"/home/a.b/cup", "/home/a.b", "cup"},
        {"/home/a.b/cup.tar.html", "/home/a.b", "cup.tar"},
        {"cup.html", "", "cup"},
        {"", "", ""},
        {"/models/.html", "/models", ""},
        {"/models/a\"<b>.html", "/models", "a\"<b>"},
    };
    for (const Case& c : cases) {
        const ModelPublisher::Target t = ModelPublisher::splitTarget(QString::fromUtf8(c.chosen));
        EXPECT_EQ(t.folder, QString::fromUtf8(c.folder)) << c.chosen;
        EXPECT_EQ(t.name, QString::fromUtf8(c.name)) << c.chosen;
    }

    // Holds characters that are special in at least one of the places the page puts the name: HTML
    // text, a quoted attribute, a URL and a script string.
    const QString name = QStringLiteral("a\"<b>&'#x");
    ASSERT_TRUE(publish(name, quadrantCube(), quadrantTexture(64))) << error.toStdString();
    for (const char* suffix : {".html", ".obj", ".mtl", ".jpg"})
        EXPECT_TRUE(QFile::exists(file(name + QLatin1String(suffix)))) << suffix;
    const QByteArray page = readAll(file(name + QStringLiteral(".html")));
    EXPECT_FALSE(page.contains(name.toUtf8())) << "the raw name is in the page";
    // The shorter piece is the stricter check: it also catches a page that escapes only the
    // ampersand or the apostrophe and leaves the tag intact.
    EXPECT_FALSE(page.contains("a\"<b>")) << "the raw name is in the page";
    // HTML text needs entities for the quote, the angle brackets and the ampersand, while the
    // apostrophe and the hash may stay.
    EXPECT_TRUE(page.contains("<title>a&quot;&lt;b&gt;&amp;'#x</title>"));
    // Links are percent-encoded instead. A raw # would start a fragment, and the browser would
    // look for a file whose name stops before it.
    EXPECT_TRUE(page.contains("href=\"a%22%3Cb%3E%26%27%23x.obj\""));
    EXPECT_TRUE(page.contains("href=\"a%22%3Cb%3E%26%27%23x.jpg\""));
    EXPECT_TRUE(page.contains(">a&quot;&lt;b&gt;&amp;'#x.obj</a>"));
    EXPECT_TRUE(page.contains("var modelName = \"a\\\"\\u003cb\\u003e\\u0026\\u0027#x\";"));
    EXPECT_EQ(hv::gui::scriptString(QStringLiteral("x</script>\n")), QByteArray("\"x\\u003c/script\\u003e\\u000a\""));
}

// The page fetches nothing: it names no address but the data blocks' data:
// URI and the links to its own files.
TEST_F(PublishFixture, ThePageHoldsNoAddressButItsOwnFiles)
{
    ASSERT_TRUE(publish(QStringLiteral("cup"), quadrantCube(), quadrantTexture(64))) << error.toStdString();
    const QString page = QString::fromUtf8(readAll(file(QStringLiteral("cup.html"))));
    QStringList targets;
    // Captures the double-quoted value of the attributes that can point to a resource. The list is
    // compared as a whole, so an extra link, a repeated one or a changed order fails too.
    const QRegularExpression attribute(QStringLiteral("\\b(?:href|src|action|data)\\s*=\\s*\"([^\"]*)\""));
    for (auto m = attribute.globalMatch(page); m.hasNext();)
        targets << m.next().captured(1);
    EXPECT_EQ(targets, QStringList({QStringLiteral("cup.obj"), QStringLiteral("cup.jpg")}));
    EXPECT_FALSE(page.contains(QStringLiteral("://")));
    EXPECT_FALSE(page.contains(QStringLiteral("url(")));
    EXPECT_FALSE(page.contains(QStringLiteral("fetch(")));
    EXPECT_FALSE(page.contains(QStringLiteral("XMLHttpRequest")));
    EXPECT_FALSE(page.contains(QStringLiteral("import ")));
    // Together with the next check this says that the single data: prefix in the page is the one
    // for the JPEG picture.
    EXPECT_EQ(page.count(QStringLiteral("data:")), 1);
    EXPECT_TRUE(page.contains(QStringLiteral("'data:image/jpeg;base64,'")));
    EXPECT_TRUE(page.contains(QStringLiteral("<canvas id=\"view\" width=\"780\" height=\"420\">")));
}

// A write that fails is reported with the file's name and leaves no file of
// its own: a page whose place is taken, a folder that does not exist, an
// empty name.
TEST_F(PublishFixture, AFailedWriteIsReportedAndLeavesNoPartialFile)
{
    // A folder in the page's place makes opening the file for writing fail whatever rights the
    // test runs with, which a read-only flag would not ensure.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.html")));
    EXPECT_FALSE(publish(QStringLiteral("taken"), quadrantCube(), quadrantTexture(64)));
    EXPECT_TRUE(error.contains(QStringLiteral("taken.html"))) << error.toStdString();
    // The filter leaves out the folder taken.html but includes hidden files, so a leftover
    // temporary file would show. The three model files stay although the page failed; entryList
    // sorts by name, hence the order of the expected list.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left,
              QStringList({QStringLiteral("taken.jpg"), QStringLiteral("taken.mtl"), QStringLiteral("taken.obj")}));

    // Uses a publisher directly, because the fixture's publish() always writes to the existing
    // temporary folder.
    PublishSettings settings;
    settings.outputFolder = dir.filePath(QStringLiteral("missing")).toStdString();
    settings.modelFileName = "cup";
    ModelPublisher publisher;
    publisher.setSettings(settings);
    publisher.setModel(quadrantCube(), quadrantTexture(64));
    EXPECT_FALSE(publisher.publish());
    EXPECT_TRUE(publisher.errorString().contains(QStringLiteral("cup.obj"))) << publisher.errorString().toStdString();
    // The publisher must not create the missing folder on its own.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("missing"))).exists());

    // The folder still holds the files of the first case, so the listing is compared with a
    // snapshot and not with an empty list.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_FALSE(publish(QString(), quadrantCube(), quadrantTexture(64)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// The export options: the share of faces by quadric decimation with the
// texture coordinates kept, normals on request, the texture size, the
// normal map.
TEST(ModelFiles, ExportOptionsShapeTheFiles)
{
    QTemporaryDir dir;
    const auto sphere = texturedSphereMesh(4000);
    const vtkIdType faces = sphere->GetNumberOfPolys();

    hv::gui::ModelFileOptions half;
    half.faceShare = 0.5;
    ASSERT_TRUE(hv::gui::writeModelFiles(dir.path(), QStringLiteral("half"), sphere, quadrantTexture(256), half).ok);
    auto read = readObj(dir.filePath(QStringLiteral("half.obj")));
    // Decimation need not hit the requested count exactly, so 2 % of the full count is allowed
    // either way: for 4000 faces, 1920 to 2080 pass.
    EXPECT_NEAR(static_cast<double>(read->GetNumberOfPolys()), faces * 0.5, faces * 0.02);
    vtkDataArray* tc = read->GetPointData()->GetTCoords();
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->GetNumberOfTuples(), read->GetNumberOfPoints());
    for (vtkIdType i = 0; i < tc->GetNumberOfTuples(); ++i)
        for (int c = 0; c < 2; ++c) {
            // Coordinates outside 0 to 1 would mean that decimation moved points off the texture.
            // The assertion stops at the first one instead of reporting thousands.
            ASSERT_GE(tc->GetComponent(i, c), 0.0);
            ASSERT_LE(tc->GetComponent(i, c), 1.0);
        }
    EXPECT_EQ(read->GetPointData()->GetNormals(), nullptr);
    // The leading line break ties the match to the start of a line, where an OBJ normal record
    // begins.
    EXPECT_FALSE(readAll(dir.filePath(QStringLiteral("half.obj"))).contains("\nvn "));

    hv::gui::ModelFileOptions full;
    // The face share keeps its default here, and the counts below expect the whole mesh back.
    full.withNormals = true;
    // The source picture is 300 pixels wide, so the expected 512 shows that the texture is scaled
    // up to the requested side.
    full.textureSide = 512;
    full.normalMap = QImage(64, 64, QImage::Format_ARGB32);
    full.normalMap.fill(QColor(128, 128, 255));
    ASSERT_TRUE(hv::gui::writeModelFiles(dir.path(), QStringLiteral("full"), sphere, quadrantTexture(300), full).ok);
    // Assigning read releases the half mesh, and with it the array tc points to; tc must not be
    // used from here on.
    read = readObj(dir.filePath(QStringLiteral("full.obj")));
    EXPECT_EQ(read->GetNumberOfPolys(), faces);
    EXPECT_EQ(read->GetNumberOfPoints(), sphere->GetNumberOfPoints());
    vtkDataArray* normals = read->GetPointData()->GetNormals();
    ASSERT_NE(normals, nullptr);
    // Point normals of a sphere about the origin point outward.
    int outward = 0;
    for (vtkIdType i = 0; i < read->GetNumberOfPoints(); ++i) {
        const double* p = read->GetPoint(i);
        const double* n = normals->GetTuple3(i);
        // Adds 1 when the dot product of position and normal exceeds 0.5, since the comparison is
        // evaluated last: a point (0, 0, 1) with the normal (0, 0, 1) counts, with (0, 0, -1) it
        // does not.
        outward += p[0] * n[0] + p[1] * n[1] + p[2] * n[2] > 0.5;
    }
    EXPECT_GT(outward, read->GetNumberOfPoints() * 9 / 10);
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("full.jpg"))).size(), QSize(512, 512));
    // PNG is lossless, so the uniform colour must come back exactly, without the tolerance the
    // JPEG needs.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("full_normal.png"))).pixelColor(5, 5), QColor(128, 128, 255));
    const QByteArray mtl = readAll(dir.filePath(QStringLiteral("full.mtl")));
    EXPECT_TRUE(mtl.contains("map_Kd full.jpg\n"));
    EXPECT_TRUE(mtl.contains("norm full_normal.png\n"));

    // An empty mesh writes an empty model, not a crash.
    ASSERT_TRUE(hv::gui::writeModelFiles(dir.path(), QStringLiteral("empty"), vtkSmartPointer<vtkPolyData>::New(),
                                         QImage(), hv::gui::ModelFileOptions())
                    .ok);
    EXPECT_EQ(readObj(dir.filePath(QStringLiteral("empty.obj")))->GetNumberOfPolys(), 0);
}

} // namespace
