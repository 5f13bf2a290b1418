// The EXIF reader: segment walk, both byte orders, the tag table, every
// failure text, and malformed or hostile input.
#include <gtest/gtest.h>

#include "calibration_module_bundler/src/exifreader.h"
#include "jpegfixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/datasets.h"

namespace
{

using morvex::test::Bytes;
using morvex::test::ExifBlockBuilder;

// Lets unique_ptr close the stream on each way out, including the early return of a failed ASSERT.
// unique_ptr does not call its deleter for a null pointer, so fclose never receives one.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Runs the segment walk over bytes held in memory.
bool scan(const Bytes& bytes, ExifReader& reader)
{
    // The cast is needed because fmemopen takes a non-const buffer, though mode "rb" never writes
    // to it. fmemopen may refuse a size of zero, so an empty vector asks for one byte instead; the
    // zero-length prefix in the truncation test takes this path.
    std::unique_ptr<std::FILE, FileCloser> f(
        fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.empty() ? 1 : bytes.size(), "rb"));
    // A stream that cannot be opened also gives false, but then the reader has not run and has set
    // no error text.
    if (!f)
        return false;
    return reader.scanJpegSegments(f.get());
}

// A camera block with one value of every kind the reader converts.
ExifBlockBuilder cameraBlock(bool big)
{
    ExifBlockBuilder b(big);
    b.ifd0(b.ascii(0x010F, "Canon"))
        .ifd0(b.ascii(0x0110, "Canon EOS 5D"))
        .ifd0(b.shortValue(0x0112, 6))
        .ifd0(b.rational(0x011A, 72, 1))
        .ifd0(b.rational(0x011B, 144, 1))
        .ifd0(b.shortValue(0x0128, 2));
    // An Exif user comment starts with an eight-byte character code, here "ASCII" padded with
    // zeros. The expected result "hello" shows that this prefix and the trailing blanks are both
    // dropped.
    Bytes comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o', ' ', ' ', ' '};
    // The values exercise different conversions: 28/10 gives f/2.8, uint32_t(-2) is the bit
    // pattern of a signed numerator and gives -2/3, the version "0221" is stored as four bare
    // characters, and flash value 0x19 has its lowest bit set, which means the flash fired.
    b.exif(b.rational(0x829A, 1, 250))
        .exif(b.rational(0x829D, 28, 10))
        .exif(b.shortValue(0x8827, 2))
        .exif(b.rawAscii(0x9000, Bytes{'0', '2', '2', '1'}))
        .exif(b.ascii(0x9003, "2010:10:12 14:43:07"))
        .exif(b.rational(0x9204, uint32_t(-2), 3, true))
        .exif(b.shortValue(0x9209, 0x19))
        .exif(b.rational(0x920A, 585, 100))
        .exif(b.rawAscii(0x9286, comment))
        .exif(b.longValue(0xA002, 4368))
        .exif(b.longValue(0xA003, 2912))
        .exif(b.rational(0xA20E, 4368000, 1432))
        .exif(b.shortValue(0xA210, 2));
    return b;
}

TEST(ExifReader, BothByteOrdersGiveTheSameRecord)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // The frame header repeats the 4368 x 2912 of the Exif tags, so the size checks hold
        // whichever of the two is stored last.
        const Bytes file = ExifBlockBuilder::jpeg({cameraBlock(big).app1(), ExifBlockBuilder::frameHeader(4368, 2912)});
        // Value initialisation zeroes the record, so a field the reader never sets shows up as 0
        // or an empty string.
        ExifRecord r{};
        ExifReader reader(&r);
        ASSERT_TRUE(scan(file, reader)) << reader.errorText();
        EXPECT_TRUE(r.exif_valid);
        EXPECT_STREQ(r.camera_make, "Canon");
        EXPECT_STREQ(r.camera_model, "Canon EOS 5D");
        EXPECT_EQ(r.orientation, 6);
        EXPECT_FLOAT_EQ(r.x_resolution, 72.0f);
        EXPECT_FLOAT_EQ(r.y_resolution, 144.0f);
        EXPECT_FLOAT_EQ(r.resolution_unit_factor, 1.0f);
        EXPECT_FLOAT_EQ(r.exposure_time, 1.0f / 250.0f);
        EXPECT_FLOAT_EQ(r.aperture_f_number, 2.8f);
        EXPECT_EQ(r.iso_equivalent, 400); // below 50: times 200
        EXPECT_STREQ(r.exif_version, "0221");
        EXPECT_STREQ(r.date_time, "2010:10:12 14:43:07");
        EXPECT_FLOAT_EQ(r.exposure_bias, -2.0f / 3.0f);
        EXPECT_EQ(r.flash_used, 1);
        EXPECT_FLOAT_EQ(r.focal_length, 5.85f);
        EXPECT_STREQ(r.comment, "hello");
        // 4368 px * 1 inch / (4368000 / 1432 px per inch) = 1.432 inch
        EXPECT_NEAR(r.ccd_width, 1.432f, 1e-5f);
        EXPECT_EQ(r.width, 4368);
        EXPECT_EQ(r.height, 2912);
        EXPECT_EQ(r.is_colour, 1);
        // The record keeps the marker code of the frame header; 0xC0 is the baseline JPEG frame.
        EXPECT_EQ(r.process, 0xC0);
    }
}

