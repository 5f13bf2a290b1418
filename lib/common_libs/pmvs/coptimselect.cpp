// Which images a patch keeps, and whether it is accepted, before and after
// its refinement.

#include "cfindmatch.h"
#include "coptim.h"
#include "denseerror.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

namespace PMVS3
{

using Patch::Cpatch;

// Extends the patch's image list with neighbours of its reference image, images[0], which stays in
// front because new images go to the back. The grids are left alone, so they no longer pair with
// the images until setCells runs.
void Coptim::addCandidateImages(Cpatch& patch) const
{
    if (patch.images.empty())
        return;
    const int count = findMatch.imageCount;
    std::vector<char> used(static_cast<std::size_t>(count), 0);
    for (int i : patch.images)
        if (i >= 0 && i < count)
            used[static_cast<std::size_t>(i)] = 1;
    const float minimum = std::cos(findMatch.angleThreshold0);
    const int level = findMatch.level;
    for (int j : findMatch.neighbours[static_cast<std::size_t>(patch.images[0])]) {
        if (used[static_cast<std::size_t>(j)])
            continue;
        const Image::Cphoto& photo = findMatch.photoSet.photo(j);
        const Vec3f x = photo.project(patch.position, level);
        const float w = static_cast<float>(findMatch.photoSet.getWidth(j, level));
        const float h = static_cast<float>(findMatch.photoSet.getHeight(j, level));
        // The last column and row are excluded, so a pixel to the right and below exists: with w =
        // 100, x must be below 99. Writing the test as a negated "inside" also rejects a NaN
        // projection, for which every comparison is false.
        if (!(x[0] >= 0.0f && x[0] < w - 1 && x[1] >= 0.0f && x[1] < h - 1))
            continue;
        if (photo.getEdge(patch.position, level) == 0)
            continue;
        // A cosine falls as its angle grows, so this accepts angles up to angleThreshold0; a
        // threshold of 60 degrees, for instance, requires a dot product of at least 0.5.
        if (dot4(rayTo(j, patch.position), patch.normal) >= minimum)
            patch.images.push_back(j);
    }
}

// The reference gets no special treatment here: if it fails the edge test, the next surviving
// image moves into slot 0 and becomes the reference.
void Coptim::removeImagesByEdge(Cpatch& patch) const
{
    std::vector<int> kept;
    for (int j : patch.images)
        if (findMatch.photoSet.photo(j).getEdge(patch.position, findMatch.level) != 0)
            kept.push_back(j);
    patch.images = std::move(kept);
}

// Drops images that see the patch at more than angleThreshold1 from its normal. Losing the first
// image empties the whole list, which callers notice by its size.
void Coptim::removeImagesByAngle(Cpatch& patch) const
{
    const float minimum = std::cos(findMatch.angleThreshold1);
    std::vector<int> kept;
    for (std::size_t k = 0; k < patch.images.size(); ++k) {
        const int j = patch.images[k];
        if (minimum > dot4(rayTo(j, patch.position), patch.normal)) {
            // Without its reference the patch has nothing to compare with.
            if (k == 0) {
                patch.images.clear();
                return;
            }
            continue;
        }
        kept.push_back(j);
    }
    patch.images = std::move(kept);
}

// Keeps the reference untested and every other image whose cost is strictly below 1 - threshold,
// so a threshold of 0.7 keeps costs under 0.3. The order of the survivors does not change.
void Coptim::removeImagesByCost(Cpatch& patch, float threshold, int slot)
{
    if (patch.images.empty())
        return;
    std::vector<float> costs;
    computeCosts(patch, costs, patch.images, slot, 0);
    std::vector<int> kept{patch.images[0]};
    for (std::size_t k = 1; k < patch.images.size(); ++k)
        if (costs[k] < 1.0f - threshold)
            kept.push_back(patch.images[k]);
    patch.images = std::move(kept);
}

// Rebuilds the image list greedily: the image with the smallest unit goes next, then the units of
// images in similar directions are raised so that differing views come sooner. With fewer than two
// facing images the list stays empty.
void Coptim::sortImagesByUnit(Cpatch& patch) const
{
    // About 0.0152, the value of 1 - cos at 10 degrees; images further than that from the chosen
    // ray are not penalised.
    const float T = 1.0f - std::cos(10.0f * static_cast<float>(M_PI) / 180.0f);
    std::vector<int> facing;
    std::vector<float> units;
    std::vector<Vec4f> rays;
    collectFacingImages(patch, facing, units, rays);
    patch.images.clear();
    if (facing.size() < 2)
        return;
    // A zero stays zero under the multiplication below, and min_element returns the first of equal
    // minima, so this entry leads the new order as long as no unit is negative.
    units[0] = 0.0f;
    while (!facing.empty()) {
        const std::size_t i = static_cast<std::size_t>(std::min_element(units.begin(), units.end()) - units.begin());
        patch.images.push_back(facing[i]);
        const Vec4f chosen = rays[i];
        // The three lists are parallel and must lose the same index together, or units would be
        // matched with the wrong rays.
        facing.erase(facing.begin() + static_cast<std::ptrdiff_t>(i));
        units.erase(units.begin() + static_cast<std::ptrdiff_t>(i));
        rays.erase(rays.begin() + static_cast<std::ptrdiff_t>(i));
        // Images seen from nearly the chosen direction add little; their
        // units grow by up to a factor 2 per such choice.
        for (std::size_t j = 0; j < units.size(); ++j) {
            // Clamping f to T/2..T keeps the factor T / f between 1 and 2 and avoids a division by
            // zero for identical rays. At 0 degrees the factor is 2, at 8 degrees about 0.0152 /
            // 0.0097 = 1.56, at 20 degrees 1.
            const float f = std::min(T, std::max(T / 2.0f, 1.0f - dot4(chosen, rays[j])));
            units[j] *= T / f;
        }
    }
}

// Makes the target image whose cost row has the smallest sum the reference. Images numbered
// targetImageCount or higher cannot become it, and a patch without a target image loses all its
// images.
void Coptim::chooseReferenceImage(Cpatch& patch, int slot)
{
    std::vector<int> targets;
    for (int j : patch.images)
        if (j < findMatch.targetImageCount)
            targets.push_back(j);
    if (targets.empty()) {
        patch.images.clear();
        return;
    }
    std::vector<std::vector<float>> costs;
    computeCostMatrix(patch, costs, targets, slot, 1);
    std::size_t best = 0;
    // A start value above ordinary cost sums; if no row falls below it, best stays 0 and the first
    // target image is taken.
    float bestSum = 1073741824.0f;
    for (std::size_t r = 0; r < costs.size(); ++r) {
        float sum = 0.0f;
        for (float c : costs[r])
            sum += c;
        if (sum < bestSum) {
            bestSum = sum;
            best = r;
        }
    }
    const auto at = std::find(patch.images.begin(), patch.images.end(), targets[best]);
    // Only two entries trade places. The grids are not swapped along, so verifyPatch recomputes
    // the cells afterwards.
    std::iter_swap(patch.images.begin(), at);
}

// Lists the neighbours whose optical axes lie within angleThreshold0 of this image's axis, nearest
// camera first, up to imageLimit of them.
void Coptim::collectNeighbourImages(int image, std::vector<int>& out) const
{
    std::cout << findMatch.photoSet.photoCount << std::endl;
    out.clear();
    const float minimum = std::cos(findMatch.angleThreshold0);
    const Vec3f axis = findMatch.photoSet.photo(image).opticalAxis.head<3>();
    std::vector<std::pair<float, int>> pairs;
    for (int j : findMatch.neighbours[static_cast<std::size_t>(image)]) {
        // A threshold of -1 turns the sequence test off; otherwise image numbers may differ by at
        // most the threshold.
        if (findMatch.sequenceThreshold != -1 && std::abs(image - j) > findMatch.sequenceThreshold)
            continue;
        if (minimum > axis.dot(findMatch.photoSet.photo(j).opticalAxis.head<3>()))
            continue;
        pairs.emplace_back(
            findMatch.photoSet.cameraDistances[static_cast<std::size_t>(image)][static_cast<std::size_t>(j)], j);
    }
    // Pairs compare by distance first and image number second, so equally distant cameras have a
    // fixed order.
    std::sort(pairs.begin(), pairs.end());
    const std::size_t n = std::min(pairs.size(), static_cast<std::size_t>(std::max(0, findMatch.imageLimit)));
    for (std::size_t k = 0; k < n; ++k)
        out.push_back(pairs[k].second);
}

// Selects images before refinement; 0 means the patch can go on, 1 that it is rejected. The size
// check comes before setScales, which reads images[0].
int Coptim::preparePatch(Cpatch& patch, int slot, int /*seed: not read*/)
{
    addCandidateImages(patch);
    removeImagesByCost(patch, findMatch.nccThresholdBefore, slot);
    sortImagesByUnit(patch);
    if (static_cast<int>(patch.images.size()) < findMatch.minImageCount)
        return 1;
    findMatch.patchOrganizer.setScales(patch);
    if (findMatch.photoSet.checkViewAngles(patch.position, patch.images, findMatch.maxAngleThreshold,
                                           findMatch.angleThreshold1) != 0) {
        patch.images.clear();
        return 1;
    }
    return 0;
}

// Decides after refinement whether the patch is accepted: 0 accepts, 1 rejects. The cheap size,
// mask and bound checks run before any cost is computed.
int Coptim::verifyPatch(Cpatch& patch, int slot, int /*seed: not read*/)
{
    const int minimum = findMatch.minImageCount;
    if (static_cast<int>(patch.images.size()) < minimum)
        return 1;
    if (findMatch.photoSet.getMask(patch.position, findMatch.level) == 0 ||
        findMatch.isInsideBoundImages(patch.position) == 0)
        return 1;
    addCandidateImages(patch);
    removeImagesByCost(patch, findMatch.nccThreshold, slot);
    removeImagesByAngle(patch);
    if (static_cast<int>(patch.images.size()) < minimum)
        return 1;
    findMatch.patchOrganizer.setCells(patch);
    chooseReferenceImage(patch, slot);
    // The costs have to be judged again because the reference may have changed: an image that
    // agreed with the old one can disagree with the new one.
    removeImagesByCost(patch, findMatch.nccThreshold, slot);
    if (static_cast<int>(patch.images.size()) < minimum)
        return 1;
    // The swap and the removal above changed the image order, and addPatch relies on grids[k]
    // belonging to images[k].
    findMatch.patchOrganizer.setCells(patch);
    patch.targetImageCount = static_cast<int>(
        std::count_if(patch.images.begin(), patch.images.end(), [&](int j) { return j < findMatch.targetImageCount; }));
    // score multiplies by targetImageCount, so that count must be set first. With 3 target images,
    // ncc 0.8 and threshold 0.7 the priority is 0.3.
    patch.priority = patch.score(findMatch.nccThreshold);
    if (findMatch.stage != 0) {
        findMatch.patchOrganizer.addVisibleImages(patch);
        if (findMatch.stage >= 2 && checkNeighbourhood(patch) == 1)
            return 1;
    }
    return 0;
}

// Tests the patch against its surroundings and replaces its score-based priority with the filter's
// gain. A negative gain rejects it, while a gain of zero passes.
int Coptim::checkNeighbourhood(Cpatch& patch)
{
    const float gain = findMatch.filter.computeGain(patch, 1);
    patch.priority = gain;
    if (gain < 0.0f) {
        patch.images.clear();
        return 1;
    }
    std::vector<Patch::Ppatch> neighbours;
    findMatch.patchOrganizer.findNeighbors(patch, neighbours, 1, 4.0f, 2, 0);
    // The quadric test needs at least seven neighbours here; with fewer the patch is accepted
    // without it.
    if (neighbours.size() > 6 && findMatch.filter.filterQuadric(patch, neighbours) == 1) {
        patch.images.clear();
        return 1;
    }
    return 0;
}

} // namespace PMVS3
