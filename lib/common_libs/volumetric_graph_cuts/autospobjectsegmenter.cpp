/*
 * Drives the segmentation of an object seen in several calibrated images, with superpixels as the
 * units that get labelled. Preparation splits the scaled images, stores their label images on
 * disk, links superpixels within and across images and gives each a starting state. The rounds in
 * compute then alternate between learning colours, cutting the graph and correcting the states,
 * before masks and dense points are written. The steps share one state per superpixel: 0 is
 * background, 1 object, 3 fixed background and 4 fixed object. Calibration and working directory
 * must be set before compute.
 */
#include "autospobjectsegmenter.h"

#include "colourmodels.h"
#include "markerraster.h"
#include "multiviewshared.h"
#include "maxflowgraph.h"
#include "superpixelizer.h"
#include "superpixellabels.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace hv
{

AutoSpObjectSegmenter::AutoSpObjectSegmenter() : QObject(nullptr) {}

// Defined here, where maxflowgraph.h is included, because destroying the owned graph needs its
// complete type.
AutoSpObjectSegmenter::~AutoSpObjectSegmenter() = default;

// A camera without a stored scale counts as unscaled, here and in inverseScaleOf.
float AutoSpObjectSegmenter::scaleOf(int camera) const
{
    return camera >= 0 && camera < static_cast<int>(silhouetteScales_.size())
               ? silhouetteScales_[static_cast<size_t>(camera)]
               : 1.0f;
}

float AutoSpObjectSegmenter::inverseScaleOf(int camera) const
{
    return camera >= 0 && camera < static_cast<int>(inverseScales_.size()) ? inverseScales_[static_cast<size_t>(camera)]
                                                                           : 1.0f;
}

// Gives the superpixel at a label-image position, or -1 for an empty image, a position outside it
// or a label beyond the camera's superpixel count. Callers can therefore pass projected positions
// without checking them first. The image must hold int labels.
int AutoSpObjectSegmenter::labelAt(const cv::Mat& labels, int camera, int row, int column) const
{
    if (labels.empty() || row < 0 || column < 0 || row >= labels.rows || column >= labels.cols)
        return -1;
    const int l = labels.at<int>(row, column);
    return l >= 0 && l < superPixelCount(camera) ? l : -1;
}

// Sizes the per-camera tables and selects every camera, 0 to n - 1, for segmentation; a null
// calibration leaves them empty. Resetting superPixelsReady_ makes buildSuperPixels compute the
// images anew, and the cached label images are dropped as well.
void AutoSpObjectSegmenter::loadCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
    const size_t n = calibration ? static_cast<size_t>(calibration->get_cam_count()) : 0;
    neighbourCameras_.resize(n);
    costs_.resize(n);
    states_.resize(n);
    foregroundSeeds_.resize(n);
    backgroundEMs_.resize(n);
    backgroundModels_.resize(n);
    superPixelsReady_.assign(n, 0);
    silhoutteCameras_.resize(n);
    for (size_t i = 0; i < n; ++i)
        silhoutteCameras_[i] = static_cast<int>(i);
    labelCache_.assign(n, cv::Mat());
    loadedCamera_ = -1;
    relation_.loadCalibration(calibration);
}

// Points must already be in label-image pixels, as no scale is applied here. Background points are
// handled last and so win on a superpixel that both kinds touch.
void AutoSpObjectSegmenter::setMarkers(int camera, const std::vector<cv::Point2f>& objectPoints,
                                       const std::vector<cv::Point2f>& backgroundPoints)
{
    if (camera < 0 || camera >= static_cast<int>(states_.size()))
        return;
    cv::Mat labels;
    readSuperPixelLabels(getSuperPixelLabelPath(camera), labels);
    std::vector<unsigned char>& states = states_[static_cast<size_t>(camera)];
    auto labelOf = [&](const cv::Point2f& p) {
        const int l = labelAt(labels, camera, static_cast<int>(p.y), static_cast<int>(p.x));
        return l < static_cast<int>(states.size()) ? l : -1;
    };
    for (const cv::Point2f& p : objectPoints) {
        const int l = labelOf(p);
        if (l >= 0)
            states[static_cast<size_t>(l)] = 4;
    }
    std::cout << " setting background marker " << std::endl;
    int changed = 0;
    for (const cv::Point2f& p : backgroundPoints) {
        const int l = labelOf(p);
        if (l < 0)
            continue;
        if (states[static_cast<size_t>(l)] != 3)
            ++changed;
        states[static_cast<size_t>(l)] = 3;
    }
    std::cout << std::endl << changed << std::endl;
}

