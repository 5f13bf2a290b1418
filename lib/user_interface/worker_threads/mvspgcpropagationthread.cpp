#include "mvspgcpropagationthread.h"

#include "segmentationinputs.h"
#include "superpixelgeneratorthread.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/core.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <exception>
#include <iostream>

namespace
{

// The superpixel at the projection of X in image n, or -1: the projection
// scaled and truncated must fall in the label map without its first column
// and row. A point behind the camera has no projection.
int labelAt(const Calibration_Info& calibration, const Eigen::Vector3d& X, int n, float scale, const cv::Mat& labels)
{
    Eigen::Vector2d u;
    if (!calibration.projectPointU(X, n, u))
        return -1;
    const double sx = u.x() * static_cast<double>(scale);
    const double sy = u.y() * static_cast<double>(scale);
    if (!(sx >= 1.0 && sy >= 1.0 && sx < labels.cols && sy < labels.rows))
        return -1;
    return labels.at<int>(static_cast<int>(sy), static_cast<int>(sx));
}

} // namespace

MVSPGCPropagationThread::MVSPGCPropagationThread()
    : projectInfo_(nullptr), projectData_(nullptr), sharedData2D_(nullptr), context_(nullptr), calibration_(nullptr),
      superPixelGenerator_(nullptr), startPercentage_(0), endPercentage_(100), processNumber_(7), grid_{0, 0, 0}
{
}

MVSPGCPropagationThread::~MVSPGCPropagationThread() = default;

void MVSPGCPropagationThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo_ = info;
}

void MVSPGCPropagationThread::setProjectData(hv::ProjectData* data)
{
    projectData_ = data;
}

void MVSPGCPropagationThread::setSharedData2D(hv::SharedData2D* data)
{
    sharedData2D_ = data;
}

void MVSPGCPropagationThread::setContextData(ContextData* context)
{
    context_ = context;
}

