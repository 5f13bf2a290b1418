#include "covariantdetector.h"

#include "allocfuncs.h"
#include "hvfeatures.h"
#include "peaksuppression.h"
#include "gradient.h"

#include "common_libs/util/taskpool.h"

extern "C" {
#include <vl/covdet.h>
#include <vl/imopv.h>
#include <vl/sift.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace hvfeatures
{

namespace
{

constexpr int kDescriptorLength = 128;
constexpr int kFrameFloats = 6;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Tiles: images of at least kMinTiledPixels are cut into kTiles tiles, each
// seen with kTileMargin pixels of context on every inner side. Smaller images
// are detected whole: they run several at once, one per thread, and a cut
// would only add the margins' work.
constexpr int64_t kMinTiledPixels = int64_t(1) << 21;
constexpr int64_t kTiles = 8;
constexpr int64_t kTileMargin = 96;
// Detector response threshold for grey values in 0..1: a tenth of VLFeat's
// default, so that weakly textured objects still give hundreds of features;
// strongly textured photographs are capped by the feature limit anyway.
// Measured on the Middlebury temple over four generator seeds: at 0.002 the
// per-camera focal lengths spread over 1390..1783 px (true 1520) and the
// camera centres missed by up to 5.8..10.3 % of the ring's radius; at 0.001
// the focal lengths stay within 1525..1692 px and the largest miss is
// 3.1..5.0 %.
constexpr double kPeakThreshold = 0.001;
// Nearby weaker peaks within this fraction of the stronger peak's scale are
// dropped (VLFeat's default).
constexpr double kNearbyPeakThreshold = 0.5;
// Working memory of one tile, per pixel of its first octave (scale spaces,
// difference of Gaussians, copies), measured on VLFeat 0.9.21; tiles run at
// once only as far as they fit into the budget.
constexpr int64_t kBytesPerOctavePixel = 64;
constexpr int64_t kMemoryBudget = int64_t(3) << 30;
// Smallest tile side VLFeat is given; smaller images yield no features.
constexpr int64_t kMinSide = 16;
// The normalised patch spans this many frame radii; it is smoothed by one
// patch pixel before the gradients are taken.
constexpr double kPatchRelativeExtent = 7.5;
constexpr double kPatchRelativeSmoothing = 1.0;
// VLFeat's SIFT geometry: 4 x 4 spatial bins, each 3 keypoint scales wide.
constexpr double kSiftMagnification = 3.0;
constexpr double kSiftBinsPerSide = 4.0;

struct Feature {
    VlFrameOrientedEllipse frame;
    float score; // absolute peak score
    int tile;
    int index; // order of emission inside the tile
    float descriptor[kDescriptorLength];
};

bool strongerFirst(const Feature& a, const Feature& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.tile != b.tile)
        return a.tile < b.tile;
    return a.index < b.index;
}

int64_t tileBytes(int64_t rows, int64_t cols, int64_t upsampling)
{
    return rows * cols * upsampling * kBytesPerOctavePixel;
}

// The part of the image a tile owns: [coreLeft, coreRight) x [coreTop,
// coreBottom). A feature whose centre falls outside the image belongs to the
// tile on that border.
struct Tile {
    int64_t coreLeft, coreRight;
    int64_t coreTop, coreBottom;
    bool leftBorder, rightBorder, topBorder, bottomBorder;
};

// The grid of rows x columns tiles (kTiles in all) whose margins add the
// fewest pixels; ties go to fewer rows.
std::vector<Tile> tileLayout(int64_t width, int64_t height, bool wholeImage)
{
    int64_t rows = 1;
    int64_t cols = 1;
    if (!wholeImage && width * height >= kMinTiledPixels) {
        int64_t best = -1;
        for (int64_t r = 1; r <= kTiles; ++r) {
            if (kTiles % r != 0)
                continue;
            const int64_t c = kTiles / r;
            const int64_t area = (width + 2 * kTileMargin * (c - 1)) * (height + 2 * kTileMargin * (r - 1));
            if (best < 0 || area < best) {
                best = area;
                rows = r;
                cols = c;
            }
        }
    }
    std::vector<Tile> tiles;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            tiles.push_back(Tile{c * width / cols, (c + 1) * width / cols, r * height / rows, (r + 1) * height / rows,
                                 c == 0, c == cols - 1, r == 0, r == rows - 1});
    return tiles;
}

// Octaves VLFeat can hold for an image of the given smaller side: the coarsest
// octave keeps at least 8 pixels.
int usableOctaves(const DetectorConfig& cfg, int64_t minSide)
{
    int last = 0;
    while ((minSide >> (last + 1)) >= 8)
        ++last;
    const int available = last - cfg.firstOctave + 1;
    return std::max(0, std::min(cfg.numOctaves, available));
}

VlFrameOrientedEllipse rotated(const VlFrameOrientedEllipse& f, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    VlFrameOrientedEllipse r = f;
    r.a11 = static_cast<float>(f.a11 * c + f.a12 * s);
    r.a21 = static_cast<float>(f.a21 * c + f.a22 * s);
    r.a12 = static_cast<float>(-f.a11 * s + f.a12 * c);
    r.a22 = static_cast<float>(-f.a21 * s + f.a22 * c);
    return r;
}

struct CovDetDeleter {
    void operator()(VlCovDet* d) const { ::vl_covdet_delete(d); }
};
struct SiftDeleter {
    void operator()(VlSiftFilt* f) const { vl_sift_delete(f); }
};

// A detection candidate: a frame found by the tile's detector, before its
// shape and orientation are estimated.
struct Candidate {
    VlFrameOrientedEllipse frame; // tile coordinates
    float score;                  // absolute peak score
    int tile;
    int rank; // position in the tile's strongest-first list
};

// A VLFeat detector holding the scale space of one tile. Every per-frame step
// reads the scale space and writes into the detector's own work buffers, so a
// detector serves one thread at a time; detectors built over the same tile
// give the same result for the same frame.
struct ScaleSpace {
    std::vector<float> pixels;
    std::unique_ptr<VlCovDet, CovDetDeleter> det;

    void release()
    {
        det.reset();
        pixels = std::vector<float>();
    }
};

// One tile of the image. scales[0] detects; the others are copies of its scale
// space built while it detects, so that the tile's features are described on
// several threads. The scale spaces are kept from detection to description
// when memory allows, and otherwise built again (identically) for the second
// step.
struct TileState {
    Tile tile;
    int index = 0;
    int64_t left = 0; // first image column of the tile with its margins
    int64_t cols = 0; // columns with the margins
    int64_t top = 0;  // first image row of the tile with its margins
    int64_t rows = 0; // rows with the margins
    int octaves = 0;  // 0: the tile is too small for any feature
    std::vector<ScaleSpace> scales;
    std::vector<Candidate> candidates; // owned by the tile, strongest first
    std::vector<Feature> features;     // in emission order
};

void setUpTile(const DetectorConfig& cfg, const Tile& tile, int index, TileState& s)
{
    s.tile = tile;
    s.index = index;
    // Each octave samples every second pixel of the one before, counted from
    // the tile's corner: a corner on a multiple of the coarsest octave's pixel
    // keeps every octave on the whole image's sampling grid.
    const int64_t coarsest = int64_t(1) << std::clamp(cfg.firstOctave + cfg.numOctaves - 1, 0, 16);
    s.left = std::max<int64_t>(0, (tile.coreLeft - kTileMargin) / coarsest * coarsest);
    s.cols = std::min<int64_t>(cfg.width, tile.coreRight + kTileMargin) - s.left;
    s.top = std::max<int64_t>(0, (tile.coreTop - kTileMargin) / coarsest * coarsest);
    s.rows = std::min<int64_t>(cfg.height, tile.coreBottom + kTileMargin) - s.top;
    s.octaves = (s.rows < kMinSide || s.cols < kMinSide) ? 0 : usableOctaves(cfg, std::min(s.rows, s.cols));
}

// Builds the tile's scale space into `scale`. Returns false when VLFeat fails.
bool buildScaleSpace(const DetectorConfig& cfg, const float* image, const TileState& s, ScaleSpace& scale)
{
    scale.pixels.resize(static_cast<size_t>(s.cols * s.rows));
    for (int64_t r = 0; r < s.rows; ++r) {
        const float* src = image + (s.top + r) * cfg.width + s.left;
        float* dst = scale.pixels.data() + r * s.cols;
        for (int64_t c = 0; c < s.cols; ++c)
            dst[c] = src[c] * (1.0f / 255.0f);
    }

    scale.det.reset(vl_covdet_new(static_cast<VlCovDetMethod>(cfg.method)));
    if (!scale.det)
        return false;
    VlCovDet* det = scale.det.get();
    vl_covdet_set_first_octave(det, cfg.firstOctave);
    vl_covdet_set_num_octaves(det, static_cast<vl_size>(s.octaves));
    vl_covdet_set_octave_resolution(det, static_cast<vl_size>(cfg.octaveResolution));
    vl_covdet_set_peak_threshold(det, kPeakThreshold);
    // VLFeat compares every pair of peaks to suppress the weaker of nearby
    // ones, which took a third of the detection time on a 6-megapixel photo;
    // the same rule runs here on a grid instead (detectTile).
    vl_covdet_set_non_extrema_suppression_threshold(det, 0.0);
    return vl_covdet_put_image(det, scale.pixels.data(), static_cast<vl_size>(s.cols), static_cast<vl_size>(s.rows)) ==
           VL_ERR_OK;
}

// Does the tile own a feature centred at image position (x, y)?
bool owns(const Tile& t, double x, double y)
{
    if (!t.leftBorder && x < static_cast<double>(t.coreLeft))
        return false;
    if (!t.rightBorder && x >= static_cast<double>(t.coreRight))
        return false;
    if (!t.topBorder && y < static_cast<double>(t.coreTop))
        return false;
    return t.bottomBorder || y < static_cast<double>(t.coreBottom);
}

// First step: detection. Leaves the candidates whose centres fall in the
// tile's own part of the image, strongest first (ties in detection order).
bool detectTile(const DetectorConfig& cfg, const float* image, TileState& s)
{
    ScaleSpace& scale = s.scales[0];
    if (!buildScaleSpace(cfg, image, s, scale))
        return false;
    vl_covdet_detect(scale.det.get());

    const vl_size found = vl_covdet_get_num_features(scale.det.get());
    const auto* feats = static_cast<const VlCovDetFeature*>(vl_covdet_get_features(scale.det.get()));
    std::vector<ScalePeak> peaks(found);
    for (vl_size i = 0; i < found; ++i) {
        const VlFrameOrientedEllipse& f = feats[i].frame;
        peaks[i] = ScalePeak{f.x, f.y, std::sqrt(std::fabs(double(f.a11) * f.a22 - double(f.a12) * f.a21)),
                             feats[i].peakScore};
    }
    const std::vector<bool> suppressed = suppressNearbyWeakerPeaks(peaks, kNearbyPeakThreshold);
    s.candidates.reserve(found);
    for (vl_size i = 0; i < found; ++i) {
        if (suppressed[i])
            continue;
        const double x = static_cast<double>(feats[i].frame.x) + static_cast<double>(s.left);
        const double y = static_cast<double>(feats[i].frame.y) + static_cast<double>(s.top);
        if (!owns(s.tile, x, y))
            continue;
        if (!std::isfinite(feats[i].peakScore))
            continue;
        s.candidates.push_back(Candidate{feats[i].frame, std::fabs(feats[i].peakScore), s.index, 0});
    }
    std::stable_sort(s.candidates.begin(), s.candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    for (size_t k = 0; k < s.candidates.size(); ++k)
        s.candidates[k].rank = static_cast<int>(k);
    return true;
}

// Second step: affine shape, orientations and descriptors of the tile's
// candidates with ranks in [from, to), on the given detector of the tile.
// Features come out in full-image coordinates, in candidate order.
bool describeCandidates(const DetectorConfig& cfg, const TileState& s, VlCovDet* det, int from, int to,
                        std::vector<Feature>& out)
{
    const int side = cfg.descriptorPatchSide;
    const int radius = (side - 1) / 2;
    std::unique_ptr<VlSiftFilt, SiftDeleter> sift(vl_sift_new(side, side, 1, 3, 0));
    if (!sift)
        return false;
    vl_sift_set_magnif(sift.get(), kSiftMagnification);
    const double siftScale = radius / (kSiftMagnification * (kSiftBinsPerSide + 1.0) / 2.0);
    std::vector<float> patch(static_cast<size_t>(side) * side);
    std::vector<float> gradient(2 * patch.size());

    auto emit = [&](const VlFrameOrientedEllipse& frame, float score) {
        Feature f;
        f.frame = frame;
        f.frame.x += static_cast<float>(s.left);
        f.frame.y += static_cast<float>(s.top);
        f.score = score;
        f.tile = s.index;
        f.index = 0;
        vl_covdet_extract_patch_for_frame(det, patch.data(), static_cast<vl_size>(radius), kPatchRelativeExtent,
                                          kPatchRelativeSmoothing, frame);
        polarGradient(gradient.data(), gradient.data() + 1, 2, 2 * static_cast<size_t>(side), patch.data(),
                      static_cast<size_t>(side), static_cast<size_t>(side), static_cast<size_t>(side));
        vl_sift_calc_raw_descriptor(sift.get(), gradient.data(), f.descriptor, side, side, radius, radius, siftScale,
                                    0.0);
        out.push_back(f);
    };

    std::vector<double> angles;
    for (int k = from; k < to; ++k) {
        const Candidate& c = s.candidates[static_cast<size_t>(k)];
        VlFrameOrientedEllipse frame = c.frame;
        if (cfg.affineAdaptation) {
            VlFrameOrientedEllipse adapted;
            if (vl_covdet_extract_affine_shape_for_frame(det, &adapted, frame) != VL_ERR_OK)
                continue; // adaptation did not converge: VLFeat drops such frames too
            frame = adapted;
        }
        if (!cfg.orientation) {
            emit(frame, c.score);
            continue;
        }
        vl_size count = 0;
        const VlCovDetFeatureOrientation* orientations = vl_covdet_extract_orientations_for_frame(det, &count, frame);
        angles.clear();
        for (vl_size i = 0; i < count; ++i)
            angles.push_back(orientations[i].angle); // the block belongs to the detector
        for (double angle : angles)
            emit(rotated(frame, angle), c.score);
    }
    return true;
}

// Runs job(i) for i in [0, count) on the process's task pool, at most
// `threads` at once, started in increasing i. Returns false when a job failed
// or threw. Each job writes only its own slot, so the result does not depend
// on the pool's size.
template <typename Job> bool runParallel(int count, int threads, Job job)
{
    std::vector<char> ok(static_cast<size_t>(std::max(count, 0)), 0);
    hv::util::TaskPool::instance().parallelFor(
        count,
        [&](int i) {
            try {
                ok[static_cast<size_t>(i)] = job(i) ? 1 : 0;
            } catch (...) {
                ok[static_cast<size_t>(i)] = 0;
            }
        },
        threads);
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

// Fills the detector's result blocks with the strongest `limit` features.
int publish(CovariantDetector* detector, std::vector<TileState>& states, int32_t limit)
{
    std::vector<const Feature*> all;
    for (const TileState& s : states)
        for (const Feature& f : s.features)
            all.push_back(&f);
    std::stable_sort(all.begin(), all.end(), [](const Feature* a, const Feature* b) { return strongerFirst(*a, *b); });
    if (limit > 0 && all.size() > static_cast<size_t>(limit))
        all.resize(static_cast<size_t>(limit));
    if (all.empty())
        return 0;

    auto* frames = static_cast<float*>(detector->allocateFunc(all.size() * kFrameFloats * sizeof(float)));
    auto* descriptors = static_cast<float*>(detector->allocateFunc(all.size() * kDescriptorLength * sizeof(float)));
    if (!frames || !descriptors) {
        detector->releaseFunc(frames);
        detector->releaseFunc(descriptors);
        return -2;
    }
    for (size_t k = 0; k < all.size(); ++k) {
        const VlFrameOrientedEllipse& f = all[k]->frame;
        float* out = frames + k * kFrameFloats;
        out[0] = f.x;
        out[1] = f.y;
        out[2] = f.a11;
        out[3] = f.a12;
        out[4] = f.a21;
        out[5] = f.a22;
        std::memcpy(descriptors + k * kDescriptorLength, all[k]->descriptor, sizeof(all[k]->descriptor));
    }
    detector->frames = frames;
    detector->descriptors = descriptors;
    detector->numFeatures = static_cast<int64_t>(all.size());
    return 0;
}

} // namespace

// A detection between its two steps: the tiles with their candidates and,
// when memory allows, their scale spaces.
struct PendingDetection {
    const float* image = nullptr;
    std::vector<TileState> states;
    std::vector<TileState*> active; // tiles large enough for features
    bool keep = false;              // scale spaces kept from the first step
    int threads = 1;
    // The candidates of the whole image, in the order their features are
    // finally sorted in (score, tile, order inside the tile).
    std::vector<const Candidate*> ranked;
};

namespace
{

// First step: the tiles' scale spaces and candidates. Fills `p`; false when a
// tile failed.
bool findCandidates(const CovariantDetector* detector, const float* image, PendingDetection& p)
{
    const DetectorConfig& cfg = detector->config;
    p.image = image;
    const std::vector<Tile> tiles = tileLayout(cfg.width, cfg.height, cfg.wholeImage);
    p.states.resize(tiles.size());
    int64_t totalBytes = 0;
    int64_t largestBytes = 1;
    const int64_t upsampling = cfg.firstOctave < 0 ? 4 : 1;
    for (size_t b = 0; b < tiles.size(); ++b) {
        TileState& s = p.states[b];
        setUpTile(cfg, tiles[b], static_cast<int>(b), s);
        if (s.octaves < 1)
            continue;
        p.active.push_back(&s);
        const int64_t bytes = tileBytes(s.rows, s.cols, upsampling);
        totalBytes += bytes;
        largestBytes = std::max(largestBytes, bytes);
    }
    if (p.active.empty())
        return true;
    const int count = static_cast<int>(p.active.size());

    // Keep every tile's scale space from detection to description when all fit
    // into the budget, and then let the processors the tiles leave idle build
    // copies of the tiles' scale spaces (as many as fit as well); otherwise run
    // only as many tiles at once as fit, and build each tile's scale space
    // again for the description. The copies are built while the tiles detect,
    // so they cost no time of their own on an idle machine.
    const int poolThreads = std::max(1, hv::util::TaskPool::instance().threadCount());
    const int hw = detector->maxThreads > 0 ? std::min(poolThreads, detector->maxThreads) : poolThreads;
    const int64_t budget = detector->memoryBudget > 0 ? detector->memoryBudget : kMemoryBudget;
    p.keep = totalBytes <= budget;
    p.threads = p.keep ? hw : static_cast<int>(std::clamp<int64_t>(budget / largestBytes, 1, hw));
    int copies = 0; // per tile
    if (p.keep && hw >= 2 * count)
        copies = static_cast<int>(std::min<int64_t>(hw / count - 1, (budget - totalBytes) / totalBytes));
    for (TileState* s : p.active)
        s->scales.resize(static_cast<size_t>(1 + copies));

    // Detection, with the copies built alongside (detections first).
    const int firstJobs = count * (1 + copies);
    if (!runParallel(firstJobs, p.threads, [&](int j) {
            TileState& s = *p.active[static_cast<size_t>(j % count)];
            const int slot = j / count;
            if (slot > 0)
                return buildScaleSpace(cfg, image, s, s.scales[static_cast<size_t>(slot)]);
            const bool ok = detectTile(cfg, image, s);
            if (!p.keep)
                s.scales[0].release();
            return ok;
        }))
        return false;

    for (const TileState* s : p.active)
        for (const Candidate& c : s->candidates)
            p.ranked.push_back(&c);
    std::stable_sort(p.ranked.begin(), p.ranked.end(), [](const Candidate* a, const Candidate* b) {
        if (a->score != b->score)
            return a->score > b->score;
        if (a->tile != b->tile)
            return a->tile < b->tile;
        return a->rank < b->rank;
    });
    return true;
}

// Second step: shapes, orientations and descriptors of the strongest
// candidates, then the results. Returns 0 or a negative error.
int describeAll(CovariantDetector* detector, PendingDetection& p)
{
    const DetectorConfig& cfg = detector->config;
    const float* image = p.image;
    const std::vector<const Candidate*>& ranked = p.ranked;
    // Only the strongest candidates are described: a frame yields up to four
    // features or none, so further candidates follow while the limit is not
    // reached; any candidate left out could only give weaker features.
    const int32_t limit = detector->maxFeatures;
    const size_t step = limit > 0 ? static_cast<size_t>(limit) : ranked.size();
    std::vector<int> done(p.states.size(), 0); // candidates described, per tile
    size_t described = 0;
    size_t produced = 0;
    while (described < ranked.size() && (limit <= 0 || produced < static_cast<size_t>(limit))) {
        const size_t end = std::min(ranked.size(), described + step);
        std::vector<int> upTo = done;
        for (size_t k = described; k < end; ++k)
            upTo[static_cast<size_t>(ranked[k]->tile)] = ranked[k]->rank + 1;

        // Each tile's share is cut into one contiguous run per scale space.
        struct Job {
            TileState* tile;
            size_t slot;
            int from, to;
            std::vector<Feature> features;
        };
        std::vector<Job> jobs;
        for (TileState* s : p.active) {
            const int from = done[static_cast<size_t>(s->index)];
            const int to = upTo[static_cast<size_t>(s->index)];
            const int parts = static_cast<int>(s->scales.size());
            for (int k = 0; k < parts && from < to; ++k) {
                const int a = from + static_cast<int>(int64_t(to - from) * k / parts);
                const int b = from + static_cast<int>(int64_t(to - from) * (k + 1) / parts);
                if (a < b)
                    jobs.push_back(Job{s, static_cast<size_t>(k), a, b, {}});
            }
        }
        // Larger runs first, so that the threads finish close together.
        std::vector<size_t> order(jobs.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return jobs[a].to - jobs[a].from > jobs[b].to - jobs[b].from; });
        if (!runParallel(static_cast<int>(jobs.size()), p.threads, [&](int k) {
                Job& job = jobs[order[static_cast<size_t>(k)]];
                TileState& s = *job.tile;
                ScaleSpace& scale = s.scales[job.slot];
                if (!scale.det && !buildScaleSpace(cfg, image, s, scale))
                    return false;
                const bool ok = describeCandidates(cfg, s, scale.det.get(), job.from, job.to, job.features);
                if (!p.keep)
                    scale.release();
                return ok;
            }))
            return -2;
        for (Job& job : jobs) // in tile order, then candidate order
            for (Feature& f : job.features) {
                f.index = static_cast<int>(job.tile->features.size());
                job.tile->features.push_back(f);
            }
        done = upTo;
        described = end;
        produced = 0;
        for (const TileState* s : p.active)
            produced += s->features.size();
    }
    for (TileState* s : p.active)
        s->scales.clear();
    return publish(detector, p.states, limit);
}

int64_t workingBytes(const DetectorConfig& cfg)
{
    const int64_t upsampling = cfg.firstOctave < 0 ? 4 : 1;
    int64_t total = 0;
    for (const Tile& tile : tileLayout(cfg.width, cfg.height, cfg.wholeImage)) {
        TileState s;
        setUpTile(cfg, tile, 0, s);
        if (s.octaves >= 1)
            total += tileBytes(s.rows, s.cols, upsampling);
    }
    return total;
}

bool validConfig(const DetectorConfig& c)
{
    if (c.width < 0 || c.height < 0 || c.width > kMaxPixels || c.height > kMaxPixels)
        return false;
    if (c.width * c.height > kMaxPixels)
        return false;
    if (c.method < VL_COVDET_METHOD_DOG || c.method >= VL_COVDET_METHOD_NUM)
        return false;
    if (c.numOctaves < 1 || c.numOctaves > 12)
        return false;
    if (c.firstOctave < -1 || c.firstOctave > 4)
        return false;
    if (c.octaveResolution < 1 || c.octaveResolution > 10)
        return false;
    if (c.adaptationPatchSide != 41)
        return false;
    if (c.descriptorPatchSide < 9 || c.descriptorPatchSide > 129 || c.descriptorPatchSide % 2 == 0)
        return false;
    return true;
}

bool isFlag(int64_t v)
{
    return v == 0 || v == 1;
}

int narrow(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, -1000, 1000));
}

} // namespace

