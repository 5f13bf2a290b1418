// The XML project file: exact layout, bit-exact round trips, the reader's
// section rules, damaged and crafted files, and failed saves.
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/projectlimits.h"
#include "common_libs/readerswriters/projectinfoio.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sys/resource.h>

namespace
{

using morvex::test::readAll;
using morvex::test::writeAll;

// Compares bytes instead of values, so 0.0 and -0.0 count as different, which == would hide. The
// test for empty comes first because data() of an empty vector may be null, and memcmp must not be
// given a null pointer.
template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// For single numbers. A call with two vectors still picks the overload above, as the more
// specialised template; here it would compare the vector objects and not their elements.
template <typename T> bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Everything up to the inside of ProjectData. Tests append their sections and then close
// ProjectData and Project themselves.
const char* header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Project><ProjectHeader><version/>"
                     "</ProjectHeader><ProjectData>";

// Each test gets its own fixture and so its own empty folder; no file passes from one test to the
// next.
class ProjectInfoIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on an unusable
        // folder.
        ASSERT_TRUE(dir.isValid());
        folder = dir.path();
        path = folder + "/vase.hvp";
    }

    // A fresh project information over the test folder.
    void prepare(hv::ProjectInfo& info) const
    {
        // Both the folder and the file path are needed: save() and load() are called without a
        // path, and file names in the project are relative to the folder.
        info.projectFolder = folder;
        info.projectFilePath = path;
    }

    // An aligned project with images, silhouettes and a box.
    void fillAligned(hv::ProjectInfo& info) const
    {
        prepare(info);
        info.imagesPresent = true;
        info.imageFileNames = {"image0.jpg", "image1.jpg", "image2.jpg"};
        // 0.1 has no exact binary form and 2876.000000000001 needs 16 digits, so a writer that
        // rounds to fewer digits is caught by the bit comparison.
        info.initialFocalLengths = {1234.5678, 0.1, 2876.000000000001};
        // The ampersand and the angle brackets have to be escaped on writing and restored on
        // reading.
        info.referenceImagePaths = {"/home/u/photos/a & b.jpg", "/home/u/photos/<c>.jpg", "/d.JPG"};
        info.calibrated = true;
        // Image 1 is left unaligned, so an image id and its position in the aligned lists differ:
        // position 1 is image 2.
        info.calibratedImageIds = {0, 2};
        info.calibratedImageFileNames = {"CalibratedImage0.jpg", "CalibratedImage1.jpg"};
        // Only the name is set; no such file is created here. A test that expects the project to
        // load as calibrated has to write the file itself.
        info.calibrationFileName = "vase.hvcalib";
        info.labelImageFileNames = {"LabelImage0.hvsp", "LabelImage1.hvsp"};
        info.labelImageComputed = {1, 0};
        info.silhouettesListed = true;
        info.silhouetteFileNames = {"mask0.hvsil", "mask1.hvsil"};
        // The ids run against the order of the list, so writing the position in place of the
        // stored id would show up.
        info.silhouetteCameraIds = {1, 0};
        info.silhouetteScales = {0.3333333f, 1.0f};
        info.silhouetteFixed = {1, 0};
        info.silhouetteIgnored = {0, 1};
        info.boxDefined = true;
        // Three different numbers, so that exchanged axes cannot go unnoticed.
        info.boxDivisions[0] = 100;
        info.boxDivisions[1] = 120;
        info.boxDivisions[2] = 80;
        info.boxWidths[0] = 1234.5678f;
        info.boxWidths[1] = 1e-7f;
        info.boxWidths[2] = 3.0f;
    }

    // Deletes the folder with its contents when the fixture is destroyed.
    QTemporaryDir dir;
    QString folder;
    QString path;
};

TEST_F(ProjectInfoIOTest, NewProjectWritesImagesOnly)
{
    hv::ProjectInfo info;
    prepare(info);
    info.imagesPresent = true;
    info.imageFileNames = {"image0.jpg", "image1.jpg"};
    // A whole number is written without a decimal point, 3000 and not 3000.0, as the expected text
    // shows.
    info.initialFocalLengths = {1234.5678, 3000};
    info.referenceImagePaths = {"/p/a.jpg", "/p/b.jpg"};
    // Turned off explicitly, because the expected text has no BoundingBox3D section.
    info.boxDefined = false;
    hv::ProjectInfoIO io(&info);
    ASSERT_TRUE(io.save()) << io.errorString().toStdString();
    const QByteArray expected =
        QByteArray(header) + "<AllImages><ImagePath>image0.jpg</ImagePath><InitFocalLength>1234.5678</InitFocalLength>"
                             "<ImagePath>image1.jpg</ImagePath><InitFocalLength>3000</InitFocalLength></AllImages>"
                             "<ReferenceImagePaths><ReferenceImagePath>/p/a.jpg</ReferenceImagePath>"
                             "<ReferenceImagePath>/p/b.jpg</ReferenceImagePath></ReferenceImagePaths>"
                             "</ProjectData></Project>";
    // The comparison is on the whole text, so an extra section, blank or attribute fails it. Only
    // blanks at the two ends, such as a final line break, are forgiven.
    EXPECT_EQ(readAll(path).trimmed().toStdString(), expected.toStdString());
}

