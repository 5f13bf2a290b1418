/*
 * Reads the segments of a JPEG file up to its image data and fills an ExifRecord from the frame
 * header, a comment segment and the Exif block. scanJpegSegments() drives this and keeps the
 * segments it does not discard in sections. An Exif block goes from parseExifBlock() through
 * parseIfd() to parseDirectory(), which reaches linked directories through followLink(). The byte
 * order found in parseExifBlock() governs every later read16() and read32(), so it must be set
 * before either is used. error_text holds the last message and may be set even when the parse
 * succeeds.
 */
#include "exifreader.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace
{

// Bytes per component of the format codes 1..12 (index 0: none).
constexpr unsigned kBytesPerFormat[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr int kTagMake = 0x010F;
constexpr int kTagModel = 0x0110;
constexpr int kTagOrientation = 0x0112;
constexpr int kTagXResolution = 0x011A;
constexpr int kTagYResolution = 0x011B;
constexpr int kTagResolutionUnit = 0x0128;
constexpr int kTagThumbnailOffset = 0x0201;
constexpr int kTagThumbnailLength = 0x0202;
constexpr int kTagExposureTime = 0x829A;
constexpr int kTagFNumber = 0x829D;
constexpr int kTagExifOffset = 0x8769;
constexpr int kTagExposureProgram = 0x8822;
constexpr int kTagIsoEquivalent = 0x8827;
constexpr int kTagExifVersion = 0x9000;
constexpr int kTagDateTimeOriginal = 0x9003;
constexpr int kTagCompressedBitsPerPixel = 0x9102;
constexpr int kTagShutterSpeed = 0x9201;
constexpr int kTagAperture = 0x9202;
constexpr int kTagBrightness = 0x9203;
constexpr int kTagExposureBias = 0x9204;
constexpr int kTagMaxAperture = 0x9205;
constexpr int kTagSubjectDistance = 0x9206;
constexpr int kTagMeteringMode = 0x9207;
constexpr int kTagLightSource = 0x9208;
constexpr int kTagFlash = 0x9209;
constexpr int kTagFocalLength = 0x920A;
constexpr int kTagUserComment = 0x9286;
constexpr int kTagPixelXDimension = 0xA002;
constexpr int kTagPixelYDimension = 0xA003;
constexpr int kTagInteropOffset = 0xA005;
constexpr int kTagFocalPlaneXResolution = 0xA20E;
constexpr int kTagFocalPlaneYResolution = 0xA20F;
constexpr int kTagFocalPlaneResolutionUnit = 0xA210;

// Without the terminator: applyUserComment() may write 200 bytes, and the record's comment array
// must hold them.
constexpr unsigned kUserCommentLimit = 199;
// Counted from the start of the segment with its two length bytes, so at most 998 characters are
// looked at.
constexpr unsigned kCommentSegmentLimit = 1000;

// 0xC4, 0xC8 and 0xCC lie in the same range but are not frame headers: they stand for Huffman
// tables, a reserved code and arithmetic coding conditioning.
bool isFrameHeader(int marker)
{
    return (marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
           (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
}

// Truncation toward zero that stays defined for any value.
int toInt(double v)
{
    // Infinities give 0 like NaN, while finite values beyond the int range stop at its ends: 1e12
    // becomes INT_MAX.
    if (!std::isfinite(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// NaN becomes 0 and anything beyond the float range, infinities included, stops at FLT_MAX, so the
// record gets finite numbers only.
float toFloat(double v)
{
    if (std::isnan(v))
        return 0.0f;
    return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// The factor is the length of one unit in inches. A code outside 1..5 leaves the factor as it was.
void applyUnitFactor(int unit, float& factor)
{
    switch (unit) {
    case 1:
    case 2:
        factor = 1.0f;
        break;
    case 3:
        factor = 0.3937008f; // centimetres
        break;
    case 4:
        factor = 0.03937008f; // millimetres
        break;
    case 5:
        factor = 3.937008e-5f; // micrometres
        break;
    default:
        break;
    }
}

// Copies text up to its first zero byte, within `size` bytes and `capacity`
// including the terminator.
void copyText(char* dst, size_t capacity, const unsigned char* src, size_t size)
{
    // One byte is kept back for the terminator: "abcdef" with capacity 4 becomes "abc". Capacity
    // must be at least 1, as the terminator is written in every case.
    size_t n = 0;
    while (n < size && n + 1 < capacity && src[n] != 0) {
        dst[n] = static_cast<char>(src[n]);
        ++n;
    }
    dst[n] = '\0';
}

} // namespace

// A record passed in stays the caller's and must outlive the reader; otherwise the reader makes
// and deletes its own. If that allocation fails record_ stays null, which the scanning and parsing
// methods check for.
ExifReader::ExifReader(ExifRecord* record)
{
    if (record) {
        record_ = record;
    } else {
        record_ = new (std::nothrow) ExifRecord();
        owns_record = record_ != nullptr;
    }
}

ExifReader::~ExifReader()
{
    if (owns_record)
        delete record_;
}

// A text longer than the array is cut, and each call replaces the message before it.
void ExifReader::setError(const char* text)
{
    std::snprintf(error_text, sizeof(error_text), "%s", text);
}

// Needs two readable bytes. The bytes 0x01 0x0F give 0x010F in Motorola order and 0x0F01
// otherwise.
int ExifReader::read16(const unsigned char* b) const
{
    if (motorola_order)
        return (b[0] << 8) | b[1];
    return (b[1] << 8) | b[0];
}

int32_t ExifReader::read32(const unsigned char* b) const
{
    // Put together unsigned because a first byte of 0x80 or more would be shifted into the sign
    // bit of an int. Callers that need an offset or a count cast the result back to uint32_t.
    uint32_t v;
    if (motorola_order)
        v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    else
        v = (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[0]);
    int32_t s;
    std::memcpy(&s, &v, sizeof(s));
    return s;
}

// Converts only the first component, and the caller must have checked that its bytes are there.
// Formats without a numeric meaning here, such as text (2), give 0.
double ExifReader::tagValue(const unsigned char* b, int format) const
{
    switch (format) {
    case 1:
        return b[0];
    case 3:
        return read16(b);
    case 4:
        // The cast keeps large values positive: 0xFFFFFFFF is 4294967295 here but -1 in format 9.
        return static_cast<uint32_t>(read32(b));
    case 5:
    case 10: {
        const int32_t num = read32(b);
        const int32_t den = read32(b + 4);
        // A fraction with denominator 0 counts as 0, the same as a missing value; 28 over 10 gives
        // 2.8.
        if (den == 0)
            return 0.0;
        return static_cast<double>(num) / static_cast<double>(den);
    }
    case 6:
        return static_cast<signed char>(b[0]);
    case 8:
        return static_cast<int16_t>(read16(b));
    case 9:
        return read32(b);
    case 11: {
        const uint32_t bits = static_cast<uint32_t>(read32(b));
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return f;
    }
    case 12: {
        // The eight bytes are read as two halves: the high one comes first in Motorola order and
        // second otherwise.
        const uint64_t hi = static_cast<uint32_t>(read32(motorola_order ? b : b + 4));
        const uint64_t lo = static_cast<uint32_t>(read32(motorola_order ? b + 4 : b));
        const uint64_t bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        return d;
    }
    default:
        return 0.0;
    }
}

// Expects the file at its first byte. True only when the start of scan is reached, which leaves
// the file just behind that segment, at the compressed data. On failure the record keeps what
// earlier segments gave it.
bool ExifReader::scanJpegSegments(std::FILE* file)
{
    if (!file) {
        setError("No file to read");
        return false;
    }
    if (!record_) {
        setError("No record to fill");
        return false;
    }
    const int first = std::fgetc(file);
    const int second = std::fgetc(file);
    if (first == EOF || second == EOF) {
        setError("Empty file or shorter than a JPEG start marker");
        return false;
    }
    if (first != 0xFF || second != 0xD8) {
        setError("Not a JPEG file (no start-of-image marker)");
        return false;
    }

    bool commentRead = false;
    while (section_count < kMaxSections) {
        int marker = 0;
        int fillBytes = 0;
        // Skips the 0xFF bytes before a marker; the first other byte is its code. Six of them are
        // accepted, the seventh fails the scan.
        for (;;) {
            const int c = std::fgetc(file);
            if (c == EOF) {
                setError("Premature end of file?");
                return false;
            }
            if (c != 0xFF) {
                marker = c;
                break;
            }
            if (++fillBytes >= 7) {
                // Printed as always, and kept as the failure's text too.
                std::printf("too many padding unsigned chars\n");
                setError("too many padding unsigned chars");
                return false;
            }
        }

        const int hi = std::fgetc(file);
        const int lo = std::fgetc(file);
        if (hi == EOF || lo == EOF) {
            setError("Premature end of file?");
            return false;
        }
        // Segment lengths have the high byte first whatever order the Exif block uses, and they
        // count their own two bytes: 0x00 0x10 means 16, so 14 more bytes follow. A value under 2
        // would make length - 2 wrap around below.
        const unsigned length = (static_cast<unsigned>(hi) << 8) | static_cast<unsigned>(lo);
        if (length < 2) {
            setError("invalid marker");
            return false;
        }
        Section& section = sections[section_count];
        try {
            section.data.assign(length, 0);
        } catch (const std::bad_alloc&) {
            setError("Could not allocate memory");
            return false;
        }
        // The length bytes are stored too, so in every section the payload starts at index 2.
        section.data[0] = static_cast<unsigned char>(hi);
        section.data[1] = static_cast<unsigned char>(lo);
        if (std::fread(section.data.data() + 2, 1, length - 2, file) != length - 2) {
            // The section has not been counted yet, so dropping its data is enough.
            section.data = {};
            setError("Premature end of file?");
            return false;
        }
        section.marker = marker;
        section.length = length;
        ++section_count;

        // Gives the slot back to the next segment. The section was counted just above, so this may
        // run only once per segment, and its data must not be used afterwards.
        auto discard = [&]() {
            section.data = {};
            section.length = 0;
            --section_count;
        };

        if (isFrameHeader(marker)) {
            // Too short to hold the frame's size: a caller would take the
            // zero size for the photograph's.
            if (length < 8) {
                setError("Frame header too short");
                return false;
            }
            readFrameHeader(section.data.data(), length, marker);
        } else if (marker == 0xDA) {
            // Start of scan: the image data follows, and the headers wanted here come before it.
            return true;
        } else if (marker == 0xD9) {
            // End of image before any scan.
            std::printf("No image in jpeg!\n");
            setError("No image in jpeg!");
            return false;
        } else if (marker == 0xE0) {
            discard();
        } else if (marker == 0xE1) {
            // The length test covers the four letters behind the length bytes. Other data under
            // the same marker is discarded. An Exif block that fails to parse only clears
            // exif_valid; the scan goes on, as the frame size may still follow.
            if (length >= 6 && std::memcmp(section.data.data() + 2, "Exif", 4) == 0)
                record_->exif_valid = parseExifBlock(section.data.data() + 2, length);
            else
                discard();
        } else if (marker == 0xFE) {
            // Only the first comment segment reaches the record. Markers without a branch here
            // stay in sections unread.
            if (!commentRead) {
                readComment(section.data.data(), length);
                commentRead = true;
            } else {
                discard();
            }
        }
    }
    setError("Too many sections in jpg file");
    return false;
}

void ExifReader::readFrameHeader(const unsigned char* segment, unsigned length, int marker)
{
    if (!record_ || length < 8)
        return;
    // Behind the length come one byte of sample precision, then height, width and the number of
    // components. The height bytes 0x0F 0xA0 give 4000.
    record_->height = (segment[3] << 8) | segment[4];
    record_->width = (segment[5] << 8) | segment[6];
    record_->is_colour = segment[7] == 3 ? 1 : 0;
    record_->process = marker;
}

void ExifReader::readComment(const unsigned char* segment, unsigned length)
{
    if (!record_)
        return;
    const unsigned end = std::min(length, kCommentSegmentLimit); // bytes 2 .. end - 1
    std::string text;
    // Turns "\r\n" into "\n" and replaces a lone '\r' and control characters other than tab and
    // newline by '?': "a\r\nb" followed by a byte 1 becomes "a\nb?". Zero bytes are replaced as
    // well, so copyText() does not stop at them.
    for (unsigned i = 2; i < end; ++i) {
        const unsigned char c = segment[i];
        if (c == '\r' && i + 1 < end && segment[i + 1] == '\n')
            continue;
        if (c == '\r' || (c < 0x20 && c != '\t' && c != '\n'))
            text.push_back('?');
        else
            text.push_back(static_cast<char>(c));
    }
    copyText(record_->comment, sizeof(record_->comment), reinterpret_cast<const unsigned char*>(text.data()),
             text.size());
}

// payload points behind the segment's length bytes while segmentLength still counts them, so
// segmentLength - 2 bytes are readable.
bool ExifReader::parseExifBlock(const unsigned char* payload, unsigned segmentLength)
{
    if (!record_ || !payload) {
        setError(!record_ ? "No record to fill" : "No Exif data");
        return false;
    }
    // Clears the comment of a segment that came earlier in the file; a comment segment that comes
    // later overwrites the one from this block.
    record_->flash_used = 0;
    record_->comment[0] = '\0';
    larger_pixel_dimension = 0;

    static const unsigned char header[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The payload needs 14 bytes: 6 for the Exif header and 8 for the byte order mark, the number
    // 42 and the first offset.
    if (segmentLength < 2 + 14 || std::memcmp(payload, header, 6) != 0) {
        setError("Incorrect Exif header");
        return false;
    }
    if (payload[6] == 'I' && payload[7] == 'I') {
        motorola_order = 0;
    } else if (payload[6] == 'M' && payload[7] == 'M') {
        motorola_order = 1;
    } else {
        setError("Invalid Exif alignment marker.");
        return false;
    }
    if (read16(payload + 8) != 42) {
        setError("Invalid Exif start (1)");
        return false;
    }
    const uint32_t firstOffset = static_cast<uint32_t>(read32(payload + 10));
    // Offsets count from the byte order mark at payload + 6. The smallest valid one is 8, right
    // behind the 8-byte header; a small gap up to 16 is accepted.
    if (firstOffset < 8 || firstOffset > 16) {
        setError("Suspicious offset of first IFD value");
        return false;
    }
    // The block is shorter than the segment by the 2 length bytes and the 6-byte Exif header.
    if (!parseIfd(firstOffset, payload + 6, segmentLength - 8))
        return false;
    // Computed after all directories, since its three inputs may come in any order. Pixels divided
    // by pixels per unit, times inches per unit, give inches: 4000 pixels at 5000 per inch make
    // 0.8.
    if (record_->focal_plane_x_resolution != 0.0f)
        record_->ccd_width = static_cast<float>(larger_pixel_dimension) * record_->focal_plane_unit_factor /
                             record_->focal_plane_x_resolution;
    return true;
}

bool ExifReader::parseIfd(uint32_t dirOffset, const unsigned char* blockStart, uint32_t blockLength)
{
    if (!record_ || !blockStart) {
        setError(!record_ ? "No record to fill" : "No Exif data");
        return false;
    }
    // Offsets noted for an earlier block mean nothing in this one and would block valid links.
    visited_directories.clear();
    return parseDirectory(dirOffset, blockStart, blockLength, 0);
}

bool ExifReader::followLink(uint32_t target, const unsigned char* blockStart, uint32_t blockLength, int depth)
{
    // A directory reached twice (a loop of links) or too deep is not read
    // again; like any failing sub-directory it does not fail its parent.
    if (depth + 1 > kMaxDirectoryDepth) {
        setError("Directory links nested too deep");
        return false;
    }
    // Offsets stay in the set after their directory is done, so a second link to it is refused
    // even when it forms no loop.
    if (visited_directories.count(target)) {
        setError("Directory linked twice");
        return false;
    }
    return parseDirectory(target, blockStart, blockLength, depth + 1);
}

void ExifReader::applyUserComment(const unsigned char* value, uint32_t byteSize)
{
    // Works on a copy because the trailing blanks are overwritten with zeros, where copyText()
    // then stops; blanks inside the text remain.
    std::vector<unsigned char> text(value, value + byteSize);
    for (size_t i = text.size(); i > 0 && text[i - 1] == ' '; --i)
        text[i - 1] = 0;
    size_t start = 0;
    if (text.size() >= 5 && std::memcmp(text.data(), "ASCII", 5) == 0) {
        size_t found = text.size();
        // The character code "ASCII" is padded to eight bytes, so the text normally starts at
        // index 8. Starting at the first byte in 5..9 that is neither zero nor blank also accepts
        // shorter or slightly longer padding.
        for (size_t i = 5; i < 10 && i < text.size(); ++i) {
            if (text[i] != 0 && text[i] != ' ') {
                found = i;
                break;
            }
        }
        if (found == text.size())
            return; // no text: the comment stays as it was
        start = found;
    }
    copyText(record_->comment, kUserCommentLimit + 1, text.data() + start, text.size() - start);
}

// Reads one directory, its sub-directories and the one linked after it. A false result stops at
// the offending entry, and the fields set before it keep their values.
bool ExifReader::parseDirectory(uint32_t dirOffset, const unsigned char* block, uint32_t blockLength, int depth)
{
    // The first comparison keeps the subtraction in the second from wrapping around.
    if (dirOffset > blockLength || blockLength - dirOffset < 2) {
        setError("Illegally sized directory");
        return false;
    }
    visited_directories.insert(dirOffset);
    const unsigned char* dir = block + dirOffset;
    const unsigned entries = static_cast<unsigned>(read16(dir));
    // Two bytes of count, then 12 per entry: 10 entries at offset 8 end at 8 + 2 + 120 = 130. This
    // check makes every entry read in the loop stay inside the block.
    const uint64_t entriesEnd = uint64_t(dirOffset) + 2 + 12 * uint64_t(entries);
    if (entriesEnd > blockLength) {
        setError("Illegally sized directory");
        return false;
    }

    // The two tags may come in either order, so the thumbnail is copied only after the loop.
    uint32_t thumbnailOffset = 0;
    uint32_t thumbnailSize = 0;
    for (unsigned k = 0; k < entries; ++k) {
        const unsigned char* entry = dir + 2 + 12 * k;
        const int tag = read16(entry);
        const int format = read16(entry + 2);
        const uint32_t components = static_cast<uint32_t>(read32(entry + 4));
        // Must come before the table lookup, whose last index is 12. Format 0 passes and gives a
        // size of 0.
        if (format > 12) {
            setError("Illegal format code in EXIF dir");
            return false;
        }
        // Taken in 64 bits because a component count near 2^32 times 8 would wrap around in 32
        // bits and slip past the bounds check.
        const uint64_t byteSize = uint64_t(components) * kBytesPerFormat[format];
        const unsigned char* value;
        // Values of up to four bytes stand in the entry itself; longer ones are replaced there by
        // their offset. Two 16-bit numbers stay inline, while a single fraction of 8 bytes is
        // found through its offset.
        if (byteSize <= 4) {
            value = entry + 8;
        } else {
            const uint32_t offset = static_cast<uint32_t>(read32(entry + 8));
            if (uint64_t(offset) + byteSize > blockLength) {
                setError("Illegal pointer offset value in EXIF.");
                return false;
            }
            value = block + offset;
        }
        const uint32_t size = static_cast<uint32_t>(byteSize);
        // A count of 0 holds no component to convert.
        const double v =
            (kBytesPerFormat[format] > 0 && byteSize >= kBytesPerFormat[format]) ? tagValue(value, format) : 0.0;

        switch (tag) {
        case kTagMake:
            copyText(record_->camera_make, sizeof(record_->camera_make), value, size);
            break;
        case kTagModel:
            copyText(record_->camera_model, sizeof(record_->camera_model), value, size);
            break;
        case kTagOrientation: {
            const int o = toInt(v);
            // An orientation outside 1..8 leaves an error text and a 0 in the record, but the
            // directory is read on.
            if (o < 1 || o > 8) {
                setError("Undefined rotation value");
                record_->orientation = 0;
            } else {
                record_->orientation = o;
            }
            break;
        }
        case kTagXResolution:
            record_->x_resolution = toFloat(v);
            break;
        case kTagYResolution:
            record_->y_resolution = toFloat(v);
            break;
        case kTagResolutionUnit:
            applyUnitFactor(toInt(v), record_->resolution_unit_factor);
            break;
        case kTagThumbnailOffset:
            // A negative value becomes 0, which counts below as no thumbnail.
            thumbnailOffset = static_cast<uint32_t>(std::max(0, toInt(v)));
            break;
        case kTagThumbnailLength:
            thumbnailSize = static_cast<uint32_t>(std::max(0, toInt(v)));
            break;
        case kTagExposureTime:
            record_->exposure_time = toFloat(v);
            break;
        case kTagFNumber:
            record_->aperture_f_number = toFloat(v);
            break;
        case kTagExifOffset:
        case kTagInteropOffset: {
            // Read as 32 bits whatever the entry's format; four bytes are readable at value both
            // inline and at an offset.
            const uint32_t target = static_cast<uint32_t>(read32(value));
            if (target >= blockLength) {
                setError("Illegal subdirectory link");
                return false;
            }
            // The result is ignored on purpose: a broken sub-directory costs only its own tags,
            // whereas a link outside the block fails this directory too.
            followLink(target, block, blockLength, depth);
            break;
        }
        case kTagExposureProgram:
            record_->exposure_program = toInt(v);
            break;
        case kTagIsoEquivalent: {
            int iso = toInt(v);
            // Values below 50 are taken as a coarse scale and multiplied by 200, so 2 becomes 400;
            // 0 stays 0.
            if (iso < 50)
                iso = toInt(200.0 * iso);
            record_->iso_equivalent = iso;
            break;
        }
        case kTagExifVersion:
            copyText(record_->exif_version, sizeof(record_->exif_version), value, size);
            break;
        case kTagDateTimeOriginal:
            copyText(record_->date_time, sizeof(record_->date_time), value, size);
            break;
        case kTagCompressedBitsPerPixel:
            record_->compressed_bits_per_pixel = toInt(v);
            break;
        case kTagShutterSpeed:
            // The tag holds a base-2 logarithm, so the time is 2^-v: 5 gives 1/32 s. It only fills
            // a gap, and an exposure time tag read later still replaces it.
            if (record_->exposure_time == 0.0f)
                record_->exposure_time = toFloat(1.0 / std::exp(v * std::log(2.0)));
            break;
        case kTagAperture:
        case kTagMaxAperture:
            // The f-number is 2^(v / 2): 4 gives 4.0. Of these two tags the first to give a value
            // stays, but the f-number tag overwrites either.
            if (record_->aperture_f_number == 0.0f)
                record_->aperture_f_number = toFloat(std::exp(v * std::log(2.0) * 0.5));
            break;
        case kTagBrightness:
            record_->brightness = toFloat(v);
            break;
        case kTagExposureBias:
            record_->exposure_bias = toFloat(v);
            break;
        case kTagSubjectDistance:
            record_->distance = toFloat(v);
            break;
        case kTagMeteringMode:
            record_->metering_mode = toInt(v);
            break;
        case kTagLightSource:
            record_->light_source = toInt(v);
            break;
        case kTagFlash:
            // Only the low three bits count: 25 & 7 is 1 and means used, 24 & 7 is 0.
            record_->flash_used = (toInt(v) & 7) ? 1 : 0;
            break;
        case kTagFocalLength:
            record_->focal_length = toFloat(v);
            break;
        case kTagUserComment:
            applyUserComment(value, size);
            break;
        case kTagPixelXDimension:
        case kTagPixelYDimension:
            // Keeps the larger side whichever tag comes first; parseExifBlock() needs it for the
            // sensor width.
            larger_pixel_dimension = std::max(larger_pixel_dimension, toInt(v));
            break;
        case kTagFocalPlaneXResolution:
            record_->focal_plane_x_resolution = toFloat(v);
            break;
        case kTagFocalPlaneYResolution:
            record_->focal_plane_y_resolution = toFloat(v);
            break;
        case kTagFocalPlaneResolutionUnit:
            applyUnitFactor(toInt(v), record_->focal_plane_unit_factor);
            break;
        default:
            break;
        }
    }

    // The link to the next directory, when the block holds it.
    if (entriesEnd + 4 <= blockLength) {
        // The four bytes behind the last entry; 0 ends the chain.
        const uint32_t next = static_cast<uint32_t>(read32(block + entriesEnd));
        if (next != 0) {
            if (next >= blockLength) {
                setError("Illegal subdirectory link");
                return false;
            }
            // Goes one level deeper like a sub-directory, so the depth limit also bounds the
            // length of a chain.
            followLink(next, block, blockLength, depth);
        }
    }

    // Checked in 64 bits so that offset plus size cannot wrap around. A thumbnail that does not
    // fit is left out without failing the directory. The bytes are copied, so the record does not
    // depend on the segment's buffer.
    if (thumbnailOffset != 0 && thumbnailSize != 0 && uint64_t(thumbnailOffset) + thumbnailSize <= blockLength) {
        record_->thumbnail.assign(block + thumbnailOffset, block + thumbnailOffset + thumbnailSize);
        record_->thumbnail_size = static_cast<int>(thumbnailSize);
    }
    return true;
}
