/*
 * Turns sparse points and cameras into inputs for view clustering, then alternates growing and
 * splitting clusters until none exceeds the size limit. Loading builds two mirrored tables, images
 * per point and points per image, whose ascending order the later set operations and binary
 * searches rely on. One score, made from viewing angles and pixel footprints, feeds the point
 * thresholds, the link weights between images and the test for dropping an image. Images are
 * dropped before points are merged; merging renumbers the points, so states, thresholds,
 * neighbours and links are then computed again.
 */
#include "cbundle.h"

#include "denseerror.h"
#include "zorder.h"

#include "hvcamera/calibrationinfo.h"

#include <boost/pending/disjoint_sets.hpp>

#include <algorithm>
#include <cmath>

namespace CMVS
{

// Starts with n singleton sets, one per point index, so union_set and find_set can be called at
// once without make_set.
struct PointSets {
    explicit PointSets(std::size_t n) : sets(n) {}
    boost::disjoint_sets_with_storage<> sets;
};

// Constructor and destructor are defined here rather than in the header because the unique_ptr
// members need PointSets and ZOrderIndex to be complete types where they may be deleted.
Cbundle::Cbundle() = default;

Cbundle::~Cbundle() = default;

void Cbundle::run(const Calibration_Info* calibration, const std::vector<std::vector<double>>& points,
                  const std::vector<std::vector<int>>& visibility, int maxClusterSizeValue, int scoreImageCountValue,
                  float scoreRatioValue, float coverageRatioValue, int pnumThreshold, int threadCountValue)
{
    prepare(calibration, points, visibility, maxClusterSizeValue, scoreImageCountValue, scoreRatioValue,
            coverageRatioValue, pnumThreshold, threadCountValue);
    prepareClustering();
    // Each round grows the clusters from scratch coverage counts, then replaces every oversized
    // cluster by its pieces. Splitting can separate images that together satisfied a point, so
    // another growth round must follow it; the loop ends only after a round in which nothing had
    // to be split.
    while (true) {
        growClusters();
        std::vector<std::vector<int>> next;
        bool split = false;
        for (const std::vector<int>& cluster : clusters) {
            if (static_cast<int>(cluster.size()) > maxClusterSize) {
                splitCluster(cluster, next);
                split = true;
            } else {
                next.push_back(cluster);
            }
        }
        clusters = std::move(next);
        if (!split)
            break;
    }
}

void Cbundle::prepare(const Calibration_Info* calibration, const std::vector<std::vector<double>>& points,
                      const std::vector<std::vector<int>>& visibility, int maxClusterSizeValue,
                      int scoreImageCountValue, float scoreRatioValue, float coverageRatioValue, int pnumThreshold,
                      int threadCountValue)
{
    // The argument checks come before any member is written, so a rejected call leaves the
    // previous settings in place.
    if (pnumThreshold != 0)
        throw PMVS3::DenseError("Should use pnumThreshold = 0");
    if (!calibration)
        throw PMVS3::DenseError("View clustering without a calibration");
    if (maxClusterSizeValue < 1 || scoreImageCountValue < 2)
        throw PMVS3::DenseError("View clustering: invalid cluster size or score image count");
    maxClusterSize = maxClusterSizeValue;
    scoreImageCount = scoreImageCountValue;
    scoreRatio = scoreRatioValue;
    coverageRatio = coverageRatioValue;
    threadCount = threadCountValue;
    mergeRadiusScale = 1.0f;
    // Loading comes first because it sets cameraCount, which setImageLevels uses to size its
    // table. The photo set must in turn be initialised before any score is computed, since scoring
    // reads camera centres and pixel sizes from it.
    loadPoints(calibration, points, visibility);
    pyramidLevel = 7;
    // Header sizes only: the clustering needs no pixel.
    photos.init(calibration, 13, 5, 0);
    setImageLevels();
}

void Cbundle::loadPoints(const Calibration_Info* calibration, const std::vector<std::vector<double>>& points,
                         const std::vector<std::vector<int>>& visibility)
{
    if (points.size() != visibility.size())
        throw PMVS3::DenseError("View clustering: points and visibility lists differ in length");
    cameraCount = calibration->get_cam_count();
    imagePoints.assign(cameraCount, {});
    pointCoords.clear();
    pointImages.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].size() < 3)
            throw PMVS3::DenseError("View clustering: a sparse point without three coordinates");
        // The list is copied because it gets sorted, and the caller's input is const. Points with
        // fewer than two views are skipped before their camera indices are looked at.
        std::vector<int> images = visibility[i];
        if (images.size() < 2)
            continue;
        for (int image : images)
            if (image < 0 || image >= cameraCount)
                throw PMVS3::DenseError("View clustering: a visibility list names a camera outside the calibration");
        std::sort(images.begin(), images.end());
        // The fourth component is 1 so that summing points also counts them; rebuildMergedPoints
        // divides by it to get a mean.
        const PMVS3::Vec4f coordinate(static_cast<float>(points[i][0]), static_cast<float>(points[i][1]),
                                      static_cast<float>(points[i][2]), 1.0f);
        if (!coordinate.allFinite())
            continue; // a point without a position cannot be scored
        // Kept points are numbered without gaps, so an index here differs from the position in the
        // input once a point has been skipped. Since the index only rises, each imagePoints list
        // comes out ascending, as set_intersection in computeLinkWeight requires.
        const int index = static_cast<int>(pointCoords.size());
        for (int image : images)
            imagePoints[image].push_back(index);
        pointCoords.push_back(coordinate);
        pointImages.push_back(std::move(images));
    }
    summary_.images = cameraCount;
    summary_.pointsGiven = static_cast<int>(points.size());
    summary_.pointsIgnored = static_cast<int>(points.size() - pointCoords.size());
    setImageNeighbours();
}

