// Engine files of BaseApp: match table, scene file, PLY points, track file,
// camera and point constraints, ignore list.

#include "baseapp.h"

#include "camera.h"
#include "enginefileio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

using sfmio::format;

namespace
{

// Longest line accepted in the match table and in the leading lines of the scene file. A longer
// line makes the load fail instead of being cut into pieces.
constexpr std::size_t kMaxShortLine = 255;

std::string JoinPath(const std::string& dir, const std::string& name)
{
    return format("%s/%s", dir.c_str(), name.c_str());
}

// std::lround takes halves away from zero whatever the current rounding mode is, so 2.5 gives 3
// and -2.5 gives -3. Both writers below turn their floating-point colours into whole numbers with
// it.
int RoundHalfAway(double v)
{
    return static_cast<int>(std::lround(v));
}

// Takes the first count integers from the next line that is not blank; further tokens on that line
// are ignored. The end of the file, an overlong line, too few tokens and a bad number all give
// false, and out may then be partly filled, so callers must drop it.
bool ReadIntLine(sfmio::TextReader& in, std::size_t maxLength, int count, int* out)
{
    std::string line;
    while (in.readLine(line, maxLength)) {
        const std::vector<std::string> tok = sfmio::splitString(line, " \t\r");
        if (tok.empty())
            continue;
        if (static_cast<int>(tok.size()) < count)
            return false;
        for (int k = 0; k < count; ++k)
            if (!sfmio::parseInt(tok[static_cast<std::size_t>(k)], out[k]))
                return false;
        return true;
    }
    return false;
}

// End and TooLong both come from a failed readLine. They are kept apart because callers treat the
// end of the file as normal and an overlong line as a failed read.
enum class LineRead { Line, End, TooLong };

// Reads the next line and counts it in lineNo. A line longer than maxLength
// is reported as too long, with the caller's name.
LineRead NextLine(sfmio::TextReader& in, std::string& line, std::size_t maxLength, int& lineNo, const char* who)
{
    if (!in.readLine(line, maxLength)) {
        if (in.lineTooLong()) {
            printf("[%s] Error: line %d too long\n", who, lineNo + 1);
            return LineRead::TooLong;
        }
        return LineRead::End;
    }
    ++lineNo;
    return LineRead::Line;
}

} // namespace

// ---------------------------------------------------------------- match table

bool BaseApp::LoadMatchesOnce()
{
    // matches_pruned doubles as the "already loaded" flag. It is set only after both the load and
    // the pruning, so a failed load leaves it false and the next call tries again.
    if (matches_pruned)
        return true;
    printf("match table : %s\n", match_table_file.c_str());
    if (!LoadMatchTable(match_table_file))
        return false;
    PruneDoubleMatches();
    matches_pruned = true;
    return true;
}

