/*
 * Fetches one image's share of the project model for the segmentation threads and carries out the
 * grid steps of carving. Marker lists, superpixel tables and flags go through index checks, so a
 * missing entry reads as empty or clear. The superpixel tables must exist before they are loaded,
 * so ensureSuperPixels() comes before loadImageSuperPixels(). For voxels, prepareBoxGrid() sizes
 * the occupancy list that carveOccupancy() then narrows, one silhouette per call.
 */
#include "segmentationinputs.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "common_libs/util/workerthread.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFile>

#include <algorithm>
#include <array>
#include <iostream>

namespace
{

template <class T> const T& entryOrEmpty(const std::vector<T>& lists, int i)
{
    // The fallback is static because a reference to it is returned and must stay valid after the
    // call.
    static const T empty{};
    return i >= 0 && static_cast<size_t>(i) < lists.size() ? lists[static_cast<size_t>(i)] : empty;
}

} // namespace

ImageMarkers imageMarkers(const hv::ProjectData& data, int image)
{
    // The four lists remain references into the project data, so the result must not be used after
    // those lists are resized or destroyed; only the box is a copy.
    return ImageMarkers{entryOrEmpty(data.markerStrokes, image), entryOrEmpty(data.markerStrokeKinds, image),
                        entryOrEmpty(data.markerStrokeActive, image), entryOrEmpty(data.markerStrokeWidths, image),
                        entryOrEmpty(data.foregroundRects, image)};
}

bool loadImageSuperPixels(hv::SuperPixelGCObjectSegmenter& segmenter, const hv::ProjectInfo& info,
                          const hv::ProjectData& data, int image)
{
    const std::vector<cv::Point2f>& centres = entryOrEmpty(data.superpixelCentres, image);
    std::vector<std::vector<int>> neighbours;
    // The number of centres is passed along so that the stored neighbour lists are read for that
    // many superpixels.
    if (!hv::neighbourListsFromStored(entryOrEmpty(data.superpixelFeatures, image), static_cast<int>(centres.size()),
                                      neighbours)) {
        std::cout << " superpixel tables of image " << image << " are missing or damaged " << std::endl;
        return false;
    }
    return segmenter.loadSuperPixels(info.labelImagePath(image).toStdString(), centres,
                                     entryOrEmpty(data.superpixelValues, image), neighbours);
}

bool ensureSuperPixels(hv::ProjectData& data, hv::util::WorkerThread* generator, const std::function<void(int, int)>& status)
{
    if (data.superpixelsReady)
        return true;
    if (!generator) {
        std::cout << " no superpixel generator set " << std::endl;
        return false;
    }
    status(7, 1);
    generator->start(QThread::InheritPriority);
    // Callers read the superpixel tables as soon as this function returns, so it blocks until the
    // generator's run has ended.
    generator->wait();
    data.superpixelsReady = true;
    status(7, 2);
    return true;
}

cv::Mat readScaledImage(const QString& path, float scale)
{
    // Ignoring the orientation tag keeps rows and columns as stored in the file, so a rotated
    // photograph does not swap its width and height.
    cv::Mat image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty())
        return image;
    // The casts truncate: 1001 x 667 at scale 0.5 becomes 500 x 333.
    const int cols = static_cast<int>(scale * static_cast<float>(image.cols));
    const int rows = static_cast<int>(scale * static_cast<float>(image.rows));
    // A very small or non-positive scale leaves no pixels, and resizing to such a size would
    // throw; callers get the same empty image as for an unreadable file.
    if (cols < 1 || rows < 1)
        return cv::Mat();
    if (cols != image.cols || rows != image.rows)
        cv::resize(image, image, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    return image;
}

bool imageFlag(const std::vector<unsigned char>& flags, int image)
{
    return image >= 0 && static_cast<size_t>(image) < flags.size() && flags[static_cast<size_t>(image)] != 0;
}

void setImageFlag(std::vector<unsigned char>& flags, int image, bool value)
{
    if (image >= 0 && static_cast<size_t>(image) < flags.size())
        flags[static_cast<size_t>(image)] = value ? 1 : 0;
}

