/*
 * Colours the voxels of an object's surface by growing outwards from sparse points that lie on it.
 * A run reads the voxel grid and the photographs, turns the points into seeds, learns from them
 * how much colour may vary inside one voxel, and then visits neighbours from the top layer
 * downwards. A neighbour is kept when it lies inside the silhouettes and the pixels it covers in
 * the photographs agree in colour. The queue and the visited flags are both addressed by one
 * linear voxel index, and the kept voxels gather in parallel lists that are handed to the project
 * data now and then and at the end.
 */
#include "hybridnccsurfacecoloring.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/utility-2d/polygonraster.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgcodecs.hpp>

#include <Eigen/Core>

#include <QIODevice>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>

namespace
{

// Milliseconds of the program clock.
long long programMilliseconds()
{
    // The first call fixes the zero point, so only differences between two results mean anything.
    // A steady clock is not disturbed when the system time is changed.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Keys carry a two-digit tag below the voxel index.
constexpr long long tagBase = 100;
// Multiplying the index by 100 leaves room for the tag: voxel 543 with this tag becomes 54301, and
// integer division by 100 gives 543 back.
constexpr int grownTag = 1;

} // namespace

struct HybridNccSurfaceColoring::Images {
    // Indexed by camera number, so unreadable photographs keep an empty slot rather than shifting
    // those after them.
    std::vector<cv::Mat> photos; // empty where a photograph could not be read
};

HybridNccSurfaceColoring::HybridNccSurfaceColoring()
    : calibration_(nullptr), calibrationSet_(false), projectData_(nullptr), cameraCount_(0),
      images_(std::make_unique<Images>()), neighbourX_{}, neighbourY_{},
      neighbourZ_{}, boxMin_{0, 0, 0}, boxMax_{0, 0, 0}, voxelSize_{0, 0, 0}, nx_(100), ny_(100), nz_(100),
      seedsSet_(false), lastPublicationTime_(0), record_(nullptr)
{
}

HybridNccSurfaceColoring::~HybridNccSurfaceColoring()
{
    // The members must outlive a run still in progress, so destruction blocks until it has
    // returned.
    wait();
}

void HybridNccSurfaceColoring::setCalibrationInfo(Calibration_Info* calibration)
{
    calibration_ = calibration;
    calibrationSet_ = true;
}

void HybridNccSurfaceColoring::setProjectData(hv::ProjectData* data)
{
    projectData_ = data;
}

void HybridNccSurfaceColoring::setSeedPointIndices(const std::vector<int>& indices)
{
    seedPointIndices_ = indices;
    // The flag records that a list was given, even an empty one; from then on the project's
    // foreground flags are no longer consulted.
    seedsSet_ = true;
}

void HybridNccSurfaceColoring::setRecordDevice(QIODevice* device)
{
    record_ = device;
}

void HybridNccSurfaceColoring::run()
{
    // An exception must not leave the thread's function, as that would end the whole program.
    // Voxels handed over before the failure stay in the project data.
    try {
        colourSurfaceVoxels();
    } catch (const std::exception& e) {
        std::cout << " voxel colouring failed : " << e.what() << std::endl;
    }
}

bool HybridNccSurfaceColoring::readGrid()
{
    float lo[3], hi[3], side[3];
    int n[3];
    calibration_->get_hull_limits(lo, hi);
    calibration_->GetVoxelSideLengths(side);
    calibration_->get_hull_size(n);
    for (int a = 0; a < 3; ++a) {
        // Writing the test as not greater than zero also rejects a NaN side length. A rejected
        // grid may leave some members already overwritten, so the caller must not go on after
        // false.
        if (n[a] <= 0 || !(side[a] > 0.f) || !std::isfinite(side[a]) || !std::isfinite(lo[a]))
            return false;
        boxMin_[a] = lo[a];
        boxMax_[a] = hi[a];
        voxelSize_[a] = side[a];
    }
    nx_ = n[0];
    ny_ = n[1];
    nz_ = n[2];
    // Keys hold the voxel index times 100 in a long long.
    return static_cast<double>(nx_) * ny_ * nz_ * tagBase < 9e18;
}

bool HybridNccSurfaceColoring::loadImages()
{
    cameraCount_ = calibration_->get_cam_count();
    images_->photos.assign(static_cast<size_t>(std::max(cameraCount_, 0)), cv::Mat());
    int loaded = 0;
    for (int c = 0; c < cameraCount_; ++c) {
        const std::string path = calibration_->get_image_path(c);
        // Ignoring the orientation tag keeps rows and columns as they are stored in the file, so
        // projected coordinates are applied to the unrotated pixels.
        cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.empty()) {
            std::cout << " voxel colouring: the photograph of camera " << c << " cannot be read, left out : " << path
                      << std::endl;
            continue;
        }
        images_->photos[static_cast<size_t>(c)] = photo;
        ++loaded;
    }
    return loaded > 0;
}