void Cbundle::setImageLevels()
{
    imageLevels.assign(cameraCount, pyramidLevel);
    for (int i = 0; i < cameraCount; ++i) {
        photos.getWidth(i, imageLevels[i]);
        photos.getHeight(i, imageLevels[i]);
    }
}

// Two images are neighbours when at least one point lists both. Each pass marks all images that
// share a point with image i and then collects the marks in ascending order. Calling it again also
// undoes the trimming and reordering done by keepStrongestNeighbours, so the link weights must be
// recomputed after it.
void Cbundle::setImageNeighbours()
{
    imageNeighbours.assign(cameraCount, {});
    std::vector<char> marked(cameraCount, 0);
    for (int i = 0; i < cameraCount; ++i) {
        std::fill(marked.begin(), marked.end(), 0);
        for (const std::vector<int>& images : pointImages)
            if (std::binary_search(images.begin(), images.end(), i))
                for (int image : images)
                    marked[image] = 1;
        for (int j = 0; j < cameraCount; ++j)
            if (j != i && marked[j])
                imageNeighbours[i].push_back(j);
    }
}

void Cbundle::prepareClustering()
{
    pointWeights.assign(pointCoords.size(), 1);
    pointStates.assign(pointCoords.size(), PointState());
    // Thresholds must exist before the links, because computeLinkWeight divides by them.
    setPointThresholds();
    keepStrongestNeighbours();
    // Redundant images are found on the loaded points, before merging: a
    // merged point lists every image that saw any of its members, so a few
    // images on one side of the object would seem to cover a group whose
    // members face all around, and the other sides' images would go.
    removeRedundantImages();
    // Removed images have to leave the point lists before merging, otherwise they would still
    // shrink the merge radius and reappear in the image lists of merged points.
    dropRemovedImages();
    mergeNearbyPoints();
    // Point indices now mean merged points, so the old states no longer fit. The reset also sets
    // satisfied back to 1, which brings points lost during image removal into play again.
    pointStates.assign(pointCoords.size(), PointState());
    setPointThresholds();
    setImageNeighbours();
    keepStrongestNeighbours();
    makeInitialClusters();
}

// Rates the angle between two unit rays. The weight is 1 at 0.349 radians and falls off on both
// sides, much faster towards small angles: identical rays give exp(-8), about 0.0003, while an
// angle of 1 radian still gives about 0.045.
float Cbundle::angleWeight(const PMVS3::Vec4f& ray0, const PMVS3::Vec4f& ray1)
{
    const float dot = PMVS3::dot4(ray0, ray1);
    // Rounding can push the dot product of two unit rays slightly above 1, where acos would return
    // NaN.
    const float c = dot < 1.0f ? dot : 1.0f;
    const float angle = std::acos(c);
    const float d = (angle - 0.34906584f) * (angle - 0.34906584f);
    return angle < 0.34906584f ? std::exp(-d / 0.0152308699f) : std::exp(-d / 0.137077853f);
}