TEST_F(ProjectInfoIOTest, AlignedProjectLayoutAndRoundTrip)
{
    // The reader reports a project as calibrated only if the named calibration file is there, so
    // it must exist before the load below. Its contents play no part in this test.
    writeAll(folder + "/vase.hvcalib", "calibration");
    hv::ProjectInfo info;
    fillAligned(info);
    hv::ProjectInfoIO io(&info);
    ASSERT_TRUE(io.save()) << io.errorString().toStdString();

    const QByteArray text = readAll(path);
    const char* order[] = {"<AllImages>",   "<ReferenceImagePaths>", "<CalibratedImageIds>", "<CalibratedImagePaths>",
                           "<Calibration>", "<SuperPixelImages>",    "<Silhouettes>",        "<BoundingBox3D>"};
    // indexOf gives -1 for a tag that is missing. As each position must be greater than the one
    // before, starting from -1, this loop checks presence and order together.
    int last = -1;
    for (const char* tag : order) {
        const int at = text.indexOf(tag);
        EXPECT_GT(at, last) << tag;
        last = at;
    }
    EXPECT_TRUE(text.contains("<Calibration><CalibrationPath>vase.hvcalib</CalibrationPath></Calibration>"));
    EXPECT_TRUE(text.contains("<SuperPixelImage><SuperPixelImagePath>LabelImage0.hvsp</SuperPixelImagePath>"
                              "<SuperPixelImageComputed>1</SuperPixelImageComputed></SuperPixelImage>"));
    EXPECT_TRUE(text.contains("<Silhouette><CameraId>1</CameraId><SilhouettePath>mask0.hvsil</SilhouettePath>"
                              "<SilhouetteScale>0.3333333</SilhouetteScale><FixedSilhouette>1</FixedSilhouette>"
                              "<IgnoreSilhouette>0</IgnoreSilhouette></Silhouette>"));
    // Floats are written in their own shortest form (1234.5678f is 1234.5677...).
    EXPECT_TRUE(text.contains("<BoundingBox3D><XDivisions>100</XDivisions><YDivisions>120</YDivisions>"
                              "<ZDivisions>80</ZDivisions><BoxXwidth>1234.5677</BoxXwidth>"
                              "<BoxYWidth>1e-07</BoxYWidth><BoxZWidth>3</BoxZWidth></BoundingBox3D>"));
    // A line break is allowed only as the very last byte. This matters because the reader passes
    // over a Calibration section that has blanks between its tags, as a case of ReaderSectionRules
    // shows.
    EXPECT_FALSE(text.contains('\n') && text.indexOf('\n') < text.size() - 1) << "no formatting";

    hv::ProjectInfo back;
    prepare(back);
    hv::ProjectInfoIO reader(&back);
    ASSERT_TRUE(reader.load()) << reader.errorString().toStdString();
    EXPECT_TRUE(back.imagesPresent);
    EXPECT_EQ(back.imageFileNames, info.imageFileNames);
    EXPECT_TRUE(sameBits(back.initialFocalLengths, info.initialFocalLengths));
    EXPECT_EQ(back.referenceImagePaths, info.referenceImagePaths);
    EXPECT_TRUE(back.calibrated);
    EXPECT_EQ(back.calibratedImageIds, info.calibratedImageIds);
    EXPECT_EQ(back.calibratedImageFileNames, info.calibratedImageFileNames);
    EXPECT_EQ(back.calibrationFileName, info.calibrationFileName);
    EXPECT_EQ(back.labelImageFileNames, info.labelImageFileNames);
    EXPECT_EQ(back.labelImageComputed, info.labelImageComputed);
    // fillAligned does not set this flag, so it is compared with true and not with the saved
    // project.
    EXPECT_TRUE(back.superPixelsGenerated);
    EXPECT_TRUE(back.silhouettesListed);
    EXPECT_EQ(back.silhouetteFileNames, info.silhouetteFileNames);
    EXPECT_EQ(back.silhouetteCameraIds, info.silhouetteCameraIds);
    EXPECT_TRUE(sameBits(back.silhouetteScales, info.silhouetteScales));
    EXPECT_EQ(back.silhouetteFixed, info.silhouetteFixed);
    EXPECT_EQ(back.silhouetteIgnored, info.silhouetteIgnored);
    EXPECT_TRUE(back.boxDefined);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(back.boxDivisions[a], info.boxDivisions[a]);
        EXPECT_TRUE(sameBits(back.boxWidths[a], info.boxWidths[a]));
    }

    // Saving what was read gives the same file.
    const QString again = folder + "/again.hvp";
    // writeFile takes its own target, which leaves the first file untouched for the comparison.
    ASSERT_TRUE(hv::ProjectInfoIO(&back).writeFile(again));
    EXPECT_EQ(readAll(again), text);
}