size_t prepareBoxGrid(const Calibration_Info& calibration, const hv::ProjectInfo& info, hv::ProjectData& data,
                      int grid[3])
{
    const std::array<int, 3> counts = calibration.get_hull_size();
    // Negative counts become 0, so the product below cannot wrap to a huge size.
    for (int a = 0; a < 3; ++a)
        grid[a] = std::max(counts[static_cast<size_t>(a)], 0);
    const int* divisions = info.boxDivisions;
    if (divisions[0] != grid[0] || divisions[1] != grid[1] || divisions[2] != grid[2])
        std::cout << " warning: box divisions " << divisions[0] << " " << divisions[1] << " " << divisions[2]
                  << " differ from the camera layer's grid " << grid[0] << " " << grid[1] << " " << grid[2]
                  << "; the layer's grid is used " << std::endl;
    const size_t voxels = static_cast<size_t>(grid[0]) * static_cast<size_t>(grid[1]) * static_cast<size_t>(grid[2]);
    // A list that already has the right size is kept, so voxels cleared by earlier carving stay
    // cleared.
    if (data.hullOccupancy.size() != voxels)
        data.hullOccupancy.assign(voxels, 1);
    return voxels;
}

long long carveOccupancy(const Calibration_Info& calibration, const hv::Silhoutte& silhouette, int n, const int grid[3],
                         std::vector<unsigned char>& occupancy, long long* tested)
{
    const int X = grid[0], Y = grid[1], Z = grid[2];
    if (tested)
        *tested = 0;
    const size_t voxels =
        static_cast<size_t>(std::max(X, 0)) * static_cast<size_t>(std::max(Y, 0)) * static_cast<size_t>(std::max(Z, 0));
    // This also stops a negative X before it is used as a vector size, and guarantees that every
    // index computed below lies inside the list.
    if (voxels == 0 || occupancy.size() != voxels)
        return 0;
    // Each slice has its own counter, so the tasks need no lock; the sums are taken after
    // parallelFor() has finished.
    std::vector<long long> kept(static_cast<size_t>(X), 0);
    std::vector<long long> seen(static_cast<size_t>(X), 0);
    hv::util::TaskPool::instance().parallelFor(X, [&](int i) {
        std::vector<cv::Point2f> outline;
        long long keptHere = 0, seenHere = 0;
        for (int j = 0; j < Y; ++j)
            for (int k = 0; k < Z; ++k) {
                // i varies slowest and k fastest. In a 2 x 3 x 4 grid voxel (1, 2, 3) gets (1 * 3
                // + 2) * 4 + 3 = 23, the last of 24, and slice 1 covers 12 to 23.
                const size_t index = (static_cast<size_t>(i) * static_cast<size_t>(Y) + static_cast<size_t>(j)) *
                                         static_cast<size_t>(Z) +
                                     static_cast<size_t>(k);
                unsigned char& occupied = occupancy[index];
                // Voxels cleared by another image are never set again, so successive calls leave
                // the intersection of all views.
                if (!occupied)
                    continue;
                ++seenHere;
                calibration.compute_voxel_foot_print(n, i, j, k, outline);
                // One outline point inside is enough to keep the voxel; an empty outline has none,
                // so it clears the voxel.
                if (std::any_of(outline.begin(), outline.end(),
                                [&silhouette](const cv::Point2f& p) { return silhouette.is_inside(p); }))
                    ++keptHere;
                else
                    occupied = 0;
            }
        kept[static_cast<size_t>(i)] = keptHere;
        seen[static_cast<size_t>(i)] = seenHere;
    });
    long long total = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        total += kept[i];
        if (tested)
            *tested += seen[i];
    }
    return total;
}

int propagationProgress(int c, int N, int start, int end)
{
    if (N <= 0)
        return start;
    // For c = 1, N = 3 and the window 10 to 50 this is 40 / 3 + 10 = 23.3, reported as 23.
    return static_cast<int>(static_cast<float>(c) * static_cast<float>(end - start) / static_cast<float>(N) +
                            static_cast<float>(start));
}
