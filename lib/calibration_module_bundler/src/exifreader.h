#ifndef EXIFREADER_H
#define EXIFREADER_H

#include "exifrecord.h"
#include "hvsfmglobal.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

// Reads the segments of a JPEG file up to the start of the compressed scan and
// fills an ExifRecord with the frame size, the first comment and the camera
// tags of the Exif block. The file is outside input: every read is bounded by
// its segment and by the TIFF block, and directory links are followed once
// each, at most kMaxDirectoryDepth deep. A frame header too short to hold
// the frame's size ends the walk ("Frame header too short") rather than leave
// a size of 0 x 0 behind a walk that succeeds. Every failure leaves its text in
// errorText() (a file that is not a JPEG, an empty file and the two failures
// also printed included); nothing is thrown.
class HVSFM_EXPORT ExifReader
{
public:
    static constexpr int kMaxSections = 20;
    static constexpr int kMaxDirectoryDepth = 8;

    // Fills the given (value-initialised) record, or a record of its own when
    // none is given.
    explicit ExifReader(ExifRecord* record = nullptr);
    ~ExifReader();
    ExifReader(const ExifReader&) = delete;
    ExifReader& operator=(const ExifReader&) = delete;

    // The segment walk over an open file (opened "rb"; the caller closes it).
    // True when the start of scan is reached.
    bool scanJpegSegments(std::FILE* file);

    // Header checks and the first directory of an APP1 payload (the bytes after
    // the two length bytes); segmentLength is the segment's length field.
    bool parseExifBlock(const unsigned char* payload, unsigned segmentLength);

    // One directory at dirOffset of the TIFF block and, through it, its
    // sub-directories and the next directory.
    bool parseIfd(uint32_t dirOffset, const unsigned char* blockStart, uint32_t blockLength);

    // Frame size, colour flag and process from a frame-header segment (bytes
    // from the length field on, `length` of them).
    void readFrameHeader(const unsigned char* segment, unsigned length, int marker);
    // The comment text of a COM segment (bytes from the length field on).
    void readComment(const unsigned char* segment, unsigned length);

    // The value of one component of the given format, in the block's byte
    // order; `bytes` must hold the component's size.
    double tagValue(const unsigned char* bytes, int format) const;
    int32_t read32(const unsigned char* bytes) const;
    int read16(const unsigned char* bytes) const;

    ExifRecord* record() const { return record_; }
    const char* errorText() const { return error_text; }
    int sectionCount() const { return section_count; }

private:
    struct Section {
        std::vector<unsigned char> data; // from the two length bytes on
        int marker = 0;
        unsigned length = 0;
    };

    void setError(const char* text);
    bool parseDirectory(uint32_t dirOffset, const unsigned char* blockStart, uint32_t blockLength, int depth);
    bool followLink(uint32_t target, const unsigned char* blockStart, uint32_t blockLength, int depth);
    void applyUserComment(const unsigned char* value, uint32_t byteSize);

    ExifRecord* record_ = nullptr;
    char error_text[256] = {};
    int larger_pixel_dimension = 0;
    int motorola_order = 0; // 1 big-endian "MM", 0 little-endian "II"
    std::array<Section, kMaxSections> sections;
    int section_count = 0;
    bool owns_record = false;
    std::set<uint32_t> visited_directories; // of the current Exif block
};

#endif