// Gathers the pixels a voxel covers in all loaded photographs. The eight corners are projected
// into each photograph and the colours inside their convex hull are appended to colours, three
// values per pixel; the result is the number of pixels, not of values. Whether something hides the
// voxel from a camera is not considered.
int HybridNccSurfaceColoring::pixelColours(double x, double y, double z, std::vector<int>& colours) const
{
    colours.clear();
    // Coordinates are in voxel units and may be fractional: seeds pass the exact point position,
    // grown voxels whole indices. With a box starting at -10 and a side of 0.5, x = 2 spans -9 to
    // -8.5.
    const double x0 = boxMin_[0] + x * voxelSize_[0], x1 = boxMin_[0] + (x + 1) * voxelSize_[0];
    const double y0 = boxMin_[1] + y * voxelSize_[1], y1 = boxMin_[1] + (y + 1) * voxelSize_[1];
    const double z0 = boxMin_[2] + z * voxelSize_[2], z1 = boxMin_[2] + (z + 1) * voxelSize_[2];
    const double lower[4][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}};
    const double upper[4][3] = {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    std::vector<cv::Point2f> corners;
    std::vector<unsigned char> bytes;
    int count = 0;
    for (int c = 0; c < cameraCount_; ++c) {
        const cv::Mat& photo = images_->photos[static_cast<size_t>(c)];
        if (photo.empty())
            continue;
        double out[4][2];
        corners.clear();
        // The projection takes four points at a time, so the lower and upper faces go separately
        // and out is reused.
        for (const auto* face : {lower, upper}) {
            calibration_->project_points(c, face, out, 0);
            for (const auto& u : out) {
                // The negated comparison drops NaN as well as huge values, which keeps the integer
                // conversion below within range. Only the corner is dropped; the hull is built
                // from the rest.
                if (!(std::abs(u[0]) < 1e6 && std::abs(u[1]) < 1e6))
                    continue;
                corners.emplace_back(static_cast<float>(static_cast<int>(u[0])),
                                     static_cast<float>(static_cast<int>(u[1])));
            }
        }
        // The old-style header shares the photograph's pixels without copying them, so photo has
        // to stay alive during the call.
        IplImage ipl = cvIplImage(photo);
        collectConvexHullColours(&ipl, corners, bytes);
        colours.insert(colours.end(), bytes.begin(), bytes.end());
        count += static_cast<int>(bytes.size() / 3);
    }
    return count;
}

// Standard deviation per channel, taken as the mean of the squares minus the square of the mean.
// Values 100 and 110 give 11050 - 11025 = 25, hence 5. count must be positive, which both callers
// check first.
void HybridNccSurfaceColoring::spread(const std::vector<int>& colours, int count, float deviation[3]) const
{
    for (int ch = 0; ch < 3; ++ch) {
        float sum = 0.f, squares = 0.f;
        for (int p = 0; p < count; ++p) {
            const float v = static_cast<float>(colours[static_cast<size_t>(3 * p + ch)]);
            sum += v;
            squares += v * v;
        }
        const float mean = sum / static_cast<float>(count);
        // Rounding may leave a tiny negative variance for a uniform colour.
        deviation[ch] = std::sqrt(std::max(squares / static_cast<float>(count) - mean * mean, 0.f));
    }
}

void HybridNccSurfaceColoring::meanColour(const std::vector<int>& colours, int count, int mean[3]) const
{
    for (int ch = 0; ch < 3; ++ch) {
        long long sum = 0;
        for (int p = 0; p < count; ++p)
            sum += colours[static_cast<size_t>(3 * p + ch)];
        // Integer division drops the fraction: 100, 101 and 101 average to 100.
        mean[ch] = count > 0 ? static_cast<int>(sum / count) : 0;
    }
}

bool HybridNccSurfaceColoring::isColourConsistent(const std::vector<int>& colours, int count,
                                                  const float threshold[3]) const
{
    // A voxel that covers no pixel offers no evidence and counts as inconsistent. Otherwise every
    // channel has to stay within its own limit, equality included.
    if (count <= 0)
        return false;
    float deviation[3];
    spread(colours, count, deviation);
    return threshold[0] >= deviation[0] && threshold[1] >= deviation[1] && threshold[2] >= deviation[2];
}

