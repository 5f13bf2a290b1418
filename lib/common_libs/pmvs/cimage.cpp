/*
 * Loads one photograph with an optional mask and edge map and serves them as pyramids whose levels
 * halve in width and height. init records file names and the level count, alloc fills level 0 and
 * derives the coarser levels from it, and the getters then sample a chosen level. The `allocated`
 * state ties these together: 0 is nothing loaded, 1 sizes without pixels, 2 everything; size, mask
 * and edge lookups throw DenseError when called too early. Photographs are decoded by OpenCV, PGM
 * and PBM maps by the small parser here. An unreadable photograph raises no exception but becomes
 * a 0 x 0 image.
 */
#include "cimage.h"

#include "denseerror.h"

#include <QImageReader>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>

namespace Image
{

using PMVS3::Vec3f;

namespace
{

// Larger photographs are refused by their header before anything is decoded.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
// Mask and edge headers, comments included, end within this many bytes.
constexpr int kMaxBinaryHeaderBytes = 4096;
// Limits each side by itself, before the product of the two is tested against kMaxPixels.
constexpr int kMaxBinarySide = 65535;
constexpr std::size_t kRasterChunk = std::size_t(1) << 20;

// Tests by opening the file, so a file that exists but may not be read counts as absent.
bool fileReadable(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return static_cast<bool>(in);
}

// Reads the header of a P5/P4 file byte by byte, refusing it once it grows
// past the cap (so endless comment lines end too).
class BinaryHeader
{
public:
    explicit BinaryHeader(std::istream& in) : in_(in) {}

    // Every byte consumed from the header passes through here and is counted. Byte 4097 is not
    // read: the call returns EOF instead, which ends the loops in token, skipComments and number,
    // and tooLong_ remembers why.
    int get()
    {
        if (++used_ > kMaxBinaryHeaderBytes) {
            tooLong_ = true;
            return EOF;
        }
        return in_.get();
    }
    // Looks ahead without counting. It reports EOF once the cap is hit, so skipComments cannot go
    // on with bytes that get refuses.
    int peek() { return tooLong_ ? EOF : in_.peek(); }
    bool tooLong() const { return tooLong_; }

    static bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    // Fails on an empty token, on one longer than maxLength and on one that runs into the end of
    // the file. The length limit keeps a file without blanks from being gathered into `out`.
    bool token(std::string& out, std::size_t maxLength)
    {
        out.clear();
        int c = get();
        while (c != EOF && blank(c))
            c = get();
        while (c != EOF && !blank(c)) {
            if (out.size() == maxLength)
                return false;
            out.push_back(static_cast<char>(c));
            c = get();
        }
        // The byte after the token is its one separator.
        return !out.empty() && c != EOF;
    }

    // Expects to stand at the start of a line, as it does after the magic token and its separator,
    // and drops whole lines while they begin with '#'. A '#' standing where number expects its
    // first digit yields no digits, and the header is then refused as malformed.
    void skipComments()
    {
        while (peek() == '#') {
            int c = get();
            while (c != EOF && c != '\n')
                c = get();
        }
    }

