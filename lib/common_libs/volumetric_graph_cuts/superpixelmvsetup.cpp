// The superpixel multi-view segmenter's run order, preparation, camera
// neighbourhood, label-image cache and dense points.
#include "superpixelmvobjectsegmenter.h"

#include "maxflowgraph.h"
#include "multiviewshared.h"
#include "superpixellabels.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

namespace hv
{

namespace
{
// Static lifetime matters here: centres() and cachedLabels() return references, and for an image
// out of range they need an empty object that outlives the call.
const std::vector<cv::Point2f> kNoCentres;
const cv::Mat kNoLabels;
} // namespace

SuperPixelMVObjectSegmenter::SuperPixelMVObjectSegmenter()
    : QObject(nullptr), denseWrapper_(std::make_unique<PMVSWrapper>())
{
}

// Defined here, not in the header, because the unique_ptr members hold types the header only
// forward-declares; deleting them needs the full MaxFlowGraph and PMVSWrapper definitions included
// above.
SuperPixelMVObjectSegmenter::~SuperPixelMVObjectSegmenter() = default;

void SuperPixelMVObjectSegmenter::loadCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
    prepared_ = false;
}

void SuperPixelMVObjectSegmenter::setPercentageLimits(int first, int last)
{
    firstPercentage_ = first;
    lastPercentage_ = last;
}

// The order is stored in the project info, not in this object, so the call has no effect until
// setProjectInfo has been given a project.
void SuperPixelMVObjectSegmenter::setSilhouetteCameras(std::vector<int>& cameras)
{
    if (projectInfo_ != nullptr)
        projectInfo_->silhouetteCameraIds = cameras;
}

// Both lists are copied. A preparation that computes dense points replaces them with its own
// result.
void SuperPixelMVObjectSegmenter::setVisibleObjectPoints(std::vector<Eigen::Vector3d>& points,
                                                         std::vector<std::vector<int>>& cameras)
{
    densePoints_ = points;
    densePointCameras_ = cameras;
}

void SuperPixelMVObjectSegmenter::setMarkers(int, std::vector<cv::Point2f>&, std::vector<cv::Point2f>&) {}

void SuperPixelMVObjectSegmenter::setForegroundBoundingBox(int, cv::Rect&) {}

int SuperPixelMVObjectSegmenter::calibrationCameraCount() const
{
    return calibration_ != nullptr ? calibration_->get_cam_count() : 0;
}

float SuperPixelMVObjectSegmenter::scaleOf(int camera) const
{
    if (projectInfo_ == nullptr || camera < 0 || camera >= static_cast<int>(projectInfo_->silhouetteScales.size()))
        return 1.0f;
    return projectInfo_->silhouetteScales[static_cast<size_t>(camera)];
}

// Reads the reciprocals that preProcess stores. Before the first preparation, and for a camera
// without a stored scale, the answer is 1, which leaves coordinates unchanged.
float SuperPixelMVObjectSegmenter::inverseScaleOf(int camera) const
{
    return camera >= 0 && camera < static_cast<int>(inverseScales_.size()) ? inverseScales_[static_cast<size_t>(camera)]
                                                                           : 1.0f;
}

const std::vector<cv::Point2f>& SuperPixelMVObjectSegmenter::centres(int image) const
{
    if (projectData_ == nullptr || image < 0 || image >= cameraCount())
        return kNoCentres;
    return projectData_->superpixelCentres[static_cast<size_t>(image)];
}

const std::vector<std::vector<int>>& SuperPixelMVObjectSegmenter::adjacency(int image)
{
    if (adjacency_.size() < static_cast<size_t>(std::max(0, cameraCount())))
        adjacency_.resize(static_cast<size_t>(cameraCount()));
    static const std::vector<std::vector<int>> none;
    if (image < 0 || image >= cameraCount())
        return none;
    std::vector<std::vector<int>>& lists = adjacency_[static_cast<size_t>(image)];
    const int n = superPixelCount(image);
    // The list count doubles as the mark that an image was already converted, so the stored form
    // is parsed on first use and again only if the superpixel count changes or clear() empties the
    // cache.
    if (static_cast<int>(lists.size()) != n) {
        const std::vector<std::vector<float>> noLists;
        const std::vector<std::vector<float>>& stored =
            image < static_cast<int>(projectData_->superpixelFeatures.size())
                ? projectData_->superpixelFeatures[static_cast<size_t>(image)]
                : noLists;
        // The fallback still holds n lists, so callers can index every superpixel and the size
        // test above does not parse the damaged data again on each call.
        if (!neighbourListsFromStored(stored, n, lists))
            lists.assign(static_cast<size_t>(n), {}); // damaged lists tie no pair
    }
    return lists;
}

