#include "covariantdetector.h"

#include "allocfuncs.h"
#include "hvfeatures.h"

extern "C" {
#include <vl/covdet.h>
#include <vl/imopv.h>
#include <vl/sift.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace hvfeatures {

namespace {

constexpr int kDescriptorLength = 128;
constexpr int kFrameFloats = 6;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Bands: nominal height, upper count, and the rows of context each side.
constexpr int64_t kBandRows = 256;
constexpr int64_t kMaxBands = 8;
constexpr int64_t kBandMargin = 96;
// Detector response threshold for grey values in 0..1: a fifth of VLFeat's
// default, so that weakly textured objects still give hundreds of features
// (their matches stay as reliable); strongly textured photographs are capped
// by the feature limit anyway.
constexpr double kPeakThreshold = 0.002;
// Working memory of one band, per pixel of its first octave (scale spaces,
// difference of Gaussians, copies), measured on VLFeat 0.9.21; bands run at
// once only as far as they fit into the budget.
constexpr int64_t kBytesPerOctavePixel = 64;
constexpr int64_t kMemoryBudget = int64_t(3) << 30;
// Smallest band side VLFeat is given; smaller images yield no features.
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
    int band;
    int index; // order of emission inside the band
    float descriptor[kDescriptorLength];
};

bool strongerFirst(const Feature& a, const Feature& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.band != b.band)
        return a.band < b.band;
    return a.index < b.index;
}

struct Band {
    int64_t coreTop;    // first row the band owns
    int64_t coreBottom; // one past the last row it owns
    bool first;
    bool last;
};