    // Decimal number; `next` receives the byte that ended it (its separator).
    bool number(long long& value, int& next)
    {
        int c = get();
        while (c != EOF && blank(c))
            c = get();
        value = 0;
        int digits = 0;
        while (c >= '0' && c <= '9') {
            // Ten digits at most, leading zeros included: 9999999999 still fits a long long, so
            // the multiplication below cannot overflow.
            if (++digits > 10)
                return false;
            value = value * 10 + (c - '0');
            c = get();
        }
        // The terminating byte is already consumed. After the last header number the stream
        // therefore stands on the first raster byte, and no more blanks may be skipped.
        next = c;
        return digits > 0;
    }

private:
    std::istream& in_;
    int used_ = 0;
    bool tooLong_ = false;
};

void reportBinaryFailure(const std::string& name, const char* reason)
{
    std::cerr << "Cannot read " << name << ": " << reason << std::endl;
}

// Common part of the P5 and P4 readers; bitmap selects P4.
bool readBinary(std::istream& in, const std::string& name, bool bitmap, std::vector<unsigned char>& image, int& width,
                int& height)
{
    // The sizes are zeroed first and set only at the very end, so each failing return leaves 0 x
    // 0. `image` is likewise not touched before the raster has been read completely.
    width = 0;
    height = 0;
    BinaryHeader header(in);
    std::string magic;
    const bool gotMagic = header.token(magic, 8);
    if (!gotMagic || magic != (bitmap ? "P4" : "P5")) {
        if (bitmap)
            std::cerr << "Only accept binary pbm format: " << name << std::endl;
        else
            std::cerr << "Only accept binary pgm format: " << name << ' ' << magic << std::endl;
        return false;
    }
    header.skipComments();
    long long w = 0, h = 0, maxValue = 1;
    int next = 0;
    // The order follows the file: width, height and, for P5 only, the maximum value. P4 has no
    // such field, so maxValue keeps its 1 and passes the range test below.
    bool ok = header.number(w, next) && header.number(h, next);
    if (ok && !bitmap)
        ok = header.number(maxValue, next);
    // EOF as the last separator means that the file ended, or the cap was reached, right after a
    // number, so no raster can follow.
    if (!ok || next == EOF) {
        reportBinaryFailure(name, header.tooLong() ? "header over 4 KiB" : "malformed header");
        return false;
    }
    // The sides are tested before the product. Two ten-digit numbers would overflow a long long
    // when multiplied, but short-circuiting means w * h is computed only when both are at most
    // 65535.
    if (w <= 0 || h <= 0 || w > kMaxBinarySide || h > kMaxBinarySide || w * h > kMaxPixels) {
        reportBinaryFailure(name, "size out of range");
        return false;
    }
    // A maximum above 255 would mean two bytes per sample, while the raster size below counts one.
    if (maxValue < 1 || maxValue > 255) {
        reportBinaryFailure(name, "maximum value out of 1 .. 255");
        return false;
    }

    // P4 packs eight pixels into a byte and pads each row to a whole byte: a width of 10 takes (10
    // + 7) / 8 = 2 bytes, the last 6 bits being padding.
    const std::size_t rowBytes = bitmap ? static_cast<std::size_t>((w + 7) / 8) : static_cast<std::size_t>(w);
    const std::size_t total = rowBytes * static_cast<std::size_t>(h);
    // Grown chunk by chunk, so a header announcing more than the file holds
    // costs no more memory than the file itself.
    std::vector<unsigned char> raw;
    while (raw.size() < total) {
        const std::size_t start = raw.size();
        const std::size_t step = std::min(kRasterChunk, total - start);
        raw.resize(start + step);
        in.read(reinterpret_cast<char*>(raw.data() + start), static_cast<std::streamsize>(step));
        if (static_cast<std::size_t>(in.gcount()) != step) {
            reportBinaryFailure(name, "truncated raster");
            return false;
        }
    }

    if (!bitmap) {
        image = std::move(raw);
    } else {
        // Unpacks bits to one byte per pixel, so that both formats leave here in the same layout.
        image.assign(static_cast<std::size_t>(w * h), 0);
        for (long long y = 0; y < h; ++y)
            for (long long x = 0; x < w; ++x) {
                const unsigned char byte =
                    raw[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8)];
                // The leftmost pixel is the highest bit: x = 10 is read from byte 1 of its row,
                // shifted right by 7 - 2 = 5. A set bit is black in PBM and becomes 0, a clear one
                // 255.
                const bool black = (byte >> (7 - x % 8)) & 1;
                image[static_cast<std::size_t>(y * w + x)] = black ? 0 : 255;
            }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// The last three letters of the name, compared with case, must fit the format asked for. A caller
// can thus try readPgm and then readPbm on one name, and the reader that does not fit returns
// false without opening the file or printing a message.
bool readBinaryFile(const std::string& name, bool bitmap, std::vector<unsigned char>& image, int& width, int& height)
{
    width = 0;
    height = 0;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, bitmap ? "pbm" : "pgm") != 0)
        return false;
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    return readBinary(in, name, bitmap, image, width, height);
}

// Asks Qt for the size without decoding the pixels. On false the outputs are left as they were, so
// callers pass in zeroed locals.
bool headerSize(const std::string& name, int& width, int& height)
{
    QImageReader reader(QString::fromStdString(name));
    // The stored size: photographs are read ignoring their EXIF orientation.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return false;
    width = size.width();
    height = size.height();
    return true;
}

bool tooLarge(int width, int height)
{
    // Widened before multiplying, since 65536 x 65536 would overflow an int. Exactly 2^28 pixels,
    // such as 16384 x 16384, are still accepted.
    return static_cast<std::int64_t>(width) * height > kMaxPixels;
}

} // namespace