TEST(ExifReader, ExposureApertureAndIsoRules)
{
    // The order of the calls is part of the test, as it is the order in which the tags are read.
    // Speed value 8 gives 2^-8 = 1/256 s, and aperture value 3 gives 2^(3/2) = 2.83 until the
    // F-number 56/10 replaces it.
    ExifBlockBuilder b(false);
    b.ifd0(b.ascii(0x010F, "X"))
        .exif(b.rational(0x9201, 8, 1))   // shutter speed value 8 -> 1/256 s
        .exif(b.rational(0x9202, 3, 1))   // aperture value 3 -> f/2.83
        .exif(b.rational(0x829D, 56, 10)) // a later F-number overwrites
        .exif(b.shortValue(0x8827, 100));
    ExifRecord r{};
    ExifReader reader(&r);
    ASSERT_TRUE(scan(ExifBlockBuilder::jpeg({b.app1()}), reader));
    EXPECT_FLOAT_EQ(r.exposure_time, 1.0f / 256.0f);
    EXPECT_FLOAT_EQ(r.aperture_f_number, 5.6f);
    // 100 is not below 50, so it is kept as it stands, unlike the 2 in the camera block that
    // becomes 400.
    EXPECT_EQ(r.iso_equivalent, 100);

    // An exposure time read first wins over the shutter speed value.
    ExifBlockBuilder c(true);
    // Speed value 8 alone would give 1/256 s; the result must stay 1/60 s because 0x829A comes
    // first. For the aperture the rule is the reverse: there the later tag wins.
    c.ifd0(c.ascii(0x010F, "X")).exif(c.rational(0x829A, 1, 60)).exif(c.rational(0x9201, 8, 1));
    ExifRecord r2{};
    ExifReader reader2(&r2);
    ASSERT_TRUE(scan(ExifBlockBuilder::jpeg({c.app1()}), reader2));
    EXPECT_FLOAT_EQ(r2.exposure_time, 1.0f / 60.0f);
}

TEST(ExifReader, CommentSegmentsAndFrameHeaders)
{
    // Covers each kind of control character: CR LF shrinks to one line feed, the lone CR and the
    // byte 1 turn into question marks, and the tab passes unchanged.
    const Bytes first = ExifBlockBuilder::segment(0xFE, Bytes{'a', '\r', '\n', 'b', '\r', 'c', 1, '\t', 'd'});
    // Once a comment is stored, a further one neither replaces it nor adds to the held sections.
    const Bytes second = ExifBlockBuilder::segment(0xFE, Bytes{'x'});
    ExifRecord r{};
    ExifReader reader(&r);
    ASSERT_TRUE(scan(ExifBlockBuilder::jpeg({first, second, ExifBlockBuilder::frameHeader(640, 480),
                                             ExifBlockBuilder::frameHeader(2832, 2128)}),
                     reader));
    EXPECT_STREQ(r.comment, "a\nb?c?\td"); // CR LF -> LF; other controls -> "?"
    EXPECT_EQ(r.width, 2832);              // the later frame header wins
    EXPECT_EQ(r.height, 2128);
    EXPECT_FALSE(r.exif_valid);
    EXPECT_EQ(reader.sectionCount(), 4); // first comment, two frames, scan; second comment discarded

    // A comment longer than the field keeps 998 characters.
    ExifRecord big{};
    ExifReader bigReader(&big);
    // The field is cut so that room for the terminator remains, which is why strlen can be trusted
    // here.
    ASSERT_TRUE(scan(ExifBlockBuilder::jpeg({ExifBlockBuilder::segment(0xFE, Bytes(3000, 'z'))}), bigReader));
    EXPECT_EQ(std::strlen(big.comment), 998u);
}