// Averages the spread over the seeds, each weighing the same however many pixels it covers. Seeds
// with spreads of 4 and 8 in a channel give 6. If no seed covers a pixel the threshold stays zero.
void HybridNccSurfaceColoring::computeColourThreshold(const std::vector<double>& seeds, float threshold[3]) const
{
    threshold[0] = threshold[1] = threshold[2] = 0.f;
    std::vector<double> remaining = seeds;
    std::vector<int> colours;
    int used = 0;
    std::cout << " size : " << remaining.size() << std::endl;
    while (remaining.size() >= 3) {
        // Seeds are stored as x, y, z and taken from the end, so they come off in the order z, y,
        // x.
        const double z = remaining.back();
        remaining.pop_back();
        const double y = remaining.back();
        remaining.pop_back();
        const double x = remaining.back();
        remaining.pop_back();
        const int count = pixelColours(x, y, z, colours);
        // A seed that covers no pixel has no spread; it would make the mean NaN.
        if (count <= 0)
            continue;
        float deviation[3];
        spread(colours, count, deviation);
        for (int ch = 0; ch < 3; ++ch)
            threshold[ch] += deviation[ch];
        ++used;
    }
    std::cout << " divide size : " << used << std::endl;
    if (used > 0)
        for (int ch = 0; ch < 3; ++ch)
            threshold[ch] /= static_cast<float>(used);
    std::cout << threshold[0] << " " << threshold[1] << " " << threshold[2] << std::endl;
}

// Fills the 26 cells around a voxel, the layer above first and the centre left out. Cells beyond
// the grid are included, so the caller has to check the bounds.
void HybridNccSurfaceColoring::setNeighbourhood(double x, double y, double z)
{
    int k = 0;
    const auto add = [&](double dx, double dy, double dz) {
        neighbourX_[k] = x + dx;
        neighbourY_[k] = y + dy;
        neighbourZ_[k] = z + dz;
        ++k;
    };
    for (double dz : {1.0, 0.0, -1.0})
        for (double dx : {-1.0, 0.0, 1.0})
            for (double dy : {-1.0, 0.0, 1.0})
                if (dx != 0.0 || dy != 0.0 || dz != 0.0)
                    add(dx, dy, dz);
}

// Buckets hold slabs of ten layers, so z = 37 goes into bucket 3. The caller must pass the same z
// that is encoded in the key, or the top-down order of popVoxel breaks.
void HybridNccSurfaceColoring::pushVoxel(long long key, int z)
{
    const size_t bucket = static_cast<size_t>(std::max(z, 0) / 10);
    if (bucket >= voxelQueue_.size())
        voxelQueue_.resize(bucket + 1);
    voxelQueue_[bucket].push_back(key);
}

// Returns the highest waiting voxel. The topmost non-empty bucket holds the highest layers, and
// within it the largest key wins, because the index grows with z first, then y, then x.
long long HybridNccSurfaceColoring::popVoxel()
{
    for (size_t b = voxelQueue_.size(); b-- > 0;) {
        std::vector<long long>& bucket = voxelQueue_[b];
        if (bucket.empty())
            continue;
        // Pushes arrive unordered, so the bucket is sorted before its largest key is taken from
        // the back.
        std::sort(bucket.begin(), bucket.end());
        const long long key = bucket.back();
        bucket.pop_back();
        return key;
    }
    return -1;
}

bool HybridNccSurfaceColoring::isQueueEmpty() const
{
    // Emptied buckets stay in the list, so its size says nothing about waiting voxels.
    return std::all_of(voxelQueue_.begin(), voxelQueue_.end(),
                       [](const std::vector<long long>& bucket) { return bucket.empty(); });
}