// The file is a run of blocks: a line "i j" with two image indices, a line with the match count,
// then one line of two key indices for each match. Once the table has been pruned the call returns
// true without looking at path, which keeps the pruned lists from being replaced by raw ones.
bool BaseApp::LoadMatchTable(const std::string& path)
{
    if (matches_pruned)
        return true;
    printf("[LoadMatchTable] Loading matches\n");
    // Clearing comes before the open, so a file that cannot be opened leaves an empty table, not
    // the previous one. The table is then only ever enlarged to the image count, not shrunk.
    RemoveAllMatches();
    if (matches.NumImages() < GetNumImages())
        matches.Resize(GetNumImages());

    sfmio::TextReader in;
    if (!in.open(path)) {
        printf("[LoadMatchTable] Error opening file %s for reading\n", path.c_str());
        return false;
    }

    const int numImages = GetNumImages();
    // Every match takes at least four bytes ("0 0\n"), which bounds a block's count.
    const std::size_t maxMatches = in.fileSize() / 4 + 1;
    // Blocks stored before the error are dropped again, so a caller sees either the whole file or
    // no matches. It returns false so that each check can end with "return fail(...)".
    auto fail = [&](const char* what) {
        printf("[LoadMatchTable] Error: %s in file %s\n", what, path.c_str());
        RemoveAllMatches();
        return false;
    };

    std::string line;
    while (true) {
        if (!in.readLine(line, kMaxShortLine)) {
            if (in.lineTooLong())
                return fail("line too long");
            break;
        }
        const std::vector<std::string> tok = sfmio::splitString(line, " \t\r");
        if (tok.empty())
            continue;
        int i = 0, j = 0;
        if (tok.size() < 2 || !sfmio::parseInt(tok[0], i) || !sfmio::parseInt(tok[1], j))
            return fail("malformed image pair");
        // Must stay ahead of the NumKeys lookups below, which index images with i and j.
        if (i < 0 || i >= numImages || j < 0 || j >= numImages)
            return fail("image index out of range");
        int count = 0;
        // The count is held against the file size before it is used: a file of 400 bytes allows at
        // most 101 matches in a block, so a larger number is refused without reading on.
        if (!ReadIntLine(in, kMaxShortLine, 1, &count) || count < 0 || static_cast<std::size_t>(count) > maxMatches)
            return fail("malformed match count");

        const int keysI = images[static_cast<std::size_t>(i)].NumKeys();
        const int keysJ = images[static_cast<std::size_t>(j)].NumKeys();
        std::vector<KeyIndexPair> list;
        // Reserves room for at most 65536 pairs up front. A longer list grows as its lines are
        // really read, so a big count alone does not claim the memory.
        list.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), 1u << 16));
        for (int m = 0; m < count; ++m) {
            int k[2];
            if (!ReadIntLine(in, kMaxShortLine, 2, k))
                return fail("malformed match");
            // A key count of 0 switches off the upper limit for that image, so the table can be
            // read while no keys are available. Negative indices are refused in either case.
            if (k[0] < 0 || k[1] < 0 || (keysI > 0 && k[0] >= keysI) || (keysJ > 0 && k[1] >= keysJ))
                return fail("key index out of range");
            list.emplace_back(k[0], k[1]);
        }
        // The block is stored only after all its lines have parsed. The list is assigned and not
        // appended, so a later block with the same index replaces the earlier one.
        const MatchIndex idx = GetMatchIndex(i, j);
        matches.SetMatch(idx);
        matches.GetMatchList(idx) = std::move(list);
    }
    return true;
}

