/*
 * Files patches by the grid cells they fall in and answers which patches are near, or hide, a
 * given one. Sizes are set by init once the photos are allocated; afterwards a patch gets its
 * cells, is filed in the lists of the target images and, from stage 1 on, enters the depth maps
 * that visibility tests read. Filing, visibility tests and neighbour searches share one lock per
 * image, which the last two can be told to skip. Removal, numbering and the flag and count
 * operations take no lock, so they need the lists to themselves.
 */
#include "cpatchorganizer.h"

#include "cexpand.h"
#include "cfindmatch.h"
#include "denseerror.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace PMVS3
{

using Patch::Cpatch;
using Patch::Ppatch;

CpatchOrganizer::CpatchOrganizer(CfindMatch& owner) : findMatch(owner) {}

void CpatchOrganizer::init()
{
    const int targets = findMatch.targetImageCount;
    const int count = findMatch.imageCount;
    cellPatches.assign(targets, {});
    cellVisiblePatches.assign(targets, {});
    depthMaps.assign(targets, {});
    cellCounts.assign(targets, {});
    // Grid sizes are kept for all images because cells are also computed for images that are not
    // targets; the lists and depth maps exist only for targets.
    gridWidths.assign(count, 0);
    gridHeights.assign(count, 0);
    patches.clear();
    const int level = findMatch.level;
    for (int i = 0; i < count; ++i) {
        if (findMatch.photoSet.photo(i).getAllocationState() != 2)
            throw DenseError("First allocate (getWidth)");
        const int cs = findMatch.cellSize;
        // Rounds up so that a partial cell at the border counts: 101 pixels in cells of 2 give 51
        // columns.
        gridWidths[i] = (findMatch.photoSet.getWidth(i, level) + cs - 1) / cs;
        gridHeights[i] = (findMatch.photoSet.getHeight(i, level) + cs - 1) / cs;
        if (i >= targets)
            continue;
        const std::size_t cells = static_cast<std::size_t>(gridWidths[i]) * gridHeights[i];
        cellPatches[i].assign(cells, {});
        cellVisiblePatches[i].assign(cells, {});
        // Every cell starts with the shared sentinel instead of null, so emptiness is tested by
        // comparing with emptyCell().
        depthMaps[i].assign(cells, Patch::emptyCell());
        cellCounts[i].assign(cells, 0);
    }
}

// Checks only x and y; the image number must already be valid.
bool CpatchOrganizer::insideGrid(int image, int x, int y) const
{
    return 0 <= x && x < gridWidths[image] && 0 <= y && y < gridHeights[image];
}

// Projects the point, rounds to the nearest pixel and divides by the cell size: 7.6 becomes pixel
// 8 and, with cells of 2, column 4. The result may lie outside the grid.
void CpatchOrganizer::roundedCellUnchecked(const Vec4f& point, int image, int& x, int& y) const
{
    const Vec3f p = findMatch.photoSet.photo(image).project(point, findMatch.level);
    // Integer division truncates towards zero: u = -1.0 still gives column 0.
    // Projections far outside (behind the camera gives -65535) stay far
    // outside in int range because project clamps to +-2^31.
    const double fx = std::floor(static_cast<double>(p[0]) + 0.5);
    const double fy = std::floor(static_cast<double>(p[1]) + 0.5);
    const double limit = 1e9;
    // The clamp comes before the cast because converting a double beyond int's range is undefined.
    x = static_cast<int>(std::clamp(fx, -limit, limit)) / findMatch.cellSize;
    y = static_cast<int>(std::clamp(fy, -limit, limit)) / findMatch.cellSize;
}

// x and y are written even when the cell is outside the grid and the result is false.
bool CpatchOrganizer::roundedCell(const Vec4f& point, int image, int& x, int& y) const
{
    roundedCellUnchecked(point, image, x, y);
    return insideGrid(image, x, y);
}

// Files the patch under its stored cells, so grids must pair with images, and visibleGrids with
// visibleImages, before the call. Cells outside the grid are skipped.
void CpatchOrganizer::addPatch(const Ppatch& patch)
{
    for (std::size_t k = 0; k < patch->images.size(); ++k) {
        const int i = patch->images[k];
        if (i >= findMatch.targetImageCount)
            continue;
        const auto [x, y] = patch->grids[k];
        if (!insideGrid(i, x, y))
            continue;
        // Held for a single insertion and released before the next image is locked, so a thread
        // never holds two image locks here.
        std::unique_lock guard(*findMatch.imageLocks[i]);
        cellPatches[i][static_cast<std::size_t>(y) * gridWidths[i] + x].push_back(patch);
    }
    // Stage 0 keeps no visible lists or depth maps; isVisible matches this by treating every cell
    // inside the grid as visible then.
    if (findMatch.stage == 0)
        return;
    for (std::size_t k = 0; k < patch->visibleImages.size(); ++k) {
        const int i = patch->visibleImages[k];
        const auto [x, y] = patch->visibleGrids[k];
        if (i >= findMatch.targetImageCount || !insideGrid(i, x, y))
            continue;
        std::unique_lock guard(*findMatch.imageLocks[i]);
        cellVisiblePatches[i][static_cast<std::size_t>(y) * gridWidths[i] + x].push_back(patch);
    }
    // Runs after the guards above are gone, since it takes the same image locks itself and they
    // cannot be taken twice by one thread.
    updateDepthMaps(patch);
}

// Goes through all target images, not just those that list the patch, because it can hide others
// in any view.
void CpatchOrganizer::updateDepthMaps(const Ppatch& patch)
{
    for (int i = 0; i < findMatch.targetImageCount; ++i) {
        std::unique_lock guard(*findMatch.imageLocks[i]);
        updateDepthMap(patch, i);
    }
}

// Enters the patch in the up to four cells around its projection wherever it is nearer than the
// present holder. It takes no lock; updateDepthMaps holds the image's lock around the call.
void CpatchOrganizer::updateDepthMap(const Ppatch& patch, int image)
{
    const int cs = findMatch.cellSize;
    const Image::Cphoto& photo = findMatch.photoSet.photo(image);
    const Vec3f p = photo.project(patch->position, findMatch.level);
    const float depth = dot4(photo.opticalAxis, patch->position);
    // Behind the camera the projection is -65535: every cell below is
    // outside the grid.
    const float fx = p[0] / cs, fy = p[1] / cs;
    // A position of 3.4 covers columns 3 and 4. A whole number such as 3.0 gives column 3 twice,
    // which is harmless because the patch is not nearer than itself.
    const int xs[2] = {static_cast<int>(std::floor(fx)), static_cast<int>(std::ceil(fx))};
    const int ys[2] = {static_cast<int>(std::floor(fy)), static_cast<int>(std::ceil(fy))};
    for (int y : ys)
        for (int x : xs) {
            if (!insideGrid(image, x, y))
                continue;
            Ppatch& cell = depthMaps[image][static_cast<std::size_t>(y) * gridWidths[image] + x];
            // The sentinel test must come first, so that its meaningless position is not compared.
            // On equal depth the earlier patch stays.
            if (cell == Patch::emptyCell() || depth < dot4(photo.opticalAxis, cell->position))
                cell = patch;
        }
}

// Finds the patch through its stored images and cells, so these must not have changed since
// addPatch. The depth maps are not touched and can still hold the patch afterwards.
void CpatchOrganizer::removePatch(const Ppatch& patch)
{
    auto eraseFrom = [&](std::vector<std::vector<std::vector<Ppatch>>>& lists, const std::vector<int>& imgs,
                         const std::vector<std::pair<int, int>>& cells) {
        for (std::size_t k = 0; k < imgs.size() && k < cells.size(); ++k) {
            const int i = imgs[k];
            const auto [x, y] = cells[k];
            if (i >= findMatch.targetImageCount || !insideGrid(i, x, y))
                continue;
            std::vector<Ppatch>& list = lists[i][static_cast<std::size_t>(y) * gridWidths[i] + x];
            list.erase(std::remove(list.begin(), list.end(), patch), list.end());
        }
    };
    eraseFrom(cellPatches, patch->images, patch->grids);
    eraseFrom(cellVisiblePatches, patch->visibleImages, patch->visibleGrids);
}

// Returns 1 unless the patch lies too far behind the nearest patch recorded in the cell. A larger
// strictness value allows more distance and so makes the test more lenient.
int CpatchOrganizer::isVisible(const Cpatch& patch, int image, int x, int y, float strictness, int lock) const
{
    if (image < 0 || image >= findMatch.targetImageCount || !insideGrid(image, x, y))
        return 0;
    if (findMatch.stage == 0)
        return 1;
    // A counted copy taken under the lock keeps the occluder alive after release, even if another
    // thread replaces the cell's entry.
    Ppatch occluder;
    {
        std::shared_lock guard(*findMatch.imageLocks[image], std::defer_lock);
        if (lock)
            guard.lock();
        occluder = depthMaps[image][static_cast<std::size_t>(y) * gridWidths[image] + x];
    }
    if (occluder == Patch::emptyCell())
        return 1;
    const Vec4f ray = unit(Vec4f(patch.position - findMatch.photoSet.photo(image).center));
    // Distance along the viewing ray by which the patch lies behind the occluder; it is negative
    // when the patch is in front.
    const float diff = dot4(ray, patch.position - occluder->position);
    // Allows more distance for slanted patches: facing the camera, the dot product is -1 and the
    // factor 1; at 60 degrees it is 1.5. Edge-on or facing away it is capped at 2.
    const float factor = static_cast<float>(std::min(2.0, 2.0 + static_cast<double>(dot4(ray, patch.normal))));
    const float threshold = findMatch.optim.getWorldUnit(image, patch.position) *
                            static_cast<float>(findMatch.cellSize) * strictness * factor;
    return threshold > diff ? 1 : 0;
}

// Keeps only images in which the patch falls inside the grid, building both lists in step. imgs
// must not be patch.images itself, since that is cleared before the loop.
void CpatchOrganizer::setImagesAndCells(Cpatch& patch, const std::vector<int>& imgs) const
{
    patch.images.clear();
    patch.grids.clear();
    for (int i : imgs) {
        int x = 0, y = 0;
        if (roundedCell(patch.position, i, x, y)) {
            patch.images.push_back(i);
            patch.grids.emplace_back(x, y);
        }
    }
}

// Unlike setImagesAndCells, it keeps images whose cell lies outside the grid, so grids[k] still
// belongs to images[k]; code that uses the cells checks the range.
void CpatchOrganizer::setCells(Cpatch& patch) const
{
    patch.grids.clear();
    for (int i : patch.images) {
        int x = 0, y = 0;
        roundedCellUnchecked(patch.position, i, x, y);
        patch.grids.emplace_back(x, y);
    }
}

// Adds target images that can see the patch but are in neither of its lists. Existing visible
// images stay, and marking them prevents duplicates. Each test takes the image's shared lock, so
// the caller must not hold that lock exclusively.
void CpatchOrganizer::addVisibleImages(Cpatch& patch) const
{
    const int targets = findMatch.targetImageCount;
    std::vector<char> marked(static_cast<std::size_t>(targets), 0);
    for (int i : patch.images)
        if (i < targets)
            marked[i] = 1;
    for (int i : patch.visibleImages)
        if (i < targets)
            marked[i] = 1;
    for (int i = 0; i < targets; ++i) {
        if (marked[i])
            continue;
        int x = 0, y = 0;
        roundedCellUnchecked(patch.position, i, x, y);
        // isVisible goes first because it rejects cells outside the grid, which spares the edge
        // lookup for such projections.
        if (isVisible(patch, i, x, y, findMatch.neighbourThreshold0, 1) &&
            findMatch.photoSet.photo(i).getEdge(patch.position, findMatch.level) != 0) {
            patch.visibleImages.push_back(i);
            patch.visibleGrids.emplace_back(x, y);
        }
    }
}

void CpatchOrganizer::addVisibleImages(const Ppatch& patch) const
{
    addVisibleImages(*patch);
}

void CpatchOrganizer::scanCells(const Cpatch& patch, int image, std::pair<int, int> cell, bool lock, int margin,
                                float unit, float threshold, float radius, std::vector<Ppatch>& out) const
{
    // Images beyond the targets have grid sizes but no cell lists to search.
    if (image >= findMatch.targetImageCount)
        return;
    std::shared_lock guard(*findMatch.imageLocks[image], std::defer_lock);
    if (lock)
        guard.lock();
    const auto [cx, cy] = cell;
    // Searches a square of 2 * margin + 1 cells per side, 25 cells for a margin of 2, cut off at
    // the grid's border. A patch filed in several of them is pushed several times; findNeighbors
    // removes the repeats.
    for (int y = cy - margin; y <= cy + margin; ++y) {
        if (y < 0 || y >= gridHeights[image])
            continue;
        for (int x = cx - margin; x <= cx + margin; ++x) {
            if (x < 0 || x >= gridWidths[image])
                continue;
            const std::size_t index = static_cast<std::size_t>(y) * gridWidths[image] + x;
            for (const auto* list : {&cellPatches[image][index], &cellVisiblePatches[image][index]})
                for (const Ppatch& q : *list)
                    if (findMatch.areNeighboursWithinRadius(patch, *q, unit, threshold, radius))
                        out.push_back(q);
        }
    }
}

// Appends to out and then sorts and deduplicates all of it, including entries it already held. A
// patch without images leaves out unchanged.
void CpatchOrganizer::findNeighbors(const Cpatch& patch, std::vector<Ppatch>& out, int lock, float scale, int margin,
                                    int skipVisible) const
{
    if (patch.images.empty())
        return;
    // The search radius grows with the margin: a margin of 2 gives 3 times the patch's own radius.
    const float radius =
        static_cast<float>(static_cast<double>(findMatch.expand.computeRadius(patch)) * (margin * 1.5));
    float unit = 0.0f;
    for (int i : patch.images)
        unit += findMatch.optim.getWorldUnit(i, patch.position);
    // The mean size of one pixel at the patch over its images, times the cell size, gives the
    // width of a cell in world units.
    unit = unit / static_cast<float>(patch.images.size()) * static_cast<float>(findMatch.cellSize);
    const float threshold = findMatch.neighbourThreshold0 * scale;
    for (std::size_t k = 0; k < patch.images.size() && k < patch.grids.size(); ++k)
        scanCells(patch, patch.images[k], patch.grids[k], lock != 0, margin, unit, threshold, radius, out);
    if (!skipVisible)
        for (std::size_t k = 0; k < patch.visibleImages.size() && k < patch.visibleGrids.size(); ++k)
            scanCells(patch, patch.visibleImages[k], patch.visibleGrids[k], lock != 0, margin, unit, threshold, radius,
                      out);
    // Serial numbers order the list the same way in every run with one
    // thread; addresses would not.
    const auto bySerial = [](const Ppatch& a, const Ppatch& b) {
        return a->serial != b->serial ? a->serial < b->serial : a.get() < b.get();
    };
    // Falling back to the address when serials tie puts equal pointers side by side, which unique
    // needs to remove them.
    std::sort(out.begin(), out.end(), bySerial);
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Numbers each filed patch once, in cell order, and appends it to out. Fixed patches use up a
// number even when left out, so ids can differ from positions: if patch 0 is fixed, out starts
// with id 1.
void CpatchOrganizer::numberPatches(std::vector<Ppatch>& out, bool excludeFixed)
{
    for (auto& image : cellPatches)
        for (auto& cell : image)
            for (Ppatch& p : cell)
                p->id = -1;
    // A patch held in several cells keeps the number of its first cell.
    int counter = 0;
    for (auto& image : cellPatches)
        for (auto& cell : image)
            for (Ppatch& p : cell) {
                if (p->id != -1)
                    continue;
                p->id = counter++;
                if (!(excludeFixed && p->fixed))
                    out.push_back(p);
            }
}

void CpatchOrganizer::collectPatches(int excludeFixed)
{
    patches.clear();
    numberPatches(patches, excludeFixed != 0);
}

// Renumbers all filed patches as collectPatches does, but leaves the member list alone and appends
// to whatever out holds.
void CpatchOrganizer::collectNonFixedPatches(std::vector<Ppatch>& out)
{
    numberPatches(out, true);
}

void CpatchOrganizer::collectUnexpandedPatches(Cexpand& expand)
{
    for (auto& image : cellPatches)
        for (auto& cell : image)
            for (Ppatch& p : cell)
                if (p->flag == 0) {
                    // Set before the next cell is looked at, so a patch filed in several cells is
                    // queued only once.
                    p->flag = 1;
                    expand.pushQueue(p);
                }
}

void CpatchOrganizer::clearCounts()
{
    for (auto& image : cellCounts)
        std::fill(image.begin(), image.end(), 0);
}

// Reaches only the patches gathered by the last collectPatches, not whatever has been filed since.
void CpatchOrganizer::clearFlags()
{
    for (Ppatch& p : patches)
        p->flag = 0;
}

// Sets the refinement steps for depth and angle from the reference's pixel size. The patch needs
// its reference and at least one more image, since the depth step is divided by the movement seen
// in the others.
void CpatchOrganizer::setScales(Cpatch& patch) const
{
    const int r0 = patch.images[0];
    const float worldUnit = findMatch.optim.getWorldUnit(r0, patch.position);
    const float step = 2.0f * worldUnit;
    const Vec4f ray = unit(Vec4f(patch.position - findMatch.photoSet.photo(r0).center));
    const int n = std::min(findMatch.imageLimit, static_cast<int>(patch.images.size()));
    float sum = 0.0f;
    // Starts at 1 because a move along the reference's own ray does not shift the projection
    // there. The other images show how many pixels the move towards the reference camera causes.
    for (int k = 1; k < n; ++k) {
        const Image::Cphoto& photo = findMatch.photoSet.photo(patch.images[k]);
        const Vec3f a = photo.project(patch.position, findMatch.level);
        const Vec3f b = photo.project(Vec4f(patch.position - ray * step), findMatch.level);
        sum += (a - b).norm();
    }
    // Depth change that moves the projection by one pixel on average: a step of 0.02 that moves
    // two images by 1.5 and 2.5 pixels gives 0.02 * 2 / 4 = 0.01.
    patch.depthStep = step * static_cast<float>(n - 1) / sum;
    // Tilt that shifts the edge of the window by one depth step: with a window of 7, a world unit
    // of 0.01 and a depth step of 0.01 it is atan(0.01 / 0.035), about 0.28 radians.
    patch.angleStep = std::atan(patch.depthStep / (static_cast<float>(findMatch.windowSize) * worldUnit * 0.5f));
}

void CpatchOrganizer::incrementCount(int image, int cell)
{
    std::uint8_t& count = cellCounts[image][static_cast<std::size_t>(cell)];
    // The counter is one byte and stops at 255; one more increment would wrap it to 0 and make a
    // busy cell look untouched.
    if (count < 255)
        ++count;
}

int CpatchOrganizer::cellCount(int image) const
{
    return gridWidths[image] * gridHeights[image];
}

} // namespace PMVS3