// False covers both an unreadable header and an image over the pixel limit. The size goes through
// locals, so a refused one never reaches the caller, who sees 0 x 0.
bool readImageSize(const std::string& name, int& width, int& height)
{
    width = 0;
    height = 0;
    int w = 0, h = 0;
    if (!headerSize(name, w, h) || tooLarge(w, h))
        return false;
    width = w;
    height = h;
    return true;
}

// Delivers three interleaved bytes per pixel, row after row without padding. A file that is
// missing, too large or not 8-bit is reported on stderr and leaves `image` empty and the size 0 x
// 0; only an unexpected channel count throws.
void readImage(const std::string& name, std::vector<unsigned char>& image, int& width, int& height)
{
    image.clear();
    width = 0;
    height = 0;
    std::cout << " reading jpeg image : " << name << std::endl;
    int w = 0, h = 0;
    // A header that Qt cannot read is no reason to give up: decoding is still tried, and the limit
    // is tested again on the decoded size.
    if (headerSize(name, w, h) && tooLarge(w, h)) {
        std::cerr << "Image over 2^28 pixels, left out: " << name << std::endl;
        return;
    }
    // Ignoring the orientation tag keeps the decoded width and height in line with the stored size
    // that headerSize reports; otherwise a photograph tagged as rotated would come out with its
    // sides exchanged.
    const cv::Mat decoded = cv::imread(name, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (decoded.empty()) {
        std::cerr << "Cannot read image: " << name << std::endl;
        return;
    }
    if (decoded.depth() != CV_8U || tooLarge(decoded.cols, decoded.rows)) {
        std::cerr << "Unsupported image, left out: " << name << std::endl;
        return;
    }
    const int channels = decoded.channels();
    if (channels != 1 && channels != 3) {
        std::ostringstream message;
        message << "Cannot handle this component. Component num is " << channels;
        throw PMVS3::DenseError(message.str());
    }
    width = decoded.cols;
    height = decoded.rows;
    image.resize(static_cast<std::size_t>(width) * height * 3);
    unsigned char* out = image.data();
    for (int y = 0; y < height; ++y) {
        // The row pointer is fetched anew for each row because a cv::Mat may hold padding between
        // rows, while `out` runs on without gaps.
        const unsigned char* row = decoded.ptr<unsigned char>(y);
        if (channels == 3) {
            // Copies the channels in OpenCV's order, blue, green, red; getColor later returns them
            // in that same order.
            out = std::copy(row, row + 3 * width, out);
        } else {
            for (int x = 0; x < width; ++x) {
                *out++ = row[x];
                *out++ = row[x];
                *out++ = row[x];
            }
        }
    }
}

bool readPgm(const std::string& name, std::vector<unsigned char>& image, int& width, int& height)
{
    return readBinaryFile(name, false, image, width, height);
}

// The stream form makes no demand on the name, which is used in messages only; the format is
// decided by the magic token.
bool readPgm(std::istream& in, const std::string& name, std::vector<unsigned char>& image, int& width, int& height)
{
    return readBinary(in, name, false, image, width, height);
}

bool readPbm(const std::string& name, std::vector<unsigned char>& image, int& width, int& height)
{
    return readBinaryFile(name, true, image, width, height);
}

bool readPbm(std::istream& in, const std::string& name, std::vector<unsigned char>& image, int& width, int& height)
{
    return readBinary(in, name, true, image, width, height);
}

// Filters the columns into `out`, then the rows of `out` back into `grid`. Each sum is divided by
// the kernel weights that fell inside, so a flat grid stays flat up to its border: with kernel 1 2
// 1, row 0 uses 2 and 1 and divides by 3. The kernel need not be normalised, an empty or
// even-length one throws, and all rows must be as long as the first.
void convolveSeparable(FloatGrid& grid, const std::vector<float>& kernel)
{
    if (kernel.size() % 2 == 0)
        throw PMVS3::DenseError("Filter must have an odd length");
    const int rows = static_cast<int>(grid.size());
    if (rows == 0)
        return;
    const int cols = static_cast<int>(grid[0].size());
    const int margin = static_cast<int>(kernel.size()) / 2;
    FloatGrid out(rows, std::vector<float>(cols, 0.0f));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            float sum = 0.0f, weight = 0.0f;
            for (int k = -margin; k <= margin; ++k) {
                const int yy = y + k;
                if (yy < 0 || yy >= rows)
                    continue;
                sum += kernel[k + margin] * grid[yy][x];
                weight += kernel[k + margin];
            }
            out[y][x] = weight != 0.0f ? sum / weight : 0.0f;
        }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            float sum = 0.0f, weight = 0.0f;
            for (int k = -margin; k <= margin; ++k) {
                const int xx = x + k;
                if (xx < 0 || xx >= cols)
                    continue;
                sum += kernel[k + margin] * out[y][xx];
                weight += kernel[k + margin];
            }
            grid[y][x] = weight != 0.0f ? sum / weight : 0.0f;
        }
}