void Cbundle::normalizeRay(PMVS3::Vec4f& ray)
{
    const float s = PMVS3::dot4(ray, ray);
    // A zero ray, from a point lying on the camera centre, stays zero instead of being divided by
    // zero.
    if (s == 1.0f || s == 0.0f)
        return;
    ray /= std::sqrt(s);
}

// Greedily picks up to scoreImageCount images: first the best pair, then repeatedly the image that
// adds most against those already chosen. The result is the sum of the pair values over all chosen
// images, so five images contribute ten pairs. Fewer than two images give -1, which callers use as
// "no score". The chosen images are returned in order of choice, not sorted. As bestImages is
// cleared first, it must not be the same vector as images.
float Cbundle::computePointScore(const PMVS3::Vec4f& coordinate, const std::vector<int>& images,
                                 std::vector<int>& bestImages) const
{
    bestImages.clear();
    const int n = static_cast<int>(images.size());
    if (n < 2)
        return -1.0f;
    // The score is asked for millions of times per clustering, mostly for
    // pairs: the working lists are kept per thread instead of allocated per
    // call.
    thread_local std::vector<PMVS3::Vec4f> rays;
    thread_local std::vector<float> inverseSize;
    thread_local std::vector<char> taken;
    thread_local std::vector<int> chosen;
    rays.resize(n);
    inverseSize.resize(n);
    for (int k = 0; k < n; ++k) {
        const Image::Cphoto& photo = photos.photo(images[k]);
        rays[k] = photo.center - coordinate;
        normalizeRay(rays[k]);
        // A finer footprint on the point gives a larger factor, so close or high-resolution views
        // count for more.
        inverseSize[k] = 1.0f / photo.pixelSize(coordinate, 0);
    }
    float best = -1073741824.0f;
    int bestI = 0, bestJ = 1;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const float e = angleWeight(rays[i], rays[j]) * inverseSize[i] * inverseSize[j];
            if (e > best) {
                best = e;
                bestI = i;
                bestJ = j;
            }
        }
    taken.assign(n, 0);
    taken[bestI] = taken[bestJ] = 1;
    chosen.assign({bestI, bestJ});
    float total = best;
    const int wanted = std::min(n, scoreImageCount);
    while (static_cast<int>(chosen.size()) < wanted) {
        float bestSum = -1073741824.0f;
        int pick = -1;
        for (int c = 0; c < n; ++c) {
            if (taken[c])
                continue;
            float sum = 0.0f;
            for (int q : chosen)
                sum += angleWeight(rays[c], rays[q]) * inverseSize[c] * inverseSize[q];
            if (sum > bestSum) {
                bestSum = sum;
                pick = c;
            }
        }
        // A NaN sum never compares greater, so pick stays -1 only when no remaining candidate has
        // a usable sum.
        if (pick < 0)
            throw PMVS3::DenseError("View clustering: a point score is not a number");
        taken[pick] = 1;
        chosen.push_back(pick);
        total += bestSum;
    }
    for (int k : chosen)
        bestImages.push_back(images[k]);
    return total;
}

// A point's threshold is scoreRatio times the score it reaches with all its images. With a ratio
// of 0.7 and a full score of 8, any subset of images scoring 5.6 or more is good enough. The
// images behind the full score are kept in bestImages.
void Cbundle::setPointThresholds()
{
    for (std::size_t p = 0; p < pointCoords.size(); ++p)
        pointStates[p].threshold =
            computePointScore(pointCoords[p], pointImages[p], pointStates[p].bestImages) * scoreRatio;
}

float Cbundle::computeLinkWeight(int imageA, int imageB) const
{
    thread_local std::vector<int> common;
    common.clear();
    std::set_intersection(imagePoints[imageA].begin(), imagePoints[imageA].end(), imagePoints[imageB].begin(),
                          imagePoints[imageB].end(), std::back_inserter(common));
    float weight = 0.0f;
    thread_local std::vector<int> scratch;
    const std::vector<int> pair{imageA, imageB};
    for (int p : common) {
        const float s = computePointScore(pointCoords[p], pair, scratch);
        weight += pointWeights[p] * s / (pointStates[p].threshold / scoreRatio);
    }
    return weight;
}