// Strokes are only stored here; applyStrokeMarkers paints them into the states when compute runs.
void AutoSpObjectSegmenter::setMarkers(const std::vector<std::vector<std::vector<QPointF>>>& strokes,
                                       const std::vector<std::vector<unsigned char>>& kinds,
                                       const std::vector<std::vector<unsigned char>>& enabled,
                                       const std::vector<std::vector<int>>& widths)
{
    strokes_ = strokes;
    strokeKinds_ = kinds;
    strokeEnabled_ = enabled;
    strokeWidths_ = widths;
}

void AutoSpObjectSegmenter::buildSilhoutteCameraNeighborhood()
{
    // A repeated preparation starts from empty lists rather than appending the
    // same neighbours again.
    neighbourCameras_ = multiview::principalRayNeighbours(*calibration_, silhoutteCameras_, neighbourLimit_);
}

// Splits each selected image that is not ready yet and resets its costs, states and seeds. Centres
// come out in pixels of the scaled image, so any use with the calibration has to multiply them by
// inverseScaleOf. An unreadable image is skipped and stays unready; preProcess throws if its
// camera has no superpixels.
void AutoSpObjectSegmenter::buildSuperPixels()
{
    const size_t n = static_cast<size_t>(calibration_->get_cam_count());
    superPixelsReady_.resize(n, 0);
    neighbours_.resize(n);
    superPixelCentres_.resize(n);
    meanColours_.resize(n);
    states_.resize(n);
    costs_.resize(n);
    foregroundSeeds_.resize(n);
    for (int i : silhoutteCameras_) {
        if (i < 0 || i >= static_cast<int>(n) || superPixelsReady_[static_cast<size_t>(i)])
            continue;
        const size_t ci = static_cast<size_t>(i);
        const QString path = getSuperPixelLabelPath(i);
        const cv::Mat image =
            cv::imread(calibration_->get_undistorted_image_path(i), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (image.empty()) {
            std::cout << " cannot read image of camera " << i << std::endl;
            continue;
        }
        std::cout << image.cols << " " << image.rows << std::endl;
        const float s = scaleOf(i);
        cv::Mat scaled;
        cv::resize(image, scaled, cv::Size(static_cast<int>(image.cols * s), static_cast<int>(image.rows * s)), 0, 0,
                   cv::INTER_LINEAR);
        SuperPixelizer superPixelizer;
        superPixelizer.setImage(scaled);
        superPixelizer.compute();
        superPixelCentres_[ci] = superPixelizer.centres();
        meanColours_[ci] = superPixelizer.meanColours();
        neighbours_[ci] = superPixelizer.neighbours();
        const cv::Mat labels = superPixelizer.labels();
        costs_[ci].assign(superPixelCentres_[ci].size(), cv::Vec2f(0.0f, 0.0f));
        superPixelsReady_[ci] = 1;
        states_[ci].assign(superPixelCentres_[ci].size(), 0);
        foregroundSeeds_[ci].clear();
        // The 27 voxels with coordinates 49 to 51 are projected into the image, and the
        // superpixels they land on become object seeds. One superpixel may be listed several
        // times, which does not matter to initiateSilhouttes because it only sets a state.
        for (int x = 49; x <= 51; ++x)
            for (int y = 49; y <= 51; ++y)
                for (int z = 49; z <= 51; ++z) {
                    const cv::Point2f p = calibration_->project_voxel(i, Voxel(x, y, z));
                    if (!calibration_->isInsideImage(i, p))
                        continue;
                    const int l = labelAt(labels, i, static_cast<int>(s * p.y), static_cast<int>(s * p.x));
                    if (l >= 0)
                        foregroundSeeds_[ci].push_back(l);
                }
        // Later steps read the labels back from this file: the links between images, the strokes
        // and the masks.
        writeSuperPixelLabels(path, labels);
    }
}

void AutoSpObjectSegmenter::loadSuperpixels(int camera)
{
    if (camera < 0 || camera >= cameraCount() || superPixelsReady_[static_cast<size_t>(camera)])
        return;
    const cv::Mat image =
        cv::imread(calibration_->get_image_path(camera), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (image.empty())
        return;
    SuperPixelizer superPixelizer;
    superPixelizer.setImage(image);
    superPixelizer.compute();
    const size_t c = static_cast<size_t>(camera);
    superPixelCentres_[c] = superPixelizer.centres();
    meanColours_[c] = superPixelizer.meanColours();
    costs_[c].assign(superPixelCentres_[c].size(), cv::Vec2f(0.0f, 0.0f));
    superPixelsReady_[c] = 1;
}

// Gives each superpixel its first state: object by default, fixed object for a seed, and fixed
// background when the viewing ray through its centre misses the hull. The ray test comes last and
// overrides a seed. Earlier states are overwritten, so strokes have to be applied afterwards.
void AutoSpObjectSegmenter::initiateSilhouttes()
{
    for (int i : silhoutteCameras_) {
        const size_t ci = static_cast<size_t>(i);
        std::vector<unsigned char>& states = states_[ci];
        states.assign(superPixelCentres_[ci].size(), 1);
        for (int seed : foregroundSeeds_[ci])
            if (seed >= 0 && seed < static_cast<int>(states.size()))
                states[static_cast<size_t>(seed)] = 4;
        cv::Point3f origin;
        calibration_->get_camera_center(i, origin);
        int background = 0, inside = 0;
        const float inverse = inverseScaleOf(i);
        for (size_t k = 0; k < states.size(); ++k) {
            const cv::Point2f p = superPixelCentres_[ci][k] * inverse;
            const cv::Vec3f direction = calibration_->get_ray(i, p);
            cv::Point3f entry, exit;
            int hits = 0;
            calibration_->hull_line_intersection(origin, direction, entry, exit, hits);
            if (hits == 0) {
                states[k] = 3;
                ++background;
            } else {
                ++inside;
            }
        }
        std::cout << " number of background superpixels : " << background << " " << inside << std::endl;
    }
}

// Strokes are full-resolution pixels: they are painted at full resolution
// and each painted pixel names the superpixel under its scaled position.
void AutoSpObjectSegmenter::applyStrokeMarkers()
{
    const int n = std::min({cameraCount(), static_cast<int>(strokes_.size()), static_cast<int>(states_.size())});
    static const std::vector<unsigned char> noBytes;
    static const std::vector<int> noWidths;
    for (int c = 0; c < n; ++c) {
        const size_t cc = static_cast<size_t>(c);
        if (strokes_[cc].empty())
            continue;
        // Kinds, enabled flags and widths may cover fewer cameras than the strokes do; empty lists
        // stand in for the rest.
        const MarkerStrokes marks{strokes_[cc], cc < strokeKinds_.size() ? strokeKinds_[cc] : noBytes,
                                  cc < strokeEnabled_.size() ? strokeEnabled_[cc] : noBytes,
                                  cc < strokeWidths_.size() ? strokeWidths_[cc] : noWidths};
        const cv::Mat red =
            rasterizeMarkerStrokes(calibration_->get_image_width(c), calibration_->get_image_height(c), marks);
        if (red.empty())
            continue;
        cv::Mat labels;
        readSuperPixelLabels(getSuperPixelLabelPath(c), labels);
        const float s = scaleOf(c);
        std::vector<unsigned char>& states = states_[cc];
        for (int x = 0; x < red.cols; ++x)
            for (int y = 0; y < red.rows; ++y) {
                const unsigned char v = red.at<unsigned char>(y, x);
                // Value 56 fixes the superpixel as object and 100 as background. A superpixel
                // touched by both takes the kind of the last such pixel in this column by column
                // scan.
                if (v != 56 && v != 100)
                    continue;
                // With a scale of 0.5 the painted pixel x = 201, y = 100 reads the label at column
                // 100, row 50.
                const int l = labelAt(labels, c, static_cast<int>(y * s), static_cast<int>(x * s));
                if (l >= 0 && l < static_cast<int>(states.size()))
                    states[static_cast<size_t>(l)] = v == 56 ? 4 : 3;
            }
    }
}

// The order is binding: the connections need neighbour cameras, superpixels and beta_, the graph
// needs the counts taken with the connections, and buildGraph uses the connections up. prepared_
// is set only at the end, so an exception during the first preparation makes the next compute
// prepare again.
void AutoSpObjectSegmenter::preProcess()
{
    if (calibration_ == nullptr || calibration_->get_cam_count() <= 0 || silhoutteCameras_.empty())
        throw std::runtime_error("no camera to segment");
    if (workingDirectory_.isEmpty())
        throw std::runtime_error("no working directory for the superpixel label files");
    buildSilhoutteCameraNeighborhood();
    buildSuperPixels();
    for (int c : silhoutteCameras_)
        if (superPixelCount(c) == 0)
            throw std::runtime_error("camera " + std::to_string(c) + " has no superpixel");
    buildMeanAndCovariance();
    computeBeta();
    collectSuperPixelConnections();
    allocateGraph();
    buildGraph();
    initiateSilhouttes();
    objectCount_ = 0;
    prepared_ = true;
}

// While prepared_ holds, a further call keeps the edges and the states reached so far, applies the
// strokes and runs five more rounds.
void AutoSpObjectSegmenter::compute()
{
    if (!prepared_) {
        loadCalibration(calibration_);
        preProcess();
    }
    applyStrokeMarkers();
    for (int iteration = 0; iteration < 5; ++iteration) {
        buildSuperPixelLikelyhood();
        fillNodeCosts();
        computeMaxflow();
        // The masks of all cameras are written before updateSilhouttes corrects the states. The
        // corrections of the last round therefore reach the masks only through the call after the
        // loop.
        for (int c : silhoutteCameras_)
            updateGlobalSilhoutte(c);
        updateSilhouttes();
    }
    updateGlobalSilhouttes();
    computeDensePoints();
}

// Scales must not be zero, as the inverse is stored beside each one: 0.5 is kept together with 2.
void AutoSpObjectSegmenter::setSilhouetteScales(const std::vector<float>& scales)
{
    silhouetteScales_ = scales;
    inverseScales_.resize(scales.size());
    for (size_t i = 0; i < scales.size(); ++i)
        inverseScales_[i] = 1.0f / scales[i];
}

void AutoSpObjectSegmenter::setSilhoutteScale(float scale)
{
    // Kept for callers that set one scale for every image; the steps read the
    // per-camera scales.
    silhoutteScale_ = scale;
    inverseSilhoutteScale_ = 1.0f / scale;
}

// Takes in superpixels computed elsewhere. Colours, centres and neighbours must follow the same
// camera and superpixel order, because the other methods use one index for all of them. The states
// restart at 0.
void AutoSpObjectSegmenter::setSuperPixelInfo(std::vector<QString>& names, std::vector<std::vector<cv::Vec3f>>& colours,
                                              std::vector<std::vector<cv::Point2f>>& centres,
                                              std::vector<std::vector<std::vector<int>>> neighbours)
{
    superPixelNames_ = names;
    meanColours_.assign(colours.size(), {});
    for (size_t c = 0; c < colours.size(); ++c)
        for (const cv::Vec3f& v : colours[c])
            meanColours_[c].emplace_back(v[0], v[1], v[2]);
    superPixelCentres_ = centres;
    neighbours_ = std::move(neighbours);
    states_.assign(centres.size(), {});
    for (size_t c = 0; c < centres.size(); ++c)
        states_[c].assign(centres[c].size(), 0);
    superPixelsReady_.resize(centres.size(), 1);
}

// Fixes superpixels whose centre lies outside the rectangle as background and leaves those inside
// as they are. The rectangle is in the same pixels as the centres, borders included: with x = 10
// and width 20, a centre at 30.9 is cut to 30 and stays, while one at 31 is outside.
void AutoSpObjectSegmenter::setForegroundBoundingBox(int camera, const cv::Rect& rect)
{
    if (camera < 0 || camera >= cameraCount() || camera >= static_cast<int>(states_.size()))
        return;
    const std::vector<cv::Point2f>& centres = superPixelCentres_[static_cast<size_t>(camera)];
    std::vector<unsigned char>& states = states_[static_cast<size_t>(camera)];
    for (size_t k = 0; k < centres.size() && k < states.size(); ++k) {
        const int x = static_cast<int>(centres[k].x);
        const int y = static_cast<int>(centres[k].y);
        if (x < rect.x || x > rect.x + rect.width || y < rect.y || y > rect.y + rect.height)
            states[k] = 3;
    }
}

// For a valid camera superPixelCentres_ must already have an entry, which buildSuperPixels or
// setSuperPixelInfo provides.
int AutoSpObjectSegmenter::superPixelCount(int camera) const
{
    if (camera < 0 || camera >= cameraCount())
        return 0;
    return static_cast<int>(superPixelCentres_[static_cast<size_t>(camera)].size());
}

// Camera 3 maps to superPixel3.hvdat in the working directory. Without a directory the path is
// empty, which the read and write methods refuse.
QString AutoSpObjectSegmenter::getSuperPixelLabelPath(int camera) const
{
    if (workingDirectory_.isEmpty())
        return QString();
    return workingDirectory_ + "/superPixel" + QString::number(camera) + ".hvdat";
}

bool AutoSpObjectSegmenter::readSuperPixelLabels(const QString& path, cv::Mat& labels) const
{
    // Emptying the image makes labelAt answer -1 everywhere, so callers that ignore the result
    // find no labels instead of old ones.
    if (path.isEmpty()) {
        labels.release();
        return false;
    }
    return readSuperPixelLabelImage(path, labels);
}

bool AutoSpObjectSegmenter::readSuperPixelLabels(const QString& path, cv::Mat* labels) const
{
    return labels != nullptr && readSuperPixelLabels(path, *labels);
}

bool AutoSpObjectSegmenter::writeSuperPixelLabels(const QString& path, const cv::Mat& labels) const
{
    // The leading :: selects the free function; without it the call would resolve to this member
    // and recurse.
    return !path.isEmpty() && ::writeSuperPixelLabels(path, labels);
}

void AutoSpObjectSegmenter::buildMeanAndCovariance()
{
    std::vector<const std::vector<cv::Point3f>*> lists;
    for (int c : silhoutteCameras_)
        if (c >= 0 && c < static_cast<int>(meanColours_.size()))
            lists.push_back(&meanColours_[static_cast<size_t>(c)]);
    inverseCovariance_ = colourmodels::inverseCovariance(lists);
}

// Trains one camera's background model and appends its object colours to objectColours_. The
// overload without a camera clears that list first and trains the object model last, when all
// selected cameras have added to it.
void AutoSpObjectSegmenter::learnModel(int camera)
{
    CV_Assert(camera >= 0 && camera < static_cast<int>(meanColours_.size()) &&
              camera < static_cast<int>(states_.size()));
    if (backgroundEMs_.size() < meanColours_.size())
        backgroundEMs_.resize(meanColours_.size());
    const std::vector<cv::Point3f>& colours = meanColours_[static_cast<size_t>(camera)];
    const std::vector<unsigned char>& states = states_[static_cast<size_t>(camera)];
    std::vector<cv::Point3f> background;
    int objectCount = 0;
    for (size_t k = 0; k < colours.size() && k < states.size(); ++k) {
        if (colourmodels::isBackgroundState(states[k])) {
            background.push_back(colours[k]);
        } else if (colourmodels::isObjectState(states[k])) {
            objectColours_.push_back(colours[k]);
            ++objectCount;
        }
    }
    std::cout << " training foreground and background " << objectCount << std::endl;
    backgroundEMs_[static_cast<size_t>(camera)] = colourmodels::trainEM(15, background, random_);
}

void AutoSpObjectSegmenter::learnModel()
{
    objectColours_.clear();
    for (int c : silhoutteCameras_)
        learnModel(c);
    objectEM_ = colourmodels::trainEM(15, objectColours_, random_);
}

} // namespace hv