bool HybridNccSurfaceColoring::seedVoxels(std::vector<char>& visited)
{
    std::vector<int> indices = seedPointIndices_;
    const int points = calibration_->get_point_count();
    if (!seedsSet_) {
        indices.clear();
        const std::vector<unsigned char>& flags = projectData_->sparsePointForeground;
        // The flags may be shorter than the point list; points without a flag are not used as
        // seeds.
        for (int p = 0; p < points && static_cast<size_t>(p) < flags.size(); ++p)
            if (flags[static_cast<size_t>(p)] == 1)
                indices.push_back(p);
    }
    std::cout << "size points3d_on_modle " << indices.size() << std::endl;
    const long long nx = nx_, ny = ny_, nz = nz_;
    int inside = 0;
    for (int p : indices) {
        if (p < 0 || p >= points)
            continue;
        double X[3];
        calibration_->get_object_point(p, X);
        double v[3];
        // Position in voxel units from the box corner; the fraction is kept for the colour
        // footprint and cut off for the index.
        for (int a = 0; a < 3; ++a)
            v[a] = (X[a] - boxMin_[a]) / voxelSize_[a];
        if (!(v[0] >= 0 && v[0] <= nx && v[1] >= 0 && v[1] <= ny && v[2] > 0 && v[2] < nz))
            continue;
        ++inside;
        // Recorded before the index limit below, so a point that starts no growth still
        // contributes to the colour threshold.
        seedVoxels_.insert(seedVoxels_.end(), v, v + 3);
        const long long L =
            (static_cast<long long>(v[2]) * ny + static_cast<long long>(v[1])) * nx + static_cast<long long>(v[0]);
        // The limit is below the number of voxels in the grid, so the visited access further down
        // stays in range.
        if (L >= (nz - 1) * (nx - 1) * (ny - 1))
            continue;
        const std::vector<int> cams = calibration_->get_visible_cameras(p);
        // The tag must stay below the key's base to decode.
        const int tag = cams.empty() ? 0 : std::min(std::max(cams.front(), 0), static_cast<int>(tagBase - 1));
        // Two points in one voxel queue it twice, which is harmless: when the second entry is
        // popped, its neighbours have already been visited.
        pushVoxel(L * tagBase + tag, static_cast<int>(v[2]));
        // Marking seeds as visited keeps growth from testing them; they start the spreading but do
        // not enter the coloured lists themselves.
        visited[static_cast<size_t>(L)] = 1;
    }
    std::cout << " points inside hull  " << inside << std::endl;
    return inside > 0;
}

void HybridNccSurfaceColoring::writeRecord(int x, int y, int z, const int colour[3])
{
    if (!record_)
        return;
    // One entry per voxel, for example 12,5,40:200,180,90; and a single slash closes the record at
    // the end of the run.
    const std::string text = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ":" +
                             std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
                             std::to_string(colour[2]) + ";";
    record_->write(text.data(), static_cast<qint64>(text.size()));
}

void HybridNccSurfaceColoring::publish() const
{
    // Both complete lists go out on every call, not just the voxels added since the last one.
    projectData_->setVoxelColouringPoints(publishedCentres_, publishedColours_);
}