// Fills linkWeights in step with imageNeighbours, entry k of one belonging to entry k of the
// other, and keeps at most the 30 strongest links per image. Afterwards the neighbour lists run
// from strongest to weakest and are no longer sorted by index, so they cannot be binary searched.
// Trimming works per image: i may keep j while j drops i.
void Cbundle::keepStrongestNeighbours()
{
    linkWeights.assign(cameraCount, {});
    for (int i = 0; i < cameraCount; ++i) {
        for (int neighbour : imageNeighbours[i])
            linkWeights[i].push_back(computeLinkWeight(i, neighbour));
        if (imageNeighbours[i].size() < 2)
            continue;
        std::vector<std::pair<float, int>> ranked;
        // Negated weights let the default pair order put the strongest link first and settle ties
        // by the lower image index, which keeps the result repeatable.
        for (std::size_t k = 0; k < imageNeighbours[i].size(); ++k)
            ranked.emplace_back(-linkWeights[i][k], imageNeighbours[i][k]);
        std::sort(ranked.begin(), ranked.end());
        ranked.resize(std::min<std::size_t>(ranked.size(), 30));
        imageNeighbours[i].clear();
        linkWeights[i].clear();
        for (const auto& [negative, neighbour] : ranked) {
            imageNeighbours[i].push_back(neighbour);
            linkWeights[i].push_back(-negative);
        }
    }
}

// ---- merging ----------------------------------------------------------

void Cbundle::mergeNearbyPoints()
{
    const int n = static_cast<int>(pointCoords.size());
    // The smallest footprint among a point's images becomes its merge radius, so the sharpest view
    // decides how close another point must be.
    minPointScale.assign(n, 1073741824.0f);
    for (int p = 0; p < n; ++p)
        for (int image : pointImages[p])
            minPointScale[p] =
                std::min(minPointScale[p], photos.photo(image).pixelSize(pointCoords[p], imageLevels[image]));
    pointSets = std::make_unique<PointSets>(n);
    pointIndex = std::make_unique<ZOrderIndex>();
    std::vector<const float*> coordinates(n);
    for (int p = 0; p < n; ++p)
        coordinates[p] = pointCoords[p].data();
    pointIndex->build(coordinates.data(), n);
    mergedFlags.assign(n, 0);
    jobQueue.resize(n);
    for (int p = 0; p < n; ++p)
        jobQueue[p] = p;
    // Shuffles the visiting order, which matters because the first point to claim a neighbour
    // keeps it. The draws come from the same generator the partitioner uses later, so changing
    // their number also changes the later cuts.
    for (int k = 1; k < n; ++k)
        std::swap(jobQueue[k], jobQueue[std::uniform_int_distribution<int>(0, k)(random)]);
    mergePointsLoop();
    rebuildMergedPoints();
    pointSets.reset();
    pointIndex.reset();
}

// Collects the points that lie within the merge radius of the given point and have it within their
// own radius too. A coarse point therefore cannot swallow a finely seen one: with radii 3 and 1, a
// distance of 2 is rejected.
void Cbundle::findMergeCandidates(int point, std::vector<int>& candidates) const
{
    candidates.clear();
    const int n = static_cast<int>(pointCoords.size());
    const float r = mergeRadiusScale * minPointScale[point];
    const double radius2 = static_cast<double>(r * r);
    int k = n <= 400 ? n : 400;
    std::vector<int> ids;
    std::vector<double> distances;
    // The index answers "k nearest", not "all within a radius", so k doubles until the farthest
    // hit lies outside the radius or all points were returned. With 1000 points it tries 400, 800
    // and then 1000. The distances are squared and ascending, which the early break below also
    // needs.
    while (true) {
        pointIndex->findNearest(pointCoords[point].data(), k, ids, distances);
        if (distances.empty() || distances.back() > radius2 || k == n)
            break;
        k = std::min(2 * k, n);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (distances[i] > radius2)
            break;
        const int q = ids[i];
        const float own = mergeRadiusScale * minPointScale[q];
        if (distances[i] > static_cast<double>(own * own) || q == point)
            continue;
        candidates.push_back(q);
    }
}

// Each unclaimed point in turn gathers its unclaimed candidates into one set. A claimed point
// never gathers or joins again, so a group is one centre with its direct candidates and cannot
// chain across the surface.
void Cbundle::mergePointsLoop()
{
    std::vector<int> candidates, extended;
    for (int a : jobQueue) {
        if (mergedFlags[a])
            continue;
        findMergeCandidates(a, candidates);
        // A candidate qualifies if it is seen by one of this point's images or by one of their
        // kept neighbours. Points that are close in space but seen by unconnected images stay
        // apart.
        extended = pointImages[a];
        for (int b : pointImages[a])
            extended.insert(extended.end(), imageNeighbours[b].begin(), imageNeighbours[b].end());
        std::sort(extended.begin(), extended.end());
        extended.erase(std::unique(extended.begin(), extended.end()), extended.end());
        // Set even when no candidate joins, so a later point cannot claim this one.
        mergedFlags[a] = 1;
        for (int c : candidates) {
            const bool qualifies = std::any_of(pointImages[c].begin(), pointImages[c].end(), [&](int image) {
                return std::binary_search(extended.begin(), extended.end(), image);
            });
            if (qualifies && !mergedFlags[c]) {
                mergedFlags[c] = 1;
                pointSets->sets.union_set(a, c);
            }
        }
    }
    jobQueue.clear();
}

