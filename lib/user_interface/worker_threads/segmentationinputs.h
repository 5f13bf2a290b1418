#ifndef SEGMENTATIONINPUTS_H
#define SEGMENTATIONINPUTS_H

#include <opencv2/core/types.hpp>

#include <QPointF>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class Calibration_Info;

namespace hv
{
class ProjectData;
class ProjectInfo;
class Silhoutte;
namespace util
{
class WorkerThread;
}
class SuperPixelGCObjectSegmenter;
} // namespace hv

// What the segmentation threads read of one image from the project model, in
// one place: its marker data, its superpixel tables and its photograph.
// Every index is checked: an image without an entry gets empty lists and a
// zero box.

// The image's strokes, kinds, active flags, pen widths and box.
struct ImageMarkers {
    const std::vector<std::vector<QPointF>>& strokes;
    const std::vector<unsigned char>& kinds;
    const std::vector<unsigned char>& active;
    const std::vector<int>& widths;
    cv::Rect box;
};
ImageMarkers imageMarkers(const hv::ProjectData& data, int image);

// Loads image i's label file and superpixel tables into the segmenter; false
// (logged) when the tables or the file are missing, damaged or disagree.
bool loadImageSuperPixels(hv::SuperPixelGCObjectSegmenter& segmenter, const hv::ProjectInfo& info,
                          const hv::ProjectData& data, int image);

// Runs the superpixel generator when the project has no superpixels yet:
// status (7, 1), the generator's run waited for without limit, the flag set,
// status (7, 2). No generator: logged, nothing done, false.
bool ensureSuperPixels(hv::ProjectData& data, hv::util::WorkerThread* generator, const std::function<void(int, int)>& status);

// The photograph at path in colour, scaled by s (bilinear); empty when it
// cannot be read.
cv::Mat readScaledImage(const QString& path, float scale);

// The camera layer's box grid: its counts go into grid (X, Y, Z) and the
// project data's occupancy grid is made to match (all occupied when its size
// differs). A warning is logged when the project's divisions differ from the
// layer's counts, which are used. Returns the voxel count; 0 is no grid.
size_t prepareBoxGrid(const Calibration_Info& calibration, const hv::ProjectInfo& info, hv::ProjectData& data,
                      int grid[3]);

// Clears every occupied voxel of the grid whose outline in image n has no
// point inside the silhouette. Slices of constant i run on the task pool,
// each owning its voxels, so the result does not depend on the thread count.
// Returns the voxels kept; tested receives those that were occupied. An
// occupancy list of another size is left alone (0 kept, 0 tested).
long long carveOccupancy(const Calibration_Info& calibration, const hv::Silhoutte& silhouette, int n, const int grid[3],
                         std::vector<unsigned char>& occupancy, long long* tested = nullptr);

// A propagation's progress after c of N images in the window [start, end]:
// the truncation of c * (end - start) / N + start in single precision; start
// for an empty order.
int propagationProgress(int c, int N, int start, int end);

// A byte flag of a per-image list; out-of-range indices read as clear and are
// not written.
bool imageFlag(const std::vector<unsigned char>& flags, int image);
void setImageFlag(std::vector<unsigned char>& flags, int image, bool value);

#endif
