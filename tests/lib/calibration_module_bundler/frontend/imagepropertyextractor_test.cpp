// Initial focal lengths from EXIF and the sensor-width table, and the
// fallback to the decoded image size.
#include <gtest/gtest.h>

#include "calibration_module_bundler/src/imagepropertyextractor.h"
#include "jpegfixture.h"
#include "calibration_module_bundler/src/sensorwidthtable.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/datasets.h"

namespace
{

using morvex::test::Bytes;
using morvex::test::ExifBlockBuilder;
using morvex::test::writeTempFile;

// A JPEG (not decodable: its scan is a stub) with the given camera and frame.
std::string cameraJpeg(const std::string& name, const std::string& make, const std::string& model, double focalMm,
                       int width, int height, bool big = false, uint32_t xres = 72, uint32_t yres = 72)
{
    ExifBlockBuilder b(big);
    b.ifd0(b.ascii(0x010F, make)).ifd0(b.ascii(0x0110, model));
    b.ifd0(b.rational(0x011A, xres, 1)).ifd0(b.rational(0x011B, yres, 1));
    if (focalMm != 0.0)
        b.exif(b.rational(0x920A, static_cast<uint32_t>(static_cast<int32_t>(std::lround(focalMm * 100))), 100,
                          focalMm < 0));
    else
        b.exif(b.rational(0x829A, 1, 100));
    return writeTempFile(name, ExifBlockBuilder::jpeg({b.app1(), ExifBlockBuilder::frameHeader(width, height)}));
}

// A decodable JPEG of the given size with an Exif block inserted after SOI.
std::string decodableJpeg(const std::string& name, int width, int height, const Bytes& app1)
{
    cv::Mat img(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<uint8_t> encoded;
    EXPECT_TRUE(cv::imencode(".jpg", img, encoded));
    Bytes file(encoded.begin(), encoded.begin() + 2);
    ExifBlockBuilder::append(file, app1);
    file.insert(file.end(), encoded.begin() + 2, encoded.end());
    return writeTempFile(name, file);
}

TEST(ImagePropertyExtractor, FocalLengthFromExifAndTable)
{
    struct Case {
        const char* make;
        const char* model;
        int width, height;
        double ccd;
        double fx;
    };
    const Case cases[] = {
        {"Canon", "Canon EOS 5D", 4368, 2912, 35.8, 50.0 * 4368 / 35.8},
        {"Canon", "Canon EOS 5D", 2912, 4368, 35.8, 50.0 * 4368 / 35.8}, // portrait: same focal length
        {"Canon", "Canon EOS 6D", 4368, 2912, 7.0, 31200.0},             // not in the table
        {"canon", "canon eos 5d", 4368, 2912, 7.0, 31200.0},             // names are case-sensitive
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.make) + " " + c.model + (big ? " MM" : " II"));
            const std::string path = cameraJpeg("cam.jpg", c.make, c.model, 50.0, c.width, c.height, big);
            ASSERT_FALSE(path.empty());
            Image_Property_Extractor e(path);
            EXPECT_DOUBLE_EQ(e.get_ccd_width(), c.ccd);
            EXPECT_NEAR(e.get_focal_length_x(), c.fx, 1e-9 * c.fx);
            EXPECT_DOUBLE_EQ(e.get_focal_length_y(), e.get_focal_length_x());
            EXPECT_DOUBLE_EQ(e.get_focal_length_mm(), 50.0);
        }
    }
    // 50 * 4368 / 35.8
    Image_Property_Extractor canon(cameraJpeg("c.jpg", "Canon", "Canon EOS 5D", 50.0, 4368, 2912));
    EXPECT_NEAR(canon.get_focal_length_x(), 6100.56, 0.01);
}

TEST(ImagePropertyExtractor, ResolutionRatioScalesTheYFocalLength)
{
    Image_Property_Extractor e(cameraJpeg("r.jpg", "NIKON", "E4300", 10.0, 2272, 1704, true, 300, 600));
    EXPECT_DOUBLE_EQ(e.get_ccd_width(), 7.18);
    EXPECT_NEAR(e.get_focal_length_x(), 10.0 * 2272 / 7.18, 1e-6);
    EXPECT_NEAR(e.get_focal_length_y(), 2.0 * e.get_focal_length_x(), 1e-6);

    // Without an XResolution the ratio is unknown: square pixels.
    Image_Property_Extractor n(cameraJpeg("n.jpg", "NIKON", "E4300", 10.0, 2272, 1704, false, 0, 0));
    EXPECT_NEAR(n.get_focal_length_y(), n.get_focal_length_x(), 1e-9);
    EXPECT_GT(n.get_focal_length_x(), 0.0);
}