// Replaces the points by one point per group of two or more: mean position, union of the image
// lists, and member count as weight. Points left alone are dropped. Afterwards pointStates and the
// neighbour lists refer to old data and must be rebuilt, as prepareClustering does.
void Cbundle::rebuildMergedPoints()
{
    const int n = static_cast<int>(pointCoords.size());
    std::vector<int> representative(n), count(n, 0), smallest(n, 1073741823);
    for (int i = 0; i < n; ++i) {
        representative[i] = static_cast<int>(pointSets->sets.find_set(i));
        ++count[representative[i]];
        smallest[representative[i]] = std::min(smallest[representative[i]], i);
    }
    // Groups are ordered by their smallest member, so the new numbering does not depend on which
    // member the set structure chose as representative.
    std::vector<std::pair<int, int>> groups;
    for (int r = 0; r < n; ++r)
        if (count[r] >= 2)
            groups.emplace_back(smallest[r], r);
    summary_.pointsAlone = static_cast<int>(std::count(count.begin(), count.end(), 1));
    // When no two points are close, merging would leave nothing to cluster
    // on: every point then stands for itself.
    if (groups.empty() && n > 0) {
        summary_.pointsAlone = 0;
        pointWeights.assign(n, 1);
        return;
    }
    std::sort(groups.begin(), groups.end());
    std::vector<int> position(n, -1);
    for (std::size_t l = 0; l < groups.size(); ++l)
        position[groups[l].second] = static_cast<int>(l);
    std::vector<PMVS3::Vec4f> sums(groups.size(), PMVS3::Vec4f::Zero());
    std::vector<std::vector<int>> images(groups.size());
    for (int j = 0; j < n; ++j) {
        const int l = position[representative[j]];
        if (l < 0)
            continue;
        sums[l] += pointCoords[j];
        std::vector<int> merged;
        std::set_union(images[l].begin(), images[l].end(), pointImages[j].begin(), pointImages[j].end(),
                       std::back_inserter(merged));
        images[l] = std::move(merged);
    }
    pointCoords.clear();
    // Each member added 1 to the fourth component, so this is the mean: (0,0,0,1) + (2,0,0,1) =
    // (2,0,0,2) becomes (1,0,0,1).
    for (const PMVS3::Vec4f& sum : sums)
        pointCoords.push_back(sum / sum[3]);
    pointImages = std::move(images);
    for (std::vector<int>& list : imagePoints)
        list.clear();
    for (std::size_t l = 0; l < pointImages.size(); ++l)
        for (int image : pointImages[l])
            imagePoints[image].push_back(static_cast<int>(l));
    pointWeights.clear();
    for (const auto& group : groups)
        pointWeights.push_back(count[group.second]);
}

// ---- redundant images ---------------------------------------------------

void Cbundle::removeRedundantImages()
{
    removedImages.assign(cameraCount, 0);
    removalAllowance.assign(cameraCount, 0);
    // The allowance is how many of its points an image may lose. At a coverageRatio of 0.7, an
    // image with 15 points may lose ceil(4.5) = 5.
    for (int i = 0; i < cameraCount; ++i)
        removalAllowance[i] =
            static_cast<int>(std::ceil(static_cast<float>(imagePoints[i].size()) * (1.0f - coverageRatio)));
    // Images are tried from the smallest pixel area upwards, so low-resolution ones go first. The
    // order matters because each removal uses up allowance that later attempts need.
    std::vector<std::pair<long, int>> areas;
    for (int i = 0; i < cameraCount; ++i)
        areas.emplace_back(static_cast<long>(photos.getWidth(i, 0)) * photos.getHeight(i, 0), i);
    std::sort(areas.begin(), areas.end());
    for (const auto& area : areas)
        tryRemoveImage(area.second);
    summary_.imagesRemoved = static_cast<int>(std::count(removedImages.begin(), removedImages.end(), 1));
    summary_.imagesWithoutPoints = 0;
    for (int i = 0; i < cameraCount; ++i)
        if (removedImages[i] && imagePoints[i].empty())
            ++summary_.imagesWithoutPoints;
}