void CovariantDetector::clearResults()
{
    if (releaseFunc) {
        releaseFunc(frames);
        releaseFunc(descriptors);
    }
    frames = nullptr;
    descriptors = nullptr;
    numFeatures = 0;
}

void CovariantDetector::discardPending()
{
    delete pending;
    pending = nullptr;
}

CovariantDetector* vl_covdet_new_ellipse_detector(int64_t width, int64_t height, int64_t method, int64_t numOctaves,
                                                  int64_t firstOctave, int64_t octaveResolution,
                                                  int64_t adaptationPatchSide, int64_t descriptorPatchSide,
                                                  int64_t affineAdaptation, int64_t orientation)
{
    if (!isFlag(affineAdaptation) || !isFlag(orientation))
        return nullptr;
    DetectorConfig cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.method = narrow(method);
    cfg.numOctaves = narrow(numOctaves);
    cfg.firstOctave = narrow(firstOctave);
    cfg.octaveResolution = narrow(octaveResolution);
    cfg.adaptationPatchSide = narrow(adaptationPatchSide);
    cfg.descriptorPatchSide = narrow(descriptorPatchSide);
    cfg.affineAdaptation = affineAdaptation == 1;
    cfg.orientation = orientation == 1;
    if (!validConfig(cfg))
        return nullptr;
    auto* det = new (std::nothrow) CovariantDetector;
    if (!det)
        return nullptr;
    det->config = cfg;
    const AllocFuncs funcs = currentAllocFuncs();
    det->allocateFunc = funcs.mallocFunc;
    det->releaseFunc = funcs.freeFunc;
    return det;
}

