#pragma once

#include "cpatch.h"
#include "hvpmvs_export.h"
#include "vectors.h"

#include <cstdint>
#include <vector>

namespace PMVS3
{

class CfindMatch;
class Cexpand;

// The spatial index of the dense stereo engine. Every image of the run is
// divided into cellSize x cellSize cells at the matcher's level; for each
// cell of each target image the organiser keeps the patches that project
// into it, the patches merely visible there, the nearest patch (a coarse
// depth map, the empty-cell sentinel when none) and a count of expansion
// attempts.
//
// Cells are numbered row-major (index y * gridWidths[i] + x). A patch's cell
// in an image is its projection at the matcher's level rounded to the
// nearest pixel, then divided by the cell size with truncation, so u = -1.0
// still lands in column 0 and u = -1.6 falls outside.
//
// Threading: imageLocks[i] of the matcher guards the cell lists and depth map
// of image i; addPatch and updateDepthMaps take it for writing, findNeighbors
// and isVisible for reading when asked. No operation holds two image locks.
// cellCounts are guarded by the matcher's countLocks, taken by the callers.
// removePatch, the collecting operations, clearCounts and clearFlags run only
// while no worker runs.
//
// Bad input: projections behind a camera (-65535) and cells outside a grid
// are skipped, never used as indices. An image whose pixels were not loaded
// at init throws DenseError ("First allocate (getWidth)").
class HVPMVS_EXPORT CpatchOrganizer
{
public:
    explicit CpatchOrganizer(CfindMatch& findMatch);

    void init();

    void addPatch(const Patch::Ppatch& patch);
    void updateDepthMaps(const Patch::Ppatch& patch);
    // The depth-map cells of one image around the patch's projection take
    // the patch where it is nearer; the caller holds imageLocks[image] or
    // owns the image's depth map.
    void updateDepthMap(const Patch::Ppatch& patch, int image);
    void removePatch(const Patch::Ppatch& patch);

    // 1 when the patch is visible in cell (x, y) of image, judged against
    // the depth map with the given strictness.
    int isVisible(const Patch::Cpatch& patch, int image, int x, int y, float strictness, int lock) const;

    void setImagesAndCells(Patch::Cpatch& patch, const std::vector<int>& images) const;
    void setCells(Patch::Cpatch& patch) const;
    void addVisibleImages(Patch::Cpatch& patch) const;
    void addVisibleImages(const Patch::Ppatch& patch) const;

    // Patches near the patch in its cells (and visible cells unless
    // skipVisible), sorted by serial number, each once.
    void findNeighbors(const Patch::Cpatch& patch, std::vector<Patch::Ppatch>& out, int lock, float scale, int margin,
                       int skipVisible) const;

    void collectPatches(int excludeFixed);
    void collectNonFixedPatches(std::vector<Patch::Ppatch>& out);
    void collectUnexpandedPatches(Cexpand& expand);

    void clearCounts();
    void clearFlags();
    void setScales(Patch::Cpatch& patch) const;

    // Rounded cell of the point in the image; false when outside the grid.
    bool roundedCell(const Vec4f& point, int image, int& x, int& y) const;
    // Adds one attempt to a cell; stops at 255 so that a crowded cell never
    // wraps round to look untried. The caller holds countLocks[image].
    void incrementCount(int image, int cell);
    int cellCount(int image) const;

    std::vector<int> gridWidths;
    std::vector<int> gridHeights;
    std::vector<std::vector<std::vector<Patch::Ppatch>>> cellPatches;
    std::vector<std::vector<std::vector<Patch::Ppatch>>> cellVisiblePatches;
    std::vector<std::vector<Patch::Ppatch>> depthMaps;
    std::vector<Patch::Ppatch> patches;
    std::vector<std::vector<std::uint8_t>> cellCounts;
    CfindMatch& findMatch;

private:
    // Numbers every patch of the cells in sweep order and lists it in out
    // (fixed ones only when excludeFixed is false).
    void numberPatches(std::vector<Patch::Ppatch>& out, bool excludeFixed);
    void roundedCellUnchecked(const Vec4f& point, int image, int& x, int& y) const;
    bool insideGrid(int image, int x, int y) const;
    void scanCells(const Patch::Cpatch& patch, int image, std::pair<int, int> cell, bool lock, int margin, float unit,
                   float threshold, float radius, std::vector<Patch::Ppatch>& out) const;
};

} // namespace PMVS3