TEST(ExifReader, NonExifFilesLeaveTheRecordAlone)
{
    // PNG signature: fails on the first two bytes.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    ExifRecord r{};
    ExifReader reader(&r);
    // The walk gives up before any segment is read, so the record must keep its zeros.
    EXPECT_FALSE(scan(png, reader));
    EXPECT_STREQ(reader.errorText(), "Not a JPEG file (no start-of-image marker)");
    EXPECT_EQ(r.width, 0);
    EXPECT_FALSE(r.exif_valid);

    // An APP1 with XMP instead of Exif.
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    // XMP data travels under the same APP1 marker as Exif, so the reader has to tell them apart by
    // the first bytes of the payload. Skipping such a segment is no failure: the walk still
    // returns true.
    Bytes payload(xmp.begin(), xmp.end());
    payload.push_back(0);
    ExifRecord r2{};
    ExifReader reader2(&r2);
    EXPECT_TRUE(scan(ExifBlockBuilder::jpeg({ExifBlockBuilder::segment(0xE1, payload)}), reader2));
    EXPECT_FALSE(r2.exif_valid);
    EXPECT_EQ(reader2.sectionCount(), 1); // only the scan is held
}

TEST(ExifReader, MalformedBlocksFailWithTheirText)
{
    // The two flags are separate because a damaged Exif block does not end the segment walk. Most
    // cases therefore expect scanResult true with exifValid false; only damage to the JPEG
    // structure itself makes the walk return false.
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
        bool scanResult;
        bool exifValid;
    };
    std::vector<Case> cases;

    {
        ExifBlockBuilder b = cameraBlock(false);
        // Only the offset in the TIFF header is changed; the directory itself still follows the
        // eight-byte header.
        b.firstOffset = 18; // tags behind it are well formed all the same
        cases.push_back({"first directory at 18", ExifBlockBuilder::jpeg({b.app1()}),
                         "Suspicious offset of first IFD value", true, false});
    }
    {
        Bytes app1 = cameraBlock(true).app1();
        // In the APP1 bytes, 0 to 1 hold the marker, 2 to 3 the length, 4 to 9 "Exif" and two
        // zeros, and the TIFF header starts at 10. The edits by index in this file all rest on
        // this layout.
        app1[10] = 'X'; // byte-order mark
        cases.push_back({"byte order", ExifBlockBuilder::jpeg({app1}), "Invalid Exif alignment marker.", true, false});
    }
    {
        Bytes app1 = cameraBlock(true).app1();
        // Index 13 is the low byte of the 42 only because this block is big-endian; in a
        // little-endian one it would be index 12.
        app1[13] = 43;
        cases.push_back({"not 42", ExifBlockBuilder::jpeg({app1}), "Invalid Exif start (1)", true, false});
    }
    {
        Bytes app1 = cameraBlock(false).app1();
        app1[8] = 1; // "Exif" followed by 1, 0
        cases.push_back({"header", ExifBlockBuilder::jpeg({app1}), "Incorrect Exif header", true, false});
    }
    {
        // Header, byte order and 42 are correct, but the payload ends before the offset of the
        // first directory. The length is checked along with the header, so the header text is
        // reported.
        const Bytes shortPayload = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
        cases.push_back({"short payload", ExifBlockBuilder::jpeg({ExifBlockBuilder::segment(0xE1, shortPayload)}),
                         "Incorrect Exif header", true, false});
    }
    {
        ExifBlockBuilder b(false);
        // TIFF formats run from 1 to 12. The bad entry comes last, so the two names before it are
        // already read; the failure in IFD0 still leaves the block invalid.
        b.ifd0(b.ascii(0x010F, "Make")).ifd0(b.ascii(0x0110, "Model")).ifd0({0x0112, 13, 1, Bytes{1, 0}});
        cases.push_back(
            {"format 13 in IFD0", ExifBlockBuilder::jpeg({b.app1()}), "Illegal format code in EXIF dir", true, false});
    }
    {
        ExifBlockBuilder b(true);
        // The same bad format as above, now in the Exif directory, leaves the block valid: only
        // the outcome of the main directory decides that.
        b.ifd0(b.ascii(0x010F, "Make")).exif(b.rational(0x920A, 50, 1)).exif({0x9207, 13, 1, Bytes{0, 1}});
        cases.push_back({"format 13 in the Exif directory", ExifBlockBuilder::jpeg({b.app1()}),
                         "Illegal format code in EXIF dir", true, true});
    }
    {
        ExifBlockBuilder b(false);
        b.ifd0(b.ascii(0x010F, "Make")).exif(b.rational(0x920A, 50, 1));
        b.overrideExifPointer = true;
        // The link itself is an entry of IFD0, so a target outside the block counts as a failure
        // of IFD0 and the block is not valid.
        b.exifPointer = 5000;
        cases.push_back(
            {"Exif pointer outside", ExifBlockBuilder::jpeg({b.app1()}), "Illegal subdirectory link", true, false});
    }
    {
        ExifBlockBuilder b(false);
        b.ifd0(b.ascii(0x010F, "Make"));
        b.ifd0Next = 100000;
        cases.push_back(
            {"next directory outside", ExifBlockBuilder::jpeg({b.app1()}), "Illegal subdirectory link", true, false});
    }
    {
        ExifBlockBuilder b(false);
        // Format 2 has one byte per component, so the count claims 1 GiB. The offset alone would
        // pass a range check; offset and length must be tested together.
        b.ifd0({0x010F, 2, 0x40000000, Bytes(8, 'a')}); // a huge count behind a small offset
        cases.push_back({"value outside", ExifBlockBuilder::jpeg({b.app1()}), "Illegal pointer offset value in EXIF.",
                         true, false});
    }
    {
        ExifBlockBuilder b(true);
        b.ifd0(b.ascii(0x010F, "Make"));
        Bytes app1 = b.app1();
        // 4 + 6 + 8 = 18 skips marker and length, the Exif header and the TIFF header, and lands
        // on the entry count of IFD0. In big-endian order this is the high byte, so the count
        // becomes at least 0x7F00 = 32512.
        app1[4 + 6 + 8] = 0x7F; // entry count far beyond the block
        cases.push_back(
            {"directory too long", ExifBlockBuilder::jpeg({app1}), "Illegally sized directory", true, false});
    }
    {
        ExifBlockBuilder b(false);
        // Orientation values run from 1 to 8. A 9 leaves an error text but does not stop the
        // directory, so the block stays valid.
        b.ifd0(b.shortValue(0x0112, 9)).ifd0(b.ascii(0x0110, "After"));
        cases.push_back({"orientation 9", ExifBlockBuilder::jpeg({b.app1()}), "Undefined rotation value", true, true});
    }
    {
        // A segment's length includes its own two bytes, so 1 is impossible and the walk cannot
        // tell where the next segment starts.
        Bytes f = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01};
        cases.push_back({"length below 2", f, "invalid marker", false, false});
    }
    {
        Bytes f = ExifBlockBuilder::jpeg({cameraBlock(false).app1()});
        // The file ends at byte 40 while the APP1 length promises more, so the walk itself fails
        // before the block is parsed.
        f.resize(40);
        cases.push_back({"cut inside a segment", f, "Premature end of file?", false, false});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record and reader for each case keep an earlier error text or value from passing
        // for this one's.
        ExifRecord r{};
        ExifReader reader(&r);
        EXPECT_EQ(scan(c.file, reader), c.scanResult);
        EXPECT_STREQ(reader.errorText(), c.error);
        EXPECT_EQ(r.exif_valid, c.exifValid);
    }
}