cv::Mat SuperPixelMVObjectSegmenter::readLabels(int camera) const
{
    cv::Mat labels;
    if (projectInfo_ != nullptr && camera >= 0 && camera < static_cast<int>(projectInfo_->labelImageFileNames.size()))
        readSuperPixelLabelImage(projectInfo_->labelImagePath(camera), labels, superPixelCount(camera));
    return labels;
}

// The order is row then column, so an image position (x, y) is passed as (y, x). The matrix must
// hold 32-bit integers, as at<int> does not convert.
int SuperPixelMVObjectSegmenter::labelAt(const cv::Mat& labels, int row, int column)
{
    if (labels.empty() || row < 0 || column < 0 || row >= labels.rows || column >= labels.cols)
        return -1;
    return labels.at<int>(row, column);
}

const cv::Mat& SuperPixelMVObjectSegmenter::cachedLabels(int camera) const
{
    return camera >= 0 && camera < static_cast<int>(labelCache_.size()) ? labelCache_[static_cast<size_t>(camera)]
                                                                        : kNoLabels;
}

void SuperPixelMVObjectSegmenter::releaseCachedLabels(int camera)
{
    if (camera >= 0 && camera < static_cast<int>(labelCache_.size()))
        labelCache_[static_cast<size_t>(camera)].release();
}

bool SuperPixelMVObjectSegmenter::isNeighbour(int camera, int other) const
{
    if (camera < 0 || camera >= static_cast<int>(neighbourCameras_.size()))
        return false;
    const std::vector<int>& list = neighbourCameras_[static_cast<size_t>(camera)];
    return std::find(list.begin(), list.end(), other) != list.end();
}

// There is no range check. The camera must be in the processing order: others have offset -1, and
// superpixel 5 would then give 4, which looks like a real node.
int SuperPixelMVObjectSegmenter::nodeOf(int camera, int superPixel) const
{
    return nodeOffsets_[static_cast<size_t>(camera)] + superPixel;
}

bool SuperPixelMVObjectSegmenter::hasEdge(int camera, int superPixel) const
{
    if (camera < 0 || camera >= static_cast<int>(hasEdge_.size()))
        return false;
    const std::vector<unsigned char>& flags = hasEdge_[static_cast<size_t>(camera)];
    return superPixel >= 0 && superPixel < static_cast<int>(flags.size()) && flags[static_cast<size_t>(superPixel)];
}

// Stores the value as well as sending it, because preProcess and computeDensePoints work out their
// next progress value from currentPercentage_.
void SuperPixelMVObjectSegmenter::emitProgress(int value)
{
    currentPercentage_ = value;
    Q_EMIT percentageCompleted(value);
}

// Checks the input, prepares if the calibration is new, labels from the strokes, builds the graph
// once and then cuts it. In both branches the colour models are learned first, since the node
// costs are filled from them, and the costs must be in place before the cut. Masks and box points
// are written from the states that the cut leaves.
void SuperPixelMVObjectSegmenter::compute()
{
    if (calibration_ == nullptr || projectData_ == nullptr || projectInfo_ == nullptr)
        throw std::runtime_error("the segmenter was not given its project");
    // Nothing to segment: stop before anything is written.
    if (processingOrder().empty())
        throw std::runtime_error("no camera to segment");
    // Every listed camera is checked before the first step runs, so one bad camera stops the run
    // with the earlier states and masks untouched.
    for (int c : processingOrder()) {
        if (!cameraOk(c) || superPixelCount(c) == 0)
            throw std::runtime_error("camera " + std::to_string(c) + " has no superpixel");
    }
    currentPercentage_ = firstPercentage_;
    Q_EMIT percentageCompleted(firstPercentage_);
    if (!prepared_)
        preProcess();
    // Reset before the strokes are read, so the branch below depends on what the labelling and
    // graph steps of this run leave in mode_, not on an earlier run.
    mode_ = 0;
    setLabelsFromUserMarkers();
    buildGraph();
    // This mode writes masks and box points once before any cut, then repeats learning, costs and
    // cut five times, so that each round learns its colours from the labels of the round before.
    if (mode_ == 2) {
        updateGlobalSilhouettes();
        computeVisualHullPoints();
        for (int round = 0; round < 5; ++round) {
            std::cout << " learn model " << std::endl;
            learnModelMultiBGEM();
            std::cout << " fill node costs " << std::endl;
            fillNodeCosts();
            std::cout << " compute max flow " << std::endl;
            computeMaxflow();
            std::cout << " update silhouettes " << std::endl;
            updateGlobalSilhouettes();
            computeVisualHullPoints();
        }
    } else {
        learnModelMultiBGGM();
        fillNodeCosts();
        std::cout << " total cost : " << totalCost_ << std::endl;
        computeMaxflow();
        updateGlobalSilhouettes();
        computeVisualHullPoints();
    }
    emitProgress(lastPercentage_);
}

