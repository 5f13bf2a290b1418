#pragma once

#include "hvpmvs_export.h"
#include "vectors.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace Image
{

// Colour photograph as three bytes per pixel in the decoder's order (blue,
// green, red), rows top to bottom. Decodes with OpenCV, ignoring EXIF
// orientation. A missing or undecodable file, or one whose header announces
// more than 2^28 pixels, gives 0 x 0 and a line naming it on the error stream.
HVPMVS_EXPORT void readImage(const std::string& name, std::vector<unsigned char>& image, int& width, int& height);

// Size of a colour photograph from its header, without decoding the pixels.
// False (and 0 x 0) when the header cannot be read or is over 2^28 pixels.
HVPMVS_EXPORT bool readImageSize(const std::string& name, int& width, int& height);

// Binary greymap ("P5") and bitmap ("P4") readers for masks and edge maps:
// one byte per pixel, P4 bits set (black) giving 0 and clear giving 255. The
// file forms check the extension ("pgm"/"pbm") and open the file; the stream
// forms parse. Sizes must lie in 1 .. 65535, a P5 maximum value in 1 .. 255,
// the header (comments included) within 4 KiB and the whole raster present;
// otherwise the reader returns false and leaves width and height at 0.
HVPMVS_EXPORT bool readPgm(const std::string& name, std::vector<unsigned char>& image, int& width, int& height);
HVPMVS_EXPORT bool readPgm(std::istream& in, const std::string& name, std::vector<unsigned char>& image, int& width,
                           int& height);
HVPMVS_EXPORT bool readPbm(const std::string& name, std::vector<unsigned char>& image, int& width, int& height);
HVPMVS_EXPORT bool readPbm(std::istream& in, const std::string& name, std::vector<unsigned char>& image, int& width,
                           int& height);

// Row-major float grid (rows.size() rows of equal length).
using FloatGrid = std::vector<std::vector<float>>;

// Smooths the grid with a symmetric kernel, first along the rows index, then
// along the columns; taps falling outside the grid are left out and the
// weights renormalised. An even kernel throws PMVS3::DenseError.
HVPMVS_EXPORT void convolveSeparable(FloatGrid& grid, const std::vector<float>& kernel);

// One photograph of the dense stereo engine as an image pyramid: a colour
// image per level and optionally a mask and an edge map per level. Level l is
// level l-1 halved (integer division of the sizes).
//
// Pixels: integer coordinates are pixel centres; getColor(x, y) at integer
// positions returns the stored pixel exactly. Colours stay blue, green, red.
//
// States: 0 nothing read; 1 level sizes known (alloc with fast = 1 reads only
// the header; the pixels are not decoded); 2 everything built.
//
// Threading: init, alloc and computeEdges run before any worker starts; the
// sampling operations only read and may run concurrently.
//
// Bad input: a colour file that cannot be read is a 0 x 0 image; a mask or
// edge file that cannot be read, or whose size differs from the colour
// image, is left out with a message; sampling before the needed state throws
// PMVS3::DenseError ("First allocate ...").
class HVPMVS_EXPORT Cimage
{
public:
    Cimage();
    virtual ~Cimage();
    Cimage(const Cimage&) = default;
    Cimage& operator=(const Cimage&) = default;

    virtual void init(const std::string& name, const std::string& maskName, const std::string& edgeName,
                      int levelCount);
    virtual void init(const std::string& name, const std::string& maskName, int levelCount);

    // name with ".ppm"/".jpg" (colour) or ".pgm"/".pbm" (mask, edge) appended
    // when it has no three-letter extension and such a file exists.
    static std::string resolveFileName(const std::string& name, bool colour);

    // filter: 0 weighted mean, 1 maximum, 2 minimum for the colour pyramid.
    void alloc(int fast, int filter = 0);
    void computeEdges(float threshold);

    int getWidth(int level) const;
    int getHeight(int level) const;
    int getLevelCount() const { return levelCount; }
    int getAllocationState() const { return allocated; }
    const std::string& getName() const { return name; }
    const std::string& getMaskName() const { return maskName; }
    const std::string& getEdgeName() const { return edgeName; }

    // Bilinear colour; (0, 0, 0) unless all four pixels lie inside the level.
    PMVS3::Vec3f getColor(float fx, float fy, int level) const;
    // 1 where the level has no mask (edge map) or outside it, else 0 or 255.
    int getMask(int x, int y, int level) const;
    int getMask(float fx, float fy, int level) const;
    int getEdge(int x, int y, int level) const;
    int getEdge(float fx, float fy, int level) const;

    bool hasMask(int level) const;
    bool hasEdge(int level) const;

    // Stored bytes of one level (3 per pixel for colour, 1 for mask and edge).
    const std::vector<unsigned char>& colorLevel(int level) const;
    const std::vector<unsigned char>& maskLevel(int level) const;
    const std::vector<unsigned char>& edgeLevel(int level) const;

protected:
    void buildColorPyramid(int filter);
    void buildMaskPyramid();
    void buildEdgePyramid();

    int allocated = 0;
    std::vector<std::vector<unsigned char>> colors;
    std::vector<std::vector<unsigned char>> masks;
    std::vector<std::vector<unsigned char>> edges;
    std::vector<int> widths;
    std::vector<int> heights;
    std::string name;
    std::string maskName;
    std::string edgeName;
    int levelCount = 1;

private:
    bool readBinaryLevel(std::string& fileName, std::vector<unsigned char>& level0, const char* what);
    void checkLevel(int level) const;
    void requireFull() const;
};

} // namespace Image
