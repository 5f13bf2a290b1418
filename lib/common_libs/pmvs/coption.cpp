/*
 * Fills the stereo options from a calibration and finds which images of the run are neighbours.
 * Both init forms first register the run's positions as target images, then count the sparse
 * points that each pair of images shares. Registration comes before vis.dat is read, because
 * imageIndex decides which of its records matter. The reader turns malformed input into a
 * DenseError, and the pair counts end up both as neighbour lists and as a 0/1 matrix.
 */
#include "coption.h"

#include "denseerror.h"
#include "textinput.h"

#include "hvcamera/calibrationinfo.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>

namespace PMVS3
{

namespace
{

constexpr std::streamoff kMaxVisDataBytes = 16 * 1024 * 1024;
// A signed 64-bit number needs at most 20 characters, so the limit leaves room for any integer
// that fits a long long.
constexpr std::size_t kMaxVisToken = 32;

// Pulls checked tokens from a stream. It keeps references to the stream and the source name, so
// both must outlive it; remaining_ is measured once and does not shrink as tokens are read.
class VisReader
{
public:
    VisReader(std::istream& in, const std::string& source, long long remaining)
        : in_(in), source_(source), remaining_(remaining)
    {
    }

    // Consumes the header token without comparing its text with anything.
    void word()
    {
        std::string token;
        if (detail::readToken(in_, token, kMaxVisToken) != detail::TokenResult::Ok)
            fail("missing header");
    }

    long long integer(const char* what)
    {
        std::string token;
        long long v = 0;
        if (detail::readToken(in_, token, kMaxVisToken) != detail::TokenResult::Ok || !detail::parseInt(token, v))
            fail(std::string("missing or malformed ") + what);
        return v;
    }

    // A count of numbers must fit what is left: each takes at least two bytes
    // (a digit and a separator), so larger counts are garbage, not data.
    long long count(const char* what)
    {
        const long long v = integer(what);
        if (v < 0)
            fail(std::string("negative ") + what);
        // The extra 1 allows a last number without a separator: the 5 bytes "1 2 3" permit 5 / 2 +
        // 1 = 3 numbers. A negative remaining_ means the size is unknown, and the check is
        // skipped.
        if (remaining_ >= 0 && v > remaining_ / 2 + 1)
            fail(std::string(what) + " beyond the file's size");
        return v;
    }

    [[noreturn]] void fail(const std::string& reason) const
    {
        throw DenseError("Malformed vis.dat " + source_ + ": " + reason);
    }

private:
    std::istream& in_;
    const std::string& source_;
    long long remaining_;
};

// Measures from the current position to the end and then returns to where it was, so parsing can
// continue. Gives -1 where the stream cannot tell its position.
long long remainingBytes(std::istream& in)
{
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end == std::streampos(-1))
        return -1;
    return static_cast<long long>(end - here);
}

} // namespace

std::vector<int> readVisData(std::istream& in, const std::string& sourceName, const std::map<int, int>& targets)
{
    VisReader reader(in, sourceName, remainingBytes(in));
    reader.word();
    const long long records = reader.count("record count");
    std::vector<int> others;
    for (long long r = 0; r < records; ++r) {
        reader.integer("record number");
        const long long n = reader.count("neighbour count");
        // The record's position r selects it, not the number stored in it. The range test precedes
        // the cast so that a huge r cannot wrap round to a valid key.
        const bool target = r <= INT32_MAX && targets.count(static_cast<int>(r)) != 0;
        for (long long k = 0; k < n; ++k) {
            const long long h = reader.integer("image number");
            if (h < INT32_MIN || h > INT32_MAX)
                reader.fail("image number out of range");
            // Records that are not targets are still read and checked in full, since the next
            // record starts only after their last number.
            if (target && targets.count(static_cast<int>(h)) == 0)
                others.push_back(static_cast<int>(h));
        }
    }
    // unique removes only adjacent repeats, so the list must be sorted first; the result is
    // ascending.
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    return others;
}

std::vector<int> readVisData(const std::string& fileName, const std::map<int, int>& targets)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw DenseError("No vis.dat although specified to initOimages: \n" + fileName);
    in.seekg(0, std::ios::end);
    if (in.tellg() > kMaxVisDataBytes)
        throw DenseError("vis.dat over 16 MiB: " + fileName);
    // The size measurement left the stream at its end; parsing, and the remaining-size
    // measurement, have to start from the beginning.
    in.seekg(0, std::ios::beg);
    return readVisData(in, fileName, targets);
}

