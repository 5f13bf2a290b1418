/*
 * Drives patch matching from options and calibration to the published point cloud and holds the
 * state its stages share. Initialisation copies the options, builds locks and images and prepares
 * the stages; a run then makes the seeds and repeats expansion and filtering three times,
 * publishing the patches after each step. The stages reach back into this object for job numbers,
 * thresholds and the test whether two patches lie on the same surface. Initialisation must come
 * before each run, because a run lowers some of the thresholds as it goes.
 */
#include "cfindmatch.h"

#include "cdetectfeatures.h"
#include "coption.h"
#include "denseerror.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/interruper.h"
#include "hvcamera/calibrationinfo.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

namespace PMVS3
{

// The stages receive a reference to a matcher that is still being built, so they can store it but
// must not use members that are constructed later. The random generator starts from a constant
// seed.
CfindMatch::CfindMatch()
    : QObject(nullptr), patchOrganizer(*this), seed(*this), expand(*this), filter(*this), optim(*this),
      random(kRandomSeed)
{
}

CfindMatch::~CfindMatch()
{
    imageLocks.clear();
    countLocks.clear();
}

void CfindMatch::setPercentageLimits(int first, int last)
{
    firstPercentage = first;
    lastPercentage = last;
}

// A null pointer also sets hasProjectData, which is why the users of the project data test both
// the flag and the pointer.
void CfindMatch::setProjectData(hv::ProjectData* value)
{
    projectData = value;
    hasProjectData = true;
}

void CfindMatch::setInterrupt(hv::util::Interruper* value)
{
    interrupt = value;
}

void CfindMatch::init(const Coption& option, const Calibration_Info* value)
{
    initCommon(option, value, nullptr);
}

void CfindMatch::initForImages(const Coption& option, const Calibration_Info* value, std::vector<int> cameras)
{
    initCommon(option, value, &cameras);
}

// A null camera list means all cameras of the calibration. With a list, images are numbered from 0
// within it: for cameras 4, 7 and 9, image 1 stands for camera 7, and seed.imageMap keeps that
// translation.
void CfindMatch::initCommon(const Coption& option, const Calibration_Info* value, const std::vector<int>* cameras)
{
    if (!value)
        throw DenseError("The patch matcher needs a calibration");
    calibration = value;
    if (cameras) {
        seed.calibration = value;
        seed.imageMap = *cameras;
        seed.useImageMap = true;
    }
    const int n = cameras ? static_cast<int>(cameras->size()) : calibration->get_cam_count();
    targetImageCount = imageCount = n;
    targetImages.assign(n, -1);
    images.assign(n, -1);
    std::iota(targetImages.begin(), targetImages.end(), 0);
    std::iota(images.begin(), images.end(), 0);

    prefix = option.prefix;
    level = option.level;
    cellSize = option.cellSize;
    nccThreshold = option.nccThreshold;
    windowSize = option.windowSize;
    minImageCount = option.minImageCount;
    threadCount = option.threadCount;
    edgeThreshold = option.edgeThreshold;
    sequenceThreshold = option.sequenceThreshold;
    // Checked before any stage runs, since the outside filter divides the patch count by the
    // thread count and a phase without workers would do nothing.
    if (threadCount < 1)
        throw DenseError("The patch matcher needs at least one thread");
    if (cellSize < 1)
        throw DenseError("The cell size must be at least 1");

    jobUnit = 100;
    // With minImageCount 3 the limit is 6 for 20 images, but 4 when there are only 4.
    imageLimit = std::min(n, 2 * minImageCount);
    stage = 0;

    boundImages = option.boundImages;
    visibility = option.visibility;
    neighbours = option.neighbours;
    // The options give one neighbour list per image of the run; a shorter
    // list would be read out of range by every stage.
    neighbours.resize(n);
    // Indices outside 0 to n - 1 are dropped here, because bound images and neighbours serve as
    // image numbers later on.
    for (auto& list : neighbours)
        list.erase(std::remove_if(list.begin(), list.end(), [n](int j) { return j < 0 || j >= n; }), list.end());
    boundImages.erase(std::remove_if(boundImages.begin(), boundImages.end(), [n](int j) { return j < 0 || j >= n; }),
                      boundImages.end());

    imageLocks.clear();
    countLocks.clear();
    // A mutex can be neither copied nor moved, so the vectors hold pointers. Each image gets its
    // own locks, and work on different images does not block.
    for (int i = 0; i < n; ++i) {
        imageLocks.push_back(std::make_unique<std::shared_mutex>());
        countLocks.push_back(std::make_unique<std::shared_mutex>());
    }

    if (cameras)
        photoSet.initForImages(calibration, *cameras, level + 3, windowSize, 1);
    else
        photoSet.init(calibration, level + 3, windowSize, 1);
    if (edgeThreshold != 0.0f)
        photoSet.computeEdges(edgeThreshold);
    photoSet.computeCameraDistances();

    // The engine detects no features; the record only marks where detection
    // would run.
    const CdetectFeatures features;

    patchOrganizer.init();
    // With a camera list seed.init is not called here; the seed stage has then only received its
    // calibration and image map above.
    if (!cameras) {
        if (!photoSet.photos.empty()) {
            std::cout << " Cseed : ";
            const ProjectionRows& p = photoSet.photos[0].projections[0];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 4; ++c)
                    std::cout << p[r][c] << (c < 3 ? " " : "");
                std::cout << (r < 2 ? " " : "");
            }
            std::cout << std::endl;
        }
        seed.init();
    }
    expand.init();
    filter.init();
    optim.init();

    angleThreshold0 = angleThreshold1 = 1.0471976f;
    countThreshold0 = 2;
    // runStages lowers this value and both ncc thresholds without restoring them, so only a new
    // init brings back the starting values.
    countThreshold1 = 4;
    countThreshold2 = 2;
    neighbourThreshold0 = 0.5f;
    neighbourThreshold1 = 1.0f;
    neighbourThreshold2 = 1.0f;
    maxAngleThreshold = option.maxAngleThreshold;
    quadThreshold = option.quadThreshold;
    // Both ncc thresholds drop by the same amount after each pass, so this gap of 0.3 is kept
    // throughout the run.
    nccThresholdBefore = nccThreshold - 0.3f;
}