// Spreads from the queued voxels until none is left. It ends because a voxel is marked as visited
// before it is tested and so grown into the queue at most once.
void HybridNccSurfaceColoring::grow(std::vector<char>& visited, const float threshold[3])
{
    const long long nx = nx_, ny = ny_, nz = nz_;
    double E = 0.09;
    long long lastLayer = 0;
    size_t lastPublished = colouredVoxels_.size() / 3;
    std::vector<int> colours;
    while (!isQueueEmpty()) {
        const long long F = popVoxel();
        // Integer division undoes the key and drops the tag. In a grid 10 wide and 10 deep, key
        // 54301 gives z = 54301 / 10000 = 5, y = 54 - 50 = 4 and x = 543 - 540 = 3.
        const long long z = F / (nx * ny * tagBase);
        const long long y = F / (nx * tagBase) - z * ny;
        const long long x = F / tagBase - (z * nx * ny + y * nx);
        // Layer 0 is the floor of the growth: its voxels can be coloured as neighbours, but
        // nothing spreads from them.
        if (x >= 0 && x < nx && y >= 0 && y < ny && z > 0 && z < nz) {
            setNeighbourhood(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
            for (int k = 0; k < 26; ++k) {
                const long long xn = static_cast<long long>(neighbourX_[k]);
                const long long yn = static_cast<long long>(neighbourY_[k]);
                const long long zn = static_cast<long long>(neighbourZ_[k]);
                if (xn < 0 || xn >= nx || yn < 0 || yn >= ny || zn < 0 || zn >= nz)
                    continue;
                const long long L = (zn * ny + yn) * nx + xn;
                if (visited[static_cast<size_t>(L)])
                    continue;
                // Set before the tests, so a rejected voxel is not tried again from another
                // neighbour.
                visited[static_cast<size_t>(L)] = 1;
                Eigen::Vector3d centre;
                calibration_->get_voxel_coordinates(static_cast<int>(xn), static_cast<int>(yn), static_cast<int>(zn),
                                                    centre);
                if (!calibration_->is_inside_silhouttes(centre))
                    continue;
                const int count =
                    pixelColours(static_cast<double>(xn), static_cast<double>(yn), static_cast<double>(zn), colours);
                if (count <= 0 || !isColourConsistent(colours, count, threshold))
                    continue;
                int colour[3];
                meanColour(colours, count, colour);
                // Only accepted voxels are queued, so growth cannot cross a region that fails the
                // silhouette or colour test.
                pushVoxel(L * tagBase + grownTag, static_cast<int>(zn));
                writeRecord(static_cast<int>(xn), static_cast<int>(yn), static_cast<int>(zn), colour);
                // The four lists below each take three values per voxel and must grow together:
                // grid indices and colours in one pair, model-space centres and colours in the
                // other.
                colouredVoxels_.insert(colouredVoxels_.end(),
                                       {static_cast<double>(xn), static_cast<double>(yn), static_cast<double>(zn)});
                voxelColours_.insert(voxelColours_.end(), colour, colour + 3);
                publishedCentres_.insert(publishedCentres_.end(), centre.data(), centre.data() + 3);
                publishedColours_.insert(publishedColours_.end(), colour, colour + 3);
            }
        }
        if (z < lastLayer) {
            // Each step down adds a 1/z share of what remains, since about z layers are left. From
            // 0.09 at z = 10 it rises to 0.09 + 0.91 / 10 = 0.181, sent as 18. Growth may climb
            // and descend again; the value then still only rises.
            if (z > 0)
                E += (1.0 - E) / static_cast<double>(z);
            Q_EMIT percentageCompleted(static_cast<int>(E * 100.0));
        }
        lastLayer = z;
        const size_t count = colouredVoxels_.size() / 3;
        const long long now = programMilliseconds();
        // Needs more than 200 new voxels and ten seconds since the last hand-over. Times are cut
        // to whole seconds first, so 1.9 s and 11.0 s already count as ten apart.
        if (count > lastPublished + 200 && now / 1000 - lastPublicationTime_ / 1000 >= 10) {
            publish();
            lastPublished = count;
            lastPublicationTime_ = now;
        }
    }
}

void HybridNccSurfaceColoring::colourSurfaceVoxels()
{
    if (!calibrationSet_ || !calibration_ || !projectData_) {
        std::cout << " voxel colouring: no calibration or project data " << std::endl;
        return;
    }
    // Without a grid there is nothing to colour, and empty footprints would
    // make every neighbour look consistent.
    if (!readGrid()) {
        std::cout << " voxel colouring: the calibration has no box grid " << std::endl;
        return;
    }
    // Every run starts afresh: the visited flags are per run, so kept lists
    // would publish every voxel again.
    seedVoxels_.clear();
    colouredVoxels_.clear();
    voxelColours_.clear();
    publishedCentres_.clear();
    publishedColours_.clear();
    // One bucket per ten layers plus one for the remainder, so each layer of the grid has a bucket
    // from the start.
    voxelQueue_.assign(static_cast<size_t>(nz_ / 10 + 1), {});
    // Starting the clock here puts the first intermediate hand-over about ten seconds into the run
    // at the earliest.
    lastPublicationTime_ = programMilliseconds();

    // Comes before any colour is sampled. If no photograph loads, every footprint is empty and no
    // voxel is accepted.
    loadImages();
    Q_EMIT reconstructionStarted();
    Q_EMIT percentageCompleted(9);
    std::cout << "step1:" << std::endl;
    // One byte per voxel of the whole box, addressed by the same linear index as the queue keys.
    std::vector<char> visited(static_cast<size_t>(nx_) * static_cast<size_t>(ny_) * static_cast<size_t>(nz_), 0);
    std::cout << "hull sizes : " << nx_ << " " << ny_ << " " << nz_ << std::endl;
    std::cout << voxelSize_[0] << " " << voxelSize_[1] << " " << voxelSize_[2] << std::endl;
    // Has to run before the threshold is computed, since it fills seedVoxels_ as well as the
    // queue.
    seedVoxels(visited);

    std::cout << "calculaing threshold" << std::endl;
    float threshold[3];
    computeColourThreshold(seedVoxels_, threshold);
    std::cout << "threshold_value " << threshold[0] << " " << threshold[1] << " " << threshold[2] << std::endl;
    // The fixed margin lets growth begin even when the seeds are uniform or missing: a learned
    // spread of 6 allows 16, and zero allows 10.
    for (float& t : threshold)
        t += 10.f;

    grow(visited, threshold);

    if (record_)
        record_->write("/", 1);
    projectData_->setVoxelGridDimensions(nx_, ny_, nz_);
    const std::array<float, 3> sides = calibration_->GetVoxelSideLengths();
    projectData_->setVoxelSideLengths(sides[0], sides[1], sides[2]);
    Q_EMIT percentageCompleted(100);
    Q_EMIT reconstructionCompleted();
    publish();
    std::cout << "reconstruction completed" << std::endl;
}