// Random values over the whole of each field's range, its ends and values
// that need every digit, read back bit for bit.
TEST_F(ProjectInfoIOTest, NumbersRoundTripBitExact)
{
    // A fixed seed, so a value that fails once fails again on the next run.
    std::mt19937_64 rng(11);
    hv::ProjectInfo info;
    prepare(info);
    info.imagesPresent = true;
    info.silhouettesListed = true;
    // Both zeros, a subnormal (1e-310), the largest focal length and its lower neighbour. 0.1 +
    // 0.2 is 0.30000000000000004 and takes 17 digits to tell it from 0.3.
    std::vector<double> doubles = {0.0,
                                   -0.0,
                                   1234.5678,
                                   1e-310,
                                   hv::limits::kMaxFocalLength,
                                   0.1 + 0.2,
                                   std::nextafter(hv::limits::kMaxFocalLength, 0.0)};
    std::vector<float> floats = {0.0f, -0.0f, 1.0f, 1e-40f, std::nextafter(1.0f, 0.0f), 0.3333333f, 1e-7f};
    // Sign clear, any mantissa, exponents up to the range's top.
    while (doubles.size() < 300) {
        const uint64_t bits = rng() & ((uint64_t(1023 + 34) << 52) - 1);
        double d;
        // Copying the bytes turns the bit pattern into a number without breaking the aliasing
        // rules that a pointer cast would break.
        std::memcpy(&d, &bits, sizeof d);
        // Values above the limit are dropped because the load would refuse them, and with them the
        // whole file.
        if (d <= hv::limits::kMaxFocalLength)
            doubles.push_back(d);
        // The mask clears the sign and keeps the pattern below that of 1.0f, so each random float
        // lies in [0, 1) and fits the range of a silhouette scale with nothing to drop.
        const uint32_t fbits = static_cast<uint32_t>(rng()) & ((uint32_t(127) << 23) - 1);
        float f;
        std::memcpy(&f, &fbits, sizeof f);
        // A float is added on every turn, even when the double was dropped, so the two lists may
        // differ in length. That is why images and silhouettes are named in separate loops below.
        floats.push_back(f);
    }
    for (size_t i = 0; i < doubles.size(); ++i)
        info.imageFileNames.push_back(QString("image%1.jpg").arg(i));
    // One image name exists for each focal length, so none of the values read back is a filler.
    info.initialFocalLengths = doubles;
    for (size_t i = 0; i < floats.size(); ++i)
        info.silhouetteFileNames.push_back(QString("mask%1.hvsil").arg(i));
    info.silhouetteScales = floats;
    // All silhouettes share camera 0 and the file still loads: a repeated camera id is accepted,
    // unlike a repeated aligned image id.
    info.silhouetteCameraIds.assign(floats.size(), 0);
    info.silhouetteFixed.assign(floats.size(), 0);
    info.silhouetteIgnored.assign(floats.size(), 0);
    info.boxDefined = true;
    // The float nearest the lowest width lies just below it; the next one up
    // is the smallest a box can have. The highest is a float exactly.
    info.boxWidths[0] = std::nextafter(static_cast<float>(hv::limits::kMinBoxWidth), 1.0f);
    info.boxWidths[1] = static_cast<float>(hv::limits::kMaxBoxWidth);
    info.boxWidths[2] = 1234.5678f;
    ASSERT_TRUE(hv::ProjectInfoIO(&info).save());

    hv::ProjectInfo back;
    prepare(back);
    hv::ProjectInfoIO io(&back);
    ASSERT_TRUE(io.load()) << io.errorString().toStdString();
    // An == on the vectors would let -0.0 come back as 0.0.
    EXPECT_TRUE(sameBits(back.initialFocalLengths, doubles));
    EXPECT_TRUE(sameBits(back.silhouetteScales, floats));
    for (int a = 0; a < 3; ++a)
        EXPECT_TRUE(sameBits(back.boxWidths[a], info.boxWidths[a])) << a;
}

// The names or ids decide how many entries a section gets, and the lists beside them are filled up
// when they are shorter. Without this, an entry could be read back against the wrong image or
// silhouette.
TEST_F(ProjectInfoIOTest, ShortSideListsAreWrittenWithNeutralEntries)
{
    hv::ProjectInfo info;
    fillAligned(info);
    // One length for three images; the other two are written as 0.
    info.initialFocalLengths = {500.0};
    // Three aligned images against one label name and no computed flags, so the label section has
    // to be filled up to three entries.
    info.calibratedImageIds = {0, 1, 2};
    info.labelImageFileNames = {"LabelImage0.hvsp"};
    info.labelImageComputed.clear();
    info.silhouetteCameraIds.clear();
    info.silhouetteScales = {0.5f};
    info.silhouetteFixed.clear();
    info.silhouetteIgnored = {1};
    hv::ProjectInfoIO io(&info);
    ASSERT_TRUE(io.save());

    hv::ProjectInfo back;
    prepare(back);
    ASSERT_TRUE(hv::ProjectInfoIO(&back).load());
    EXPECT_EQ(back.initialFocalLengths, (std::vector<double>{500.0, 0.0, 0.0}));
    // A label image without a name comes back as an empty string; the load does not refuse it.
    EXPECT_EQ(back.labelImageFileNames, (std::vector<QString>{"LabelImage0.hvsp", "", ""}));
    EXPECT_EQ(back.labelImageComputed, (std::vector<unsigned char>{0, 0, 0}));
    // The filler for a camera id is the position in the list and not 0, so two silhouettes do not
    // end up on the same camera.
    EXPECT_EQ(back.silhouetteCameraIds, (std::vector<int>{0, 1}));
    // The missing scale is written as 0, not as the 1 that rebuilt silhouettes get when the file
    // has no such section.
    EXPECT_EQ(back.silhouetteScales, (std::vector<float>{0.5f, 0.0f}));
    EXPECT_EQ(back.silhouetteIgnored, (std::vector<unsigned char>{1, 0}));
}