// A stop also clears the dense points already published, so callers only have to return when this
// gives true.
bool CfindMatch::stopTest()
{
    if (!interrupt || !interrupt->isInterrupted())
        return false;
    if (hasProjectData && projectData)
        projectData->clearDensePoints();
    return true;
}

void CfindMatch::run()
{
    // The index stays -1 unless the project keeps clusters; publishPatches uses it only in that
    // case.
    clusterIndex = -1;
    if (hasProjectData && projectData && projectData->denseClustered)
        clusterIndex = projectData->addDenseCluster();
    try {
        // A stopped run returns here and never reports the last percentage.
        if (!runStages())
            return;
    } catch (const DenseError&) {
        // A failed run delivers nothing, as a stopped one does; the driver
        // reports the error.
        if (hasProjectData && projectData)
            projectData->clearDensePoints();
        throw;
    }
    Q_EMIT percentageCompleted(lastPercentage);
}

// Returns false when stopped. The stop request is tested between the steps, so here it takes
// effect once the running stage has returned.
bool CfindMatch::runStages()
{
    seed.run();
    if (stopTest())
        return false;
    ++stage;
    publishPatches();
    Q_EMIT percentageCompleted(firstPercentage);

    // The three passes share the range evenly, and each sum is cut to a whole number. From 10 to
    // 90 the step is 26.67, so 36, 62 and 88 are reported, and run() then sends 90.
    const float step = static_cast<float>(lastPercentage - firstPercentage) / 3.0f;
    float percentage = static_cast<float>(firstPercentage);
    for (int pass = 1; pass <= 3; ++pass) {
        if (stopTest())
            return false;
        expand.run();
        if (stopTest())
            return false;
        filter.run();
        if (stopTest())
            return false;
        // The limits are loosened after each pass. An nccThreshold of 0.7 gives passes at 0.7,
        // 0.65 and 0.6 and is left at 0.55.
        countThreshold1 = 2;
        nccThreshold -= 0.05f;
        nccThresholdBefore -= 0.05f;
        if (stopTest())
            return false;
        ++stage;
        publishPatches();
        percentage = std::trunc(percentage + step);
        Q_EMIT percentageCompleted(static_cast<int>(percentage));
        if (stopTest())
            return false;
    }
    return true;
}

int CfindMatch::takeJob()
{
    // The lock spans both the empty test and the removal, so two workers cannot take the same job.
    std::unique_lock guard(lock);
    if (jobs.empty())
        return -1;
    const int job = jobs.front();
    jobs.erase(jobs.begin());
    return job;
}

int CfindMatch::nextJobNumber()
{
    std::unique_lock guard(lock);
    // Returns the value before the increment, so numbering starts at 0 after a phase resets the
    // counter.
    return jobCounter++;
}

// Returns 1 only if the point projects into every bound image, and so also when there are none.
// The last pixel is the limit: at width 640, x may run from 0 to 639.
int CfindMatch::isInsideBoundImages(const Vec4f& point) const
{
    for (int b : boundImages) {
        const Vec3f x = photoSet.photo(b).project(point, level);
        if (x[0] < 0.0f || x[0] > photoSet.getWidth(b, level) - 1 || x[1] < 0.0f ||
            x[1] > photoSet.getHeight(b, level) - 1)
            return 0;
    }
    return 1;
}

int CfindMatch::areNeighbours(const Patch::Cpatch& a, const Patch::Cpatch& b, float unit, float threshold) const
{
    return areNeighboursWithinRadius(a, b, unit, threshold, -1.0f);
}