int vl_covdet_find_candidates(CovariantDetector* detector, const float* image)
{
    if (!detector)
        return -1;
    detector->clearResults();
    detector->discardPending();
    const DetectorConfig& cfg = detector->config;
    if (cfg.width == 0 || cfg.height == 0)
        return 0;
    if (!image)
        return -1;

    try {
        auto pending = std::make_unique<PendingDetection>();
        if (!findCandidates(detector, image, *pending))
            return -2;
        detector->pending = pending.release();
        return 0;
    } catch (...) {
        return -2;
    }
}

int64_t vl_covdet_pending_work(const CovariantDetector* detector)
{
    if (!detector || !detector->pending)
        return 0;
    const size_t candidates = detector->pending->ranked.size();
    const int32_t limit = detector->maxFeatures;
    return static_cast<int64_t>(limit > 0 ? std::min(candidates, static_cast<size_t>(limit)) : candidates);
}

int vl_covdet_describe_candidates(CovariantDetector* detector)
{
    if (!detector)
        return -1;
    detector->clearResults();
    if (!detector->pending)
        return 0; // an empty image, or no first step: no features
    try {
        const int rc = describeAll(detector, *detector->pending);
        detector->discardPending();
        if (rc != 0)
            detector->clearResults();
        return rc;
    } catch (...) {
        detector->discardPending();
        detector->clearResults();
        return -2;
    }
}

int vl_covdet_detect_parallel(CovariantDetector* detector, const float* image)
{
    const int rc = vl_covdet_find_candidates(detector, image);
    if (rc != 0)
        return rc;
    return vl_covdet_describe_candidates(detector);
}

int64_t vl_covdet_working_bytes(int64_t width, int64_t height, int64_t firstOctave)
{
    if (width <= 0 || height <= 0 || width > kMaxPixels || height > kMaxPixels)
        return 0;
    DetectorConfig cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.firstOctave = static_cast<int>(std::clamp<int64_t>(firstOctave, -1, 4));
    return workingBytes(cfg);
}

void vl_covdet_delete(CovariantDetector* detector)
{
    if (!detector)
        return;
    detector->clearResults();
    detector->discardPending();
    delete detector;
}

} // namespace hvfeatures