// Tests the removal of one image in full before changing anything. In pointStatus, 0 is a point
// already out of play, 1 one that stays satisfied and 2 one that would fall below its threshold.
// The image stays if a point would keep too few views or if some image would lose more points than
// its allowance. With a coverageRatio of at most 1, an image without points passes both tests and
// is removed.
void Cbundle::tryRemoveImage(int image)
{
    const std::vector<int>& points = imagePoints[image];
    pointStatus.assign(points.size(), 0);
    std::vector<int> active, scratch;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const int p = points[k];
        PointState& state = pointStates[p];
        collectActiveImages(p, image, active);
        // A point that has lost its good score still needs views: were it
        // left with fewer than the matcher accepts, nothing would hold back
        // the removal of the images of a whole side, one after the other.
        const std::size_t floor = std::min(pointImages[p].size(), static_cast<std::size_t>(minKeptViews));
        if (active.size() < floor)
            return;
        if (state.satisfied == 0)
            continue;
        pointStatus[k] = 1;
        if (state.bestImages.empty())
            continue;
        bool rescore = false;
        for (int best : state.bestImages) {
            if (removedImages[best]) {
                rescore = true;
                break;
            }
            if (best == image)
                rescore = true;
        }
        // If the image is not among the best ones, the greedy choice would be the same without it,
        // so the score needs no recomputation.
        if (!rescore)
            continue;
        if (computePointScore(pointCoords[p], active, scratch) < state.threshold)
            pointStatus[k] = 2;
    }
    // A point that falls below its threshold counts as lost for every image that sees it, not just
    // for the one being removed.
    std::vector<int> loss(cameraCount, 0);
    for (std::size_t k = 0; k < points.size(); ++k)
        if (pointStatus[k] == 2)
            for (int c : pointImages[points[k]])
                ++loss[c];
    for (int c = 0; c < cameraCount; ++c)
        if (loss[c] > removalAllowance[c])
            return;
    removedImages[image] = 1;
    for (std::size_t k = 0; k < points.size(); ++k)
        if (pointStatus[k] == 2)
            pointStates[points[k]].satisfied = 0;
    for (int c = 0; c < cameraCount; ++c)
        removalAllowance[c] -= loss[c];
    // Points that relied on the removed image get a fresh bestImages list, so later attempts judge
    // them by images still present.
    for (std::size_t k = 0; k < points.size(); ++k) {
        PointState& state = pointStates[points[k]];
        if (pointStatus[k] != 1 ||
            std::find(state.bestImages.begin(), state.bestImages.end(), image) == state.bestImages.end())
            continue;
        collectActiveImages(points[k], -1, active);
        if (computePointScore(pointCoords[points[k]], active, state.bestImages) < state.threshold)
            state.satisfied = 0;
    }
}

// Keeps the order of pointImages, so the result is sorted as well. Passing -1 for except leaves
// out nothing but the removed images.
void Cbundle::collectActiveImages(int point, int except, std::vector<int>& out) const
{
    out.clear();
    for (int image : pointImages[point])
        if (!removedImages[image] && image != except)
            out.push_back(image);
}

// Shortens only pointImages. The imagePoints lists still contain the old entries and are rebuilt
// by rebuildMergedPoints when it forms groups.
void Cbundle::dropRemovedImages()
{
    std::vector<int> active;
    for (std::size_t p = 0; p < pointImages.size(); ++p) {
        collectActiveImages(static_cast<int>(p), -1, active);
        pointImages[p] = active;
    }
}

} // namespace CMVS

void CMVSWrapper::setInput(const std::vector<std::vector<double>>& pointList,
                           const std::vector<std::vector<int>>& visibilityList)
{
    points = pointList;
    visibility = visibilityList;
}

// Every call uses a new Cbundle, so the random generator starts from its seed each time. Clusters
// and summary are copied only after run returns; if it throws, the previous results remain.
void CMVSWrapper::computeClusters()
{
    CMVS::Cbundle bundle;
    bundle.run(calibration, points, visibility, 16, 5, 0.7f, 0.7f, 0, 2);
    clusters = bundle.clusters;
    summary = bundle.summary();
}

void CMVSWrapper::getClusters(std::vector<std::vector<int>>& out) const
{
    out = clusters;
}
