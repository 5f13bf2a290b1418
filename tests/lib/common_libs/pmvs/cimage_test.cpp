// Image pyramids, colour sampling, edge maps and the mask/edge file readers.

#include "densefixtures.h"

#include "common_libs/pmvs/cimage.h"
#include "common_libs/pmvs/cphoto.h"
#include "common_libs/pmvs/denseerror.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sstream>

namespace
{

using Image::Cimage;
using PMVS3::Vec3f;

// GoogleTest builds a new fixture for each test, so each gets its own temporary directory, which
// is deleted with the fixture. Within one test, writing the same name again replaces the earlier
// file.
class Images : public ::testing::Test
{
protected:
    std::string file(const std::string& name, const std::string& bytes)
    {
        return densetest::writeFile(dir, name, bytes);
    }
    // PNG is lossless, so the tests can compare exact pixel values after reading back. The check
    // is EXPECT_TRUE because ASSERT macros need a function returning void.
    std::string png(const std::string& name, const cv::Mat& img)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        EXPECT_TRUE(cv::imwrite(path, img));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(Images, GreymapFixtureWithComment)
{
    // The bytes are listed one by one because the raster starts with a zero byte, at which a
    // string built from a plain literal would end.
    const std::string raster = {char(0), char(127), char(128), char(255), char(1), char(200), char(100), char(130)};
    const std::string path = file("mask.pgm", "P5\n# a comment\n4\n2\n255\n" + raster);
    std::vector<unsigned char> bytes;
    int w = 0, h = 0;
    ASSERT_TRUE(Image::readPgm(path, bytes, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), raster);

    // As a mask of a 4 x 2 image: thresholded at 127.
    const std::string image = png("image.png", cv::Mat(2, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
    Cimage img;
    img.init(image, path, 1);
    img.alloc(0);
    // 127 still becomes 0 and 128 is the first value to become 255. In the second row 1 and 100
    // fall below the limit, 200 and 130 above it.
    const int expected[8] = {0, 0, 255, 255, 0, 255, 0, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(img.getMask(i % 4, i / 4, 0), expected[i]) << i;
    EXPECT_EQ(img.getMask(-1, 0, 0), 1);
    EXPECT_EQ(img.getMask(4.4f, 0.0f, 0), 1);
    EXPECT_EQ(img.getMask(1.6f, 0.4f, 0), 255); // rounds to (2, 0)
}

TEST_F(Images, BitmapFixtureIgnoresPaddingBits)
{
    // Width 10: two bytes per row; the last 6 bits of each row are padding.
    const std::string raster = {char(0b10100000), char(0b01111111), char(0b00000000), char(0b11000000)};
    const std::string path = file("edge.pbm", "P4\n10 2\n" + raster);
    std::vector<unsigned char> bytes;
    int w = 0, h = 0;
    ASSERT_TRUE(Image::readPbm(path, bytes, w, h));
    ASSERT_EQ(bytes.size(), 20u);
    // A set bit is black and becomes 0, a clear bit becomes 255. Row 0 takes 10100000 and then
    // only the leading 01 of its second byte. The six ones after that are padding and would show
    // up as zeros at the start of row 1 if they were not skipped.
    const int row0[10] = {0, 255, 0, 255, 255, 255, 255, 255, 255, 0};
    const int row1[10] = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(bytes[x], row0[x]) << x;
        EXPECT_EQ(bytes[10 + x], row1[x]) << x;
    }
}

TEST_F(Images, BadMaskFilesAreRefused)
{
    // Eight bytes are exactly the raster of a 4 x 2 greymap, so a case with that size is refused
    // for its named defect and not for a missing or surplus byte.
    const std::string eight(8, char(200));
    // The file name matters as much as the bytes, since the extension is checked too: the first
    // case has valid greymap contents. In "huge both" the product 65535 * 65535 = 4294836225 does
    // not fit a signed 32-bit integer. In "too many digits" the value is still 4, so it is the
    // length of the number that is refused.
    const struct {
        const char* what;
        std::string name;
        std::string bytes;
        bool pgm;
    } cases[] = {
        {"wrong extension", "m.png", "P5 4 2 255\n" + eight, true},
        {"wrong magic", "m.pgm", "P6 4 2 255\n" + eight, true},
        {"greymap as bitmap", "m.pbm", "P5 4 2 255\n" + eight, false},
        {"truncated raster", "m.pgm", "P5 4 2 255\n" + eight.substr(0, 7), true},
        {"truncated bitmap", "m.pbm", "P4 10 2\n" + eight.substr(0, 3), false},
        {"maxval 0", "m.pgm", "P5 4 2 0\n" + eight, true},
        {"maxval 256", "m.pgm", "P5 4 2 256\n" + eight, true},
        {"zero width", "m.pgm", "P5 0 2 255\n", true},
        {"zero height", "m.pbm", "P4 8 0\n", false},
        {"huge size", "m.pgm", "P5 65536 2 255\n" + eight, true},
        {"huge both", "m.pgm", "P5 65535 65535 255\n" + eight, true},
        {"negative size", "m.pgm", "P5 -4 2 255\n" + eight, true},
        {"too many digits", "m.pgm", "P5 00000000004 2 255\n" + eight, true},
        {"missing maxval", "m.pgm", "P5 4 2", true},
        {"endless comments", "m.pgm", "P5\n" + std::string(5000, '#') + "\n4 2 255\n" + eight, true},
        {"many comment lines", "m.pgm",
         [] {
             // 500 lines of 10 bytes give 5000 bytes of comment, as much as the single long line
             // of the case before, so splitting the text into short lines does not get it
             // accepted.
             std::string s = "P5\n";
             for (int i = 0; i < 500; ++i)
                 s += "# comment\n";
             return s + "4 2 255\n";
         }() +
             eight,
         true},
        {"empty file", "m.pgm", "", true},
    };
    for (const auto& c : cases) {
        const std::string path = file(c.name, c.bytes);
        std::vector<unsigned char> bytes;
        // Starting at -1 shows that a failing reader sets both sizes to 0 itself, so a caller
        // never sees stale or half-read dimensions.
        int w = -1, h = -1;
        const bool ok = c.pgm ? Image::readPgm(path, bytes, w, h) : Image::readPbm(path, bytes, w, h);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(w, 0) << c.what;
        EXPECT_EQ(h, 0) << c.what;
    }
    std::vector<unsigned char> bytes;
    int w = 0, h = 0;
    EXPECT_FALSE(Image::readPgm(dir.filePath("absent.pgm").toStdString(), bytes, w, h));
}

TEST_F(Images, MaskOfAnotherSizeIsLeftOut)
{
    // cv::Mat takes rows first, so this photo is 4 wide and 3 high and the mask below is one row
    // short.
    const std::string image = png("image.png", cv::Mat(3, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
    const std::string mask = file("mask.pgm", "P5 4 2 255\n" + std::string(8, char(0)));
    Cimage img;
    img.init(image, mask, 2);
    img.alloc(0);
    // The mask does not fit, so alloc drops it and clears its name instead of failing. Its pixels
    // are all 0, so the 1 returned by getMask below cannot have come from it.
    EXPECT_TRUE(img.getMaskName().empty());
    EXPECT_FALSE(img.hasMask(0));
    EXPECT_EQ(img.getMask(1, 1, 0), 1);
}

TEST_F(Images, PyramidSizesHalveByIntegerDivision)
{
    const std::string path = png("odd.png", cv::Mat(75, 101, CV_8UC3, cv::Scalar(7, 8, 9)));
    Cimage img;
    img.init(path, "", 3);
    img.alloc(0);
    // The odd remainder is dropped at each step: 101 / 2 = 50 and 50 / 2 = 25, 75 / 2 = 37 and 37
    // / 2 = 18.
    const int sizes[3][2] = {{101, 75}, {50, 37}, {25, 18}};
    for (int level = 0; level < 3; ++level) {
        EXPECT_EQ(img.getWidth(level), sizes[level][0]);
        EXPECT_EQ(img.getHeight(level), sizes[level][1]);
        EXPECT_EQ(img.colorLevel(level).size(), std::size_t(sizes[level][0] * sizes[level][1] * 3));
    }
    // A constant image stays constant on every level, borders included.
    for (int level = 1; level < 3; ++level)
        for (std::size_t i = 0; i < img.colorLevel(level).size(); i += 3) {
            // At the border part of the averaging window lies outside. The values stay at 7, 8 and
            // 9 only if the sum is divided by the weights actually used; dividing by the full
            // weight would darken the edges.
            ASSERT_EQ(img.colorLevel(level)[i], 7) << level;
            ASSERT_EQ(img.colorLevel(level)[i + 1], 8) << level;
            ASSERT_EQ(img.colorLevel(level)[i + 2], 9) << level;
        }
}

TEST_F(Images, CoarserLevelIsTheOneThreeThreeOneMean)
{
    // One bright pixel at (2, 2) of a 6 x 6 image: level-1 pixel (1, 1) sees
    // it with weight 9/64; pixel (0, 0), whose window rows and columns -1..2
    // are inside only from 0 on (weights 3 + 3 + 1 each way), with 1/49.
    cv::Mat m(6, 6, CV_8UC3, cv::Scalar(0, 0, 0));
    m.at<cv::Vec3b>(2, 2) = cv::Vec3b(64, 128, 192);
    Cimage img;
    img.init(png("dot.png", m), "", 2);
    img.alloc(0);
    // Level 1 is 3 x 3 pixels with three interleaved channels, hence the row stride of 3 pixels in
    // the index below.
    const auto& l1 = img.colorLevel(1);
    auto px = [&](int x, int y, int ch) { return int(l1[(y * 3 + x) * 3 + ch]); };
    // The window of pixel (1, 1) covers columns and rows 1 to 4 with weights 1, 3, 3, 1. The
    // bright pixel at 2 gets 3 * 3 = 9 of 8 * 8 = 64.
    EXPECT_EQ(px(1, 1, 0), 9);  // floor(64 * 9/64 + 0.5)
    EXPECT_EQ(px(1, 1, 2), 27); // 192 * 9 / 64 = 27
    EXPECT_EQ(px(0, 0, 2), 4);  // floor(192 / 49 + 0.5)
    // The window of pixel (2, 2) starts at 3 in both directions and no longer reaches the bright
    // pixel.
    EXPECT_EQ(px(2, 2, 2), 0);
    // Maximum and minimum rules.
    Cimage maxImg;
    maxImg.init(png("dot.png", m), "", 2);
    // The second argument picks the maximum over the same window in place of the mean. Weights
    // then play no part: pixel (0, 0), which gave the bright pixel only 1/49 above, now receives
    // its full green value of 128.
    maxImg.alloc(0, 1);
    EXPECT_EQ(int(maxImg.colorLevel(1)[(1 * 3 + 1) * 3 + 1]), 128);
    EXPECT_EQ(int(maxImg.colorLevel(1)[(0 * 3 + 0) * 3 + 1]), 128);
    EXPECT_EQ(int(maxImg.colorLevel(1)[(2 * 3 + 2) * 3 + 1]), 0);
}

TEST_F(Images, BilinearColourAtPixelCentres)
{
    // Each channel is linear in x and y, so bilinear interpolation must reproduce the formula
    // between pixels too. At (2.5, 1.5) the third channel is 3 * 2.5 + 7 * 1.5 = 18.
    cv::Mat m(4, 5, CV_8UC3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(10 * x, 20 * y, 3 * x + 7 * y);
    Cimage img;
    img.init(png("grad.png", m), "", 1);
    img.alloc(0);
    // Integer positions are the stored pixel, channel order blue, green, red.
    EXPECT_EQ(img.getColor(2, 1, 0), Vec3f(20, 20, 13));
    // Midway between two horizontal neighbours: their mean.
    EXPECT_TRUE(img.getColor(2.5f, 1, 0).isApprox(Vec3f(25, 20, 14.5f)));
    EXPECT_TRUE(img.getColor(2.5f, 1.5f, 0).isApprox(Vec3f(25, 30, 18)));
    // The last column or row has no right/lower neighbour: outside.
    EXPECT_EQ(img.getColor(4, 1, 0), Vec3f::Zero());
    EXPECT_EQ(img.getColor(1, 3, 0), Vec3f::Zero());
    EXPECT_EQ(img.getColor(-0.1f, 1, 0), Vec3f::Zero());
    // Comparisons with NaN are false, so a range check written as "reject if too small or too
    // large" would let it through. The position has to be shown to lie inside.
    EXPECT_EQ(img.getColor(std::nanf(""), 1, 0), Vec3f::Zero());
    // Converting a float this large to int is undefined behaviour, so the range has to be checked
    // before the conversion.
    EXPECT_EQ(img.getColor(1e30f, 1, 0), Vec3f::Zero());
}

TEST_F(Images, SamplingBeforeAllocationIsAnError)
{
    Cimage img;
    // The pixels are left uninitialised, as only sizes and errors are looked at. init alone loads
    // nothing, which is why even the size queries throw until alloc has run.
    img.init(png("a.png", cv::Mat(4, 4, CV_8UC3)), "", 2);
    EXPECT_THROW(img.getWidth(0), PMVS3::DenseError);
    EXPECT_THROW(img.getHeight(0), PMVS3::DenseError);
    // alloc(1) makes levels from 1 upwards available, here 4 / 2 = 2 pixels wide. Mask, edge and
    // edge computation all need level 0 and still throw.
    img.alloc(1);
    EXPECT_EQ(img.getWidth(1), 2);
    EXPECT_THROW(img.getMask(0, 0, 0), PMVS3::DenseError);
    EXPECT_THROW(img.getEdge(0, 0, 0), PMVS3::DenseError);
    EXPECT_THROW(img.computeEdges(1.0f), PMVS3::DenseError);
    Cimage unnamed;
    // A name with no extension that matches no file is an error in alloc, not in init.
    unnamed.init("ab", "", 1);
    EXPECT_THROW(unnamed.alloc(0), PMVS3::DenseError);
    Image::FloatGrid grid(3, std::vector<float>(3, 1.0f));
    // A kernel of two weights has no middle element to centre on the pixel, so an even length is
    // refused.
    EXPECT_THROW(Image::convolveSeparable(grid, {1.0f, 1.0f}), PMVS3::DenseError);
}

TEST_F(Images, ResolveFileNameAddsAnExistingExtension)
{
    // A name that already has an extension comes back unchanged without a look at the disk, as
    // neither of these two files exists.
    EXPECT_EQ(Cimage::resolveFileName("a.jpg", true), "a.jpg");
    EXPECT_EQ(Cimage::resolveFileName("photo.png", true), "photo.png");
    const std::string base = dir.filePath("photo").toStdString();
    // With no candidate on disk the bare name is returned. The files are then created from the
    // least to the most preferred extension, so each new one must take over from the one before:
    // .ppm beats .jpg.
    EXPECT_EQ(Cimage::resolveFileName(base, true), base);
    file("photo.jpg", "x");
    EXPECT_EQ(Cimage::resolveFileName(base, true), base + ".jpg");
    file("photo.ppm", "x");
    EXPECT_EQ(Cimage::resolveFileName(base, true), base + ".ppm");
    // With false the mask extensions are tried instead, so the .jpg and .ppm present by now are
    // ignored. Here .pgm beats .pbm.
    EXPECT_EQ(Cimage::resolveFileName(base, false), base);
    file("photo.pbm", "x");
    EXPECT_EQ(Cimage::resolveFileName(base, false), base + ".pbm");
    file("photo.pgm", "x");
    EXPECT_EQ(Cimage::resolveFileName(base, false), base + ".pgm");
}

TEST_F(Images, EdgesMarkAStepEdgeOnly)
{
    // Vertical step at x = 40 of an 80 x 60 image.
    cv::Mat m(60, 80, CV_8UC3, cv::Scalar(30, 30, 30));
    // cv::Rect takes x, y, width and height, so columns 40 to 79 are bright and the jump lies
    // between columns 39 and 40, at x = 39.5.
    m(cv::Rect(40, 0, 40, 60)).setTo(cv::Scalar(220, 220, 220));
    Cimage img;
    img.init(png("step.png", m), "", 2);
    img.alloc(0);
    EXPECT_FALSE(img.hasEdge(0));
    img.computeEdges(20.0f);
    ASSERT_TRUE(img.hasEdge(0));
    int onEdge = 0, offEdge = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            if (img.getEdge(x, y, 0) == 0)
                continue;
            // The band covers columns 32 to 47, since |32 - 39.5| = 7.5 is inside and |31 - 39.5|
            // = 8.5 is not. It leaves room for the smoothing to widen the edge.
            if (std::abs(x - 39.5) < 8)
                ++onEdge;
            else
                ++offEdge;
        }
    // More than 120 marked pixels means over two per row on average. The zero on the next line
    // also rules out false edges along the image border.
    EXPECT_GT(onEdge, 60 * 2);
    EXPECT_EQ(offEdge, 0);
    // Level 1 is 40 x 30, so (20, 15) corresponds to (40, 30) on the step and (2, 15) to column 4
    // in the flat area.
    EXPECT_EQ(img.getEdge(20, 15, 1), 255); // the level-1 map follows
    EXPECT_EQ(img.getEdge(2, 15, 1), 0);
}

// JPEG bytes with an EXIF APP1 segment whose orientation says "rotate 90".
std::string rotatedJpeg(const cv::Mat& img)
{
    std::vector<unsigned char> jpg;
    cv::imencode(".jpg", img, jpg);
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                  0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,  0, 0, 0, 0};
    // The first two bytes are the start-of-image marker, which has to stay in front. The extra
    // segment goes right behind it and the rest of the encoded file follows unchanged.
    std::string bytes(jpg.begin(), jpg.begin() + 2);
    // The length is passed explicitly because the segment contains zero bytes, at which a plain C
    // string append would stop.
    bytes.append(reinterpret_cast<const char*>(exif), sizeof(exif));
    bytes.append(jpg.begin() + 2, jpg.end());
    return bytes;
}

TEST_F(Images, ExifRotatedPhotoKeepsItsStoredSize)
{
    // The stored picture has 20 rows and 40 columns. The check with OpenCV's default reading
    // proves that the orientation tag takes effect; without it the size checks below would pass
    // even for a reader that does rotate.
    const std::string path = file("rotated.jpg", rotatedJpeg(cv::Mat(20, 40, CV_8UC3, cv::Scalar(50, 60, 70))));
    // The decoder with orientation applied would give 20 x 40.
    ASSERT_EQ(cv::imread(path, cv::IMREAD_COLOR).cols, 20);
    int w = 0, h = 0;
    std::vector<unsigned char> bytes;
    Image::readImage(path, bytes, w, h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    ASSERT_TRUE(Image::readImageSize(path, w, h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
}

TEST_F(Images, UnreadablePhotosAreEmpty)
{
    std::vector<unsigned char> bytes;
    int w = -1, h = -1;
    const std::string cases[] = {
        dir.filePath("absent.png").toStdString(),
        file("garbage.png", "not a png at all"),
        // A header announcing 20000 x 20000 (over 2^28 pixels) is refused
        // before decoding.
        file("huge.ppm", "P6\n20000 20000\n255\n" + std::string(64, char(1))),
    };
    // 20000 * 20000 = 400 million pixels is above 2^28 = 268435456. The readers report failure
    // differently: readImage gives zero sizes and an empty buffer, readImageSize returns false.
    for (const std::string& path : cases) {
        Image::readImage(path, bytes, w, h);
        EXPECT_EQ(w, 0) << path;
        EXPECT_EQ(h, 0) << path;
        EXPECT_TRUE(bytes.empty()) << path;
        EXPECT_FALSE(Image::readImageSize(path, w, h)) << path;
    }
    // A refused photo does not make alloc throw. Its levels exist with size 0, so each position
    // counts as outside and the colour is zero, and callers need no special case.
    Cimage img;
    img.init(cases[2], "", 3);
    img.alloc(0);
    EXPECT_EQ(img.getWidth(2), 0);
    EXPECT_EQ(img.getColor(0, 0, 0), Vec3f::Zero());
}

} // namespace
