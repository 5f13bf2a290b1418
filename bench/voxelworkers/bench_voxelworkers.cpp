// Speed of the peripheral silhouette and voxel workers, each from a fresh
// project: the GrabCut propagation (seconds per image: read, initial mask
// from the occupied voxels, GrabCut, save and carve) on one thread and on the
// pool, the voxel visual hull's whole run from two confirmed silhouettes, and
// the voxel colouring (voxels accepted per second). Over a rendered ring (12
// cameras, 640 x 480, a 100^3 grid) and over dinoSparseRing with its true
// cameras, the readme's box and its silhouette recipe (grey > 0.19 x 255,
// dilate 10 px, erode 7 px). Prints the load and the peak memory.
#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"
#include "reconstruction_module/VoxelColoringReconstruction/hybridnccsurfacecoloring.h"
#include "reconstruction_module/visual_hull/visualhullreconstructor.h"
#include "testkit/maskproject.h"
#include "testkit/ringscene.h"
#include "testkit/texturedsphere.h"
#include "user_interface/worker_threads/mvgcpropagationthread.h"

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Reads the steady clock, which never runs backwards, so the difference holds even when the system
// time is adjusted; 250 ms give 0.25.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What every stage needs: the project, its camera layer and the silhouettes
// the layer was built over.
struct Project {
    virtual ~Project() = default;
    // These four pointers own nothing: open() of the derived project aims them at its own members.
    // The object must therefore stay where it is once opened, which is why the stages hold it by
    // unique_ptr.
    hv::ProjectInfo* info = nullptr;
    hv::ProjectData* data = nullptr;
    hv::SharedData2D* shared = nullptr;
    Calibration_Info* calibration = nullptr;
    std::function<cv::Mat(int)> silhouette; // 255 object, at full resolution
    std::vector<int> confirmed;             // two views a quarter turn apart
    std::string name;
};

// The textured sphere seen by 12 ring cameras, photographs in the images
// folder, the box of 1.1 around it in 100 divisions.
struct RingProject : Project {
    static constexpr int cameras = 12;
    static constexpr int divisions = 100;

    bool open()
    {
        name = "ring (12 x 640x480, 100^3)";
        info = &ownInfo;
        data = &ownData;
        shared = &ownShared;
        // Both vectors get their final size before the camera layer is built over them, one entry
        // per camera.
        ownData.silhouettes.resize(cameras);
        ownData.imageSilhouetteFlags.assign(cameras, 0);
        own = std::make_unique<Calibration_Info>(ownData.silhouettes, ownData.imageSilhouetteFlags);
        calibration = own.get();
        if (!dir.isValid() || !scene.load(*own))
            return false;
        ownData.calibration = own.get();
        ownData.projectInfo = &ownInfo;
        ownData.sharedData2D = &ownShared;
        ownInfo.imagesFolder = dir.filePath("images");
        ownInfo.maskFolder = dir.filePath("mask");
        // The folders must exist before the rendering loop, since cv::imwrite creates none and
        // would just return false.
        QDir().mkpath(ownInfo.imagesFolder);
        QDir().mkpath(ownInfo.maskFolder);
        // The ids 0 to 11 come before the calls that build the per-image paths and file names.
        for (int c = 0; c < cameras; ++c)
            ownInfo.calibratedImageIds.push_back(c);
        ownInfo.buildCalibratedImagePaths();
        ownInfo.createLabelImageFileNames();
        ownInfo.createSilhouetteFileNames();
        // A scale of 1 keeps the silhouettes at the full 640 x 480.
        ownInfo.silhouetteScales.assign(cameras, 1.f);
        ownInfo.resetSegmentationOrder();
        std::vector<std::string> photos;
        for (int c = 0; c < cameras; ++c) {
            // The path is taken from the project, so the project and the camera layer refer to the
            // same file.
            photos.push_back(ownInfo.calibratedImagePath(c).toStdString());
            if (!cv::imwrite(photos.back(), sphere.render(*own, c)))
                return false;
        }
        own->setImagePaths(photos);
        // The rendered files serve as both the original and the undistorted photographs.
        own->setUndistortedImagePaths(photos);
        float lo[3] = {-0.55f, -0.55f, -0.55f}, hi[3] = {0.55f, 0.55f, 0.55f};
        own->set_hull_limits(lo, hi);
        // The box runs from -0.55 to 0.55, so 1.1 / 100 gives voxels of 0.011. The project's
        // divisions and widths below repeat the same box and must be changed together with it.
        own->generate_hull_sizes(1.1f / divisions);
        for (int a = 0; a < 3; ++a) {
            ownInfo.boxDivisions[a] = divisions;
            ownInfo.boxWidths[a] = 1.1f;
        }
        ownInfo.boxDefined = true;
        // Called once the ids, scales and box of the project are set. The stroke lists after it
        // get one empty entry per camera.
        ownData.initializeSegmentationState(&ownInfo);
        ownData.markerStrokes.resize(cameras);
        ownData.markerStrokeKinds.resize(cameras);
        ownData.markerStrokeActive.resize(cameras);
        ownData.markerStrokeWidths.resize(cameras);
        // Captures this, so the function is valid only as long as this object lives at the same
        // address.
        silhouette = [this](int c) { return sphere.truthMask(*own, c, 1.f); };
        // Twelve cameras stand 30 degrees apart, so views 0 and 3 are 90 degrees apart.
        confirmed = {0, 3};
        return true;
    }