Coption::Coption() = default;

Coption::~Coption() = default;

// Shared first half of both init forms. Setting sequenceThreshold to n lets every pair within the
// run pass a sequence test, since positions 0 to n-1 differ by at most n-1.
void Coption::initCommon(int n)
{
    useBound = 1;
    useVisibility = 1;
    sequenceThreshold = n;
    // Remembers where the new entries begin, so imageIndex maps them to their true positions even
    // when targetImages was not empty.
    const std::size_t first = targetImages.size();
    for (int i = 0; i < n; ++i)
        targetImages.push_back(i);
    for (std::size_t j = first; j < targetImages.size(); ++j)
        imageIndex[targetImages[j]] = static_cast<int>(j);
    readVisData();
}

void Coption::init(const Calibration_Info* calibration)
{
    if (!calibration)
        throw DenseError("No calibration for the stereo options");
    initCommon(calibration->get_cam_count());
    computeVisibility(calibration);
}

void Coption::initForImages(const Calibration_Info* calibration, std::vector<int> cameras)
{
    if (!calibration)
        throw DenseError("No calibration for the stereo options");
    initCommon(static_cast<int>(cameras.size()));
    computeVisibilityForImages(calibration, std::move(cameras));
}

void Coption::readVisData()
{
    // Only -2 asks for the file; with any other value otherImages keeps its contents.
    if (otherFlag != -2)
        return;
    otherImages = PMVS3::readVisData(prefix + "vis.dat", imageIndex);
}

// Uses all cameras in order, so here positions in the run equal camera indices.
void Coption::computeVisibility(const Calibration_Info* calibration)
{
    if (!calibration)
        throw DenseError("No calibration for the stereo options");
    std::vector<int> all(calibration->get_cam_count());
    std::iota(all.begin(), all.end(), 0);
    computeVisibilityForImages(calibration, std::move(all));
}

void Coption::computeVisibilityForImages(const Calibration_Info* calibration, std::vector<int> cameras)
{
    if (!calibration)
        throw DenseError("No calibration for the stereo options");
    const int m = calibration->get_cam_count();
    const int n = static_cast<int>(cameras.size());
    // Inverse of cameras: for {4, 7}, position[4] is 0, position[7] is 1 and every other entry is
    // -1. A camera listed twice keeps its last position.
    std::vector<int> position(m, -1);
    for (int k = 0; k < n; ++k) {
        if (cameras[k] < 0 || cameras[k] >= m)
            throw DenseError("Camera " + std::to_string(cameras[k]) + " is not in the calibration (" +
                             std::to_string(m) + " cameras)");
        position[cameras[k]] = k;
    }

    const std::vector<std::vector<int>> lists = calibration->get_visibility_list();
    // An n x n table stored row by row; widening n before multiplying keeps the size from
    // overflowing int.
    std::vector<unsigned> counts(static_cast<std::size_t>(n) * n, 0);
    const int pointCount = std::min<int>(calibration->get_point_count(), static_cast<int>(lists.size()));
    for (int p = 0; p < pointCount; ++p) {
        const std::vector<int>& list = lists[p];
        for (std::size_t a = 0; a < list.size(); ++a)
            for (std::size_t b = a + 1; b < list.size(); ++b) {
                const int ca = list[a], cb = list[b];
                if (ca < 0 || ca >= m || cb < 0 || cb >= m)
                    continue;
                const int c = position[ca], d = position[cb];
                if (c < 0 || d < 0)
                    continue;
                // Each shared point is counted in both directions, so the table is symmetric and
                // neighbours come out mutual.
                ++counts[static_cast<std::size_t>(c) * n + d];
                ++counts[static_cast<std::size_t>(d) * n + c];
            }
    }

    neighbours.assign(n, {});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (counts[static_cast<std::size_t>(i) * n + j] >= kNeighbourPoints)
                neighbours[i].push_back(j);

    visibility.assign(n, std::vector<int>(n, 0));
    for (int i = 0; i < n; ++i)
        for (int j : neighbours[i])
            visibility[i][j] = 1;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (visibility[i][j] != visibility[j][i])
                visibility[i][j] = visibility[j][i] = 1;
}

} // namespace PMVS3