TEST(ExifReader, EveryFailureHasItsText)
{
    // Whatever fails (the walk returns false, or the Exif block is not valid),
    // the reader says why.
    MORVEX_REQUIRE_DATASET_FILE(pngPath, "templeSparseRing", "images/templeSR0001.png");
    // A real file is needed for this case, because scan() opens a one-byte stream when its vector
    // is empty.
    const std::string emptyPath = morvex::test::writeTempFile("empty.jpg", Bytes{});
    ASSERT_FALSE(emptyPath.empty());

    struct Case {
        const char* name;
        std::string path; // a file on disk, else `file` in memory
        Bytes file;
        const char* error;
        bool exifValid;
        // The rows that damage only the Exif block omit this last value and get true; the rows
        // with broken JPEG structure pass false.
        bool walks = true; // the walk reaches the scan past a damaged Exif block
    };
    std::vector<Case> cases;
    cases.push_back({"a PNG photograph", pngPath, {}, "Not a JPEG file (no start-of-image marker)", false, false});
    cases.push_back({"an empty file", emptyPath, {}, "Empty file or shorter than a JPEG start marker", false, false});
    cases.push_back({"one byte", {}, Bytes{0xFF}, "Empty file or shorter than a JPEG start marker", false, false});
    cases.push_back(
        {"end of image before the scan", {}, Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0, 2}, "No image in jpeg!", false, false});
    cases.push_back({"seven padding bytes",
                     {},
                     Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
                     "too many padding unsigned chars",
                     false,
                     false});
    // A frame header too short for the frame's size, then the scan: no size
    // of 0 x 0 taken for the photograph's.
    cases.push_back({"a three-byte frame header",
                     {},
                     ExifBlockBuilder::jpeg({ExifBlockBuilder::segment(0xC0, Bytes{8})}),
                     "Frame header too short",
                     false,
                     false});
    for (const bool big : {false, true}) {
        {
            ExifBlockBuilder b(big);
            b.ifd0(b.ascii(0x010F, "Make"));
            Bytes app1 = b.app1();
            // Both bytes of the count are 0xFF, so the same patch works in either byte order.
            app1[4 + 6 + 8] = 0xFF; // IFD0 holds 0xFFFF entries
            app1[4 + 6 + 9] = 0xFF;
            cases.push_back(
                {"IFD0 count 0xFFFF", {}, ExifBlockBuilder::jpeg({app1}), "Illegally sized directory", false});
        }
        {
            ExifBlockBuilder b(big);
            b.ifd0(b.ascii(0x010F, "Make")).exif(b.rational(0x920A, 50, 1));
            Bytes app1 = b.app1();
            // exifOffset() counts from the start of the TIFF header, so the 4 bytes of marker and
            // length and the 6 of the Exif header are added to index into the APP1 bytes.
            const size_t at = 4 + 6 + b.exifOffset(); // the Exif directory holds 0xFFFF entries
            app1[at] = 0xFF;
            app1[at + 1] = 0xFF;
            // A failing sub-directory leaves the block valid, with its text.
            cases.push_back(
                {"Exif directory count 0xFFFF", {}, ExifBlockBuilder::jpeg({app1}), "Illegally sized directory", true});
        }
        {
            ExifBlockBuilder b(big);
            // Sixteen bytes do not fit the four-byte value field of an entry, so the field holds
            // an offset. That offset is what the patch below overwrites; a short text would sit in
            // the field itself.
            b.ifd0({0x010F, 2, 16, Bytes(16, 'a')});
            Bytes app1 = b.app1();
            // The value's offset (after tag, format and count) points far outside.
            const Bytes far = b.u32(0x7FFFFFF0);
            // Index 28: IFD0 starts at 18, its count takes 2 bytes, and the tag, format and
            // component count of the first entry take 8 more. The bytes come from b.u32, which
            // follows the byte order of the block.
            std::copy(far.begin(), far.end(), app1.begin() + 4 + 6 + 8 + 2 + 8);
            cases.push_back({"value offset out of range",
                             {},
                             ExifBlockBuilder::jpeg({app1}),
                             "Illegal pointer offset value in EXIF.",
                             false});
        }
        // The formats have 1, 8 and 8 bytes per component. With 8 the size is 0x3FFFFFFF8, which
        // wraps to 0xFFFFFFF8, or -8 when signed, in 32 bits, so a size check done in 32 bits
        // could be fooled.
        for (const uint16_t format : {uint16_t(2), uint16_t(5), uint16_t(12)}) {
            ExifBlockBuilder b(big);
            b.ifd0({0x010F, format, 0x7FFFFFFF, Bytes(8, 'a')});
            cases.push_back({"component count 2^31-1",
                             {},
                             ExifBlockBuilder::jpeg({b.app1()}),
                             "Illegal pointer offset value in EXIF.",
                             false});
        }
        {
            ExifBlockBuilder b(big);
            b.ifd0(b.ascii(0x010F, "Make")).exif(b.rational(0x920A, 50, 1));
            b.overrideExifPointer = true;
            // Read as a signed 32-bit number this is -1, which would slip past a check that only
            // compares with the upper end.
            b.exifPointer = 0xFFFFFFFF;
            cases.push_back({"Exif pointer out of range",
                             {},
                             ExifBlockBuilder::jpeg({b.app1()}),
                             "Illegal subdirectory link",
                             false});
        }
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifRecord r{};
        ExifReader reader(&r);
        bool walked = false;
        // A case with a path is read from disk; the others go through scan() in memory.
        if (!c.path.empty()) {
            std::unique_ptr<std::FILE, FileCloser> f(std::fopen(c.path.c_str(), "rb"));
            ASSERT_TRUE(f);
            walked = reader.scanJpegSegments(f.get());
        } else {
            walked = scan(c.file, reader);
        }
        EXPECT_EQ(walked, c.walks);
        EXPECT_EQ(r.exif_valid, c.exifValid);
        EXPECT_STREQ(reader.errorText(), c.error);
    }

    // No file and no record.
    ExifReader noFile;
    EXPECT_FALSE(noFile.scanJpegSegments(nullptr));
    EXPECT_STREQ(noFile.errorText(), "No file to read");
    // The block and directory parsers are called without the walk, so their own checks for missing
    // data are tested. The length of 20 is plausible on purpose: only the null pointer can be the
    // reason for the failure.
    ExifReader direct;
    EXPECT_FALSE(direct.parseExifBlock(nullptr, 20));
    EXPECT_STREQ(direct.errorText(), "No Exif data");
    EXPECT_FALSE(direct.parseIfd(8, nullptr, 20));
    EXPECT_STREQ(direct.errorText(), "No Exif data");
}