TEST_F(ProjectInfoIOTest, ReaderSectionRules)
{
    // The body goes between the ProjectData tags, and check sees the project after a load that
    // succeeded.
    struct Case {
        const char* label;
        QByteArray body;
        std::function<void(const hv::ProjectInfo&)> check;
    };
    const std::vector<Case> cases = {
        {"aligned without silhouettes rebuilds defaults once",
         "<CalibratedImageIds><CalibratedImageId>4</CalibratedImageId><CalibratedImageId>7</CalibratedImageId>"
         "<CalibratedImageId>9</CalibratedImageId></CalibratedImageIds>",
         [](const hv::ProjectInfo& p) {
             // Three aligned images give three silhouettes, named and numbered by position. The
             // camera ids are 0, 1, 2 and not the image ids 4, 7, 9.
             EXPECT_EQ(p.silhouetteFileNames, (std::vector<QString>{"mask0.hvsil", "mask1.hvsil", "mask2.hvsil"}));
             EXPECT_EQ(p.silhouetteCameraIds, (std::vector<int>{0, 1, 2}));
             EXPECT_EQ(p.silhouetteFixed, (std::vector<unsigned char>{0, 0, 0}));
             EXPECT_EQ(p.silhouetteScales, (std::vector<float>{1.0f, 1.0f, 1.0f}));
             // The defaults do not count as listed, so a caller can tell them from silhouettes
             // that the file contained.
             EXPECT_FALSE(p.silhouettesListed);
         }},
        {"calibration file missing", "<Calibration><CalibrationPath>gone.hvcalib</CalibrationPath></Calibration>",
         [](const hv::ProjectInfo& p) {
             // The name is kept even though the file is absent; only the calibrated state is
             // withheld. The load itself succeeds.
             EXPECT_EQ(p.calibrationFileName, QString("gone.hvcalib"));
             EXPECT_FALSE(p.calibrated);
         }},
        {"indented calibration is passed over, lists still read",
         "<Calibration>\n  <CalibrationPath>vase.hvcalib</CalibrationPath>\n</Calibration>\n"
         "<AllImages>\n <ImagePath>image0.jpg</ImagePath>\n <InitFocalLength> 12.5 </InitFocalLength>\n"
         "</AllImages>",
         [](const hv::ProjectInfo& p) {
             // The preset name survives, which shows that the section was passed over. The
             // AllImages section is indented in the same way and is still read.
             EXPECT_EQ(p.calibrationFileName, QString("preset.hvcalib"));
             EXPECT_EQ(p.imageFileNames, (std::vector<QString>{"image0.jpg"}));
             EXPECT_EQ(p.initialFocalLengths, (std::vector<double>{12.5}));
             EXPECT_TRUE(p.imagesPresent);
         }},
        {"silhouettes without fixed flags",
         "<Silhouettes><Silhouette><IgnoreSilhouette>1</IgnoreSilhouette><SilhouettePath>m0.hvsil</SilhouettePath>"
         "<CameraId>3</CameraId></Silhouette><Silhouette><SilhouettePath>m1.hvsil</SilhouettePath>"
         "<SilhouetteScale>0.25</SilhouetteScale></Silhouette></Silhouettes>",
         [](const hv::ProjectInfo& p) {
             EXPECT_TRUE(p.silhouettesListed);
             EXPECT_EQ(p.silhouetteFileNames, (std::vector<QString>{"m0.hvsil", "m1.hvsil"}));
             // Only the first silhouette has a CameraId, and no entry is made up for the second,
             // so this list is shorter than the list of names.
             EXPECT_EQ(p.silhouetteCameraIds, (std::vector<int>{3}));
             EXPECT_EQ(p.silhouetteFixed, (std::vector<unsigned char>{0, 0}));
             // The file says 1 for the first silhouette and gives the second a scale of 0.25, yet
             // both lists come back as zeros. When no FixedSilhouette occurs, the fixed, ignore
             // and scale lists all hold one zero per name.
             EXPECT_EQ(p.silhouetteIgnored, (std::vector<unsigned char>{0, 0}));
             EXPECT_EQ(p.silhouetteScales, (std::vector<float>{0.0f, 0.0f}));
         }},
        {"box width spelt with upper-case W is not recognised",
         "<BoundingBox3D><XDivisions>7</XDivisions><BoxXWidth>9</BoxXWidth><BoxYWidth>2.5</BoxYWidth>"
         "</BoundingBox3D>",
         [](const hv::ProjectInfo& p) {
             EXPECT_TRUE(p.boxDefined);
             EXPECT_EQ(p.boxDivisions[0], 7);
             // A division count that the file leaves out stays at 100.
             EXPECT_EQ(p.boxDivisions[1], 100);
             // Still the preset value, because the element is spelt BoxXwidth with a small w,
             // unlike BoxYWidth and BoxZWidth. Correcting the spelling in the reader or writer
             // would break existing files.
             EXPECT_EQ(p.boxWidths[0], 42.0f);
             EXPECT_EQ(p.boxWidths[1], 2.5f);
         }},
        {"marker data set has its own member",
         "<MarkerDataSet><MarkerDataSetPath>vaseMarkerData.hvmdat</MarkerDataSetPath></MarkerDataSet>",
         [](const hv::ProjectInfo& p) {
             EXPECT_EQ(p.markerDataFileName, QString("vaseMarkerData.hvmdat"));
             EXPECT_TRUE(p.reuseComputedLabels);
             // The preset is unchanged, so the marker path was not stored in the member for the
             // dense points.
             EXPECT_EQ(p.densePointsFileName, QString("preset.hvdpdat"));
         }},
        {"unknown elements are passed over",
         "<Future><AllImages><ImagePath>deep.jpg</ImagePath></AllImages></Future><Other>text</Other>",
         [](const hv::ProjectInfo& p) { EXPECT_EQ(p.imageFileNames, (std::vector<QString>{"deep.jpg"})); }},
    };
    // With this file in place, the indented case cannot keep its preset name merely because the
    // calibration file is missing.
    writeAll(folder + "/vase.hvcalib", "calibration");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeAll(path, QByteArray(header) + c.body + "</ProjectData></Project>");
        hv::ProjectInfo info;
        prepare(info);
        // Values set before the load tell a member that the reader left alone from one that it
        // overwrote.
        info.calibrationFileName = "preset.hvcalib";
        info.densePointsFileName = "preset.hvdpdat";
        info.boxWidths[0] = 42.0f;
        hv::ProjectInfoIO io(&info);
        ASSERT_TRUE(io.load()) << io.errorString().toStdString();
        c.check(info);
    }
}

