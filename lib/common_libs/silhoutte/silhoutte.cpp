/*
 * Turns a binary-looking picture, a GrabCut run over a photograph or a saved file into an 8-bit
 * object mask, and answers point, outline and rectangle queries from it. A successful build or
 * load runs compute_contours, which derives the outlines from mask, origin and scale. The
 * rectangle and markers are kept multiplied by the scale and the outlines divided by it, so the
 * scale has to be set first: changing it later converts nothing already stored.
 * build_silhoutte_from_grab_cut uses the old mask to refine its segmentation, then hands the
 * result to set_mask_from_grey_image.
 */
#include "silhoutte.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

namespace hv
{

namespace
{

// Limits for mask files read from disk: a mask covers at most a scaled photo.
constexpr int kMaxMaskSide = 1 << 15;
// Tighter than the side limit alone: two sides of 32768 would give 2^30 bytes, while 16384 by
// 16384 is exactly 2^28 and still passes.
constexpr qint64 kMaxMaskBytes = qint64(1) << 28;
constexpr qint64 kMaxOriginLine = 1027;
constexpr qint64 kMaxSizeLine = 1027;
constexpr qint64 kMaxMarginLine = 1027;
constexpr qint64 kMaxPathLine = 4095;
constexpr double kMaxOrigin = 1e8;

// Reads one line terminated by '\n' (not included), at most maxLen characters.
// False on a missing terminator, a longer line or a read error.
bool readLine(QFile& f, qint64 maxLen, QByteArray& line)
{
    line.clear();
    char ch = 0;
    while (true) {
        const qint64 got = f.read(&ch, 1);
        if (got != 1)
            return false;
        if (ch == '\n')
            return true;
        // Tested after the terminator, so a line of exactly maxLen characters followed by '\n' is
        // accepted and one more character is refused.
        if (line.size() >= maxLen)
            return false;
        line.append(ch);
    }
}

// Two numbers separated by a blank; a text without a number counts as 0.
bool parseTwoDoubles(const QByteArray& line, double& a, double& b)
{
    const std::string s = line.toStdString();
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    a = std::strtod(p, &end);
    if (end == p)
        a = 0.0;
    // The second number starts where the first one stopped. When no first number was found, end
    // still equals p, so the same text is tried again and both values become 0.
    const char* q = end;
    errno = 0;
    b = std::strtod(q, &end);
    if (end == q)
        b = 0.0;
    // An overflowing number comes back from strtod as infinity, and the text may also spell "nan"
    // or "inf"; this test refuses them all, so errno need not be read.
    return std::isfinite(a) && std::isfinite(b);
}

// Integer counterpart of parseTwoDoubles. strtol clamps an overflowing value to the limits of long
// instead of marking it in the result, so ERANGE is the only sign of it and is checked after each
// number.
bool parseTwoInts(const QByteArray& line, long& a, long& b)
{
    const std::string s = line.toStdString();
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    a = std::strtol(p, &end, 10);
    if (end == p)
        a = 0;
    if (errno == ERANGE)
        return false;
    const char* q = end;
    errno = 0;
    b = std::strtol(q, &end, 10);
    if (end == q)
        b = 0;
    return errno != ERANGE;
}

// Text after the number is ignored, so "8 abc" reads as 8, and a line without a number reads as 0.
bool parseInt(const QByteArray& line, long& a)
{
    const std::string s = line.toStdString();
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    a = std::strtol(p, &end, 10);
    if (end == p)
        a = 0;
    return errno != ERANGE;
}

// The image path is a record of which photograph the mask belongs to. The
// carve step stores the photograph's full path, so full paths and sub-folders
// stay; a path that climbs with ".." (or names "."), or holds a control
// character, was not written by us.
bool isSafeImagePath(const QByteArray& path)
{
    for (const char c : path) {
        // Made unsigned first, because where char is signed the bytes of UTF-8 letters are
        // negative and would count as control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    // Backslashes become slashes so that both separators split the path. Only whole parts are
    // compared: "a/../b" is refused, while "a/..b" passes.
    for (const QByteArray& part : QByteArray(path).replace('\\', '/').split('/')) {
        if (part == "." || part == "..")
            return false;
    }
    return true;
}

} // namespace

// Starts without a mask, with a margin of 8 scaled pixels around the object and a scale of 1, at
// which image pixels and scaled pixels coincide.
Silhoutte::Silhoutte()
    : height(0), width(0), reservedFlag(false), origin(0.f, 0.f), margin(8), valid(false), reservedFlag2(false),
      boundingBox(0, 0, 0, 0), scale(1.0f)
{
}

Silhoutte::Silhoutte(const Silhoutte& other) = default;
Silhoutte& Silhoutte::operator=(const Silhoutte& other) = default;
Silhoutte::~Silhoutte() = default;

void Silhoutte::set_scale(float s)
{
    scale = s;
}

float Silhoutte::get_scale() const
{
    return scale;
}

void Silhoutte::get_mask(cv::Mat& out) const
{
    if (mask.empty())
        out.release();
    else
        mask.copyTo(out);
}

namespace
{

// Maps an image point into the mask and tests its byte. With scale 0.5 and origin 10, x = 40 gives
// 40 * 0.5 - 10 = 10, so column 10 is read.
template <typename T> bool insideTest(const cv::Mat& mask, int width, int height, T x, T y, T scale, T ox, T oy)
{
    const T cx = x * scale - ox;
    // The comparisons below are written negated so that a NaN coordinate, for which every
    // comparison is false, is rejected before the cast to int.
    const T cy = y * scale - oy;
    // Truncation toward zero: values in (-1, 0) address column or row 0.
    if (!(cx > T(-1)) || !(cx < T(width)) || !(cy > T(-1)) || !(cy < T(height)))
        return false;
    const int col = static_cast<int>(cx);
    const int row = static_cast<int>(cy);
    // width and height are kept apart from the matrix, so the matrix's own size is checked as well
    // before the byte is read.
    if (mask.empty() || row >= mask.rows || col >= mask.cols)
        return false;
    return mask.ptr<unsigned char>(row)[col] != 0;
}

} // namespace

bool Silhoutte::is_inside(const cv::Point2f& p) const
{
    return insideTest<float>(mask, width, height, p.x, p.y, scale, origin.x, origin.y);
}

bool Silhoutte::is_inside_projection(const Eigen::Vector2d& p) const
{
    return insideTest<double>(mask, width, height, p.x(), p.y(), static_cast<double>(scale),
                              static_cast<double>(origin.x), static_cast<double>(origin.y));
}

void Silhoutte::set_bounding_box(const cv::Rect& r)
{
    // The cast drops the fraction, so a round trip through get_bounding_box can lose pixels: at
    // scale 0.5, x = 5 is stored as 2 and comes back as 4.
    boundingBox = cv::Rect(static_cast<int>(r.x * scale), static_cast<int>(r.y * scale),
                           static_cast<int>(r.width * scale), static_cast<int>(r.height * scale));
}

void Silhoutte::get_bounding_box(cv::Rect& r) const
{
    // With a zero, negative or non-finite scale the division has no usable result, so the stored
    // rectangle is returned as it is.
    if (!(scale > 0.f) || !std::isfinite(scale)) {
        r = boundingBox;
        return;
    }
    r = cv::Rect(static_cast<int>(boundingBox.x / scale), static_cast<int>(boundingBox.y / scale),
                 static_cast<int>(boundingBox.width / scale), static_cast<int>(boundingBox.height / scale));
}

std::string Silhoutte::get_image_path() const
{
    return imagePath;
}

void Silhoutte::set_image_path(std::string path)
{
    imagePath = std::move(path);
}

std::vector<cv::Point2f> Silhoutte::get_outline_points() const
{
    return outlinePoints;
}

std::vector<std::vector<cv::Point2f>> Silhoutte::get_contours() const
{
    return outlines;
}

void Silhoutte::get_mask_contours(std::vector<std::vector<cv::Point2f>>& contoursOut,
                                  std::vector<cv::Vec4i>& hierarchyOut) const
{
    contoursOut = contours;
    hierarchyOut = contourHierarchy;
}

void Silhoutte::set_markers(const std::vector<cv::Point2f>& foreground, const std::vector<cv::Point2f>& background)
{
    foregroundMarkers.clear();
    backgroundMarkers.clear();
    foregroundMarkers.resize(foreground.size());
    backgroundMarkers.resize(background.size());
    for (size_t i = 0; i < foreground.size(); ++i)
        foregroundMarkers[i] =
            cv::Point(static_cast<int>(foreground[i].x * scale), static_cast<int>(foreground[i].y * scale));
    for (size_t i = 0; i < background.size(); ++i)
        backgroundMarkers[i] =
            cv::Point(static_cast<int>(background[i].x * scale), static_cast<int>(background[i].y * scale));
}

// Works as a flood from the outline: each pass replaces the current points with their unvisited
// background neighbours, so after n passes only the outermost ring is left. The result is empty
// when n is below 1 or the mask does not match the recorded size.
void Silhoutte::get_outer_ring_points(std::vector<cv::Point2f>& out, int n) const
{
    out.clear();
    if (n < 1 || mask.empty() || mask.rows != height || mask.cols != width)
        return;
    // Holds the visited marks for this call, so the record's own mask stays unchanged.
    cv::Mat work = mask.clone();
    std::vector<cv::Point2f> current;
    current.reserve(outlinePoints.size());
    for (const cv::Point2f& p : outlinePoints)
        current.emplace_back(p.x * scale, p.y * scale);
    std::vector<cv::Point2f> next;
    for (int pass = 0; pass < n; ++pass) {
        next.clear();
        for (const cv::Point2f& p : current) {
            const float fx = p.x - origin.x;
            const float fy = p.y - origin.y;
            // Skips NaN and values too large for an int, for which the casts below would be
            // undefined.
            if (!(std::fabs(fx) < 1e9f) || !(std::fabs(fy) < 1e9f))
                continue;
            const int c = static_cast<int>(fx);
            const int r = static_cast<int>(fy);
            for (int col = c - 1; col <= c + 1; ++col) {
                for (int row = r - 1; row <= r + 1; ++row) {
                    if (col <= 0 || col >= width || row <= 0 || row >= height)
                        continue;
                    if (mask.ptr<unsigned char>(row)[col] != 0)
                        continue;
                    unsigned char& w = work.ptr<unsigned char>(row)[col];
                    if (w != 0)
                        continue;
                    // Marks the pixel as taken. Without the mark, neighbouring points would add
                    // the same pixel several times and later passes would run back over earlier
                    // rings.
                    w = 150;
                    // Adding the origin turns the mask position back into scaled image pixels, the
                    // frame in which the next pass and the caller expect it.
                    next.emplace_back(col + origin.x, row + origin.y);
                }
            }
        }
        current.swap(next);
    }
    out = current;
}

// Works whatever the valid flag says, unlike clear, so failure paths can use it on a half-filled
// record. The image path, origin, margin, rectangle, markers and scale are kept.
void Silhoutte::clearDerived()
{
    reservedPoints.clear();
    outlinePoints.clear();
    outlines.clear();
    outlineIsOuter.clear();
    contours.clear();
    contourHierarchy.clear();
    mask.release();
    height = 0;
    width = 0;
    valid = false;
}

void Silhoutte::clear()
{
    // A record not marked valid is left untouched, so code that needs the reset to happen must
    // have set valid before calling.
    if (!valid)
        return;
    // The outlines and contours describe the released mask, so they go too.
    clearDerived();
}

bool Silhoutte::save_to_file(std::string path) const
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;