TEST(ExifReader, TagsBeforeAFailureStay)
{
    ExifBlockBuilder b(false);
    // The order matters: both names stand before the entry with the illegal format, and values
    // already copied are not taken back when the directory fails.
    b.ifd0(b.ascii(0x010F, "Make")).ifd0(b.ascii(0x0110, "Model")).ifd0({0x0112, 13, 1, Bytes{1, 0}});
    ExifRecord r{};
    ExifReader reader(&r);
    scan(ExifBlockBuilder::jpeg({b.app1()}), reader);
    EXPECT_FALSE(r.exif_valid);
    EXPECT_STREQ(r.camera_make, "Make");
    EXPECT_STREQ(r.camera_model, "Model");

    ExifBlockBuilder c(true);
    // Here the failure lies in the Exif directory after the focal length, so the block stays valid
    // as well as the value.
    c.ifd0(c.ascii(0x010F, "Make")).exif(c.rational(0x920A, 50, 1)).exif({0x9207, 13, 1, Bytes{0, 1}});
    ExifRecord r2{};
    ExifReader reader2(&r2);
    scan(ExifBlockBuilder::jpeg({c.app1()}), reader2);
    EXPECT_TRUE(r2.exif_valid);
    EXPECT_FLOAT_EQ(r2.focal_length, 50.0f);
}