TEST_F(ProjectInfoIOTest, DamagedFilesFailClearly)
{
    hv::ProjectInfo good;
    fillAligned(good);
    ASSERT_TRUE(hv::ProjectInfoIO(&good).save());
    const QByteArray whole = readAll(path);

    // The cuts are found by searching for tags in a file just saved, so they stay inside the
    // intended element when values change. Each case must fail as a whole: a part read before the
    // damage does not make the load a success. The nul byte is added by count, since a string
    // literal would end at it.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"not xml", QByteArray("\x89PNG\r\n\x1a\n binary", 16)},
        {"no project data", "<?xml version=\"1.0\"?><Project><ProjectHeader/></Project>"},
        {"cut in header", whole.left(60)},
        {"cut in images", whole.left(whole.indexOf("</AllImages>") - 5)},
        {"cut in a silhouette", whole.left(whole.indexOf("<SilhouetteScale>") + 20)},
        {"cut in the box", whole.left(whole.indexOf("<BoxYWidth>") + 3)},
        {"cut before the end", whole.left(whole.indexOf("</ProjectData>"))},
        {"mismatched tags", QByteArray(header) + "<AllImages><ImagePath>a.jpg</AllImages></ProjectData></Project>"},
        {"bad entity",
         QByteArray(header) + "<AllImages><ImagePath>&bogus;</ImagePath></AllImages></ProjectData></Project>"},
        {"nul byte", whole.left(200) + QByteArray(1, '\0') + whole.mid(200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        writeAll(path, c.second);
        // A new project for each case, so that nothing read from one damaged file is carried into
        // the next.
        hv::ProjectInfo info;
        prepare(info);
        hv::ProjectInfoIO io(&info);
        EXPECT_FALSE(io.load());
        EXPECT_FALSE(io.errorString().isEmpty());
    }

    hv::ProjectInfo info;
    prepare(info);
    hv::ProjectInfoIO io(&info);
    // A missing file fails in the same way, through the return value and a message that names the
    // file.
    EXPECT_FALSE(io.readFile(folder + "/missing.hvp"));
    EXPECT_TRUE(io.errorString().contains("missing.hvp"));
}

TEST_F(ProjectInfoIOTest, UnsafeNamesAndNumbersOutOfRangeAreRefused)
{
    struct Case {
        const char* label;
        QByteArray body;
        const char* reason;
    };
    // Fragments of the error message. Matching them ensures that a case is refused for the
    // intended reason and not, for example, for broken XML.
    const char* outside = "outside the project folder";
    const char* reference = "reference path";
    const char* range = "out of range";
    const char* notNumber = "not a number";
    // Both kinds of separator, drive prefixes and dot steps are covered. The tab is written as an
    // entity, so the check has to work on the decoded text. Numbers too long for 64 bits must be
    // reported as out of range, not as something other than a number. 1048576 and 1025 lie one
    // above the largest values that RangeEndsAndFullReferencePathsAreTaken accepts.
    const std::vector<Case> cases = {
        {"image parent", "<AllImages><ImagePath>../../etc/passwd</ImagePath></AllImages>", outside},
        {"image absolute", "<AllImages><ImagePath>/etc/passwd</ImagePath></AllImages>", outside},
        {"image dot-dot", "<AllImages><ImagePath>..</ImagePath></AllImages>", outside},
        {"image drive", "<AllImages><ImagePath>C:evil.jpg</ImagePath></AllImages>", outside},
        {"calibrated backslash",
         "<CalibratedImagePaths><CalibratedImagePath>..\\x.jpg</CalibratedImagePath></CalibratedImagePaths>", outside},
        {"calibration absolute", "<Calibration><CalibrationPath>/tmp/c.hvcalib</CalibrationPath></Calibration>",
         outside},
        {"label sub-folder",
         "<SuperPixelImages><SuperPixelImage><SuperPixelImagePath>a/b.hvsp</SuperPixelImagePath>"
         "</SuperPixelImage></SuperPixelImages>",
         outside},
        {"silhouette parent",
         "<Silhouettes><Silhouette><SilhouettePath>../../../root/.bashrc</SilhouettePath></Silhouette>"
         "</Silhouettes>",
         outside},
        {"marker data parent", "<MarkerDataSet><MarkerDataSetPath>../m.hvmdat</MarkerDataSetPath></MarkerDataSet>",
         outside},
        {"reference parent",
         "<ReferenceImagePaths><ReferenceImagePath>/home/u/../../etc/passwd</ReferenceImagePath>"
         "</ReferenceImagePaths>",
         reference},
        {"reference relative parent",
         "<ReferenceImagePaths><ReferenceImagePath>../../etc/passwd</ReferenceImagePath></ReferenceImagePaths>",
         reference},
        {"reference relative",
         "<ReferenceImagePaths><ReferenceImagePath>a.jpg</ReferenceImagePath>"
         "</ReferenceImagePaths>",
         reference},
        {"reference drive parent",
         "<ReferenceImagePaths><ReferenceImagePath>C:\\photos\\..\\x.jpg"
         "</ReferenceImagePath></ReferenceImagePaths>",
         reference},
        {"reference dot",
         "<ReferenceImagePaths><ReferenceImagePath>/p/./a.jpg</ReferenceImagePath>"
         "</ReferenceImagePaths>",
         reference},
        {"reference empty", "<ReferenceImagePaths><ReferenceImagePath/></ReferenceImagePaths>", reference},
        {"reference control character",
         "<ReferenceImagePaths><ReferenceImagePath>/p/a&#9;.jpg</ReferenceImagePath>"
         "</ReferenceImagePaths>",
         reference},
        {"image id too long for an int",
         "<CalibratedImageIds><CalibratedImageId>99999999999</CalibratedImageId></CalibratedImageIds>", range},
        {"image id lowest int",
         "<CalibratedImageIds><CalibratedImageId>-2147483648</CalibratedImageId></CalibratedImageIds>", range},
        {"image id negative", "<CalibratedImageIds><CalibratedImageId>-1</CalibratedImageId></CalibratedImageIds>",
         range},
        {"image id above any project",
         "<CalibratedImageIds><CalibratedImageId>1048576</CalibratedImageId></CalibratedImageIds>", range},
        {"camera id negative",
         "<Silhouettes><Silhouette><CameraId>-7</CameraId><SilhouettePath>m.hvsil</SilhouettePath></Silhouette>"
         "</Silhouettes>",
         range},
        {"camera id past 64 bits",
         "<Silhouettes><Silhouette><CameraId>99999999999999999999999</CameraId></Silhouette></Silhouettes>", range},
        {"x divisions highest int", "<BoundingBox3D><XDivisions>2147483647</XDivisions></BoundingBox3D>", range},
        {"y divisions negative", "<BoundingBox3D><YDivisions>-5</YDivisions></BoundingBox3D>", range},
        {"z divisions zero", "<BoundingBox3D><ZDivisions>0</ZDivisions></BoundingBox3D>", range},
        {"z divisions not a number", "<BoundingBox3D><ZDivisions>many</ZDivisions></BoundingBox3D>", notNumber},
        {"x divisions just above the grid", "<BoundingBox3D><XDivisions>1025</XDivisions></BoundingBox3D>", range},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeAll(path, QByteArray(header) + c.body + "</ProjectData></Project>");
        hv::ProjectInfo info;
        prepare(info);
        hv::ProjectInfoIO io(&info);
        EXPECT_FALSE(io.load());
        EXPECT_TRUE(io.errorString().contains(c.reason)) << io.errorString().toStdString();
        // A load that fails may leave names behind that it read earlier, so any that are present
        // must be plain file names too.
        for (const QString& name : info.imageFileNames)
            EXPECT_TRUE(hv::ProjectInfoIO::isPlainFileName(name));
        for (const QString& name : info.silhouetteFileNames)
            EXPECT_TRUE(hv::ProjectInfoIO::isPlainFileName(name));
        EXPECT_TRUE(hv::ProjectInfoIO::isPlainFileName(info.calibrationFileName));
        // Each case holds a single entry, so one that was refused must leave its list empty.
        EXPECT_TRUE(info.referenceImagePaths.empty());
        EXPECT_TRUE(info.calibratedImageIds.empty());
        EXPECT_TRUE(info.silhouetteCameraIds.empty());
        // Still 100, so the refused number was not stored before its range was checked.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(info.boxDivisions[a], 100);
    }
}

// Every real number of the file is checked against its range, every number
// must read as one (a NaN does not), and an aligned image is listed once:
// crafted values end the load with the element, the text and the allowed
// range named.
TEST_F(ProjectInfoIOTest, RealNumbersOutOfRangeAndTextsThatAreNotNumbersAreRefused)
{
    struct Case {
        QByteArray body;
        const char* message;
    };
    // A valid XDivisions comes first, so the box section is already being read when the width
    // under test is reached.
    const auto box = [](const char* name, const char* value) {
        return QByteArray("<BoundingBox3D><XDivisions>10</XDivisions><") + name + ">" + value + "</" + name +
               "></BoundingBox3D>";
    };
    const auto focal = [](const char* value) {
        return QByteArray("<AllImages><ImagePath>a.jpg</ImagePath><InitFocalLength>") + value +
               "</InitFocalLength></AllImages>";
    };
    const auto silhouette = [](const char* name, const char* value) {
        return QByteArray("<Silhouettes><Silhouette><SilhouettePath>m.hvsil</SilhouettePath><") + name + ">" + value +
               "</" + name + "></Silhouette></Silhouettes>";
    };
    // The first id, 0, is valid. The second is the one under test, which lets the same helper
    // produce a duplicate.
    const auto ids = [](const char* value) {
        return QByteArray("<CalibratedImageIds><CalibratedImageId>0</CalibratedImageId><CalibratedImageId>") + value +
               "</CalibratedImageId></CalibratedImageIds>";
    };
    // The message quotes the text from the file, so 1e400 appears as written although no double
    // can hold it. Infinities count as out of range, NaN as no number. The whole text must be a
    // number: 2.5m, 0x10 and 1,5 are refused. A flag of 257 must be checked before it is stored,
    // because an unsigned char would turn it into 257 - 256 = 1. A blank or a plus sign does not
    // hide a duplicate: +0 is again image 0.
    const std::vector<Case> cases = {
        {box("BoxXwidth", "nan"), "value that is not a number in BoxXwidth: nan"},
        {box("BoxXwidth", "inf"), "value out of range in BoxXwidth: inf"},
        {box("BoxXwidth", "-1e38"), "value out of range in BoxXwidth: -1e38"},
        {box("BoxXwidth", "1e30"), "value out of range in BoxXwidth: 1e30"},
        {box("BoxXwidth", "0"), "value out of range in BoxXwidth: 0"},
        {box("BoxXwidth", "-0"), "value out of range in BoxXwidth: -0"},
        {box("BoxYWidth", "1e400"), "value out of range in BoxYWidth: 1e400"},
        {box("BoxZWidth", "1e-300"), "value out of range in BoxZWidth: 1e-300"},
        {box("BoxZWidth", "-INFINITY"), "value out of range in BoxZWidth: -INFINITY"},
        {box("BoxYWidth", "2.5m"), "value that is not a number in BoxYWidth: 2.5m"},
        {box("BoxXwidth", ""), "value that is not a number in BoxXwidth: "},
        {focal("nan"), "value that is not a number in InitFocalLength: nan"},
        {focal("-NAN"), "value that is not a number in InitFocalLength: -NAN"},
        {focal("-1e300"), "value out of range in InitFocalLength: -1e300"},
        {focal("-0.5"), "value out of range in InitFocalLength: -0.5"},
        {focal("2e10"), "value out of range in InitFocalLength: 2e10"},
        {focal("wide"), "value that is not a number in InitFocalLength: wide"},
        {focal("0x10"), "value that is not a number in InitFocalLength: 0x10"},
        {focal("1,5"), "value that is not a number in InitFocalLength: 1,5"},
        {silhouette("SilhouetteScale", "nan"), "value that is not a number in SilhouetteScale: nan"},
        {silhouette("SilhouetteScale", "-3"), "value out of range in SilhouetteScale: -3"},
        {silhouette("SilhouetteScale", "1.0001"), "value out of range in SilhouetteScale: 1.0001"},
        {silhouette("FixedSilhouette", "2"), "value out of range in FixedSilhouette: 2 (allowed: 0 to 1)"},
        {silhouette("IgnoreSilhouette", "257"), "value out of range in IgnoreSilhouette: 257"},
        {silhouette("IgnoreSilhouette", "yes"), "value that is not a number in IgnoreSilhouette: yes"},
        {silhouette("CameraId", "1.5"), "value that is not a number in CameraId: 1.5"},
        {ids("abc"), "value that is not a number in CalibratedImageId: abc"},
        {ids(""), "value that is not a number in CalibratedImageId: "},
        {ids("0"), "lists an image twice in CalibratedImageId: 0"},
        {ids(" +0 "), "lists an image twice in CalibratedImageId: 0"},
        {"<SuperPixelImages><SuperPixelImage><SuperPixelImageComputed>x</SuperPixelImageComputed>"
         "</SuperPixelImage></SuperPixelImages>",
         "value that is not a number in SuperPixelImageComputed: x"},
    };
    for (const Case& c : cases) {
        // These cases have no label, so the body itself identifies the one that failed.
        SCOPED_TRACE(c.body.toStdString());
        writeAll(path, QByteArray(header) + c.body + "</ProjectData></Project>");
        hv::ProjectInfo info;
        prepare(info);
        hv::ProjectInfoIO io(&info);
        EXPECT_FALSE(io.load());
        EXPECT_TRUE(io.errorString().contains(c.message)) << io.errorString().toStdString();
        // Nothing of the refused value reached the project information.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(info.boxWidths[a], 0.0f);
        EXPECT_TRUE(info.initialFocalLengths.empty());
        EXPECT_TRUE(info.silhouetteScales.empty());
        // The valid first id of the ids cases may remain, but the refused second one must not.
        EXPECT_LE(info.calibratedImageIds.size(), 1u);
    }

    // The ends of every range and blanks around a number are taken.
    writeAll(path, QByteArray(header) +
                       "<AllImages><ImagePath>a.jpg</ImagePath><InitFocalLength>0</InitFocalLength>"
                       "<ImagePath>b.jpg</ImagePath><InitFocalLength> 1e10 </InitFocalLength></AllImages>"
                       "<Silhouettes><Silhouette><SilhouettePath>m.hvsil</SilhouettePath><SilhouetteScale>0"
                       "</SilhouetteScale><FixedSilhouette>1</FixedSilhouette></Silhouette><Silhouette>"
                       "<SilhouettePath>n.hvsil</SilhouettePath><SilhouetteScale>+1</"
                       "SilhouetteScale><FixedSilhouette>0</FixedSilhouette>"
                       "</Silhouette></Silhouettes><BoundingBox3D><BoxXwidth>1.1e-9</BoxXwidth>"
                       "<BoxYWidth>1e9</BoxYWidth><BoxZWidth>2.5</BoxZWidth></BoundingBox3D>"
                       "</ProjectData></Project>");
    hv::ProjectInfo info;
    prepare(info);
    hv::ProjectInfoIO io(&info);
    ASSERT_TRUE(io.load()) << io.errorString().toStdString();
    // 0 and 1e10 are the two ends of the focal length range, and the second is read in spite of
    // the blanks around it.
    EXPECT_EQ(info.initialFocalLengths, (std::vector<double>{0.0, 1e10}));
    // Both ends of the scale range; the leading plus sign is accepted.
    EXPECT_EQ(info.silhouetteScales, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(info.silhouetteFixed, (std::vector<unsigned char>{1, 0}));
    // An exact comparison is possible because 1e9 and 2.5 can both be held by a float without
    // rounding.
    EXPECT_EQ(info.boxWidths[1], 1e9f);
    EXPECT_EQ(info.boxWidths[2], 2.5f);
}

TEST_F(ProjectInfoIOTest, RangeEndsAndFullReferencePathsAreTaken)
{
    // Two dots inside a name, as in a..b.jpg, are not a step to the parent folder, and a path with
    // a drive letter is a full path on whatever system the test runs.
    writeAll(path, QByteArray(header) +
                       "<ReferenceImagePaths><ReferenceImagePath>/home/u/photos/a..b.jpg</ReferenceImagePath>"
                       "<ReferenceImagePath>D:\\photos\\c.jpg</ReferenceImagePath></ReferenceImagePaths>"
                       "<CalibratedImageIds><CalibratedImageId>0</CalibratedImageId>"
                       "<CalibratedImageId> +1048575 </CalibratedImageId></CalibratedImageIds>"
                       "<Silhouettes><Silhouette><CameraId>1048575</CameraId><SilhouettePath>m.hvsil"
                       "</SilhouettePath></Silhouette></Silhouettes>"
                       "<BoundingBox3D><XDivisions>1</XDivisions><YDivisions>1024</YDivisions>"
                       "<ZDivisions>7</ZDivisions></BoundingBox3D></ProjectData></Project>");
    hv::ProjectInfo info;
    prepare(info);
    hv::ProjectInfoIO io(&info);
    ASSERT_TRUE(io.load()) << io.errorString().toStdString();
    EXPECT_EQ(info.referenceImagePaths, (std::vector<QString>{"/home/u/photos/a..b.jpg", "D:\\photos\\c.jpg"}));
    // The highest image id is taken, also with a plus sign and blanks around it; one more is
    // refused in the test of refused values above.
    EXPECT_EQ(info.calibratedImageIds, (std::vector<int>{0, 1048575}));
    EXPECT_EQ(info.silhouetteCameraIds, (std::vector<int>{1048575}));
    // 1 and 1024 are the ends of the range for divisions: 0 and 1025 are among the refused cases.
    EXPECT_EQ(info.boxDivisions[0], 1);
    EXPECT_EQ(info.boxDivisions[1], 1024);
    EXPECT_EQ(info.boxDivisions[2], 7);
}

TEST_F(ProjectInfoIOTest, FailedSaveKeepsThePreviousFile)
{
    hv::ProjectInfo small;
    fillAligned(small);
    ASSERT_TRUE(hv::ProjectInfoIO(&small).save());
    // The exact bytes are kept, so that even a partly overwritten file would be noticed.
    const QByteArray previous = readAll(path);

    hv::ProjectInfo big;
    fillAligned(big);
    // An image adds at least 72 bytes of tags and values, so 5000 of them come to more than 360000
    // bytes, far beyond the limit of 4096 set below.
    for (int i = 0; i < 5000; ++i) {
        big.imageFileNames.push_back(QString("image%1.jpg").arg(i));
        big.initialFocalLengths.push_back(1000.0 + i);
    }

    // The disk fills up in the middle of the write.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write fails with an error that the writer can report. This has to happen before
    // the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    hv::ProjectInfoIO io(&big);
    // The result is stored and checked later. An assertion that returned at this point would leave
    // the limit and the ignored signal in force for the tests that follow.
    const bool saved_ok = io.save();
    // Restored before any check, since the limit holds for the whole process and would also hit a
    // report file written by the test run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(io.errorString().isEmpty());
    // The old file must be intact byte for byte, so a failed save may not write into it directly.
    EXPECT_EQ(readAll(path), previous);
    hv::ProjectInfo back;
    prepare(back);
    EXPECT_TRUE(hv::ProjectInfoIO(&back).load());
    EXPECT_EQ(back.imageFileNames, small.imageFileNames);
    // Nothing but the project file is left in the folder; a temporary file remaining from the
    // failed save would appear in this list.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).join(' ').toStdString(), "vase.hvp");

    // A folder that does not exist is reported too.
    EXPECT_FALSE(hv::ProjectInfoIO(&small).writeFile(folder + "/no/such/folder/vase.hvp"));
}

} // namespace