Cimage::Cimage() = default;

Cimage::~Cimage() = default;

// Reads no pixels; it only settles names and the level count. Setting `allocated` to 0 makes the
// next alloc load everything again. A level count below 1 is raised to 1, because alloc writes to
// level 0 unconditionally.
void Cimage::init(const std::string& imageName, const std::string& mask, int levels)
{
    allocated = 0;
    if (!imageName.empty())
        name = resolveFileName(imageName, true);
    if (!mask.empty())
        maskName = resolveFileName(mask, false);
    if (levels <= 0) {
        std::cerr << "Number of level 0, set it to 1." << std::endl;
        levels = 1;
    }
    levelCount = levels;
}

void Cimage::init(const std::string& imageName, const std::string& mask, const std::string& edge, int levels)
{
    init(imageName, mask, levels);
    if (!edge.empty())
        edgeName = resolveFileName(edge, false);
}

// A dot in fourth place from the end counts as an extension, and the name is kept: "a.jpg" passes.
// Otherwise the two suffixes are tried in order, .ppm before .jpg for photographs and .pgm before
// .pbm for maps. "photo.jpeg" has no dot in that place, so both are tried on it; when neither file
// exists the name comes back unchanged.
std::string Cimage::resolveFileName(const std::string& fileName, bool colour)
{
    if (fileName.size() >= 5 && fileName[fileName.size() - 4] == '.')
        return fileName;
    const char* first = colour ? ".ppm" : ".pgm";
    const char* second = colour ? ".jpg" : ".pbm";
    if (fileReadable(fileName + first))
        return fileName + first;
    if (fileReadable(fileName + second))
        return fileName + second;
    return fileName;
}

// Clears fileName whenever the map cannot be used. alloc relies on this: a name that is still
// filled after the call means that level 0 is present and its pyramid can be built.
bool Cimage::readBinaryLevel(std::string& fileName, std::vector<unsigned char>& level0, const char* what)
{
    if (fileName.empty())
        return false;
    int w = 0, h = 0;
    std::vector<unsigned char> bytes;
    if (!readPgm(fileName, bytes, w, h) && !readPbm(fileName, bytes, w, h)) {
        fileName.clear();
        return false;
    }
    // The level sizes belong to the colour image; a map of another size
    // would be read out of bounds, so it is left out.
    if (w != widths[0] || h != heights[0]) {
        std::cerr << what << " " << fileName << " is " << w << " x " << h << ", the image " << widths[0] << " x "
                  << heights[0] << "; left out" << std::endl;
        fileName.clear();
        return false;
    }
    level0 = std::move(bytes);
    return true;
}