    QTemporaryDir dir;
    hv::ProjectInfo ownInfo;
    hv::ProjectData ownData;
    hv::SharedData2D ownShared;
    // Declared after ownData and so destroyed before it, because it was built over the silhouettes
    // and flags held there.
    std::unique_ptr<Calibration_Info> own;
    morvex::testkit::RingScene scene{cameras, 200, 0.5};
    morvex::testkit::TexturedSphere sphere{Eigen::Vector3d::Zero(), 0.5};
};

// dinoSparseRing with its true cameras, the readme's box (longest side in 100
// divisions), 500 object points on the truth hull and the recipe silhouettes.
struct DinoProject : Project {
    bool open(const QString& root)
    {
        name = "dinoSparseRing (16 x 640x480)";
        // The conditions run in order: the hull points are sampled only in a project that opened.
        if (!dir.isValid() ||
            !p.open((root + "/dinoSparseRing").toStdString(), dir.path(), {-0.061897, -0.018874, -0.057845},
                    {0.010897, 0.068227, 0.015495}, 0.0, 100) ||
            !p.sampleHullPoints(500, 21)) {
            std::fprintf(stderr, "dinoSparseRing: %s\n", p.error().c_str());
            return false;
        }
        info = &p.info;
        data = &p.data;
        shared = &p.shared;
        calibration = p.calibration.get();
        std::vector<std::string> photos;
        for (size_t c = 0; c < p.set.cameras.size(); ++c) {
            photos.push_back(p.set.cameras[c].photo);
            // All masks are computed here, once, so that reading and thresholding the photographs
            // stays out of the timed stages.
            recipe.push_back(morvex::testkit::thresholdSilhouette(
                cv::imread(photos.back(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION), 10, 7));
        }
        calibration->setImagePaths(photos);
        calibration->setUndistortedImagePaths(photos);
        // Copying a cv::Mat shares its pixels; the clone keeps a caller's changes out of the
        // stored masks.
        silhouette = [this](int c) { return recipe[static_cast<size_t>(c)].clone(); };
        // Needs at least five good views.
        confirmed = {p.goodViews[0], p.goodViews[4]};
        return true;
    }

    QTemporaryDir dir;
    morvex::testkit::MaskProject p;
    std::vector<cv::Mat> recipe;
};

// Camera c's silhouette record holds the given mask.
bool setSilhouette(Project& p, int c)
{
    hv::Silhoutte s;
    cv::Mat m = p.silhouette(c);
    // The scale is set before the full-size mask is converted. The record reaches the camera layer
    // only if the conversion succeeded; either failure gives false.
    s.set_scale(p.info->silhouetteScale(c));
    return s.set_mask_from_grey_image(m, p.info->calibratedImagePath(c).toStdString(), 255, 0) &&
           p.calibration->load_silhoutte(s, c, false);
}

// Percentage of grid cells equal to 1: 250 000 of a 100^3 grid give 25. An empty grid gives 0
// instead of a division by zero.
double occupiedShare(const Project& p)
{
    const auto& grid = p.data->hullOccupancy;
    return grid.empty() ? 0.0
                        : 100.0 * static_cast<double>(std::count(grid.begin(), grid.end(), 1)) /
                              static_cast<double>(grid.size());
}

// Takes a project no other stage has used, since confirming views and propagating both change its
// state.
void benchGrabCutPropagation(Project& p, int threads)
{
    hv::util::TaskPool::setThreadCount(threads);
    for (int c : p.confirmed)
        if (!setSilhouette(p, c) || !confirmSilhouetteTask(c, p.info, p.data, p.shared))
            std::fprintf(stderr, "cannot confirm view %d\n", c);
    // Taken after the confirmed views have carved the grid and before the worker carves it
    // further, so it is the share at the start.
    const double occupied = occupiedShare(p);
    MVGCPropagationThread thread;
    thread.setProjectInfo(p.info);
    thread.setProjectData(p.data);
    thread.setSharedData2D(p.shared);
    thread.setCalibrationInfo(p.calibration);
    int images = 0;
    // The direct connection runs the counter in the emitting thread. A queued one would need this
    // thread's event loop, which does not run while it blocks in wait(). The count is read only
    // after that wait.
    QObject::connect(
        &thread, &MVGCPropagationThread::displaySilhouette, &thread, [&images](int) { ++images; },
        Qt::DirectConnection);
    const auto t0 = std::chrono::steady_clock::now();
    thread.start();
    thread.wait();
    const double t = seconds(t0);
    std::printf("| GrabCut propagation, %s, %.0f %% occupied at start | %d | %.2f | %d images, %.3f s each |\n",
                p.name.c_str(), occupied, hv::util::TaskPool::instance().threadCount(), t, images,
                images ? t / images : 0.0);
    // Lifts the thread limit again, as the later stages use the pool without setting a count.
    hv::util::TaskPool::setThreadCount(0);
}

void benchVisualHull(Project& p)
{
    // Only the silhouette records are loaded, without confirmSilhouetteTask: the reconstructor is
    // given the camera layer and the project info, not the project data with its occupancy grid.
    for (int c : p.confirmed)
        setSilhouette(p, c);
    hv::VisualHullReconstructor reconstructor;
    reconstructor.setCalibrationInfo(p.calibration);
    reconstructor.setProjectInfo(p.info);
    const auto t0 = std::chrono::steady_clock::now();
    // Runs in the calling thread, so there is nothing to wait for. The hull points are fetched
    // after the clock is read and do not count.
    const bool done = reconstructor.reconstruct();
    const double t = seconds(t0);
    std::vector<cv::Point3f> hull;
    reconstructor.hullPoints(hull);
    std::printf("| voxel visual hull, %s, 2 confirmed | %d | %.2f | %s, %zu hull points |\n", p.name.c_str(),
                hv::util::TaskPool::instance().threadCount(), t, done ? "completed" : "refused", hull.size());
}

void benchColouring(Project& p)
{
    const int cams = p.calibration->get_cam_count();
    // Unlike the other two stages, this one loads a silhouette for every camera, not just the
    // confirmed pair.
    for (int c = 0; c < cams; ++c)
        setSilhouette(p, c);
    HybridNccSurfaceColoring colouring;
    colouring.setCalibrationInfo(p.calibration);
    colouring.setProjectData(p.data);
    const auto t0 = std::chrono::steady_clock::now();
    colouring.start();
    colouring.wait();
    const double t = seconds(t0);
    // The list is flat with three entries per voxel, so 3000 entries are 1000 voxels.
    const size_t voxels = colouring.colouredVoxels().size() / 3;
    std::printf("| voxel colouring, %s, every silhouette | 1 | %.2f | %zu voxels, %.0f voxels/s |\n", p.name.c_str(), t,
                voxels, t > 0 ? static_cast<double>(voxels) / t : 0.0);
}

// The callable returns an owning pointer to an opened project, or null when opening failed, which
// ends the series with false. Every stage calls it anew, so no stage starts from silhouettes or
// carving left by another.
template <class Make> bool eachStage(const Make& make)
{
    const int cores = hv::util::TaskPool::instance().threadCount();
    for (int threads : {1, cores}) {
        // Destroyed at the end of each pass, together with its temporary folder, before the next
        // project is built.
        auto p = make();
        if (!p)
            return false;
        benchGrabCutPropagation(*p, threads);
    }
    auto hull = make();
    if (!hull)
        return false;
    benchVisualHull(*hull);
    // The visual hull project is still alive here, so both count towards the peak memory.
    auto colour = make();
    if (!colour)
        return false;
    benchColouring(*colour);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString(argv[1]) : QString(MORVEX_DATASETS_DIR);
    std::printf("| stage | threads | seconds | detail |\n|---|---|---|---|\n");
    // Both series run before the result is combined at the end, so a ring that fails to open does
    // not keep the dinosaur from being measured.
    const bool ring = eachStage([]() -> std::unique_ptr<RingProject> {
        auto p = std::make_unique<RingProject>();
        return p->open() ? std::move(p) : nullptr;
    });
    const bool dino = eachStage([&root]() -> std::unique_ptr<DinoProject> {
        auto p = std::make_unique<DinoProject>();
        return p->open(root) ? std::move(p) : nullptr;
    });

    double load[3] = {0, 0, 0};
    // The load averages over 1, 5 and 15 minutes show whether other work disturbed the timings.
    // Without a readable file the three values stay 0.
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nload average: %.2f %.2f %.2f; peak memory: %.1f MB\n", load[0], load[1], load[2],
                usage.ru_maxrss / 1024.0);
    // Only a project that could not be opened gives exit code 1; a refused hull or an unconfirmed
    // view shows in the output alone.
    return ring && dino ? 0 : 1;
}