    std::ostringstream head;
    // A 26 by 30 mask at (2, 3) with margin 8 gives the three lines "2 3", "26 30" and "8", in the
    // order load_from_file reads them.
    head << origin.x << ' ' << origin.y << '\n' << width << ' ' << height << '\n' << margin << '\n';
    const std::string headText = head.str();
    if (file.write(headText.data(), static_cast<qint64>(headText.size())) != static_cast<qint64>(headText.size())) {
        file.cancelWriting();
        return false;
    }
    if (width > 0 && height > 0) {
        // The bytes written must match the size already put in the header, or a reader would take
        // mask bytes for the path line. A mismatch drops the whole file.
        if (mask.rows != height || mask.cols != width || mask.type() != CV_8UC1) {
            file.cancelWriting();
            return false;
        }
        // Written row by row because a matrix may keep padding between its rows, while the file
        // holds width * height bytes without gaps.
        for (int r = 0; r < height; ++r) {
            const char* row = reinterpret_cast<const char*>(mask.ptr<unsigned char>(r));
            if (file.write(row, width) != width) {
                file.cancelWriting();
                return false;
            }
        }
    }
    const std::string tail = imagePath + '\n';
    if (file.write(tail.data(), static_cast<qint64>(tail.size())) != static_cast<qint64>(tail.size())) {
        file.cancelWriting();
        return false;
    }
    // QSaveFile puts the new content in place of the target only here, so an earlier failure
    // leaves an existing file as it was.
    return file.commit();
}

// Reads into local variables until the last check has passed, then fills the record. A failure at
// any step goes through fail, which drops the old mask too and records the reason for errorText.
bool Silhoutte::load_from_file(std::string path)
{
    loadError.clear();
    QFile file(QString::fromStdString(path));
    // Returning false from here lets each check report its reason and leave in a single statement.
    auto fail = [this, &path](const char* why) {
        clearDerived();
        loadError = "The silhouette file " + path + " " + why;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot be opened");

    QByteArray line;
    double ox = 0.0, oy = 0.0;
    if (!readLine(file, kMaxOriginLine, line))
        return fail("has no origin line");
    if (!parseTwoDoubles(line, ox, oy) || std::fabs(ox) > kMaxOrigin || std::fabs(oy) > kMaxOrigin)
        return fail("has an origin out of range");

    long w = 0, h = 0;
    if (!readLine(file, kMaxSizeLine, line))
        return fail("has no size line");
    // Both sides must be usable; the byte count is bounded before allocating.
    if (!parseTwoInts(line, w, h) || w < 5 || h < 5 || w > kMaxMaskSide || h > kMaxMaskSide)
        return fail("has a mask size out of range");
    // Both sides are widened to 64 bits before multiplying, so the product cannot overflow where
    // long has 32 bits.
    const qint64 bytes = static_cast<qint64>(w) * static_cast<qint64>(h);
    if (bytes > kMaxMaskBytes)
        return fail("has a mask size out of range");

    long m = 0;
    if (!readLine(file, kMaxMarginLine, line))
        return fail("has no margin line");
    if (!parseInt(line, m) || m < 0 || m > kMaxMaskSide)
        return fail("has a margin out of range");

    // Compares the remaining bytes with the claimed size before allocating, so a short file with a
    // large size line costs no memory.
    if (file.size() - file.pos() < bytes)
        return fail("ends inside its mask");

    cv::Mat newMask(static_cast<int>(h), static_cast<int>(w), CV_8UC1);
    for (int r = 0; r < static_cast<int>(h); ++r) {
        char* row = reinterpret_cast<char*>(newMask.ptr<unsigned char>(r));
        if (file.read(row, w) != w)
            return fail("ends inside its mask");
    }

    if (!readLine(file, kMaxPathLine, line))
        return fail("has no image path line");
    if (!isSafeImagePath(line))
        return fail("names its image with a control character or a \".\" or \"..\" part");

    origin = cv::Point2f(static_cast<float>(ox), static_cast<float>(oy));
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    // The margin from the file replaces the default and also applies to masks built later in this
    // record.
    margin = static_cast<int>(m);
    // A mask of equal size is overwritten in its present buffer; otherwise the record takes over
    // the new matrix without copying pixels.
    if (mask.rows == height && mask.cols == width && mask.type() == CV_8UC1)
        newMask.copyTo(mask);
    else
        mask = newMask;
    imagePath = line.toStdString();
    // The rectangle becomes the whole mask region, margin included, in scaled pixels like the one
    // set_bounding_box stores.
    boundingBox = cv::Rect(static_cast<int>(origin.x), static_cast<int>(origin.y), width, height);
    // Needs mask and origin in place. The file carries no scale, so the caller has to set it
    // before loading for the outlines to come out in image pixels.
    compute_contours();
    valid = true;
    return true;
}

std::string Silhoutte::errorText() const
{
    return loadError;
}

// Searches the mask twice: a two-level search gives the outlines with their outer or hole flag,
// and a tree search gives the contours with full nesting. An empty mask leaves all the lists
// empty.
void Silhoutte::compute_contours()
{
    outlinePoints.clear();
    outlines.clear();
    outlineIsOuter.clear();
    contours.clear();
    contourHierarchy.clear();
    if (mask.empty())
        return;

    std::vector<std::vector<cv::Point>> ccomp;
    std::vector<cv::Vec4i> ccompHierarchy;
    // Each search gets its own clone, so neither can alter the mask.
    cv::Mat copy1 = mask.clone();
    cv::findContours(copy1, ccomp, ccompHierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

    std::vector<std::vector<cv::Point>> tree;
    cv::Mat copy2 = mask.clone();
    cv::findContours(copy2, tree, contourHierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

    const float inv = 1.0f / scale;
    // Inverse of the mapping in insideTest: with scale 0.5 and origin 10, mask column 10 becomes
    // (10 + 10) * 2 = 40.
    auto toImage = [&](const cv::Point& p) {
        return cv::Point2f((static_cast<float>(p.x) + origin.x) * inv, (static_cast<float>(p.y) + origin.y) * inv);
    };

    // The contours keep the order of the tree search, because the indices in contourHierarchy
    // refer to positions in this list.
    contours.resize(tree.size());
    for (size_t i = 0; i < tree.size(); ++i) {
        contours[i].reserve(tree[i].size());
        for (const cv::Point& p : tree[i])
            contours[i].push_back(toImage(p));
    }

    outlineIsOuter.assign(ccomp.size(), true);
    outlines.resize(ccomp.size());
    for (size_t i = 0; i < ccomp.size(); ++i) {
        // Element 3 of a hierarchy entry is the parent's index. An outer boundary has none (-1); a
        // hole has the boundary around it as its parent.
        if (i < ccompHierarchy.size() && ccompHierarchy[i][3] != -1)
            outlineIsOuter[i] = false;
        outlines[i].reserve(ccomp[i].size());
        for (const cv::Point& p : ccomp[i]) {
            const cv::Point2f q = toImage(p);
            outlines[i].push_back(q);
            outlinePoints.push_back(q);
        }
    }
}

namespace
{

// Extremes of the object pixels; cmin > cmax when there is none.
template <typename Pixel, typename Equal>
void findExtremes(const cv::Mat& image, Equal isObject, int& cmin, int& cmax, int& rmin, int& rmax)
{
    // Starting the minima at the image size and the maxima at 0 lets the first object pixel set
    // the minima. The limits found are inclusive.
    cmin = image.cols;
    rmin = image.rows;
    cmax = 0;
    rmax = 0;
    for (int r = 0; r < image.rows; ++r) {
        const Pixel* row = image.ptr<Pixel>(r);
        for (int c = 0; c < image.cols; ++c) {
            if (!isObject(row[c]))
                continue;
            cmin = std::min(cmin, c);
            cmax = std::max(cmax, c);
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
        }
    }
}

} // namespace

// Gives the mask its place and size in the scaled image and zeroes it, so the callers write object
// pixels only.
bool Silhoutte::placeMaskRegion(int cmin, int cmax, int rmin, int rmax)
{
    origin = cv::Point2f(static_cast<float>(cmin - margin), static_cast<float>(rmin - margin));
    // For object columns 10 to 20 and margin 8, the origin is 2 and the width 16 + 10 = 26. The
    // origin may be negative: an object starting at column 3 gives -5.
    width = 2 * margin + (cmax - cmin);
    height = 2 * margin + (rmax - rmin);
    if (height < 5 || width < 5) {
        // Takes effect because both callers set valid before coming here.
        clear();
        return false;
    }

    if (mask.rows != height || mask.cols != width || mask.type() != CV_8UC1)
        mask.create(height, width, CV_8UC1);
    mask.setTo(0);
    return true;
}

bool Silhoutte::set_mask_from_colour_image(cv::Mat& image, std::string path, const cv::Vec3b& objectColour,
                                           const cv::Vec3b& backgroundColour)
{
    if (image.empty() || image.type() != CV_8UC3) {
        clearDerived();
        return false;
    }
    const int W = image.cols;
    const int H = image.rows;

    // Binarise every pixel at least two pixels inside the border.
    for (int r = 2; r < H - 2; ++r) {
        cv::Vec3b* row = image.ptr<cv::Vec3b>(r);
        for (int c = 2; c < W - 2; ++c) {
            const cv::Vec3b p = row[c];
            // One channel at 10 or below is enough to make a pixel background. The two-pixel frame
            // keeps its colours, so a pixel there counts as object only if it already equals
            // objectColour.
            row[c] = (p[0] <= 10 || p[1] <= 10 || p[2] <= 10) ? backgroundColour : objectColour;
        }
    }

    imagePath = std::move(path);
    // Set before the mask exists, because placeMaskRegion resets the record through clear, which
    // does nothing while valid is false.
    valid = true;

    int cmin, cmax, rmin, rmax;
    findExtremes<cv::Vec3b>(
        image, [&](const cv::Vec3b& p) { return p == objectColour; }, cmin, cmax, rmin, rmax);

    if (!placeMaskRegion(cmin, cmax, rmin, rmax))
        return false;

    for (int k = 0; k < height; ++k) {
        unsigned char* mrow = mask.ptr<unsigned char>(k);
        const int ir = static_cast<int>(origin.y + static_cast<float>(k));
        // Rows outside the image or on its edge stay 0. Together with the column test, this keeps
        // the 3 by 3 neighbourhood below inside the image.
        if (ir < 1 || ir > H - 2)
            continue;
        for (int i = 0; i < width; ++i) {
            const int ic = static_cast<int>(origin.x + static_cast<float>(i));
            if (ic < 1 || ic > W - 2)
                continue;
            if (image.ptr<cv::Vec3b>(ir)[ic] != objectColour)
                continue;
            bool border = false;
            for (int dr = -1; dr <= 1 && !border; ++dr) {
                const cv::Vec3b* nrow = image.ptr<cv::Vec3b>(ir + dr);
                for (int dc = -1; dc <= 1; ++dc) {
                    if (nrow[ic + dc] != objectColour) {
                        border = true;
                        break;
                    }
                }
            }
            // Object pixels touching another colour get 100 and inner ones 255. Both are non-zero,
            // so the point test and the contour search treat them alike.
            mrow[i] = border ? 100 : 255;
        }
    }

    compute_contours();
    boundingBox = cv::Rect(static_cast<int>(origin.x), static_cast<int>(origin.y), width, height);
    return true;
}

// Same steps as the colour version for one channel, except that object pixels on the image edge
// are kept as well.
bool Silhoutte::set_mask_from_grey_image(cv::Mat& image, std::string path, unsigned char objectValue,
                                         unsigned char backgroundValue)
{
    if (image.empty() || image.type() != CV_8UC1) {
        clearDerived();
        return false;
    }
    const int W = image.cols;
    const int H = image.rows;

    for (int r = 2; r < H - 2; ++r) {
        unsigned char* row = image.ptr<unsigned char>(r);
        for (int c = 2; c < W - 2; ++c)
            row[c] = row[c] <= 10 ? backgroundValue : objectValue;
    }

    imagePath = std::move(path);
    valid = true;
    std::cout << "channels : " << image.channels() << std::endl;

    int cmin, cmax, rmin, rmax;
    findExtremes<unsigned char>(
        image, [&](unsigned char p) { return p == objectValue; }, cmin, cmax, rmin, rmax);

    if (!placeMaskRegion(cmin, cmax, rmin, rmax))
        return false;

    for (int k = 0; k < height; ++k) {
        unsigned char* mrow = mask.ptr<unsigned char>(k);
        const int ir = static_cast<int>(origin.y + static_cast<float>(k));
        if (ir < 0 || ir >= H)
            continue;
        for (int i = 0; i < width; ++i) {
            const int ic = static_cast<int>(origin.x + static_cast<float>(i));
            if (ic < 0 || ic >= W)
                continue;
            if (image.ptr<unsigned char>(ir)[ic] != objectValue)
                continue;
            bool border = false;
            for (int dr = -1; dr <= 1 && !border; ++dr) {
                const int nr = ir + dr;
                // A neighbour outside the image is skipped and does not count as background, so an
                // object cut off by the image edge gets no border value along that edge for this
                // reason alone.
                if (nr < 0 || nr >= H)
                    continue;
                const unsigned char* nrow = image.ptr<unsigned char>(nr);
                for (int dc = -1; dc <= 1; ++dc) {
                    const int nc = ic + dc;
                    if (nc < 0 || nc >= W)
                        continue;
                    if (nrow[nc] != objectValue) {
                        border = true;
                        break;
                    }
                }
            }
            mrow[i] = border ? 100 : 255;
        }
    }

    compute_contours();
    boundingBox = cv::Rect(static_cast<int>(origin.x), static_cast<int>(origin.y), width, height);
    return true;
}

bool Silhoutte::is_valid() const
{
    // The flag alone is not enough: the matrix must also match the recorded size and type, on
    // which the row access elsewhere relies.
    return valid && !mask.empty() && mask.rows == height && mask.cols == width && mask.type() == CV_8UC1;
}

bool Silhoutte::build_silhoutte_from_grab_cut(bool restrictToMask)
{
    // Ignoring the orientation tag keeps the pixels as stored, so the rectangle and markers refer
    // to the unrotated photograph.
    cv::Mat photo = cv::imread(imagePath, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (photo.empty() || !(scale > 0.f) || !std::isfinite(scale)) {
        clearDerived();
        return false;
    }
    cv::Mat image;
    cv::resize(photo, image, cv::Size(static_cast<int>(photo.cols * scale), static_cast<int>(photo.rows * scale)), 0, 0,
               cv::INTER_LINEAR);
    const int W = image.cols;
    const int H = image.rows;

    // A reference, so the limits applied below change the stored rectangle itself.
    cv::Rect& r = boundingBox;
    r.x = std::min(std::max(r.x, 2), W - 2);
    r.y = std::min(std::max(r.y, 2), H - 2);
    // With W = 100, x = 90 and width 50, the width becomes min(50, 100 - 90 - 3) = 7, covering
    // columns 90 to 96. At x = 98 it would be -1, which the check below turns into a failure.
    r.width = std::min(r.width, W - r.x - 3);
    r.height = std::min(r.height, H - r.y - 3);
    // A rectangle at or past the right or bottom edge leaves nothing to seed
    // GrabCut with; it would throw on it.
    if (W < 1 || H < 1 || r.width < 1 || r.height < 1) {
        clearDerived();
        return false;
    }

    cv::Mat cut(H, W, CV_8UC1, cv::Scalar(cv::GC_BGD));
    cut(r).setTo(cv::Scalar(cv::GC_PR_FGD));
    cv::Mat backgroundModel, foregroundModel;
    // GrabCut draws from the thread's OpenCV generator: seed it so that a run
    // over the same input gives the same mask.
    std::mt19937_64 engine(0x4d6f72766578ULL);
    // The lowest bit keeps the state non-zero; from a zero state this generator would produce
    // nothing but zeros. Later users of the thread's generator continue from the sequence started
    // here.
    cv::theRNG().state = engine() | 1u;
    // One iteration from the rectangle alone gives a first labelling, onto which the markers are
    // then painted.
    cv::grabCut(image, cut, r, backgroundModel, foregroundModel, 1, cv::GC_INIT_WITH_RECT);

    // The markers are stored in scaled image pixels already, so the mask test
    // takes them as they are.
    const auto onMask = [this](const cv::Point& p) {
        const int col = p.x - static_cast<int>(origin.x);
        const int row = p.y - static_cast<int>(origin.y);
        return !mask.empty() && col >= 0 && row >= 0 && col < mask.cols && row < mask.rows &&
               mask.ptr<unsigned char>(row)[col] != 0;
    };
    // Foreground is drawn before background, so where the circles overlap the background label
    // wins.
    for (const cv::Point& p : foregroundMarkers) {
        if (restrictToMask && !onMask(p))
            continue;
        cv::circle(cut, p, 2, cv::Scalar(cv::GC_FGD), 2, cv::LINE_8);
    }
    // Both the marker test and the ring read the previous mask, so it must survive until here.
    // Without one, no foreground marker passes and the ring is empty, leaving the rectangle's
    // labelling unmarked.
    if (restrictToMask) {
        backgroundMarkers.clear();
        std::vector<cv::Point2f> ring;
        get_outer_ring_points(ring, 10);
        for (const cv::Point2f& p : ring)
            cv::circle(cut, cv::Point(static_cast<int>(p.x), static_cast<int>(p.y)), 1, cv::Scalar(cv::GC_BGD), 1,
                       cv::LINE_8);
    } else {
        for (const cv::Point& p : backgroundMarkers)
            cv::circle(cut, p, 1, cv::Scalar(cv::GC_BGD), 1, cv::LINE_8);
    }
    // Starts from the painted labels: pixels marked as certain keep their label, and three
    // iterations decide the probable ones again.
    cv::grabCut(image, cut, r, backgroundModel, foregroundModel, 3, cv::GC_INIT_WITH_MASK);

    if (cut.empty() || cut.type() != CV_8UC1)
        throw cv::Exception(cv::Error::StsBadArg, "comMask is empty or has incorrect type (not CV_8UC1)",
                            "hv::Silhoutte::build_silhoutte_from_grab_cut", __FILE__, __LINE__);
    // The two foreground labels are odd (1 and 3) and the two background labels even (0 and 2), so
    // the lowest bit separates them: 3 becomes 255 and 2 becomes 0.
    cv::Mat result = (cut & 1) * 255;
    const std::string path = imagePath;
    clear();
    // The values 255 and 0 pass the binarising step unchanged. On success the stored rectangle
    // becomes the new mask's region, so a following run starts from that instead of the caller's
    // rectangle.
    return set_mask_from_grey_image(result, path, 255, 0);
}

} // namespace hv