// With fast == 1 only the sizes of all levels are found and the state becomes 1; any other value
// loads pixels and maps too and ends in state 2. A later full call upgrades state 1 by starting
// over, while a call asking for no more than is already there returns at once.
void Cimage::alloc(int fast, int filter)
{
    if (allocated == 2 || (allocated == 1 && fast == 1))
        return;
    if (name.size() < 3)
        throw PMVS3::DenseError("Image file name has less than 3 characters.\nCannot allocate: " + name);

    // Sized to levelCount here even for the fast path, so that hasMask, hasEdge and colorLevel can
    // index any valid level and find it empty.
    colors.assign(levelCount, {});
    masks.assign(levelCount, {});
    edges.assign(levelCount, {});
    widths.assign(levelCount, 0);
    heights.assign(levelCount, 0);

    if (fast == 1) {
        // Only the sizes are asked for: take them from the header.
        if (!readImageSize(name, widths[0], heights[0])) {
            // A format whose header Qt cannot read: decode once for the size.
            std::vector<unsigned char> scratch;
            readImage(name, scratch, widths[0], heights[0]);
        }
    } else {
        readImage(name, colors[0], widths[0], heights[0]);
    }
    for (int level = 1; level < levelCount; ++level) {
        // Integer halving drops the odd pixel: 1001 gives 500, then 250. With enough levels a side
        // reaches 0, and such a level holds no pixels.
        widths[level] = widths[level - 1] / 2;
        heights[level] = heights[level - 1] / 2;
    }
    allocated = 1;
    if (fast == 1)
        return;

    if (readBinaryLevel(maskName, masks[0], "Mask")) {
        std::cerr << "Read mask: " << maskName << std::endl;
        // Makes the map strictly 0 or 255, splitting at the middle of the byte range. The edge map
        // below uses a much lower split, so there a value of 2 already counts as set.
        for (unsigned char& b : masks[0])
            b = b > 127 ? 255 : 0;
    }
    if (readBinaryLevel(edgeName, edges[0], "Edge map")) {
        std::cerr << "Read edge: " << edgeName << std::endl;
        for (unsigned char& b : edges[0])
            b = b > 1 ? 255 : 0;
    }
    // The pyramids come after level 0 and the sizes, from which they are computed. State 2 is set
    // last, so an exception on the way does not leave the image marked as complete.
    buildColorPyramid(filter);
    if (!maskName.empty())
        buildMaskPyramid();
    if (!edgeName.empty())
        buildEdgePyramid();
    allocated = 2;
}

// Each coarser pixel (x, y) is made from the 4 x 4 source pixels 2x - 1 .. 2x + 2 by 2y - 1 .. 2y
// + 2. Filter 0 takes their mean with weights 1 3 3 1 in each direction, 1 the maximum and 2 the
// minimum, for each channel separately.
void Cimage::buildColorPyramid(int filter)
{
    static const int a[4] = {1, 3, 3, 1};
    for (int level = 1; level < levelCount; ++level) {
        const int sw = widths[level - 1], sh = heights[level - 1];
        const int w = widths[level], h = heights[level];
        const std::vector<unsigned char>& src = colors[level - 1];
        std::vector<unsigned char>& dst = colors[level];
        dst.assign(static_cast<std::size_t>(w) * h * 3, 0);
        if (src.size() != static_cast<std::size_t>(sw) * sh * 3)
            continue;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    // Integer sums of a_i * a_j * p are exact; the division by
                    // the weights of the pixels inside renormalises at borders.
                    long sum = 0, weight = 0;
                    // Starts from the neutral value of the comparison, 255 for the minimum and 0
                    // for the maximum.
                    int best = filter == 2 ? 255 : 0;
                    for (int i = 0; i < 4; ++i) {
                        const int yy = 2 * y - 1 + i;
                        if (yy < 0 || yy >= sh)
                            continue;
                        for (int j = 0; j < 4; ++j) {
                            const int xx = 2 * x - 1 + j;
                            if (xx < 0 || xx >= sw)
                                continue;
                            const int p = src[(static_cast<std::size_t>(yy) * sw + xx) * 3 + ch];
                            sum += a[i] * a[j] * p;
                            // Inside the image the weights add up to 8 * 8 = 64. At pixel (0, 0)
                            // the first row and column fall outside, leaving 7 * 7 = 49, so
                            // borders are not darkened.
                            weight += a[i] * a[j];
                            best = filter == 1 ? std::max(best, p) : std::min(best, p);
                        }
                    }
                    const double v = filter == 0 ? (weight > 0 ? double(sum) / double(weight) : 0.0) : best;
                    dst[(static_cast<std::size_t>(y) * w + x) * 3 + ch] =
                        static_cast<unsigned char>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
                }
    }
}