TEST(ExifReader, DirectoryLoopsAreFollowedOnce)
{
    // IFD0 links to itself as its next directory, the Exif directory to IFD0,
    // and a second Exif pointer inside the Exif directory to itself.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        ExifBlockBuilder b(big);
        b.ifd0(b.ascii(0x010F, "Loop")).exif(b.rational(0x920A, 35, 1));
        b.ifd0Next = b.ifd0Offset();
        b.exifNext = b.ifd0Offset();
        // 0x8769 is the tag that links to the Exif directory; placed inside that directory it
        // points back to where it stands. Following each link without remembering visited
        // directories would never end.
        b.exif(b.longValue(0x8769, b.exifOffset()));
        ExifRecord r{};
        ExifReader reader(&r);
        EXPECT_TRUE(scan(ExifBlockBuilder::jpeg({b.app1()}), reader));
        EXPECT_TRUE(r.exif_valid);
        EXPECT_STREQ(r.camera_make, "Loop");
        EXPECT_FLOAT_EQ(r.focal_length, 35.0f);
    }
}

TEST(ExifReader, LongDirectoryChainsStopAtTheDepthLimit)
{
    // 40 directories, each linking to the next; the focal length sits in the last.
    ExifBlockBuilder b(false);
    // A TIFF header built by hand: little-endian mark, 42, and the offset 8 of the first
    // directory, which follows directly.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        const uint32_t here = static_cast<uint32_t>(tiff.size());
        // A directory with one entry takes 2 + 12 + 4 = 18 bytes: count, entry and link. The first
        // lies at 8, the second at 26, and the last one's link of 0 ends the chain.
        const uint32_t next = i + 1 < count ? here + 18 : 0;
        ExifBlockBuilder::append(tiff, b.u16(1));
        // The first 39 directories carry the resolution unit and the last one the orientation, so
        // an orientation still at 0 proves that the walk stopped on the way.
        ExifBlockBuilder::append(tiff, b.u16(i + 1 < count ? 0x0128 : 0x0112));
        ExifBlockBuilder::append(tiff, b.u16(3));
        ExifBlockBuilder::append(tiff, b.u32(1));
        // A short stored little-endian in the four-byte field, padded with zeros. As a unit, 3
        // means centimetres, hence the factor 1 / 2.54 = 0.3937; as an orientation it would be
        // valid and would show in the record.
        ExifBlockBuilder::append(tiff, Bytes{3, 0, 0, 0});
        ExifBlockBuilder::append(tiff, b.u32(next));
    }
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    ExifBlockBuilder::append(payload, tiff);
    ExifRecord r{};
    ExifReader reader(&r);
    EXPECT_TRUE(scan(ExifBlockBuilder::jpeg({ExifBlockBuilder::segment(0xE1, payload)}), reader));
    EXPECT_TRUE(r.exif_valid);
    EXPECT_FLOAT_EQ(r.resolution_unit_factor, 0.3937008f); // read in the first directories
    EXPECT_EQ(r.orientation, 0);                           // the 40th directory is never reached
    EXPECT_STREQ(reader.errorText(), "Directory links nested too deep");
}

