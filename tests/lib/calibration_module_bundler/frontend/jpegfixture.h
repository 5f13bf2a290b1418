#ifndef JPEGFIXTURE_H
#define JPEGFIXTURE_H

// Builds small JPEG files with Exif blocks, byte by byte, for the reader tests.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace morvex::test
{

using Bytes = std::vector<uint8_t>;

// One directory entry; `data` holds the value bytes already in the block's
// byte order (placed in the entry when 4 bytes or fewer, else behind it).
struct ExifEntry {
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    Bytes data;
};

class ExifBlockBuilder
{
public:
    explicit ExifBlockBuilder(bool bigEndian) : big(bigEndian) {}

    ExifBlockBuilder& ifd0(ExifEntry e)
    {
        first.push_back(std::move(e));
        return *this;
    }
    ExifBlockBuilder& exif(ExifEntry e)
    {
        sub.push_back(std::move(e));
        return *this;
    }

    ExifEntry ascii(uint16_t tag, const std::string& text) const
    {
        Bytes d(text.begin(), text.end());
        d.push_back(0);
        return {tag, 2, static_cast<uint32_t>(d.size()), d};
    }
    ExifEntry rawAscii(uint16_t tag, const Bytes& d) const { return {tag, 7, static_cast<uint32_t>(d.size()), d}; }
    ExifEntry shortValue(uint16_t tag, uint16_t v) const
    {
        Bytes d = u16(v);
        d.push_back(0);
        d.push_back(0);
        return {tag, 3, 1, d};
    }
    ExifEntry longValue(uint16_t tag, uint32_t v) const { return {tag, 4, 1, u32(v)}; }
    ExifEntry rational(uint16_t tag, uint32_t num, uint32_t den, bool isSigned = false) const
    {
        Bytes d = u32(num);
        const Bytes b = u32(den);
        d.insert(d.end(), b.begin(), b.end());
        return {tag, static_cast<uint16_t>(isSigned ? 10 : 5), 1, d};
    }

    // Offset of the first directory written in the header (normally 8).
    uint32_t firstOffset = 8;
    // When set, IFD0's link to the next directory (normally 0).
    uint32_t ifd0Next = 0;
    // When set, the Exif directory's link to the next directory.
    uint32_t exifNext = 0;
    // When set, the Exif pointer written into IFD0 instead of the real offset.
    bool overrideExifPointer = false;
    uint32_t exifPointer = 0;

    // Offsets of the two directories inside the TIFF block.
    uint32_t ifd0Offset() const { return firstOffset; }
    uint32_t exifOffset() const { return firstOffset + dirSize(first.size() + (sub.empty() ? 0 : 1)); }

    Bytes tiff() const
    {
        const bool hasExif = !sub.empty();
        std::vector<ExifEntry> e0 = first;
        if (hasExif)
            e0.push_back(longValue(0x8769, overrideExifPointer ? exifPointer : exifOffset()));
        const uint32_t dataStart = exifOffset() + (hasExif ? dirSize(sub.size()) : 0);
        Bytes out = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
        append(out, u16(42));
        append(out, u32(firstOffset));
        out.resize(firstOffset, 0);
        Bytes data;
        writeDir(out, data, e0, ifd0Next, dataStart);
        if (hasExif)
            writeDir(out, data, sub, exifNext, dataStart);
        append(out, data);
        return out;
    }

    // The APP1 segment, marker included.
    Bytes app1() const
    {
        Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
        append(payload, tiff());
        return segment(0xE1, payload);
    }

    Bytes u16(uint16_t v) const
    {
        return big ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
    }
    Bytes u32(uint32_t v) const
    {
        return big ? Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
                   : Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }

    static void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

    // A segment: 0xFF, marker, big-endian length (counting itself), payload.
    static Bytes segment(uint8_t marker, const Bytes& payload)
    {
        const size_t len = payload.size() + 2;
        // Sized once and filled in place (GCC 12 misreads an insert behind a
        // four-byte start as an overflow).
        Bytes s(4 + payload.size());
        s[0] = 0xFF;
        s[1] = marker;
        s[2] = uint8_t(len >> 8);
        s[3] = uint8_t(len);
        std::copy(payload.begin(), payload.end(), s.begin() + 4);
        return s;
    }

    // A baseline frame header of the given size with three components.
    static Bytes frameHeader(int width, int height)
    {
        return segment(0xC0, Bytes{8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 3, 1,
                                   0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    }

    // SOI, the given segments, a start of scan with a few bytes of data, EOI.
    static Bytes jpeg(const std::vector<Bytes>& segments)
    {
        Bytes f = {0xFF, 0xD8};
        for (const Bytes& s : segments)
            append(f, s);
        append(f, segment(0xDA, Bytes{3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0}));
        append(f, Bytes{0x12, 0x34, 0x56, 0xFF, 0xD9});
        return f;
    }

private:
    static uint32_t dirSize(size_t entries) { return static_cast<uint32_t>(2 + 12 * entries + 4); }

    void writeDir(Bytes& out, Bytes& data, const std::vector<ExifEntry>& entries, uint32_t next,
                  uint32_t dataStart) const
    {
        append(out, u16(static_cast<uint16_t>(entries.size())));
        for (const ExifEntry& e : entries) {
            append(out, u16(e.tag));
            append(out, u16(e.format));
            append(out, u32(e.count));
            if (e.data.size() <= 4) {
                Bytes v = e.data;
                v.resize(4, 0);
                append(out, v);
            } else {
                append(out, u32(dataStart + static_cast<uint32_t>(data.size())));
                append(data, e.data);
            }
        }
        append(out, u32(next));
    }

    bool big;
    std::vector<ExifEntry> first;
    std::vector<ExifEntry> sub;
};

// Writes bytes to a fresh file in the test's temporary folder; returns its path.
std::string writeTempFile(const std::string& name, const Bytes& bytes);

} // namespace morvex::test

#endif