namespace
{

// A pixel of the coarser level is set when any of its (up to) four source
// pixels is.
void buildBinaryPyramid(std::vector<std::vector<unsigned char>>& levels, const std::vector<int>& widths,
                        const std::vector<int>& heights)
{
    // Levels go from fine to coarse because each reads the one just built. Any set source pixel
    // sets the result, so set regions never vanish through halving but grow relative to the image.
    for (std::size_t level = 1; level < levels.size(); ++level) {
        const int sw = widths[level - 1], sh = heights[level - 1];
        const int w = widths[level], h = heights[level];
        const std::vector<unsigned char>& src = levels[level - 1];
        std::vector<unsigned char>& dst = levels[level];
        dst.assign(static_cast<std::size_t>(w) * h, 0);
        if (src.size() != static_cast<std::size_t>(sw) * sh)
            continue;
        for (int y = 0; y < h; ++y) {
            const int y0 = 2 * y, y1 = std::min(2 * y + 1, sh - 1);
            for (int x = 0; x < w; ++x) {
                const int x0 = 2 * x, x1 = std::min(2 * x + 1, sw - 1);
                const bool set = src[y0 * sw + x0] || src[y0 * sw + x1] || src[y1 * sw + x0] || src[y1 * sw + x1];
                dst[static_cast<std::size_t>(y) * w + x] = set ? 255 : 0;
            }
        }
    }
}

} // namespace

void Cimage::buildMaskPyramid()
{
    buildBinaryPyramid(masks, widths, heights);
}

void Cimage::buildEdgePyramid()
{
    buildBinaryPyramid(edges, widths, heights);
}

// Replaces the edge map, even one read from a file, by one computed from the colours, and rebuilds
// its coarser levels. Needs a full alloc, since it reads level 0 pixels. The mark is set where the
// smoothed gradient energy, not that of the single pixel, exceeds the limit.
void Cimage::computeEdges(float threshold)
{
    requireFull();
    const int w = widths[0], h = heights[0];
    const std::vector<unsigned char>& img = colors[0];
    edges[0].assign(static_cast<std::size_t>(w) * h, 0);
    FloatGrid g(h, std::vector<float>(w, 0.0f));
    auto at = [&](int x, int y, int ch) {
        return static_cast<float>(img[(static_cast<std::size_t>(y) * w + x) * 3 + ch]);
    };
    // The outermost pixels have no neighbour on one side and keep energy 0. Elsewhere the squared
    // differences across two pixels are added over both directions and all three channels.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            float sum = 0.0f;
            for (int ch = 0; ch < 3; ++ch) {
                const float dx = at(x + 1, y, ch) - at(x - 1, y, ch);
                const float dy = at(x, y + 1, ch) - at(x, y - 1, ch);
                sum += dx * dx + dy * dy;
            }
            g[y][x] = sum;
        }
    const double sigma = 3.0;
    // Two sigmas to either side give a margin of 6 and 13 taps; the outermost weighs exp(-2),
    // about 0.14 of the centre.
    const int margin = static_cast<int>(std::floor(2 * sigma));
    std::vector<float> kernel(2 * margin + 1);
    for (int i = -margin; i <= margin; ++i)
        kernel[i + margin] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    convolveSeparable(g, kernel);
    // The threshold is squared because g holds squared differences: 3 gives 9 * 169 / 3 = 507.
    const float limit = threshold * threshold * 13 * 13 / 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (limit < g[y][x])
                edges[0][static_cast<std::size_t>(y) * w + x] = 255;
    buildEdgePyramid();
}

// Also compares with the size of `widths`, which is empty until alloc has run and can be shorter
// than levelCount when init has since raised it. Passing this test makes the indexing in the
// callers valid.
void Cimage::checkLevel(int level) const
{
    if (level < 0 || level >= levelCount || level >= static_cast<int>(widths.size())) {
        std::ostringstream message;
        message << "Level is not within a range: " << level << ' ' << levelCount;
        throw PMVS3::DenseError(message.str());
    }
}

void Cimage::requireFull() const
{
    if (allocated != 2)
        throw PMVS3::DenseError("First allocate");
}

// State 1 is enough here, so sizes can be asked for after a fast alloc.
int Cimage::getWidth(int level) const
{
    if (allocated == 0)
        throw PMVS3::DenseError("First allocate (getWidth)");
    checkLevel(level);
    return widths[level];
}

int Cimage::getHeight(int level) const
{
    if (allocated == 0)
        throw PMVS3::DenseError("First allocate (getHeight)");
    checkLevel(level);
    return heights[level];
}