// Rebuilds all per-camera tables, then the links between images, then the initial labelling. The
// tables come first because the later steps index them by camera and superpixel. If a step up to
// the correlation links throws, prepared_ stays false and the next compute starts again from
// clear().
void SuperPixelMVObjectSegmenter::preProcess()
{
    std::cout << " preprocessing " << std::endl;
    clear();
    // A twentieth of the remaining window. For 0 to 100 it is 5, so the first report is 5. Each
    // sum is cut to an integer, so in a window narrower than 20 the step is below 1 and these
    // additions leave the value where it was.
    const double step = (lastPercentage_ - currentPercentage_) * 0.05;
    computeBeta();
    emitProgress(static_cast<int>(currentPercentage_ + step));

    const size_t n = static_cast<size_t>(calibrationCameraCount());
    projectData_->superpixelStates.resize(std::max(n, projectData_->superpixelStates.size()));
    hasEdge_.resize(n);
    partnerLists_.resize(n);
    backgroundModels_.resize(n);
    objectModels_.resize(n);
    backgroundEMs_.resize(n);
    costs_.resize(n);
    edgeLists_.resize(n);
    hardEdgePoints_.resize(n);
    labelCache_.resize(n);
    loadedCamera_ = -1;
    // Cameras outside the processing order keep the filler 1. For the others the reciprocal is
    // stored, so a scale of 0.5 gives 2, the factor from label-image pixels back to full
    // resolution.
    inverseScales_.resize(projectInfo_->silhouetteScales.size(), 1.0f);
    for (int c : processingOrder()) {
        const size_t cc = static_cast<size_t>(c);
        const size_t m = static_cast<size_t>(superPixelCount(c));
        edgeLists_[cc].resize(m);
        hardEdgePoints_[cc].resize(m, Eigen::Vector3d::Zero());
        partnerLists_[cc].resize(m);
        // The returned reference is dropped; this call and costs(c) below are made only for their
        // effect on the tables.
        states(c);
        hasEdge_[cc].resize(m, 0);
        costs(c);
        if (cc < inverseScales_.size())
            inverseScales_[cc] = 1.0f / scaleOf(c);
    }

    // Must precede any use of loadSuperPixelImages, which returns without loading while the
    // neighbour lists are missing.
    buildSilhoutteCameraNeighborhood();
    emitProgress(static_cast<int>(currentPercentage_ + step));
    buildHardEdgesFromSparsePoints();
    emitProgress(static_cast<int>(currentPercentage_ + step));
    if (useDensePoints_) {
        computeDensePoints();
        buildHardEdgesFromDensePoints();
        setAllPointsInsideHullToFG();
        currentPercentage_ = static_cast<int>(currentPercentage_ + step);
    }
    buildEdgesFromCorrelationCurve();
    prepared_ = true;
    initiateSilhouttes();
    // Runs after initiateSilhouttes so that the states set from the 3D points are applied on top
    // of the initial labelling and not overwritten by it.
    setAllPointsInsideHullToFG();
}

// Emptying the tables is what resets them: the resize calls in preProcess give default values only
// to new elements and would keep old links and flags. The neighbour lists are absent here because
// their builder assigns them whole.
void SuperPixelMVObjectSegmenter::clear()
{
    if (projectData_ != nullptr)
        projectData_->superpixelStates.clear();
    hasEdge_.clear();
    partnerLists_.clear();
    edgeLists_.clear();
    hardEdgePoints_.clear();
    costs_.clear();
    backgroundModels_.clear();
    objectModels_.clear();
    labelCache_.clear();
    inverseScales_.clear();
    adjacency_.clear();
    loadedCamera_ = -1;
}