int CfindMatch::areNeighbours(const Patch::Cpatch& a, const Patch::Cpatch& b, float threshold) const
{
    if (a.images.empty() || b.images.empty())
        return 0;
    // The unit is the mean world size of a pixel for the two patches, each seen from its first
    // image, times the cell size. Sizes 0.01 and 0.03 with cellSize 2 give 0.04.
    const float unit = (optim.getWorldUnit(a.images[0], a.position) + optim.getWorldUnit(b.images[0], b.position)) /
                       2.0f * static_cast<float>(cellSize);
    return areNeighbours(a, b, unit, threshold);
}

int CfindMatch::areNeighboursWithinRadius(const Patch::Cpatch& a, const Patch::Cpatch& b, float unit, float threshold,
                                          float radius) const
{
    // radius < 0: no radius test (the plain neighbour test).
    // cos(120 degrees), exactly.
    if (dot4(a.normal, b.normal) < -0.5f)
        return 0;
    const Vec4f diff = b.position - a.position;
    // s measures how far the patches are apart along their normals, relative to the sum of their
    // depth steps; h is their sideways distance in units. With both normals (0, 0, 1), offset (3,
    // 0, 1), depth steps 1 and unit 1, f0 and f1 are 1, s is 0.5 and h is 3.
    const float v = a.depthStep + b.depthStep;
    const float f0 = dot4(a.normal, diff);
    const float f1 = dot4(b.normal, diff);
    float s = (std::fabs(f0) + std::fabs(f1)) / 2.0f / v;
    const float h = norm4(2.0f * diff - a.normal * f0 - b.normal * f1) / 2.0f / unit;
    if (radius >= 0.0f && h > radius / unit)
        return 0;
    // Patches further apart sideways may differ more in height, up to twice as much. In the
    // example above h is capped at 2 and s falls to 0.25.
    if (h > 1.0f)
        s /= std::min(2.0f, h);
    return s < threshold ? 1 : 0;
}

Patch::Ppatch CfindMatch::makeSharedPatch(const Patch::Cpatch& patch)
{
    Patch::Ppatch shared(new Patch::Cpatch(patch));
    // The copied serial is replaced by a new one. The atomic increment gives concurrent callers
    // different numbers, and relaxed order is enough because nothing else is synchronised through
    // it.
    shared->serial = serialCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
    return shared;
}

// Builds parallel lists in the order of the collected patches: one entry per point, except for the
// colours, which take three. The whole set is handed over on each call.
void CfindMatch::publishPatches()
{
    std::vector<Patch::Ppatch> collected;
    patchOrganizer.collectNonFixedPatches(collected);
    std::cout << " [ PMVS ] : number of patches : " << collected.size() << std::endl;

    std::vector<cv::Point3d> points;
    std::vector<int> colours;
    std::vector<cv::Point3d> normals;
    std::vector<std::vector<int>> cameras;
    std::vector<int> labels;
    points.reserve(collected.size());
    normals.reserve(collected.size());
    cameras.reserve(collected.size());
    colours.reserve(3 * collected.size());
    for (const Patch::Ppatch& p : collected) {
        // Image numbers are turned back into camera numbers when a camera list is in use; at()
        // throws if an image has no entry in the map.
        std::vector<int> list;
        for (int k : p->images)
            list.push_back(seed.useImageMap ? seed.imageMap.at(static_cast<std::size_t>(k)) : k);
        // Positions are homogeneous, so the first three coordinates are divided by the fourth.
        const float w = p->position[3];
        points.emplace_back(static_cast<double>(p->position[0] / w), static_cast<double>(p->position[1] / w),
                            static_cast<double>(p->position[2] / w));
        Vec3f sum(0.0f, 0.0f, 0.0f);
        for (int k : p->images) {
            const Vec3f x = photoSet.photo(k).project(p->position, level);
            sum += photoSet.photo(k).getColor(x[0], x[1], level);
        }
        // The colour is the mean over the patch's images, rounded to the nearest whole number and
        // capped at 255: a channel sum of 301.5 over two images gives 151. A patch without images
        // divides by 1 and comes out black.
        const float count = static_cast<float>(std::max<std::size_t>(1, p->images.size()));
        for (int ch = 0; ch < 3; ++ch)
            colours.push_back(std::min(255, static_cast<int>(std::floor(sum[ch] / count + 0.5f))));
        normals.emplace_back(p->normal[0], p->normal[1], p->normal[2]);
        cameras.push_back(std::move(list));
        // The model keeps an int label per point where a radius could go;
        // nothing reads either, so every point carries label 0.
        labels.push_back(0);
    }

    // Without project data the patches are still counted and logged, but nothing is delivered.
    if (!hasProjectData || !projectData)
        return;
    // Labels and camera lists are passed on only for clusters; the plain model receives points,
    // colours and normals.
    if (projectData->denseClustered)
        projectData->setClusterDensePoints(clusterIndex, points, colours, normals, labels, cameras);
    else
        projectData->setDensePoints(points, colours, normals);
    projectData->rebuildDensePointCloud();
}

} // namespace PMVS3
