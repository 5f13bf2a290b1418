#ifndef HYBRIDNCCSURFACECOLORING_H
#define HYBRIDNCCSURFACECOLORING_H

#include "hvvoxelcolouring_export.h"
#include "common_libs/util/workerthread.h"

#include <memory>
#include <vector>

class Calibration_Info;
class QIODevice;

namespace hv
{
class ProjectData;
} // namespace hv

// Colours the surface voxels of the 3D box: growth starts at the voxels that
// hold object points (the seeds) and, highest layers first, accepts a
// neighbouring voxel inside every silhouette when the colours of the pixels
// it covers in all photographs agree: their per-channel spread stays within
// the seeds' mean spread + 10. Accepted voxels are published to the project
// data as a coloured point cloud (voxel centres, mean blue, green, red). The
// test is a colour spread; no correlation is computed.
//
// Frames: the camera layer's box (get_hull_limits), voxel sides
// (GetVoxelSideLengths) and counts (get_hull_size); voxel (x, y, z) spans
// min + (x, y, z) * side to min + (x + 1, y + 1, z + 1) * side and is seen in
// the original photographs (get_image_path, projection with distortion).
//
// Threading: run() in its own thread; setters before start(). The project
// data's publication signals the 3D view (queued). Results are read after
// reconstructionCompleted() or finished().
//
// Bad input: without calibration, project data or a box grid the run refuses
// (logged) and emits nothing. A photograph that cannot be read leaves its
// camera out (logged). With no seed inside the grid nothing grows; the run
// still reports 100 % and completes with an empty publication.
class HVVOXELCOLOURING_EXPORT HybridNccSurfaceColoring : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    HybridNccSurfaceColoring();
    ~HybridNccSurfaceColoring() override;

    void setCalibrationInfo(Calibration_Info* calibration);
    void setProjectData(hv::ProjectData* data);
    // Sparse-point indices of the calibration on the object. Until set, the
    // run takes the points whose foreground flag the project data holds.
    void setSeedPointIndices(const std::vector<int>& indices);
    // Optional: receives one text record per accepted voxel,
    // "x,y,z:blue,green,red;", and "/" at the end. Not owned.
    void setRecordDevice(QIODevice* device);

    // The last run's accepted voxels: grid coordinates and mean colours
    // (blue, green, red), three entries per voxel.
    const std::vector<double>& colouredVoxels() const { return colouredVoxels_; }
    const std::vector<int>& voxelColours() const { return voxelColours_; }

Q_SIGNALS:
    void reconstructionStarted();
    // Declared for the main window's wiring; never emitted.
    void selectPointSignal();
    // Declared for the main window's wiring; never emitted.
    void selectContourSignal();
    // Declared for the main window's wiring; never emitted.
    void runReconstructionSignal();
    void percentageCompleted(int);
    void reconstructionCompleted();
    // Declared for the main window's wiring; never emitted.
    void updateModel();
    // Declared for the main window's wiring; never emitted.
    void dataSubmissionSignal();
    // Declared for the main window's wiring; never emitted.
    void waterShedTransformCompleted();
    // Declared for the main window's wiring; never emitted.
    void create_hull();
    // Declared for the main window's wiring; never emitted.
    void hullCreationCompleted();

protected:
    void run() override;

private:
    void colourSurfaceVoxels();
    bool loadImages();
    // Mean over the seed voxels of their per-channel colour spread.
    void computeColourThreshold(const std::vector<double>& seeds, float threshold[3]) const;
    void setNeighbourhood(double x, double y, double z);
    void pushVoxel(long long key, int z);
    long long popVoxel();
    bool isQueueEmpty() const;
    void meanColour(const std::vector<int>& colours, int count, int mean[3]) const;
    bool isColourConsistent(const std::vector<int>& colours, int count, const float threshold[3]) const;

    bool readGrid();
    // The colours (blue, green, red) of every pixel voxel (x, y, z) covers in
    // every loaded photograph; the pixel count.
    int pixelColours(double x, double y, double z, std::vector<int>& colours) const;
    void spread(const std::vector<int>& colours, int count, float deviation[3]) const;
    bool seedVoxels(std::vector<char>& visited);
    void grow(std::vector<char>& visited, const float threshold[3]);
    void publish() const;
    void writeRecord(int x, int y, int z, const int colour[3]);

    struct Images;

    Calibration_Info* calibration_;
    bool calibrationSet_;
    hv::ProjectData* projectData_;
    int cameraCount_;
    std::unique_ptr<Images> images_;
    double neighbourX_[26];
    double neighbourY_[26];
    double neighbourZ_[26];
    double boxMin_[3];
    double boxMax_[3];
    double voxelSize_[3];
    int nx_, ny_, nz_;
    bool seedsSet_;
    std::vector<int> seedPointIndices_;
    std::vector<double> seedVoxels_;
    std::vector<double> colouredVoxels_;
    std::vector<int> voxelColours_;
    std::vector<double> publishedCentres_;
    std::vector<int> publishedColours_;
    std::vector<std::vector<long long>> voxelQueue_;
    long long lastPublicationTime_;
    QIODevice* record_;
};

#endif