// Bilinear sample in the 0 .. 255 range. Positions without a full 2 x 2 neighbourhood give zero,
// as does a level without pixels after a fast alloc, so black can also mean "no data". At (2.25,
// 3.5) a is 0.25 and b 0.5, and the weights of p00, p10, p01, p11 are 0.375, 0.125, 0.375, 0.125.
Vec3f Cimage::getColor(float fx, float fy, int level) const
{
    checkLevel(level);
    const int w = widths[level], h = heights[level];
    const std::vector<unsigned char>& img = colors[level];
    // Written so that NaN and huge values fail before any conversion to int.
    if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(w - 1) && fy < static_cast<float>(h - 1)) ||
        img.size() != static_cast<std::size_t>(w) * h * 3)
        return Vec3f::Zero();
    const int ix = static_cast<int>(std::floor(fx));
    const int iy = static_cast<int>(std::floor(fy));
    // Above 2^24 a float cannot hold every integer, so w - 1 may have been rounded up in the test
    // above; this repeats it exactly, on ints.
    if (ix + 1 >= w || iy + 1 >= h)
        return Vec3f::Zero();
    const float a = fx - ix, b = fy - iy;
    const unsigned char* p00 = &img[(static_cast<std::size_t>(iy) * w + ix) * 3];
    const unsigned char* p10 = p00 + 3;
    const unsigned char* p01 = p00 + static_cast<std::size_t>(w) * 3;
    const unsigned char* p11 = p01 + 3;
    Vec3f c;
    for (int ch = 0; ch < 3; ++ch)
        c[ch] = (1 - a) * (1 - b) * p00[ch] + a * (1 - b) * p10[ch] + (1 - a) * b * p01[ch] + a * b * p11[ch];
    return c;
}

namespace
{

// A missing map and a position outside both give 1, which like 255 is non-zero: without a mask
// every pixel counts as set. Callers should compare with 0, not with 255.
int binaryAt(const std::vector<unsigned char>& level, int w, int h, int x, int y)
{
    if (level.empty() || x < 0 || y < 0 || x >= w || y >= h)
        return 1;
    return level[static_cast<std::size_t>(y) * w + x];
}

// floor(v + 0.5), refusing values that do not fit an int (they are outside).
bool roundToPixel(float v, int& out)
{
    const float r = std::floor(v + 0.5f);
    // 2147483520 is the largest float below 2^31, so the conversion to int is defined. The
    // comparison is negated so that NaN is refused as well.
    if (!(r >= -1.0f && r <= 2147483520.0f))
        return false;
    out = static_cast<int>(r);
    return true;
}

} // namespace

int Cimage::getMask(int x, int y, int level) const
{
    requireFull();
    checkLevel(level);
    return binaryAt(masks[level], widths[level], heights[level], x, y);
}

// Rounds to the nearest pixel, 2.5 going to 3 and -0.5 to 0. A coordinate that cannot be converted
// is replaced by -1, which the integer overload answers like any position outside.
int Cimage::getMask(float fx, float fy, int level) const
{
    int x = -1, y = -1;
    if (!roundToPixel(fx, x) || !roundToPixel(fy, y))
        x = y = -1;
    return getMask(x, y, level);
}

int Cimage::getEdge(int x, int y, int level) const
{
    requireFull();
    checkLevel(level);
    return binaryAt(edges[level], widths[level], heights[level], x, y);
}

int Cimage::getEdge(float fx, float fy, int level) const
{
    int x = -1, y = -1;
    if (!roundToPixel(fx, x) || !roundToPixel(fy, y))
        x = y = -1;
    return getEdge(x, y, level);
}

// Tells a real map from the default answer of getMask. It does not require a full alloc: after a
// fast one the levels exist but are empty, and the result is false.
bool Cimage::hasMask(int level) const
{
    checkLevel(level);
    return level < static_cast<int>(masks.size()) && !masks[level].empty();
}

bool Cimage::hasEdge(int level) const
{
    checkLevel(level);
    return level < static_cast<int>(edges.size()) && !edges[level].empty();
}

// Returns the stored bytes without copying; the vector is empty after a fast alloc. A later full
// alloc refills it, so pointers into it must not be kept across that call.
const std::vector<unsigned char>& Cimage::colorLevel(int level) const
{
    checkLevel(level);
    return colors[level];
}

const std::vector<unsigned char>& Cimage::maskLevel(int level) const
{
    checkLevel(level);
    return masks[level];
}

// computeEdges rewrites these bytes in place, so a reference held across that call shows the new
// map.
const std::vector<unsigned char>& Cimage::edgeLevel(int level) const
{
    checkLevel(level);
    return edges[level];
}

} // namespace Image
