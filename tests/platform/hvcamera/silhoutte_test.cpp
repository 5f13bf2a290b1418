/*
 * Checks hv::Silhoutte, which reduces an image to an object mask with its position in the image,
 * from building the mask through point and outline queries to saving and loading. Several tests
 * start from one synthetic white block whose pixel extent is known, so the expected box, mask
 * values and ring distances follow by arithmetic. Others draw small grey images or write mask
 * files byte by byte: a line with the origin, a line with width and height, one more number line,
 * the raw mask bytes row by row and a path line. Tests share only the helper functions, and each
 * builds its own records.
 */
#include "common_libs/silhoutte/silhoutte.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace
{

// A white 100 x 50 object at column 200, row 300 of a black 640 x 480 image.
cv::Mat whiteBlock()
{
    cv::Mat img = cv::Mat::zeros(480, 640, CV_8UC3);
    // The region shares its pixels with img, so filling it writes into the full image: columns 200
    // to 299 and rows 300 to 349 become white.
    img(cv::Rect(200, 300, 100, 50)).setTo(cv::Scalar(255, 255, 255));
    return img;
}

hv::Silhoutte blockRecord()
{
    hv::Silhoutte s;
    cv::Mat img = whiteBlock();
    // The fatal ASSERT_TRUE cannot be used in a function that returns a value, so a failure is
    // recorded here and the caller still receives the record.
    EXPECT_TRUE(s.set_mask_from_colour_image(img, "photo.jpg", cv::Vec3b(255, 255, 255), cv::Vec3b(0, 0, 0)));
    return s;
}

void writeBytes(const QString& path, const std::string& bytes)
{
    // Binary mode keeps byte 10 a single byte on every platform. The stream closes on return, so
    // the file is complete before a test loads it.
    std::ofstream f(path.toStdString(), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(Silhoutte, ColourMaskPlacementAndValues)
{
    hv::Silhoutte s = blockRecord();
    ASSERT_TRUE(s.is_valid());
    cv::Rect bb;
    s.get_bounding_box(bb);
    // The box starts 8 pixels before the object and measures last minus first pixel plus 16: 99 +
    // 16 = 115 wide and 49 + 16 = 65 high. That leaves 8 background columns to the left of the
    // object but 7 to its right.
    EXPECT_EQ(bb, cv::Rect(192, 292, 115, 65));
    cv::Mat m;
    s.get_mask(m);
    ASSERT_EQ(m.size(), cv::Size(115, 65));
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            // Mask column 8 is image column 192 + 8 = 200, and mask column 107 is image column
            // 299. The object's outermost pixels hold 100 and the inner ones 255, so code that
            // reads the mask must not look for 255 alone.
            const bool object = c >= 8 && c <= 107 && r >= 8 && r <= 57;
            const bool border = object && (c == 8 || c == 107 || r == 8 || r == 57);
            const int expected = !object ? 0 : (border ? 100 : 255);
            ASSERT_EQ(m.at<unsigned char>(r, c), expected) << "row " << r << " col " << c;
        }
    // Outline in image pixels around the object.
    const std::vector<cv::Point2f> outline = s.get_outline_points();
    ASSERT_FALSE(outline.empty());
    for (const cv::Point2f& p : outline) {
        EXPECT_GE(p.x, 200.f);
        EXPECT_LE(p.x, 299.f);
        EXPECT_GE(p.y, 300.f);
        EXPECT_LE(p.y, 349.f);
    }
}

TEST(Silhoutte, NoObjectIsRefused)
{
    // Binarisation turns every bright pixel into the object colour, so only an
    // image without bright pixels has no object.
    hv::Silhoutte s;
    // Two channels are as high as 200 and the first is 5; the image must still count as having no
    // object.
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar(5, 200, 200));
    EXPECT_FALSE(s.set_mask_from_colour_image(img, "p", cv::Vec3b(255, 255, 255), cv::Vec3b(0, 0, 0)));
    EXPECT_FALSE(s.is_valid());
    cv::Mat grey = cv::Mat::zeros(100, 100, CV_8UC1);
    EXPECT_FALSE(s.set_mask_from_grey_image(grey, "p", 255, 0));
    EXPECT_FALSE(s.is_valid());
}

TEST(Silhoutte, NonContinuousImagesUseTheirOwnRows)
{
    // A region of interest of a larger image: rows are not width x 3 bytes apart.
    cv::Mat big = cv::Mat::zeros(600, 900, CV_8UC3);
    // Placed at the region's offset plus (200, 300), the block has the same position inside the
    // region as in whiteBlock(), so both masks must agree pixel for pixel.
    big(cv::Rect(50 + 200, 40 + 300, 100, 50)).setTo(cv::Scalar(255, 255, 255));
    cv::Mat roi = big(cv::Rect(50, 40, 640, 480));
    ASSERT_FALSE(roi.isContinuous());
    hv::Silhoutte a;
    ASSERT_TRUE(a.set_mask_from_colour_image(roi, "p", cv::Vec3b(255, 255, 255), cv::Vec3b(0, 0, 0)));
    hv::Silhoutte b = blockRecord();
    cv::Mat ma, mb;
    a.get_mask(ma);
    b.get_mask(mb);
    ASSERT_EQ(ma.size(), mb.size());
    EXPECT_EQ(cv::countNonZero(ma != mb), 0);

    cv::Mat greyBig = cv::Mat::zeros(300, 400, CV_8UC1);
    greyBig(cv::Rect(120, 110, 30, 20)).setTo(255);
    cv::Mat greyRoi = greyBig(cv::Rect(100, 100, 200, 150));
    hv::Silhoutte g;
    ASSERT_TRUE(g.set_mask_from_grey_image(greyRoi, "p", 255, 0));
    cv::Rect bb;
    g.get_bounding_box(bb);
    // Inside the region the object starts at (120 - 100, 110 - 100) = (20, 10), which gives the
    // box (12, 2, 45, 35).
    EXPECT_EQ(bb, cv::Rect(20 - 8, 10 - 8, 29 + 16, 19 + 16));
}

TEST(Silhoutte, InsideTestFrames)
{
    hv::Silhoutte s;
    s.set_scale(0.5f);
    // Object 20 x 20 at (40, 40) of a half-size 200 x 200 image.
    cv::Mat img = cv::Mat::zeros(200, 200, CV_8UC1);
    img(cv::Rect(40, 40, 20, 20)).setTo(255);
    ASSERT_TRUE(s.set_mask_from_grey_image(img, "p", 255, 0));
    // Queries use full-size coordinates while the mask is at half size, so each point is
    // multiplied by 0.5 first. The object covers scaled columns 40 to 59; 59.5 still falls in
    // pixel 59, while 60 is the first column outside.
    struct Case {
        cv::Point2f p;
        bool inside;
    } cases[] = {
        {{100.f, 100.f}, true},  // scaled (50, 50)
        {{80.f, 80.f}, true},    // scaled (40, 40), first object pixel
        {{78.f, 100.f}, false},  // scaled column 39
        {{119.f, 119.f}, true},  // scaled (59.5, 59.5)
        {{120.f, 100.f}, false}, // scaled column 60
        {{-1000.f, 0.f}, false}, {{std::nanf(""), 100.f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.is_inside(c.p), c.inside) << c.p;
        EXPECT_EQ(s.is_inside_projection(Eigen::Vector2d(c.p.x, c.p.y)), c.inside) << c.p;
    }
}

TEST(Silhoutte, NegativeFractionAddressesColumnZero)
{
    // A 5 x 5 mask whose column 0 is object, origin (0, 0), scale 1.
    QTemporaryDir dir;
    // Only the first byte of each row of five is set. Its value is 1, so the checks below also
    // require that a non-zero byte other than 100 or 255 counts as object.
    std::string data(25, '\0');
    for (int r = 0; r < 5; ++r)
        data[5 * r] = 1;
    const QString path = dir.filePath("m.hvsil");
    writeBytes(path, "0 0\n5 5\n8\n" + data + "p\n");
    hv::Silhoutte s;
    ASSERT_TRUE(s.load_from_file(path.toStdString()));
    // Coordinates are cut towards zero, not rounded down: -0.5 and -0.999 both give column 0, and
    // only from -1 on does a point leave the mask. Rounding down would turn the first two results
    // false.
    EXPECT_TRUE(s.is_inside(cv::Point2f(-0.5f, 2.f)));
    EXPECT_TRUE(s.is_inside_projection(Eigen::Vector2d(-0.999, 2.0)));
    EXPECT_FALSE(s.is_inside(cv::Point2f(-1.f, 2.f)));
    EXPECT_FALSE(s.is_inside(cv::Point2f(1.f, 2.f)));
}

TEST(Silhoutte, BoundingBoxIsStoredScaled)
{
    hv::Silhoutte s;
    s.set_scale(0.5f);
    s.set_bounding_box(cv::Rect(10, 20, 30, 40));
    cv::Rect r;
    s.get_bounding_box(r);
    EXPECT_EQ(r, cv::Rect(10, 20, 30, 40));
    // The second read guards against a getter that rescales the stored box in place, which would
    // return a different rectangle each time.
    s.get_bounding_box(r);
    EXPECT_EQ(r, cv::Rect(10, 20, 30, 40));
}

TEST(Silhoutte, ClearDropsDerivedOutlines)
{
    hv::Silhoutte s = blockRecord();
    ASSERT_FALSE(s.get_contours().empty());
    s.clear();
    EXPECT_FALSE(s.is_valid());
    EXPECT_TRUE(s.get_contours().empty());
    EXPECT_TRUE(s.get_outline_points().empty());
    std::vector<std::vector<cv::Point2f>> c;
    std::vector<cv::Vec4i> h;
    s.get_mask_contours(c, h);
    EXPECT_TRUE(c.empty());
    EXPECT_TRUE(h.empty());
    // The point lies in the middle of the former object, so a mask left behind by clear() would
    // answer true. The image path, in contrast, must survive.
    EXPECT_FALSE(s.is_inside(cv::Point2f(250.f, 320.f)));
    EXPECT_EQ(s.get_image_path(), "photo.jpg");
}

TEST(Silhoutte, OuterRingLiesOutsideTheObject)
{
    hv::Silhoutte s = blockRecord();
    std::vector<cv::Point2f> ring;
    s.get_outer_ring_points(ring, 3);
    ASSERT_FALSE(ring.empty());
    float farthest = 0.f;
    for (const cv::Point2f& p : ring) {
        // Background pixels grown from the outline, at most three steps out.
        EXPECT_FALSE(s.is_inside(p)) << p;
        // dx and dy are the distances to the object's column and row ranges, 0 within them. For p
        // = (197, 310) they are 3 and 0, so the larger one, 3, is the number of steps when
        // diagonal steps count as one.
        const float dx = std::max({200.f - p.x, p.x - 299.f, 0.f});
        const float dy = std::max({300.f - p.y, p.y - 349.f, 0.f});
        EXPECT_GE(std::max(dx, dy), 1.f) << p;
        EXPECT_LE(std::max(dx, dy), 3.f) << p;
        farthest = std::max(farthest, std::max(dx, dy));
    }
    // Without this check a ring that stopped after one or two steps would pass the range checks
    // above.
    EXPECT_EQ(farthest, 3.f);
}

TEST(Silhoutte, FileRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    hv::Silhoutte s = blockRecord();
    const std::string path = dir.filePath("mask1.hvsil").toStdString();
    ASSERT_TRUE(s.save_to_file(path));
    hv::Silhoutte r;
    ASSERT_TRUE(r.load_from_file(path));
    cv::Mat a, b;
    s.get_mask(a);
    r.get_mask(b);
    EXPECT_EQ(cv::countNonZero(a != b), 0);
    cv::Rect ba, bb;
    s.get_bounding_box(ba);
    r.get_bounding_box(bb);
    EXPECT_EQ(ba, bb);
    EXPECT_EQ(r.get_image_path(), "photo.jpg");
    // The file layout has no place for outline points, so equality here means that loading derives
    // the same outline from the mask again.
    EXPECT_EQ(r.get_outline_points(), s.get_outline_points());
}

TEST(Silhoutte, FileKeepsEveryByteValue)
{
    QTemporaryDir dir;
    // Hand-written file: 6 x 5 mask with bytes 10 and 0x0A in the data, origin 1.5 2.5.
    std::string bytes = "1.5 2.5\n6 5\n8\n";
    std::string data(30, '\0');
    // The bytes repeat 10, 255, 0. Byte 10 would end a line read and 0 would end a C string, so
    // the mask has to be read by its length of 6 x 5 = 30 bytes.
    for (int i = 0; i < 30; ++i)
        data[i] = static_cast<char>(i % 3 == 0 ? 10 : (i % 3 == 1 ? 255 : 0));
    bytes += data + "some/path.jpg\n";
    const QString path = dir.filePath("m.hvsil");
    writeBytes(path, bytes);
    hv::Silhoutte s;
    ASSERT_TRUE(s.load_from_file(path.toStdString()));
    cv::Mat m;
    s.get_mask(m);
    ASSERT_EQ(m.size(), cv::Size(6, 5));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(m.at<unsigned char>(i / 6, i % 6), static_cast<unsigned char>(data[i]));
    EXPECT_EQ(s.get_image_path(), "some/path.jpg");
    const std::string out = dir.filePath("o.hvsil").toStdString();
    ASSERT_TRUE(s.save_to_file(out));
    std::ifstream f(out, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Saving must reproduce the input exactly, including the fractional origin, the third line and
    // the final newline.
    EXPECT_EQ(written, bytes);
}

TEST(Silhoutte, MalformedFilesFailCleanly)
{
    QTemporaryDir dir;
    const std::string mask25(25, '\x01');
    // Each entry breaks one rule of the layout. Note 40000 x 40000 = 1.6e9, which still fits a
    // signed 32-bit integer, so an overflow check alone would not refuse it. The last entry passes
    // its length of 7 because a string built from the literal alone would end at the zero byte.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"small", "0 0\n4 4\n8\n" + std::string(16, '\x01') + "p\n"},
        {"one side small", "0 0\n4 400\n8\n" + std::string(1600, '\x01') + "p\n"},
        {"zero side", "0 0\n0 500\n8\n"},
        {"huge", "0 0\n2000000000 2000000000\n8\nxx"},
        {"over cap", "0 0\n40000 40000\n8\nxx"},
        {"negative", "0 0\n-5 -5\n8\n"},
        {"short data", "0 0\n5 5\n8\n" + std::string(24, '\x01')},
        {"no path line", "0 0\n5 5\n8\n" + mask25 + "path-without-newline"},
        {"long line", std::string(2000, '1') + "\n5 5\n8\n" + mask25 + "p\n"},
        {"nan origin", "nan 0\n5 5\n8\n" + mask25 + "p\n"},
        {"huge origin", "1e30 0\n5 5\n8\n" + mask25 + "p\n"},
        {"negative margin", "0 0\n5 5\n-3\n" + mask25 + "p\n"},
        {"empty", ""},
        {"path climbs", "0 0\n5 5\n8\n" + mask25 + "../../../etc/passwd\n"},
        {"path climbs after a full path", "0 0\n5 5\n8\n" + mask25 + "/home/u/../../etc/passwd\n"},
        {"path climbs with backslashes", "0 0\n5 5\n8\n" + mask25 + "C:\\photos\\..\\x.jpg\n"},
        {"path is dot-dot", "0 0\n5 5\n8\n" + mask25 + "..\n"},
        {"path names dot", "0 0\n5 5\n8\n" + mask25 + "./p.jpg\n"},
        {"path with carriage return", "0 0\n5 5\n8\n" + mask25 + "p.jpg\r\n"},
        {"path with nul", "0 0\n5 5\n8\n" + mask25 + std::string("p\0.jpg\n", 7)},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("bad.hvsil");
        writeBytes(path, c.bytes);
        // The record holds a valid mask before the load, so the checks below show that a refused
        // file also removes the old mask and outline.
        hv::Silhoutte s = blockRecord();
        EXPECT_FALSE(s.load_from_file(path.toStdString())) << c.name;
        // Every refusal carries its reason, naming the file.
        EXPECT_NE(s.errorText().find(path.toStdString()), std::string::npos) << c.name << ": " << s.errorText();
        // The text must be at least nine characters longer than the path, so the path alone does
        // not pass as a reason.
        EXPECT_GT(s.errorText().size(), path.size() + 8) << c.name;
        EXPECT_FALSE(s.is_valid()) << c.name;
        EXPECT_TRUE(s.get_outline_points().empty()) << c.name;
        cv::Mat m;
        s.get_mask(m);
        EXPECT_TRUE(m.empty()) << c.name;
    }
    // The same record goes on to the good files, so the reason left by this failed load is there
    // to be cleared.
    hv::Silhoutte s;
    EXPECT_FALSE(s.load_from_file(dir.filePath("missing.hvsil").toStdString()));
    EXPECT_NE(s.errorText().find("cannot be opened"), std::string::npos) << s.errorText();

    // Full paths, sub-folders and names with dots are what the program itself
    // writes; they load, and a good load clears the previous reason.
    for (const std::string& name : {std::string("/home/u/photos/image0.jpg"), std::string("sub/a..b.jpg"),
                                    std::string("C:\\photos\\image1.JPG"), std::string()}) {
        const QString path = dir.filePath("good.hvsil");
        writeBytes(path, "0 0\n5 5\n8\n" + mask25 + name + "\n");
        ASSERT_TRUE(s.load_from_file(path.toStdString())) << name << ": " << s.errorText();
        EXPECT_EQ(s.get_image_path(), name);
        EXPECT_TRUE(s.errorText().empty());
    }
}

TEST(Silhoutte, SaveReportsFailure)
{
    hv::Silhoutte s = blockRecord();
    // The parent folder does not exist, and saving must return false instead of creating it.
    EXPECT_FALSE(s.save_to_file("/nonexistent-folder/sub/mask.hvsil"));
}