TEST(ExifReader, ThumbnailIsCopiedIntoTheRecord)
{
    ExifBlockBuilder b(true);
    b.ifd0(b.ascii(0x010F, "T"));
    b.ifd0(b.longValue(0x0201, 0)); // fixed below once the layout is known
    b.ifd0(b.longValue(0x0202, 6));
    Bytes tiff = b.tiff();
    // The thumbnail goes behind everything else, so its offset is the old length of the block,
    // counted from the TIFF header as Exif requires.
    const uint32_t thumbAt = static_cast<uint32_t>(tiff.size());
    ExifBlockBuilder::append(tiff, Bytes{0xFF, 0xD8, 1, 2, 0xFF, 0xD9});
    // Patch the offset entry (second entry of IFD0, value field).
    const Bytes at = b.u32(thumbAt);
    // 8 + 2 + 12 + 8 = 30 skips the header, the entry count, the whole first entry, and the tag,
    // format and count of the second. Overwriting four bytes in place moves nothing, so thumbAt
    // stays right. Adding an entry before this one would shift the index.
    std::copy(at.begin(), at.end(), tiff.begin() + 8 + 2 + 12 + 8);
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    ExifBlockBuilder::append(payload, tiff);

    ExifRecord r{};
    {
        ExifReader reader(&r);
        EXPECT_TRUE(scan(ExifBlockBuilder::jpeg({ExifBlockBuilder::segment(0xE1, payload)}), reader));
    }
    // The reader is gone; the record still holds the bytes.
    EXPECT_EQ(r.thumbnail_size, 6);
    EXPECT_EQ(r.thumbnail, (Bytes{0xFF, 0xD8, 1, 2, 0xFF, 0xD9}));
}

TEST(ExifReader, PaddingAndSectionLimits)
{
    // Six 0xFF before a marker code are accepted, a seventh is not.
    Bytes six = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 3, 'c'};
    // This file is written by hand and not by jpeg(), so the scan segment that lets the walk
    // succeed is added here.
    ExifBlockBuilder::append(six, ExifBlockBuilder::segment(0xDA, Bytes{0}));
    ExifRecord r{};
    ExifReader reader(&r);
    EXPECT_TRUE(scan(six, reader));
    Bytes seven = six;
    // Inserting at index 2, directly behind the start-of-image marker, turns the run of six into
    // seven and changes nothing else.
    seven.insert(seven.begin() + 2, 0xFF);
    ExifRecord r2{};
    ExifReader reader2(&r2);
    EXPECT_FALSE(scan(seven, reader2));

    // 20 held segments before the scan: the walk stops, what they gave stays.
    std::vector<Bytes> segments = {cameraBlock(false).app1(), ExifBlockBuilder::frameHeader(100, 50)};
    // With the Exif block and the frame header these make 20 held segments. The 0xE2 segments
    // count although no field of the record comes from them. The walk fails before it reaches the
    // scan, but the block and the size were already stored.
    for (int i = 0; i < 18; ++i)
        segments.push_back(ExifBlockBuilder::segment(0xE2, Bytes{uint8_t(i)}));
    ExifRecord r3{};
    ExifReader reader3(&r3);
    EXPECT_FALSE(scan(ExifBlockBuilder::jpeg(segments), reader3));
    EXPECT_STREQ(reader3.errorText(), "Too many sections in jpg file");
    EXPECT_TRUE(r3.exif_valid);
    EXPECT_EQ(r3.width, 100);

    // End of image before any scan.
    ExifRecord r4{};
    ExifReader reader4(&r4);
    EXPECT_FALSE(scan(Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0, 2}, reader4));
}