std::vector<Band> bandLayout(int64_t height)
{
    const int64_t count = std::clamp<int64_t>((height + kBandRows / 2) / kBandRows, 1, kMaxBands);
    std::vector<Band> bands;
    for (int64_t b = 0; b < count; ++b)
        bands.push_back(Band{b * height / count, (b + 1) * height / count, b == 0, b == count - 1});
    return bands;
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

// Detects, adapts, orients and describes the features whose centres fall in
// the band's own rows. Features come out in band coordinates shifted to the
// full image.
bool processBand(const DetectorConfig& cfg, const float* image, const Band& band, int bandIndex,
                 int32_t maxFeatures, std::vector<Feature>& out)
{
    const int64_t width = cfg.width;
    const int64_t top = std::max<int64_t>(0, band.coreTop - kBandMargin);
    const int64_t bottom = std::min<int64_t>(cfg.height, band.coreBottom + kBandMargin);
    const int64_t rows = bottom - top;
    if (rows < kMinSide || width < kMinSide)
        return true;
    const int octaves = usableOctaves(cfg, std::min(rows, width));
    if (octaves < 1)
        return true;

    std::vector<float> pixels(static_cast<size_t>(width * rows));
    const float* src = image + top * width;
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = src[i] * (1.0f / 255.0f);

    std::unique_ptr<VlCovDet, CovDetDeleter> det(vl_covdet_new(static_cast<VlCovDetMethod>(cfg.method)));
    if (!det)
        return false;
    vl_covdet_set_first_octave(det.get(), cfg.firstOctave);
    vl_covdet_set_num_octaves(det.get(), static_cast<vl_size>(octaves));
    vl_covdet_set_octave_resolution(det.get(), static_cast<vl_size>(cfg.octaveResolution));
    vl_covdet_set_peak_threshold(det.get(), kPeakThreshold);
    if (vl_covdet_put_image(det.get(), pixels.data(), static_cast<vl_size>(width), static_cast<vl_size>(rows)) !=
        VL_ERR_OK)
        return false;
    vl_covdet_detect(det.get());

    // Candidates owned by this band, strongest first.
    const vl_size found = vl_covdet_get_num_features(det.get());
    const auto* feats = static_cast<const VlCovDetFeature*>(vl_covdet_get_features(det.get()));
    struct Candidate {
        VlFrameOrientedEllipse frame;
        float score;
        vl_size order;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(found);
    for (vl_size i = 0; i < found; ++i) {
        const double y = static_cast<double>(feats[i].frame.y) + static_cast<double>(top);
        if (!band.first && y < static_cast<double>(band.coreTop))
            continue;
        if (!band.last && y >= static_cast<double>(band.coreBottom))
            continue;
        if (!std::isfinite(feats[i].peakScore))
            continue;
        candidates.push_back(Candidate{feats[i].frame, std::fabs(feats[i].peakScore), i});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (maxFeatures > 0 && candidates.size() > static_cast<size_t>(maxFeatures))
        candidates.resize(static_cast<size_t>(maxFeatures));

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
        f.frame.y += static_cast<float>(top);
        f.score = score;
        f.band = bandIndex;
        f.index = static_cast<int>(out.size());
        vl_covdet_extract_patch_for_frame(det.get(), patch.data(), static_cast<vl_size>(radius),
                                          kPatchRelativeExtent, kPatchRelativeSmoothing, frame);
        vl_imgradient_polar_f(gradient.data(), gradient.data() + 1, 2, 2 * side, patch.data(), side, side, side);
        vl_sift_calc_raw_descriptor(sift.get(), gradient.data(), f.descriptor, side, side, radius, radius,
                                    siftScale, 0.0);
        out.push_back(f);
    };

    for (const Candidate& c : candidates) {
        VlFrameOrientedEllipse frame = c.frame;
        if (cfg.affineAdaptation) {
            VlFrameOrientedEllipse adapted;
            if (vl_covdet_extract_affine_shape_for_frame(det.get(), &adapted, frame) != VL_ERR_OK)
                continue; // adaptation did not converge: VLFeat drops such frames too
            frame = adapted;
        }
        if (!cfg.orientation) {
            emit(frame, c.score);
            continue;
        }
        vl_size count = 0;
        const VlCovDetFeatureOrientation* orientations =
            vl_covdet_extract_orientations_for_frame(det.get(), &count, frame);
        std::vector<double> angles;
        for (vl_size k = 0; k < count; ++k)
            angles.push_back(orientations[k].angle);
        for (double angle : angles)
            emit(rotated(frame, angle), c.score);
    }
    return true;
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

int vl_covdet_detect_parallel(CovariantDetector* detector, const float* image)
{
    if (!detector)
        return -1;
    detector->clearResults();
    const DetectorConfig& cfg = detector->config;
    if (cfg.width == 0 || cfg.height == 0)
        return 0;
    if (!image)
        return -1;

    try {
        const std::vector<Band> bands = bandLayout(cfg.height);
        const int count = static_cast<int>(bands.size());
        std::vector<std::vector<Feature>> results(bands.size());
        std::vector<char> ok(bands.size(), 0);
        std::atomic<int> next{0};
        const int32_t limit = detector->maxFeatures;
        auto worker = [&]() {
            for (;;) {
                const int b = next.fetch_add(1);
                if (b >= count)
                    return;
                try {
                    ok[b] = processBand(cfg, image, bands[b], b, limit, results[b]) ? 1 : 0;
                } catch (...) {
                    results[b].clear();
                    ok[b] = 0;
                }
            }
        };
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        int64_t tallest = 0;
        for (const Band& b : bands)
            tallest = std::max(tallest, std::min(cfg.height, b.coreBottom + kBandMargin) -
                                            std::max<int64_t>(0, b.coreTop - kBandMargin));
        const int64_t upsampling = cfg.firstOctave < 0 ? 4 : 1;
        const int64_t bandBytes = std::max<int64_t>(1, tallest * cfg.width * upsampling * kBytesPerOctavePixel);
        const int fitting = static_cast<int>(std::clamp<int64_t>(kMemoryBudget / bandBytes, 1, count));
        const int extra = std::min(fitting, static_cast<int>(hw)) - 1;
        std::vector<std::thread> threads;
        for (int t = 0; t < extra; ++t) {
            try {
                threads.emplace_back(worker);
            } catch (const std::system_error&) {
                break; // the calling thread carries on with the rest
            }
        }
        worker();
        for (std::thread& t : threads)
            t.join();
        if (std::find(ok.begin(), ok.end(), 0) != ok.end())
            return -2;

        std::vector<const Feature*> all;
        for (const auto& r : results)
            for (const Feature& f : r)
                all.push_back(&f);
        std::stable_sort(all.begin(), all.end(),
                         [](const Feature* a, const Feature* b) { return strongerFirst(*a, *b); });
        if (limit > 0 && all.size() > static_cast<size_t>(limit))
            all.resize(static_cast<size_t>(limit));
        if (all.empty())
            return 0;

        auto* frames = static_cast<float*>(detector->allocateFunc(all.size() * kFrameFloats * sizeof(float)));
        auto* descriptors =
            static_cast<float*>(detector->allocateFunc(all.size() * kDescriptorLength * sizeof(float)));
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
    } catch (...) {
        detector->clearResults();
        return -2;
    }
}

void vl_covdet_delete(CovariantDetector* detector)
{
    if (!detector)
        return;
    detector->clearResults();
    delete detector;
}

} // namespace hvfeatures