TEST(ImagePropertyExtractor, CameraNamesMatchByteForByte)
{
    // "OLYMPUS CORPORATION" padded to 24 characters + " " + model: five spaces.
    Image_Property_Extractor padded(cameraJpeg("o1.jpg", "OLYMPUS CORPORATION    ", "C-5000Z", 7.1, 2560, 1920));
    EXPECT_DOUBLE_EQ(padded.get_ccd_width(), 7.176);
    Image_Property_Extractor single(cameraJpeg("o2.jpg", "OLYMPUS CORPORATION", "C-5000Z", 7.1, 2560, 1920));
    EXPECT_DOUBLE_EQ(single.get_ccd_width(), 7.0);

    // First and last rows, and rows with runs of spaces, are found like any other.
    const std::pair<const char*, double> rows[] = {
        {"Nokia N93", 4.536},
        {"Canon Canon EOS-1Ds Mark II", 35.95},
        {"SONY DSC-W80", 5.75},
        {"RICOH       Caplio GX", 7.176},
        {"Samsung  Digimax 301", 5.27},
        {"KONICA MILOLTA  DYNAX 5D", 23.5},
        {"Samsung Techwin <Digimax i5, Samsung #1>", 5.76},
        {"OLYMPUS_IMAGING_CORP.   X450,D535Z,C370Z", 5.27},
    };
    for (const auto& [name, width] : rows)
        EXPECT_DOUBLE_EQ(lookupSensorWidth(name, -1.0), width) << name;
    EXPECT_DOUBLE_EQ(lookupSensorWidth("RICOH Caplio GX", -1.0), -1.0);
}

TEST(ImagePropertyExtractor, SensorWidthTableShape)
{
    std::map<std::string, double> widths;
    int multiSpace = 0, duplicates = 0;
    for (const SensorWidthEntry& row : sensor_width_table) {
        ASSERT_NE(row.name, nullptr);
        EXPECT_GE(row.width_mm, 4.536) << row.name;
        EXPECT_LE(row.width_mm, 35.95) << row.name;
        if (std::strstr(row.name, "  "))
            ++multiSpace;
        const auto [it, fresh] = widths.emplace(row.name, row.width_mm);
        if (!fresh) {
            ++duplicates;
            EXPECT_DOUBLE_EQ(it->second, row.width_mm) << row.name;
        }
    }
    EXPECT_EQ(widths.size(), 264u);
    EXPECT_EQ(duplicates, 4);
    EXPECT_EQ(multiSpace, 25);
    // Rows per width, as the table groups them.
    std::map<double, int> perWidth;
    for (const SensorWidthEntry& row : sensor_width_table)
        ++perWidth[row.width_mm];
    EXPECT_EQ(perWidth[5.27], 44);
    EXPECT_EQ(perWidth[5.76], 67);
    EXPECT_EQ(perWidth[7.176], 75);
    EXPECT_EQ(perWidth[5.75], 11);
    EXPECT_EQ(perWidth[8.8], 10);
    EXPECT_EQ(perWidth[23.7], 8);
    EXPECT_EQ(perWidth.size(), 30u);
}