TEST(ExifReader, SurvivesTruncatedAndCorruptedFiles)
{
    // Every prefix and thousands of seeded corruptions of a full file: the
    // reader may fail, but must neither crash nor read outside its buffers
    // (the sanitizer builds check the latter).
    ExifBlockBuilder b = cameraBlock(true);
    b.ifd0Next = 0;
    const Bytes good =
        ExifBlockBuilder::jpeg({cameraBlock(false).app1(), b.app1(), ExifBlockBuilder::segment(0xFE, Bytes{'h', 'i'}),
                                ExifBlockBuilder::frameHeader(64, 48)});
    // The upper bound is included, so the lengths run from an empty file to the complete one.
    for (size_t n = 0; n <= good.size(); ++n) {
        ExifRecord r{};
        ExifReader reader(&r);
        scan(Bytes(good.begin(), good.begin() + static_cast<long>(n)), reader);
        // The walk's result is ignored, as most prefixes fail; what must hold is that the comment
        // has its terminator within the field.
        ASSERT_LT(std::strlen(r.comment), sizeof(r.comment));
    }
    // The fixed seed gives the same corruptions on each run with the same standard library, so a
    // failing trial can be repeated.
    std::mt19937 gen(1234);
    // Positions start at 2 to spare the start-of-image marker; otherwise some trials would end at
    // the first check and never reach the segments.
    std::uniform_int_distribution<size_t> pos(2, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int valid = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes f = good;
        // Between one and eight bytes are written: trial 0 writes one, trial 7 eight, trial 8 one
        // again. A position can be drawn twice or receive its old value, so fewer may really
        // change.
        const int flips = 1 + trial % 8;
        for (int k = 0; k < flips; ++k)
            f[pos(gen)] = static_cast<uint8_t>(byte(gen));
        ExifRecord r{};
        ExifReader reader(&r);
        scan(f, reader);
        valid += r.exif_valid ? 1 : 0;
        ASSERT_LT(std::strlen(r.camera_make), sizeof(r.camera_make));
        ASSERT_LT(std::strlen(r.camera_model), sizeof(r.camera_model));
        // A thumbnail is copied out of the file, so one larger than the file would mean that a
        // corrupted length was believed.
        ASSERT_LE(r.thumbnail.size(), good.size());
    }
    EXPECT_GT(valid, 0); // many corruptions miss the Exif block
}

TEST(ExifReader, OwnRecordWhenNoneIsGiven)
{
    // Without a record argument the reader has to provide one itself, reached through record(); it
    // is tied to the reader, so it is read while the reader still exists.
    ExifReader reader;
    ASSERT_NE(reader.record(), nullptr);
    EXPECT_TRUE(scan(ExifBlockBuilder::jpeg({cameraBlock(false).app1()}), reader));
    EXPECT_STREQ(reader.record()->camera_model, "Canon EOS 5D");
}

TEST(ExifReader, ReadsTheKodakPhotographs)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "sceauxCastle", "images/100_7100.JPG");
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(f);
    ExifRecord r{};
    ExifReader reader(&r);
    // EXPECT and not ASSERT, so the fields below are still compared when the walk fails and show
    // how far it got.
    EXPECT_TRUE(reader.scanJpegSegments(f.get())) << reader.errorText();
    EXPECT_TRUE(r.exif_valid);
    EXPECT_STREQ(r.camera_make, "EASTMAN KODAK COMPANY");
    EXPECT_STREQ(r.camera_model, "KODAK Z612 ZOOM DIGITAL CAMERA");
    EXPECT_FLOAT_EQ(r.focal_length, 5.85f);
    EXPECT_EQ(r.width, 2832);
    EXPECT_EQ(r.height, 2128);
    // Tags of every directory count: the thumbnail directory's 72 dpi comes last.
    EXPECT_FLOAT_EQ(r.x_resolution, 72.0f);
    EXPECT_FLOAT_EQ(r.y_resolution, 72.0f);
    EXPECT_STREQ(r.date_time, "2010:10:12 14:43:07");
    EXPECT_FLOAT_EQ(r.exposure_time, 1.0f / 400.0f);
    EXPECT_FLOAT_EQ(r.aperture_f_number, 2.8f);
    EXPECT_EQ(r.orientation, 1); // from the thumbnail directory (IFD1)
    // The stored size and the length of the copied bytes must agree, and the copy begins with a
    // JPEG start marker of its own. The size is asserted first because the next lines index into
    // the vector.
    EXPECT_EQ(r.thumbnail_size, 5185);
    ASSERT_EQ(r.thumbnail.size(), 5185u);
    EXPECT_EQ(r.thumbnail[0], 0xFF);
    EXPECT_EQ(r.thumbnail[1], 0xD8);
}

} // namespace