void MVSPGCPropagationThread::setCalibrationInfo(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void MVSPGCPropagationThread::setSuperPixelGenerator(SuperPixelGeneratorThread* generator)
{
    superPixelGenerator_ = generator;
}

bool MVSPGCPropagationThread::stopRequested() const
{
    return context_ && context_->propagationStop.isInterrupted();
}

void MVSPGCPropagationThread::run()
{
    if (!projectInfo_ || !projectData_ || !calibration_) {
        std::cout << " mask propagation has no project " << std::endl;
        return;
    }
    if (stopRequested())
        return;
    hv::ProjectInfo& info = *projectInfo_;
    hv::ProjectData& data = *projectData_;
    Q_EMIT percentageCompleted(startPercentage_);

    const int N = static_cast<int>(info.silhouetteCameraIds.size());
    int c = 0;
    for (int i : info.silhouetteCameraIds) {
        const bool confirmed = imageFlag(info.silhouetteFixed, i);
        setImageFlag(data.silhouetteFixed, i, confirmed);
    }
    for (unsigned char flag : data.silhouetteFixed)
        c += flag ? 1 : 0;
    if (stopRequested())
        return;

    ensureSuperPixels(data, superPixelGenerator_,
                      [this](int process, int step) { Q_EMIT displayProcessInfoSignal(process, step); });
    Q_EMIT displayProcessInfoSignal(processNumber_, 8);
    data.updateForegroundSparsePoints();
    if (stopRequested())
        return;
    prepareBoxGrid(*calibration_, info, data, grid_);

    // An empty order has nothing to propagate: straight to the final steps.
    if (N > 0) {
        Q_EMIT percentageCompleted(propagationProgress(c, N, startPercentage_, endPercentage_));
        int e = data.findNextPropagationCamera();
        while (e >= 0 && data.propagationPending.load() != 0) {
            if (propagateTo(e)) {
                Q_EMIT displaySilhouette(e);
                carveHullVoxels(e);
                data.markForegroundSparsePoints(e);
                if (stopRequested())
                    return;
            } else {
                excludeImage(e);
            }
            e = data.findNextPropagationCamera();
            ++c;
            Q_EMIT percentageCompleted(propagationProgress(c, N, startPercentage_, endPercentage_));
            if (stopRequested())
                return;
        }
    }

    if (stopRequested())
        return;
    Q_EMIT displayProcessInfoSignal(processNumber_, 9);
    info.updateVisualHullPoints(&data);
    info.silhouettesListed = true;
    data.propagationPending.store(0);
    Q_EMIT displayProcessInfoSignal(processNumber_, 11);
    Q_EMIT percentageCompleted(100);
}

bool MVSPGCPropagationThread::propagateTo(int e)
{
    hv::ProjectInfo& info = *projectInfo_;
    hv::ProjectData& data = *projectData_;
    if (static_cast<size_t>(e) >= data.silhouettes.size())
        return false;
    const float scale = info.silhouetteScale(e);
    try {
        if (!loadImageSuperPixels(segmenter_, info, data, e))
            return false;
        if (!buildSeedsFromHull(e)) {
            const ImageMarkers m = imageMarkers(data, e);
            segmenter_.setSeedsFromMarkers(scale, calibration_->get_image_width(e), calibration_->get_image_height(e),
                                           m.box, m.strokes, m.kinds, m.active, m.widths);
        }
        if (!segmenter_.segment()) {
            std::cout << " propagation: image " << e << " has too few seeds " << std::endl;
            return false;
        }
        refineCut();
        hv::Silhoutte& silhouette = data.silhouettes[static_cast<size_t>(e)];
        silhouette.set_scale(scale);
        if (!segmenter_.writeSilhouette(silhouette))
            return false;
        const std::string path = info.silhouettePath(e).toStdString();
        if (!silhouette.save_to_file(path)) {
            std::cout << " propagation: the mask of image " << e << " cannot be saved : " << path << std::endl;
            return false;
        }
    } catch (const cv::Exception& ex) {
        std::cout << " propagation: image " << e << " failed : " << ex.what() << std::endl;
        return false;
    } catch (const std::exception& ex) {
        std::cout << " propagation: image " << e << " failed : " << ex.what() << std::endl;
        return false;
    }
    setImageFlag(data.silhouetteFixed, e, true);
    setImageFlag(data.imageSilhouetteFlags, e, true);
    return true;
}

void MVSPGCPropagationThread::refineCut()
{
    // The first cut works with colour models learnt before any cut: when the
    // free superpixels start on the background side, the object model knows
    // only the colours under the object points, and stone in shade goes to
    // the background. Cutting again relearns both models from the last cut,
    // as the rounds of GrabCut do, until the labelling settles.
    for (int round = 1; round < maximumCutRounds; ++round) {
        const std::vector<unsigned char> previous = segmenter_.seedStates();
        if (!segmenter_.segment()) {
            // Too few samples on one side after this cut: keep the last one.
            segmenter_.setSeedStates(previous);
            return;
        }
        if (segmenter_.seedStates() == previous)
            return;
    }
}

void MVSPGCPropagationThread::excludeImage(int e)
{
    // The mask the record holds was rejected or never made; carving with it
    // could empty the grid, so a failed image carves nothing.
    setImageFlag(projectData_->silhouetteFixed, e, false);
    setImageFlag(projectData_->imageSilhouetteFlags, e, false);
    std::vector<unsigned char>& excluded = projectInfo_->silhouetteIgnored;
    if (e >= 0 && static_cast<size_t>(e) >= excluded.size())
        excluded.resize(static_cast<size_t>(e) + 1, 0);
    setImageFlag(excluded, e, true);
}

bool MVSPGCPropagationThread::buildSeedsFromHull(int n)
{
    const hv::ProjectData& data = *projectData_;
    const Calibration_Info& calibration = *calibration_;
    const cv::Mat& labels = segmenter_.labels();
    const int K = segmenter_.superPixelCount();
    const float scale = projectInfo_->silhouetteScale(n);
    seedStates_.assign(static_cast<size_t>(K), 3);
    if (K == 0)
        return false;

    // Box pass over the voxels still occupied, one slice of constant i per
    // task, merged in order. The whole box projects onto much of the
    // surrounding in a real photograph; the grid carved by the masks known so
    // far (the confirmed ones first) marks only where the object can be.
    const int X = grid_[0], Y = grid_[1], Z = grid_[2];
    std::vector<std::vector<unsigned char>> inside(static_cast<size_t>(std::max(X, 0)));
    hv::util::TaskPool::instance().parallelFor(X, [&](int i) {
        std::vector<unsigned char>& hit = inside[static_cast<size_t>(i)];
        hit.assign(static_cast<size_t>(K), 0);
        Eigen::Vector3d centre;
        for (int j = 0; j < Y; ++j)
            for (int k = 0; k < Z; ++k) {
                const size_t index = (static_cast<size_t>(i) * static_cast<size_t>(Y) + static_cast<size_t>(j)) *
                                         static_cast<size_t>(Z) +
                                     static_cast<size_t>(k);
                if (!data.hullOccupancy[index])
                    continue;
                calibration.get_voxel_coordinates(i, j, k, centre);
                const int l = labelAt(calibration, centre, n, scale, labels);
                if (l >= 0)
                    hit[static_cast<size_t>(l)] = 1;
            }
    });
    for (const std::vector<unsigned char>& hit : inside)
        for (size_t l = 0; l < hit.size(); ++l)
            if (hit[l])
                seedStates_[l] = 1;

    auto markObject = [&](const Eigen::Vector3d& X3) {
        const int l = labelAt(calibration, X3, n, scale, labels);
        if (l >= 0 && seedStates_[static_cast<size_t>(l)] != 3)
            seedStates_[static_cast<size_t>(l)] = 4;
    };
    const int points = std::min(calibration.get_point_count(), static_cast<int>(data.sparsePointForeground.size()));
    for (int p = 0; p < points; ++p) {
        if (!data.sparsePointForeground[static_cast<size_t>(p)])
            continue;
        const std::vector<int> cams = calibration.get_visible_cameras(p);
        if (std::find(cams.begin(), cams.end(), n) == cams.end())
            continue;
        Eigen::Vector3d X3;
        calibration.getObjectPoint(p, X3);
        markObject(X3);
    }
    const size_t dense = std::min({data.segmentationPoints.size(), data.segmentationPointForeground.size(),
                                   data.segmentationPointCameras.size()});
    for (size_t p = 0; p < dense; ++p) {
        const std::vector<int>& cams = data.segmentationPointCameras[p];
        if (!data.segmentationPointForeground[p] || std::find(cams.begin(), cams.end(), n) == cams.end())
            continue;
        const cv::Point3d& q = data.segmentationPoints[p];
        markObject(Eigen::Vector3d(q.x, q.y, q.z));
    }

    int F = 0, B = 0, in = 0;
    for (unsigned char s : seedStates_) {
        F += s == 4 ? 1 : 0;
        B += s == 3 ? 1 : 0;
        in += s == 1 || s == 4 ? 1 : 0;
    }
    const float r = 100.f * static_cast<float>(in) / static_cast<float>(K);
    if (r < 5.f || r > 95.f || F < 5 || B < 5)
        return false;
    // The colour models are learnt from the initial sides. Free superpixels
    // started on the object side teach the object model the surrounding that
    // the projection still covers (the black behind a statue, a pocket
    // between its limbs), and the cut then keeps it. When the object points
    // give the object model enough superpixels of their own, free ones start
    // on the background side and the cut takes them over by colour.
    if (F >= hv::SuperPixelGCObjectSegmenter::minimumSeedSamples)
        std::replace(seedStates_.begin(), seedStates_.end(), static_cast<unsigned char>(1),
                     static_cast<unsigned char>(0));
    segmenter_.setSeedStates(seedStates_);
    return true;
}

void MVSPGCPropagationThread::carveHullVoxels(int n)
{
    hv::ProjectData& data = *projectData_;
    const size_t voxels = static_cast<size_t>(grid_[0]) * static_cast<size_t>(grid_[1]) * static_cast<size_t>(grid_[2]);
    if (voxels == 0 || data.hullOccupancy.size() != voxels || static_cast<size_t>(n) >= data.silhouettes.size())
        return;
    // A carve that keeps under 2 % of what was occupied is a mask gone wrong,
    // and the grid goes back to what it was before it. The share is taken of
    // the occupied voxels, not of the whole box: the hull of a small object,
    // carved by a few good masks, often fills less than 2 % of its box, and
    // refilling the box then would throw away what those masks taught and
    // seed the next image from the whole box's projection.
    std::vector<unsigned char> before = data.hullOccupancy;
    long long tested = 0;
    const long long kept =
        carveOccupancy(*calibration_, data.silhouettes[static_cast<size_t>(n)], n, grid_, data.hullOccupancy, &tested);
    if (tested > 0 && static_cast<double>(kept) / static_cast<double>(tested) < minimumKeptShare)
        data.hullOccupancy = std::move(before);
}