TEST(ImagePropertyExtractor, FallsBackToTheDecodedImageSize)
{
    // EXIF without a focal length: 1.5 times the larger side, sensor width still looked up.
    ExifBlockBuilder b(false);
    b.ifd0(b.ascii(0x010F, "SONY")).ifd0(b.ascii(0x0110, "DSC-R1")).exif(b.rational(0x829A, 1, 100));
    Image_Property_Extractor noFocal(decodableJpeg("nofocal.jpg", 320, 200, b.app1()));
    EXPECT_DOUBLE_EQ(noFocal.get_focal_length_x(), 480.0);
    EXPECT_DOUBLE_EQ(noFocal.get_focal_length_y(), 480.0);
    EXPECT_DOUBLE_EQ(noFocal.get_ccd_width(), 21.5);
    EXPECT_DOUBLE_EQ(noFocal.get_focal_length_mm(), 0.0);

    // A negative focal length is no estimate either.
    ExifBlockBuilder n(true);
    n.ifd0(n.ascii(0x010F, "SONY")).ifd0(n.ascii(0x0110, "DSC-R1")).exif(n.rational(0x920A, uint32_t(-35), 1, true));
    Image_Property_Extractor negative(decodableJpeg("negative.jpg", 200, 320, n.app1()));
    EXPECT_DOUBLE_EQ(negative.get_focal_length_x(), 480.0);

    // A focal length of 2e9 mm gives more pixels than a project file holds:
    // no estimate, so the import never records what a load would refuse.
    ExifBlockBuilder huge(false);
    huge.ifd0(huge.ascii(0x010F, "SONY"))
        .ifd0(huge.ascii(0x0110, "DSC-R1"))
        .exif(huge.rational(0x920A, 2000000000u, 1));
    Image_Property_Extractor absurd(decodableJpeg("absurd.jpg", 320, 200, huge.app1()));
    EXPECT_DOUBLE_EQ(absurd.get_focal_length_x(), 480.0);

    // A PNG: no EXIF at all.
    cv::Mat img(90, 160, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", img, png));
    Image_Property_Extractor p(writeTempFile("photo.png", Bytes(png.begin(), png.end())));
    EXPECT_DOUBLE_EQ(p.get_focal_length_x(), 240.0);
    EXPECT_DOUBLE_EQ(p.get_focal_length_y(), 240.0);
    EXPECT_DOUBLE_EQ(p.get_ccd_width(), 0.0);
    EXPECT_DOUBLE_EQ(p.get_focal_length_mm(), 0.0);
}

TEST(ImagePropertyExtractor, UnreadableFilesGiveNoEstimate)
{
    Image_Property_Extractor missing("/nonexistent/folder/image.jpg");
    EXPECT_EQ(missing.get_focal_length_x(), 0.0);
    EXPECT_EQ(missing.get_focal_length_y(), 0.0);

    // EXIF focal length but no frame header, and nothing to decode: no
    // estimate, never a focal length computed from a zero image size.
    ExifBlockBuilder b(false);
    b.ifd0(b.ascii(0x010F, "Canon")).ifd0(b.ascii(0x0110, "Canon EOS 5D")).exif(b.rational(0x920A, 50, 1));
    Image_Property_Extractor noFrame(writeTempFile("noframe.jpg", ExifBlockBuilder::jpeg({b.app1()})));
    EXPECT_EQ(noFrame.get_focal_length_x(), 0.0);
    EXPECT_EQ(noFrame.get_focal_length_y(), 0.0);

    Image_Property_Extractor garbage(writeTempFile("garbage.jpg", Bytes(100, 0xFF)));
    EXPECT_EQ(garbage.get_focal_length_x(), 0.0);
}

TEST(ImagePropertyExtractor, KodakPhotographsAgainstTheirCalibration)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "sceauxCastle", "images/100_7105.JPG");
    MORVEX_REQUIRE_DATASET_FILE(kPath, "sceauxCastle", "K.txt");
    std::ifstream kFile(kPath);
    double calibratedFocal = 0.0;
    kFile >> calibratedFocal;
    ASSERT_TRUE(kFile);
    ASSERT_GT(calibratedFocal, 1000.0);

    Image_Property_Extractor e(path);
    EXPECT_DOUBLE_EQ(e.get_focal_length_mm(), static_cast<double>(5.85f));
    // The Kodak Z612 is not in the sensor-width table: 7 mm is assumed.
    EXPECT_DOUBLE_EQ(e.get_ccd_width(), 7.0);
    EXPECT_NEAR(e.get_focal_length_x(), static_cast<double>(5.85f) * 2832 / 7.0, 1e-6);
    EXPECT_DOUBLE_EQ(e.get_focal_length_y(), e.get_focal_length_x());
    // With the camera's real 1/2.5" sensor (5.76 mm wide) the EXIF focal length
    // and frame size agree with the calibrated focal length to within 5 %.
    const double withTrueSensor = e.get_focal_length_mm() * 2832 / 5.76;
    EXPECT_NEAR(withTrueSensor / calibratedFocal, 1.0, 0.05);
}

} // namespace