void BaseApp::LoadKeys(bool descriptors)
{
    const std::clock_t start = std::clock();
    printf("[SifterApp::LoadKeys] Loading keys...\n");
    const int n = GetNumImages();
    for (int i = 0; i < n; ++i) {
        printf("[SifterApp::LoadKeys] Loading keys from image %d...\n", i);
        // Pushes the progress line out before the load of this image, which may take a while, so
        // the output shows which image is being worked on.
        fflush(stdout);
        images[static_cast<std::size_t>(i)].LoadKeys(descriptors);
    }
    printf("[SifterApp::LoadKeys] Loaded keys in %0.3fs\n", static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
}

// ---------------------------------------------------------------- scene file

bool BaseApp::DumpOutputFile(const std::string& dir, const std::string& name, int num_images, int num_cameras,
                             int num_points, const int* added_order, const CameraParams* cameras, const v3_t* pts,
                             const v3_t* colours, const PointViewList& point_views) const
{
    const std::clock_t start = std::clock();
    const std::string path = JoinPath(dir, name);

    // Camera of each image, -1 for an image without one.
    std::vector<int> cameraOfImage(static_cast<std::size_t>(std::max(0, num_images)), -1);
    // Inverts added_order, which gives the image of each camera. With three images and added_order
    // {2, 0} the result is {1, -1, 0}. If an image is listed twice the first camera keeps it, and
    // entries outside the image range are passed over.
    for (int c = 0; c < num_cameras; ++c) {
        const int image = added_order[c];
        if (image >= 0 && image < num_images && cameraOfImage[static_cast<std::size_t>(image)] < 0)
            cameraOfImage[static_cast<std::size_t>(image)] = c;
    }
    // Gives null for a point beyond the end of point_views, so a shorter view list is allowed and
    // its missing points count as unseen.
    auto viewsOf = [&](int p) -> const std::vector<TrackView>* {
        return static_cast<std::size_t>(p) < point_views.size() ? &point_views[static_cast<std::size_t>(p)] : nullptr;
    };

    // The count goes into the header, ahead of the points, so it needs a pass of its own. Its test
    // has to stay the same as the one in the point loop below, or the header would announce a
    // wrong number of records.
    int visible = 0;
    for (int p = 0; p < num_points; ++p) {
        const std::vector<TrackView>* v = viewsOf(p);
        if (v && !v->empty())
            ++visible;
    }

    // The version tells ReadBundleFile the record layout: from 0.3 on it expects two radial terms
    // after the focal length and a position after each view. Change this number and the layout
    // together.
    std::string out = "# Bundle file v0.3\n";
    out += format("%d %d\n", num_images, visible);
    for (int i = 0; i < num_images; ++i) {
        const int c = cameraOfImage[static_cast<std::size_t>(i)];
        if (c < 0) {
            // An image without a camera still takes its five lines, because the reader matches
            // records to images by position. The zero focal length makes ReadBundleFile mark that
            // camera as not valid.
            out += "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n";
            continue;
        }
        const CameraParams& cam = cameras[c];
        const double* R = cam.rotation;
        double t[3];
        // The file holds the translation -R * centre, not the centre itself. With an identity
        // rotation and the centre at (1, 2, 3) the last camera line is -1 -2 -3.
        matrix_product_3x3_vec(R, cam.position, t);
        out += format("%0.10e %0.10e %0.10e\n", cam.focal, cam.radial[0], cam.radial[1]);
        for (int r = 0; r < 3; ++r)
            out += format("%0.10e %0.10e %0.10e\n", R[3 * r], R[3 * r + 1], R[3 * r + 2]);
        out += format("%0.10e %0.10e %0.10e\n", -t[0], -t[1], -t[2]);
    }
    for (int p = 0; p < num_points; ++p) {
        const std::vector<TrackView>* views = viewsOf(p);
        // Unseen points are left out, so later points move up: if only points 0 and 2 have views,
        // point 2 becomes the second record and is point 1 when the file is read back.
        if (!views || views->empty())
            continue;
        out += format("%0.10e %0.10e %0.10e\n", pts[p].p[0], pts[p].p[1], pts[p].p[2]);
        out += format("%d %d %d\n", RoundHalfAway(colours[p].p[0]), RoundHalfAway(colours[p].p[1]),
                      RoundHalfAway(colours[p].p[2]));
        out += format("%d", static_cast<int>(views->size()));
        for (const TrackView& v : *views) {
            // In these views the image field counts cameras, so it goes through added_order to
            // become an image index before it is written.
            const int image = (v.image >= 0 && v.image < num_cameras) ? added_order[v.image] : -1;
            double x = 0.0, y = 0.0;
            // The position is looked up only when both the image and the key exist at this moment;
            // otherwise 0 0 is written so that each view keeps its four numbers.
            if (image >= 0 && image < GetNumImages() && v.key >= 0 && v.key < GetNumKeys(image)) {
                x = GetKey(image, v.key).x;
                y = GetKey(image, v.key).y;
            }
            out += format(" %d %d %0.4f %0.4f", image, v.key, x, y);
        }
        out += "\n";
    }

    if (!sfmio::writeFileAtomically(path, out)) {
        printf("Error opening file %s for writing\n", path.c_str());
        return false;
    }
    printf("[SifterApp::DumpOutputFile] Wrote file in %0.3fs\n",
           static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    return true;
}

// Accepts several versions of the format and checks each index against the current images and
// keys. Any failure returns before the members are touched, so the scene held so far survives a
// bad file.
bool BaseApp::ReadBundleFile(const std::string& path)
{
    printf("[SifterApp::ReadBundleFile] Reading file...\n");
    sfmio::TextReader in;
    if (!in.open(path)) {
        printf("Error opening file %s for reading\n", path.c_str());
        return false;
    }
    auto fail = [&](const char* what) {
        printf("[SifterApp::ReadBundleFile] Error: %s in file %s\n", what, path.c_str());
        return false;
    };

    std::string first;
    if (!in.readLine(first, kMaxShortLine))
        return fail(in.lineTooLong() ? "line too long" : "empty file");

    // A file without a version line counts as version 0.1, and its first line is then already the
    // line with the counts. Both "# Bundle file v0.3" and the short "v0.3" are understood.
    double version = 0.1;
    bool headerLine = false;
    {
        const std::string kHeader = "# Bundle file v";
        std::string rest;
        if (first.compare(0, kHeader.size(), kHeader) == 0)
            rest = first.substr(kHeader.size());
        else if (!first.empty() && first[0] == 'v')
            rest = first.substr(1);
        if (!rest.empty()) {
            const std::vector<std::string> tok = sfmio::splitString(rest, " \t\r");
            if (!tok.empty() && sfmio::parseDouble(tok[0], version)) {
                headerLine = true;
                printf("[ReadBundleFile] Bundle version: %0.3f\n", version);
            } else {
                // Undoes whatever the failed parse left in version. headerLine stays false, so the
                // same line is tried as the counts next.
                version = 0.1;
            }
        }
    }

    std::string countLine = first;
    if (headerLine && !in.readLine(countLine, kMaxShortLine))
        return fail("missing image and point counts");
    int numImages = 0, numPoints = 0;
    {
        const std::vector<std::string> tok = sfmio::splitString(countLine, " \t\r");
        if (tok.size() < 2 || !sfmio::parseInt(tok[0], numImages) || !sfmio::parseInt(tok[1], numPoints))
            return fail("malformed image and point counts");
    }
    printf("[SifterApp::ReadBundleFile] Reading %d images and %d points...\n", numImages, numPoints);
    // Records are paired with images by position, so only an equal count makes sense. The check
    // also comes before numImages is used to size the scratch cameras.
    if (numImages != GetNumImages()) {
        printf("Error: number of images doesn't match file!\n");
        return false;
    }
    // Every point takes at least a dozen bytes, which bounds the count.
    if (numPoints < 0 || static_cast<std::size_t>(numPoints) > in.fileSize() / 12 + 1)
        return fail("point count out of range");

    // Cameras are read into scratch records and applied only when the whole
    // file has been read.
    std::vector<SfmImageRecord> cams(static_cast<std::size_t>(numImages));
    for (int i = 0; i < numImages; ++i) {
        SfmImageRecord& cam = cams[static_cast<std::size_t>(i)];
        std::string tok;
        // From version 0.4 on, a token and two integers stand before each camera. They are read
        // only to step over them; the values are not kept.
        if (version >= 0.4) {
            int w = 0, h = 0;
            if (!in.readToken(tok) || !in.readInt(w) || !in.readInt(h))
                return fail("malformed image line");
        }
        double f = 0.0, k1 = 0.0, k2 = 0.0;
        if (!in.readDouble(f))
            return fail("malformed camera");
        if (version > 0.1 && (!in.readDouble(k1) || !in.readDouble(k2)))
            return fail("malformed camera");
        double R[9], t[3];
        for (double& v : R)
            if (!in.readDouble(v))
                return fail("malformed camera rotation");
        for (double& v : t)
            if (!in.readDouble(v))
                return fail("malformed camera translation");
        // A focal length of 100 or less means no usable camera, which covers the all-zero records
        // of DumpOutputFile. This test comes after the rotation and translation have been read,
        // since leaving earlier would put the reader out of step with the next camera.
        if (f <= 100.0 || images[static_cast<std::size_t>(i)].ignored) {
            cam.camera_valid = false;
            continue;
        }
        cam.camera_valid = true;
        cam.stored_focal = f;
        cam.stored_radial[0] = k1;
        cam.stored_radial[1] = k2;
        std::copy(R, R + 9, cam.stored_rotation);
        std::copy(t, t + 3, cam.stored_translation);
        // Has to follow the assignments above and come before the point loop, which asks these
        // scratch cameras whether they see a point.
        cam.UpdateStoredProjection();
    }

    std::vector<SfmPoint> pts(static_cast<std::size_t>(numPoints));
    // A view takes at least two digits and two separators, so the file size limits how many a
    // point can claim. This bounds the loop below before it starts.
    const std::size_t maxViews = in.fileSize() / 4 + 1;
    int moreThanTwo = 0;
    for (int p = 0; p < numPoints; ++p) {
        SfmPoint& pt = pts[static_cast<std::size_t>(p)];
        for (double& v : pt.pos)
            if (!in.readDouble(v))
                return fail("malformed point position");
        for (float& v : pt.colour) {
            double c = 0.0;
            if (!in.readDouble(c))
                return fail("malformed point colour");
            v = static_cast<float>(c);
        }
        int n = 0;
        if (!in.readInt(n) || n < 0 || static_cast<std::size_t>(n) > maxViews)
            return fail("malformed view count");
        // Keeps the count given in the file. The views list can end up shorter, because views are
        // dropped below, so the two must not be taken as equal; moreThanTwo also goes by the
        // file's count.
        pt.num_views = n;
        if (n > 2)
            ++moreThanTwo;
        for (int v = 0; v < n; ++v) {
            int image = 0, key = 0;
            if (!in.readInt(image) || !in.readInt(key))
                return fail("malformed view");
            // The positions are read to move past them and then dropped; only the image and key
            // indices are kept.
            if (version >= 0.3) {
                double x = 0.0, y = 0.0;
                if (!in.readDouble(x) || !in.readDouble(y))
                    return fail("malformed view position");
            }
            if (image < 0 || image >= numImages || key < 0)
                return fail("view index out of range");
            // As in the match table, an image with no keys loaded sets no upper limit on the key
            // index.
            const int keysOfImage = GetNumKeys(image);
            if (keysOfImage > 0 && key >= keysOfImage)
                return fail("view index out of range");
            const SfmImageRecord& cam = cams[static_cast<std::size_t>(image)];
            // Skips the view without failing, as the camera was absent or its image is ignored.
            // The range check above must come first, because this line indexes cams.
            if (!cam.camera_valid)
                continue;
            const bool inFront = cam.StoredCameraSeesPoint(pt.pos);
            // From version 0.3 on, a view stays when the camera sees the point; for older versions
            // the test is turned round and it stays when the camera does not. A point that loses
            // all its views is still kept, so point numbers go on matching the file.
            if ((version >= 0.3) == inFront) {
                pt.views.emplace_back(image, key);
            } else {
                printf("[SifterApp::ReadBundleFile] Removing view %d from point %d [cheirality]\n", image, p);
            }
        }
    }

    // No step from here on reports a failure. The version, cameras and points are replaced
    // together, so they always come from the same file.
    bundle_version = version;
    for (int i = 0; i < numImages; ++i) {
        SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        const SfmImageRecord& cam = cams[static_cast<std::size_t>(i)];
        rec.camera_valid = cam.camera_valid;
        // An image without a camera only has its flag cleared. Its stored focal length, rotation
        // and translation keep their old values, so camera_valid must be tested before they are
        // used.
        if (!cam.camera_valid)
            continue;
        rec.stored_focal = cam.stored_focal;
        std::copy(cam.stored_radial, cam.stored_radial + 2, rec.stored_radial);
        std::copy(cam.stored_rotation, cam.stored_rotation + 9, rec.stored_rotation);
        std::copy(cam.stored_translation, cam.stored_translation + 3, rec.stored_translation);
        rec.UpdateStoredProjection();
    }
    points = std::move(pts);
    printf("[SifterApp::ReadBundleFile] %d / %d points visible to more than 2 cameras!\n", moreThanTwo, numPoints);
    return true;
}

// Cameras and points must be mirrored together, or the cameras would no longer fit the points. For
// points this negates z, so a second call puts it back; images without a valid camera are left
// alone.
void BaseApp::FixReflectionBug()
{
    printf("[FixReflectionBug] Reflecting scene...\n");
    for (SfmImageRecord& rec : images)
        if (rec.camera_valid)
            rec.ReflectStoredCamera();
    for (SfmPoint& p : points)
        p.pos[2] = -p.pos[2];
}

// ---------------------------------------------------------------- PLY points

bool BaseApp::DumpPointsToPly(const std::string& dir, const std::string& name, int num_points, int num_cameras,
                              const v3_t* pts, const v3_t* colours, const CameraParams* cameras) const
{
    const std::string path = JoinPath(dir, name);
    // Pure blue, exactly (0, 0, 255), marks a point as removed. The comparison is done before
    // rounding, so a blue of 254.9 is kept although it is written as 255.
    auto removed = [&](int p) { return colours[p].p[0] == 0.0 && colours[p].p[1] == 0.0 && colours[p].p[2] == 255.0; };
    int kept = 0;
    for (int p = 0; p < num_points; ++p)
        if (!removed(p))
            ++kept;

    // PLY wants the vertex count ahead of the data, which is why the kept points were counted
    // first. Each camera adds two vertices: ten points with three removed and two cameras give 7 +
    // 4 = 11.
    std::string out = format("ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\n"
                             "element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                             "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n"
                             "end_header\n",
                             kept + 2 * std::max(0, num_cameras));
    for (int p = 0; p < num_points; ++p) {
        if (removed(p))
            continue;
        out += format("%0.6e %0.6e %0.6e %d %d %d\n", pts[p].p[0], pts[p].p[1], pts[p].p[2],
                      RoundHalfAway(colours[p].p[0]), RoundHalfAway(colours[p].p[1]), RoundHalfAway(colours[p].p[2]));
    }
    for (int i = 0; i < num_cameras; ++i) {
        const CameraParams& cam = cameras[i];
        const double* c = cam.position;
        // Cameras alternate between green for even and red for odd indices; the marker point that
        // follows each one is yellow.
        out += format((i % 2 == 0) ? "%0.6e %0.6e %0.6e 0 255 0\n" : "%0.6e %0.6e %0.6e 255 0 0\n", c[0], c[1], c[2]);
        // c + R^T (0, 0, -0.05): a short marker along the viewing direction.
        const double* R = cam.rotation;
        // Only the z component of the vector is nonzero, so the product with R^T comes down to the
        // third row of the row-major matrix times -0.05. An identity rotation gives (0, 0, -0.05).
        const double d[3] = {-0.05 * R[6], -0.05 * R[7], -0.05 * R[8]};
        out += format("%0.6e %0.6e %0.6e 255 255 0\n", c[0] + d[0], c[1] + d[1], c[2] + d[2]);
    }
    if (!sfmio::writeFileAtomically(path, out)) {
        printf("Error opening file %s for writing\n", path.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- track file

bool BaseApp::WriteTrackFile(const std::string& path) const
{
    // After this header each track takes one line: its view count, then image and key of each
    // view. Views (0, 5) and (3, 7) give "2 0 5 3 7 ". A track without views still gets its line,
    // so the header count holds.
    std::string out = format("%d %d\n", GetNumImages(), static_cast<int>(tracks.size()));
    for (const SfmTrack& t : tracks) {
        out += format("%d ", static_cast<int>(t.views.size()));
        for (const TrackView& v : t.views)
            out += format("%d %d ", v.image, v.key);
        out += "\n";
    }
    if (!sfmio::writeFileAtomically(path, out)) {
        printf("Error opening file %s for writing\n", path.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- constraints

bool BaseApp::ReadCameraConstraints(const std::string& path)
{
    // A missing file means there are no constraints and counts as success; a file that exists but
    // does not open is an error.
    if (!sfmio::fileExists(path))
        return true;
    sfmio::TextReader in;
    if (!in.open(path)) {
        printf("[SifterApp::ReadCameraConstraints] Error opening file %s for reading\n", path.c_str());
        return false;
    }
    printf("[SifterApp::ReadCameraConstraints] Reading constraints\n");

    struct Constraint {
        int image;
        double value[3];
        double weight[3];
    };
    // Constraints are collected here first, so a malformed line near the end of the file leaves
    // all images unchanged.
    std::vector<Constraint> read;
    std::string line;
    int lineNo = 0;
    while (true) {
        const LineRead r = NextLine(in, line, 4096, lineNo, "SifterApp::ReadCameraConstraints");
        if (r == LineRead::TooLong)
            return false;
        if (r == LineRead::End)
            break;
        // Besides empty lines and lines starting with '%', any line that begins with a space or
        // tab is skipped, even when numbers follow.
        if (line.empty() || line[0] == ' ' || line[0] == '%' || line[0] == '\t')
            continue;
        const std::vector<std::string> tok = sfmio::splitString(line, " \t\r");
        Constraint c{};
        bool ok = tok.size() >= 7 && sfmio::parseInt(tok[0], c.image);
        // Values are tokens 1 to 3 and weights tokens 4 to 6: "5 1 2 3 10 20 30" holds image 5 to
        // 1, 2, 3 with weights 10, 20, 30. Tokens after the seventh are ignored.
        for (int k = 0; ok && k < 3; ++k)
            ok = sfmio::parseDouble(tok[static_cast<std::size_t>(1 + k)], c.value[k]) &&
                 sfmio::parseDouble(tok[static_cast<std::size_t>(4 + k)], c.weight[k]);
        if (!ok) {
            printf("[SifterApp::ReadCameraConstraints] Error: malformed line %d\n", lineNo);
            return false;
        }
        printf("  Constraints on camera %d: %0.3f, %0.3f, %0.3f\n    (weights %0.3f, %0.3f, %0.3f)\n", c.image,
               c.value[0], c.value[1], c.value[2], c.weight[0], c.weight[1], c.weight[2]);
        // An unknown image is reported and passed over without failing the read, unlike a
        // malformed line.
        if (c.image < 0 || c.image >= GetNumImages()) {
            printf("[SifterApp::ReadCameraConstraints] Error: image %d out of range\n", c.image);
            continue;
        }
        read.push_back(c);
    }
    for (const Constraint& c : read) {
        SfmImageRecord& rec = images[static_cast<std::size_t>(c.image)];
        for (int k = 0; k < 3; ++k) {
            // -999 leaves this component as it is. The values "-999 -999 2.5" constrain only the
            // third one, and an earlier constraint on the first two stays in force. For several
            // lines on one image, the later value wins.
            if (c.value[k] == -999.0)
                continue;
            rec.constraint_on[k] = 1;
            rec.constraint_value[k] = c.value[k];
            rec.constraint_weight[k] = c.weight[k];
        }
    }
    return true;
}

// Each line gives a position and a target; the scene point nearest to the position receives the
// target. The points must therefore be loaded first, and the result fits only that set of points
// in that order.
bool BaseApp::ReadPointConstraints()
{
    sfmio::TextReader in;
    if (!in.open(point_constraint_file)) {
        printf("[SifterApp::ReadPointConstraints] Error opening file %s for reading\n", point_constraint_file.c_str());
        return false;
    }
    // Points that no line selects keep a zero triple, and runBundleAdjustment treats a zero target
    // as no constraint.
    std::vector<double> targets(3 * points.size(), 0.0);
    std::string line;
    int lineNo = 0;
    while (true) {
        const LineRead r = NextLine(in, line, 4096, lineNo, "SifterApp::ReadPointConstraints");
        if (r == LineRead::TooLong)
            return false;
        if (r == LineRead::End)
            break;
        const std::vector<std::string> tok = sfmio::splitString(line, " \t\r");
        if (tok.empty())
            continue;
        double v[6];
        bool ok = tok.size() >= 6;
        for (int k = 0; ok && k < 6; ++k)
            ok = sfmio::parseDouble(tok[static_cast<std::size_t>(k)], v[k]);
        if (!ok) {
            printf("[SifterApp::ReadPointConstraints] Error: malformed line %d\n", lineNo);
            return false;
        }
        // Tested inside the loop, so a file without any constraint lines still succeeds on an
        // empty scene. Without the test, best would index an empty list.
        if (points.empty()) {
            printf("[SifterApp::ReadPointConstraints] Error: no points to constrain\n");
            return false;
        }
        std::size_t best = 0;
        double bestDist = std::numeric_limits<double>::infinity();
        for (std::size_t p = 0; p < points.size(); ++p) {
            const double dx = points[p].pos[0] - v[0];
            const double dy = points[p].pos[1] - v[1];
            const double dz = points[p].pos[2] - v[2];
            const double d = dx * dx + dy * dy + dz * dz;
            // Squared distances are enough to find the nearest point. The strict comparison lets
            // the lowest index win a tie, and no distance limit applies, so even a far-off
            // position selects some point.
            if (d < bestDist) {
                bestDist = d;
                best = p;
            }
        }
        targets[3 * best] = v[3];
        targets[3 * best + 1] = v[4];
        // The target's z is stored negated: a target of 1 2 3 becomes 1 2 -3. The search above and
        // the log line below use z as it stands in the file. If two lines select the same point,
        // the later target replaces the earlier one.
        targets[3 * best + 2] = -v[5];
        printf("[SifterApp::ReadPointConstraints] Constraining %d: %0.3f %0.3f %0.3f (%0.3f %0.3f %0.3f) => "
               "%0.3f %0.3f %0.3f\n",
               static_cast<int>(best), points[best].pos[0], points[best].pos[1], points[best].pos[2], v[0], v[1], v[2],
               v[3], v[4], v[5]);
    }
    point_constraints = std::move(targets);
    return true;
}

bool BaseApp::ReadIgnoreFile()
{
    // No file name means nothing to ignore, which is a success; a name that does not open is an
    // error.
    if (ignore_file.empty())
        return true;
    sfmio::TextReader in;
    if (!in.open(ignore_file)) {
        printf("[SifterApp::ReadIgnoreFile] Error opening file %s for reading\n", ignore_file.c_str());
        return false;
    }
    std::string line;
    int lineNo = 0;
    bool ok = true;
    while (true) {
        const LineRead r = NextLine(in, line, 254, lineNo, "SifterApp::ReadIgnoreFile");
        if (r == LineRead::TooLong)
            return false;
        if (r == LineRead::End)
            break;
        const std::vector<std::string> tok = sfmio::splitString(line, " \t\r");
        if (tok.empty())
            continue;
        int image = 0;
        if (!sfmio::parseInt(tok[0], image)) {
            printf("[SifterApp::ReadIgnoreFile] Error: malformed line %d\n", lineNo);
            // Reading goes on so that the remaining images are still marked, but the final result
            // is false. An image out of range is only reported and does not change the result.
            ok = false;
            continue;
        }
        if (image < 0 || image >= GetNumImages()) {
            printf("[SifterApp::ReadIgnoreFile] Error: image %d out of range\n", image);
            continue;
        }
        printf("[SifterApp::ReadIgnoreFile] Ignoring image %d\n", image);
        // ReadBundleFile drops the camera of an ignored image, so the flag has to be set before
        // the scene file is read to have that effect. Flags set before a later error stay set.
        images[static_cast<std::size_t>(image)].ignored = true;
    }
    return ok;
}