void SuperPixelMVObjectSegmenter::buildSilhoutteCameraNeighborhood()
{
    // A repeated preparation starts from empty lists rather than appending
    // the same neighbours again.
    neighbourCameras_ = multiview::principalRayNeighbours(*calibration_, processingOrder(), neighbourLimit_);
}

// Keeps label images in memory only for one camera and its neighbours. Say camera 3 has neighbours
// 2 and 4, and camera 4 has 3 and 5: moving from 3 to 4 releases 2 and 4, keeps 3, reads 5, and
// finally reads 4 afresh. An image that could not be read stays empty and is tried again on the
// next call.
void SuperPixelMVObjectSegmenter::loadSuperPixelImages(int camera)
{
    if (!cameraOk(camera) || camera >= static_cast<int>(neighbourCameras_.size()))
        return; // no neighbourhood yet
    labelCache_.resize(std::max(labelCache_.size(), static_cast<size_t>(calibrationCameraCount())));
    const std::vector<int>& neighbours = neighbourCameras_[static_cast<size_t>(camera)];
    if (loadedCamera_ < 0) {
        for (int k : neighbours)
            labelCache_[static_cast<size_t>(k)] = readLabels(k);
    } else {
        std::vector<unsigned char> needed(labelCache_.size(), 0);
        for (int k : neighbours)
            needed[static_cast<size_t>(k)] = 1;
        for (size_t k = 0; k < labelCache_.size(); ++k) {
            if (!needed[k])
                labelCache_[k].release();
            else if (labelCache_[k].empty())
                labelCache_[k] = readLabels(static_cast<int>(k));
        }
    }
    loadedCamera_ = camera;
    labelCache_[static_cast<size_t>(camera)] = readLabels(camera);
}

void SuperPixelMVObjectSegmenter::computeDensePoints()
{
    // The wrapper is given this temporary project data, so its output does not go into the
    // project's own; the points and their camera lists are copied out below.
    ProjectData receiver;
    denseWrapper_->setCalibration(calibration_);
    denseWrapper_->setProjectData(&receiver);
    // Forwards the wrapper's progress directly, bypassing emitProgress, which is why
    // currentPercentage_ is set by hand at the end. The disconnect below keeps a repeated
    // preparation from forwarding each report twice.
    const QMetaObject::Connection relay = connect(denseWrapper_.get(), &PMVSWrapper::percentageCompleted, this,
                                                  &SuperPixelMVObjectSegmenter::percentageCompleted);
    const int end = static_cast<int>(currentPercentage_ + 0.65 * (lastPercentage_ - currentPercentage_));
    denseWrapper_->setPercentageLimits(currentPercentage_, end);
    const int n = calibrationCameraCount();
    float side = 0.0f;
    for (int c = 0; c < n; ++c)
        side += static_cast<float>(std::max(calibration_->get_image_width(c), calibration_->get_image_height(c)));
    // Larger images get a higher level, from 1 to 3. A mean longer side of 640 gives 1.8, cut to
    // 1; 1000 gives 2.25, cut to 2; from 1600 up it is 3. Without cameras the division is skipped.
    const int level = n > 0 ? std::min(3, static_cast<int>(side / static_cast<float>(n) / 800.0f + 1.0f)) : 1;
    denseWrapper_->setLevel(level);
    denseWrapper_->computeDensePoints();
    // A failed run is only logged. Preparation goes on with whatever points the receiver holds,
    // possibly none.
    if (!denseWrapper_->lastRunSucceeded())
        std::cout << " dense points not computed : " << denseWrapper_->lastError() << std::endl;
    densePoints_.clear();
    for (const cv::Point3d& p : receiver.densePoints)
        densePoints_.emplace_back(p.x, p.y, p.z);
    densePointCameras_ = receiver.densePointCameras;
    // Keeps both lists the same length, so one index serves a point and its cameras; a point
    // without an entry gets an empty camera list.
    densePointCameras_.resize(densePoints_.size());
    disconnect(relay);
    currentPercentage_ = end;
}

void SuperPixelMVObjectSegmenter::computeVoxelStep()
{
    // Divides the first box width into 128 steps, so a width of 2.56 gives 0.02; without a project
    // the step is 0.
    voxelStep_ = projectInfo_ != nullptr ? projectInfo_->boxWidths[0] / static_cast<float>(voxelDivisions_) : 0.0f;
}

} // namespace hv
