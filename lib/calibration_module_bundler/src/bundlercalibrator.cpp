/*
 * Turns the key points and matches of a Matcher or a TrackBuilder into camera poses and sparse
 * points, and hands them to the calibration and the project info. calibrate() drives the run: it
 * fills one record per image and one match list per image pair, lets an IncrementalReconstruction
 * grow the model from them, drops implausible cameras and exports the rest. The image index ties
 * records, sizes, paths and match lists together, so an image that cannot be read still gets its
 * entry. The calibration, project info and context data must be set before calibrate(); the
 * project data may be left null, and then no points are displayed.
 */
#include "bundlercalibrator.h"

#include "calibrationstop.h"
#include "camera.h"
#include "incrementalreconstruction.h"
#include "matcher.h"
#include "runsfmadjustment.h"
#include "trackbuilder.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/taskpool.h"

#include <QMetaObject>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

namespace hv
{

// Does not call setCalibratorOptions(), so the options keep whatever their declarations give them.
BundlerCalibrator::BundlerCalibrator() = default;

namespace
{

// The camera-plausibility rule of removeBadImages and of the run's check of
// its model, written once.
bool plausibleCamera(int points, double focal, const double* radial, int minPoints, double maxDistortion,
                     double minFocal, double maxFocal)
{
    // The sign of the limit is ignored and both ends of each range are inclusive. A limit of 0
    // therefore still accepts radial terms of exactly 0, which keepPlausibleCameras relies on. A
    // NaN focal length fails the comparisons and is rejected.
    const double bound = std::fabs(maxDistortion);
    return points >= minPoints && focal >= minFocal && focal <= maxFocal && std::fabs(radial[0]) <= bound &&
           std::fabs(radial[1]) <= bound;
}

// Largest relative radial displacement k1 r^2 + k2 r^4 over the image, r up
// to the half diagonal in focal units.
double largestRadialDisplacement(const double* radial, double rMax)
{
    // Works on r squared, in which the displacement is a plain quadratic with no constant term, so
    // it is 0 at the image centre.
    auto displacement = [radial](double r2) { return std::fabs(radial[0] * r2 + radial[1] * r2 * r2); };
    const double r2Max = rMax * rMax;
    // The largest absolute value on the interval lies either at its outer end or at the turning
    // point, so these two candidates are enough.
    double largest = displacement(r2Max);
    // The polynomial in r^2 turns at -k1 / (2 k2).
    if (radial[1] != 0.0) {
        // With k1 = -0.2, k2 = 0.1 and r2Max = 2 the corner gives |-0.4 + 0.4| = 0, but the turn
        // at r2 = 1 gives |-0.2 + 0.1| = 0.1. Testing the corner alone would miss that bulge.
        const double turn = -radial[0] / (2.0 * radial[1]);
        if (turn > 0.0 && turn < r2Max)
            largest = std::max(largest, displacement(turn));
    }
    return largest;
}

} // namespace

// A null matcher is not refused here; calibrate() checks hasFeatureSource() before it uses one.
BundlerCalibrator::BundlerCalibrator(Matcher* matcher_) : matcher(matcher_)
{
    setCalibratorOptions();
}

// Only the address of the builder is kept, so the builder must outlive this object's use of it.
BundlerCalibrator::BundlerCalibrator(hv::TrackBuilder& builder) : track_builder(&builder)
{
    setCalibratorOptions();
    use_track_builder = true;
    // Makes calibrate() pass the run_sfm member to the reconstruction; otherwise the
    // reconstruction gets a null pointer there.
    use_run_sfm = true;
}

void BundlerCalibrator::setCalibratorOptions()
{
    estimate_distortion = true;
    fixed_focal_length = false;
    add_ignored_images = true;
    only_images_with_focal_estimate = true;
    use_focal_estimate = true;
    // Start-up options of the engine's own loop; inert on this road.
    run_bundle = true;
    rerun_bundle = true;
    prune_read_scene = true;
    // The matches come from the matcher, never from a match-table file.
    skip_match_file = true;
    process_id = 5;
}

BundlerCalibrator::~BundlerCalibrator() = default;

void BundlerCalibrator::setCalibration(Calibration_Info* calibration_)
{
    calibration = calibration_;
}

void BundlerCalibrator::setProjectInfo(hv::ProjectInfo* info)
{
    project_info = info;
}

void BundlerCalibrator::setDataSharingInterface(hv::ProjectData* data)
{
    project_data = data;
}

void BundlerCalibrator::setContextData(ContextData* context)
{
    context_data = context;
}

void BundlerCalibrator::set_project_name(std::string name)
{
    project_name = std::move(name);
}

void BundlerCalibrator::set_working_directory(std::string directory)
{
    working_directory = std::move(directory);
}

BundlerCalibrator::Result BundlerCalibrator::lastResult() const
{
    return last_result;
}

int BundlerCalibrator::registeredImages() const
{
    return registered_images;
}

bool BundlerCalibrator::hasFeatureSource() const
{
    // The flag decides which source counts: with use_track_builder set, a matcher does not make up
    // for a missing builder.
    return use_track_builder ? track_builder != nullptr : matcher != nullptr;
}

std::vector<std::string> BundlerCalibrator::imagePaths() const
{
    // Needs hasFeatureSource() to hold, because neither pointer is checked here. The paths come in
    // image order, so entry i belongs to images[i].
    if (!use_track_builder)
        return matcher->image_path_list();
    std::vector<std::string> paths;
    for (const TrackImage& image : track_builder->imageSet().images)
        paths.push_back(image.path);
    return paths;
}

std::vector<int> BundlerCalibrator::getCalibratedImageIds()
{
    return calibrated_image_ids;
}

// Returns true when the run must end, having already put the progress back to 0. That is why
// finish() in calibrate() sends no reset of its own for Stopped.
bool BundlerCalibrator::stopWithReset(const hv::util::Interruper& stop)
{
    if (!stop.isInterrupted())
        return false;
    Q_EMIT percentageCompleted(0);
    return true;
}

void BundlerCalibrator::releaseImages()
{
    // Everything indexed by image or track goes together, since a leftover list would refer to
    // records that are gone. The matches_pruned flag is left alone; callers that want a fresh
    // import reset it themselves.
    images.clear();
    tracks.clear();
    pair_geometry.clear();
    RemoveAllMatches();
    image_sizes.clear();
}

void BundlerCalibrator::clear()
{
    matches_pruned = false;
    releaseImages();
}

bool BundlerCalibrator::OnInit()
{
    // Without a feature source or enough arguments the import is skipped, and this still counts as
    // success.
    if (argc >= 2 && hasFeatureSource())
        importKeypoints();
    return true;
}

void BundlerCalibrator::importKeypointsFromTrackBuilder()
{
    const std::vector<TrackImage>& trackImages = track_builder->imageSet().images;
    const std::vector<TrackKeypointLists>& lists = track_builder->keypointLists();
    const int n = static_cast<int>(trackImages.size());
    // One entry per image from the start, so that a size can be stored by index in the loop below.
    image_sizes.assign(static_cast<std::size_t>(n), CalibrationHandOver::ImageSize());
    for (int i = 0; i < n; ++i) {
        const TrackImage& source = trackImages[static_cast<std::size_t>(i)];
        SfmImageRecord record;
        record.width = static_cast<int>(source.width);
        record.height = static_cast<int>(source.height);
        record.focal_estimate = source.focal_length;
        record.has_focal_estimate = true;
        image_sizes[static_cast<std::size_t>(i)] = {record.width, record.height};
        // An image without key point lists still gets a record with no keys; skipping it would
        // shift the index of each later image.
        if (static_cast<std::size_t>(i) < lists.size()) {
            const TrackKeypointLists& keys = lists[static_cast<std::size_t>(i)];
            // The order second, first, third fixes the key numbering that the match indices refer
            // to. If second holds 100 keys, key 100 is the first entry of the list named first.
            // Reordering the lists would attach matches to the wrong keys.
            for (const std::vector<cv::KeyPoint>* list : {&keys.second, &keys.first, &keys.third}) {
                for (const cv::KeyPoint& kp : *list) {
                    Keypoint key;
                    CalibrationHandOver::engineKeyPosition(kp.pt.x, kp.pt.y, record.width, record.height, key.x, key.y);
                    key.colour[0] = 255;
                    record.keys.push_back(key);
                }
            }
        }
        record.keys_loaded = true;
        images.push_back(std::move(record));
    }
    std::cout << " number of images : " << n << std::endl;
    matches.Resize(n);
    RemoveAllMatches();
}

void BundlerCalibrator::importKeypoints()
{
    // The records below are appended, so the results of an earlier import, such as the one in
    // OnInit(), must go first or the images would be there twice.
    releaseImages();
    if (use_track_builder) {
        importKeypointsFromTrackBuilder();
        return;
    }
    std::vector<std::vector<cv::KeyPoint>>& keyLists = matcher->key_point_list();
    const std::vector<std::string>& paths = matcher->image_path_list();
    const int n = static_cast<int>(keyLists.size());
    image_sizes.assign(static_cast<std::size_t>(n), CalibrationHandOver::ImageSize());

    // The photographs are read again only for the colours of their key
    // points. They are decoded on the pool, each task keeping one photograph
    // and writing only its own image's keys; the records are then completed
    // and stored in image order.
    struct ReadImage {
        bool read = false;
        int width = 0;
        int height = 0;
        std::vector<Keypoint> keys;
    };
    // Sized before the tasks start, so each task writes to its own slot and no lock or
    // reallocation is involved.
    std::vector<ReadImage> readImages(static_cast<std::size_t>(n));
    // Yields exactly one engine key per detected key point, in the same order, because the match
    // lists address keys by position.
    const auto engineKeys = [&](int i, const cv::Mat& photo, int w, int h, std::vector<Keypoint>& out) {
        const std::vector<cv::KeyPoint>& keys = keyLists[static_cast<std::size_t>(i)];
        out.reserve(keys.size());
        for (const cv::KeyPoint& kp : keys) {
            Keypoint key;
            CalibrationHandOver::engineKeyPosition(kp.pt.x, kp.pt.y, w, h, key.x, key.y);
            // The cast cuts off the fraction, so a key at 12.9 takes its colour from pixel 12.
            const int xi = static_cast<int>(kp.pt.x);
            const int yi = static_cast<int>(kp.pt.y);
            // A key in row 0 or column 0, outside the image, or without a photograph keeps the
            // default colour of Keypoint but is still added.
            if (!photo.empty() && xi >= 1 && xi < w && yi >= 1 && yi < h) {
                // This access needs 8-bit pixels with three channels, which IMREAD_COLOR delivers.
                // The colour is stored in OpenCV's order: blue, green, red.
                const cv::Vec3b& bgr = photo.at<cv::Vec3b>(yi, xi);
                key.colour[0] = bgr[0];
                key.colour[1] = bgr[1];
                key.colour[2] = bgr[2];
            }
            out.push_back(key);
        }
    };
    // The loop after this call reads the slots, so it depends on all tasks having finished when
    // parallelFor returns.
    hv::util::TaskPool::instance().parallelFor(n, [&](int i) {
        // There may be fewer paths than key point lists. Such an image stays marked as unread and
        // takes the detection size below.
        if (static_cast<std::size_t>(i) >= paths.size())
            return;
        // Ignoring the orientation tag keeps the pixels as they are stored. Applying it would swap
        // width and height for a photograph tagged with a quarter turn, and the sizes and colour
        // lookups would follow the turned image.
        const cv::Mat photo =
            cv::imread(paths[static_cast<std::size_t>(i)], cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.empty())
            return;
        ReadImage& image = readImages[static_cast<std::size_t>(i)];
        image.read = true;
        image.width = photo.cols;
        image.height = photo.rows;
        engineKeys(i, photo, photo.cols, photo.rows, image.keys);
    });

    for (int i = 0; i < n; ++i) {
        ReadImage& image = readImages[static_cast<std::size_t>(i)];
        int w = image.width;
        int h = image.height;
        if (!image.read) {
            // The size the detection saw, when the photograph cannot be read again.
            w = std::max(0, matcher->width(i));
            h = std::max(0, matcher->height(i));
            std::cout << " cannot read image " << i << " again; using its detection size " << w << " x " << h
                      << std::endl;
            // The empty photograph makes engineKeys skip the colours; the positions are still
            // converted with the fallback size.
            engineKeys(i, cv::Mat(), w, h, image.keys);
        }
        image_sizes[static_cast<std::size_t>(i)] = {w, h};

        SfmImageRecord record;
        record.width = w;
        record.height = h;
        // A focal length of 0 or below is no estimate: 1.5 times the larger
        // side, or the engine's default without a size.
        double focal = static_cast<double>(matcher->focal_length(i));
        // Written as a negation so that NaN also counts as no estimate. A 4000 x 3000 image
        // without an estimate gets 1.5 * 4000 = 6000.
        if (!(focal > 0.0))
            focal = (w > 0 && h > 0) ? 1.5 * std::max(w, h) : init_focal_length;
        record.focal_estimate = focal;
        record.has_focal_estimate = true;
        record.keys = std::move(image.keys);
        record.keys_loaded = true;
        images.push_back(std::move(record));
    }
    std::cout << " number of images : " << n << std::endl;
    matches.Resize(n);
    RemoveAllMatches();
}

void BundlerCalibrator::importMatches()
{
    if (matches_pruned)
        return;
    RemoveAllMatches();
    const int n = GetNumImages();
    const std::vector<std::vector<int>>& lists = use_track_builder ? track_builder->matches() : matcher->get_matches();
    // Runs over the pairs in the order (0,1), (0,2), (1,2), (0,3) and so on, which puts pair (k,
    // j) at j * (j - 1) / 2 + k. Pair (1,3) is list 3 + 1 = 4.
    std::size_t p = 0;
    std::size_t rejected = 0;
    for (int j = 1; j < n; ++j) {
        // p advances in the loop header, so the continue for an empty list cannot put the pairs
        // and the lists out of step.
        for (int k = 0; k < j; ++k, ++p) {
            // Set for each pair, even when no matches follow, and before the pair's list is
            // fetched.
            SetMatch(k, j);
            if (p >= lists.size() || lists[p].empty())
                continue;
            const std::vector<int>& flat = lists[p];
            std::vector<KeyIndexPair>& list = matches.GetMatchList(GetMatchIndex(k, j));
            const int keysK = GetNumKeys(k);
            const int keysJ = GetNumKeys(j);
            // The list is flat: a key index of image k, then one of image j. The bound drops an
            // unpaired last entry, so {5, 9, 7} gives only the match (5, 9).
            for (std::size_t q = 0; q + 1 < flat.size(); q += 2) {
                const int a = flat[q];
                const int b = flat[q + 1];
                // Later steps index the keys with these numbers, so a pair with either index out
                // of range is left out and counted; the rest of the list is kept.
                if (a < 0 || a >= keysK || b < 0 || b >= keysJ) {
                    ++rejected;
                    continue;
                }
                list.emplace_back(a, b);
            }
        }
    }
    if (rejected > 0)
        std::cout << " matches with key indices outside their images ignored : " << rejected << std::endl;
}

void BundlerCalibrator::publishSparsePoints(int numPoints, const v3_t* points, const v3_t* colours,
                                            const PointViewList& pointViews, int numCameras,
                                            const CameraParams* cameras)
{
    std::vector<cv::Point3f> displayPoints;
    std::vector<int> displayColours;
    // Converted here on the calling thread, so the queued call owns its data and does not depend
    // on the reconstruction's arrays, which keep changing.
    CalibrationHandOver::sparseDisplayPoints(numPoints, points, colours, pointViews, numCameras, cameras, displayPoints,
                                             displayColours);
    // A local copy lets the queued function capture the project data without capturing this
    // calibrator.
    hv::ProjectData* data = project_data;
    if (!data)
        return;
    if (data->thread() == QThread::currentThread()) {
        data->setSparsePoints(std::move(displayPoints), std::move(displayColours));
        return;
    }
    // The 3D view reads the polydata on the project data's thread: the new
    // cloud is built here and swapped in over there.
    QMetaObject::invokeMethod(
        data,
        [data, pts = std::move(displayPoints), cols = std::move(displayColours)]() mutable {
            // Runs once the event loop of the project data's thread gets to it, possibly after
            // this function has returned. Qt discards the call if the project data is destroyed
            // first.
            data->setSparsePoints(std::move(pts), std::move(cols));
        },
        Qt::QueuedConnection);
}

bool BundlerCalibrator::exportCalibration(int numCameras, const int* addedOrder, const CameraParams* cameras,
                                          int numPoints, const v3_t* points, const v3_t* colours,
                                          const PointViewList& pointViews)
{
    const std::vector<std::string> paths = imagePaths();
    CalibrationHandOver handOver = CalibrationHandOver::build(paths, image_sizes, images, numCameras, addedOrder,
                                                              cameras, numPoints, points, colours, pointViews);
    for (int image : handOver.imagesWithoutSize)
        std::cout << " image " << image << " has no known size; its camera is left out " << std::endl;
    // Counted again here because cameras of images without a known size were just left out, so a
    // model with two cameras can fall below the minimum.
    if (handOver.cameraCount < 2) {
        std::cout << " calibration: fewer than two cameras to hand over " << std::endl;
        return false;
    }
    // Comes before the project is touched: if the load is refused, calibrated_image_ids and
    // project_info keep their former values.
    if (!handOver.loadInto(*calibration)) {
        std::cout << " calibration: the camera layer refused the calibration " << std::endl;
        return false;
    }
    calibrated_image_ids = handOver.imageIds;
    project_info->calibratedImageIds = calibrated_image_ids;
    project_info->calibrated = true;
    project_info->buildCalibratedImagePaths();
    return true;
}

bool BundlerCalibrator::calibrate()
{
    return calibrate(calibrationStopOf(context_data));
}

bool BundlerCalibrator::calibrate(const hv::util::Interruper& stop)
{
    // Reset before any check, so an early return cannot leave the outcome of a former run behind.
    last_result = Result::NotRun;
    registered_images = 0;
    // project_data is not required, since publishSparsePoints accepts a null pointer.
    if (!hasFeatureSource() || !calibration || !project_info || !context_data) {
        std::cout << " calibration: calibrator not set up " << std::endl;
        last_result = Result::Failed;
        Q_EMIT percentageCompleted(0);
        return false;
    }
    // Each way out from here on goes through this function, so that lastResult() matches the
    // return value. It yields true for Completed alone.
    auto finish = [this](Result result) {
        last_result = result;
        if (result != Result::Completed) {
            // Nothing was handed over; the next run imports everything again.
            matches_pruned = false;
            if (result != Result::Stopped)
                Q_EMIT percentageCompleted(0);
        }
        return result == Result::Completed;
    };

    if (stopWithReset(stop))
        return finish(Result::Stopped);
    Q_EMIT displayProcessInfoSignal(process_id, 2);

    importKeypoints();
    const int n = GetNumImages();
    if (n < 2) {
        std::cout << " calibration: at least two images are needed, got " << n << std::endl;
        releaseImages();
        return finish(Result::TooFewImages);
    }
    if (!matches_pruned)
        importMatches();
    if (stopWithReset(stop))
        return finish(Result::Stopped);

    skip_match_file = true;
    IncrementalReconstruction reconstruction(*this);
    reconstruction.run_sfm = use_run_sfm ? &run_sfm : nullptr;
    // The first callback reports progress only; the sparse model is shown from the second one on.
    bool twoViewStart = true;
    auto afterBatch = [&](int numCameras) {
        if (twoViewStart) {
            twoViewStart = false;
        } else if (use_track_builder) {
            // With a track builder only the signal is sent; the points are not published from
            // here.
            Q_EMIT updateSparseModelSignal();
        } else {
            publishSparsePoints(reconstruction.num_points, reconstruction.points.data(), reconstruction.colours.data(),
                                reconstruction.point_views, numCameras, reconstruction.cameras.data());
            Q_EMIT updateSparseModelSignal();
        }
        Q_EMIT percentageCompleted(CalibrationHandOver::progressValue(numCameras, n));
    };
    const IncrementalReconstruction::Outcome outcome = reconstruction.run(&stop, afterBatch);

    switch (outcome) {
    case IncrementalReconstruction::Outcome::Completed:
        break;
    case IncrementalReconstruction::Outcome::Stopped:
        // finish() sends no reset for Stopped, and this way out does not pass through
        // stopWithReset(), so it is sent here.
        Q_EMIT percentageCompleted(0);
        return finish(Result::Stopped);
    case IncrementalReconstruction::Outcome::NoInitialPair:
        std::cout << " calibration: no image pair could be posed " << std::endl;
        reconstruction.releaseArrays();
        releaseImages();
        return finish(Result::NoInitialPair);
    case IncrementalReconstruction::Outcome::Failed:
        std::cout << " calibration: the reconstruction failed " << std::endl;
        reconstruction.releaseArrays();
        releaseImages();
        return finish(Result::Failed);
    }

    // The last look at the stop request: once the pruning below begins, the run goes through to
    // its result.
    if (stopWithReset(stop)) {
        reconstruction.releaseArrays();
        return finish(Result::Stopped);
    }
    if (!keepPlausibleCameras(reconstruction)) {
        reconstruction.releaseArrays();
        releaseImages();
        return finish(Result::Failed);
    }
    // Read after the pruning, so images whose camera was dropped count as having none.
    const int registered = reconstruction.num_cameras;

    const bool exported =
        exportCalibration(reconstruction.num_cameras, reconstruction.added_order.data(), reconstruction.cameras.data(),
                          reconstruction.num_points, reconstruction.points.data(), reconstruction.colours.data(),
                          reconstruction.point_views);
    // Must follow the export, which reads these arrays through raw pointers.
    reconstruction.releaseArrays();
    if (!exported) {
        releaseImages();
        return finish(Result::Failed);
    }
    Q_EMIT displayProcessInfoSignal(process_id, 3);
    matches_pruned = false;
    releaseImages();
    registered_images = registered;
    if (registered < n) {
        std::cout << " calibration: partial, " << registered << " of " << n << " images have a camera" << std::endl;
        // A partial result has been handed over and counts as success, although finish() returns
        // false for it, hence the separate return. With 8 of 10 images posed the caller gets true
        // and finds Partial in lastResult().
        finish(Result::Partial);
        return true;
    }
    return finish(Result::Completed);
}

bool BundlerCalibrator::keepPlausibleCameras(IncrementalReconstruction& reconstruction)
{
    // A camera no lens could give (focal length far from its image's
    // estimate, radial terms beyond any lens), seeing too few points, or with
    // most of its points behind it belongs to a model that diverged.
    const std::vector<IncrementalReconstruction::CameraSupport> support = reconstruction.cameraSupport();
    // Cameras are only marked in the loop and removed together afterwards, because support,
    // cameras and added_order share the index c and must stay aligned.
    std::vector<char> drop(static_cast<std::size_t>(reconstruction.num_cameras), 0);
    for (int c = 0; c < reconstruction.num_cameras; ++c) {
        const CameraParams& cam = reconstruction.cameras[static_cast<std::size_t>(c)];
        // Cameras are numbered in the order they joined the model; added_order leads from that
        // number to the image record.
        const int image = reconstruction.added_order[static_cast<std::size_t>(c)];
        const SfmImageRecord& record = images[static_cast<std::size_t>(image)];
        const double estimate = record.focal_estimate;
        const IncrementalReconstruction::CameraSupport& s = support[static_cast<std::size_t>(c)];
        // Exactly half the points behind the camera is still accepted: of 10 points, 5 behind pass
        // and 6 fail.
        const bool inFront = 2 * s.behind <= s.points;
        // Half the image diagonal divided by the focal length. A 4000 x 3000 image has a half
        // diagonal of 2500, so a focal length of 2500 gives 1.
        const double rMax = 0.5 * std::hypot(record.GetWidth(), record.GetHeight()) / cam.focal;
        // Zero terms against a limit of 0 switch off the coefficient test of plausibleCamera.
        // Distortion is judged by lensLike instead, since the effect of k1 and k2 depends on how
        // far the image reaches.
        const double noRadialBound[2] = {0.0, 0.0};
        // Written so that a NaN displacement, as from a focal length of 0, compares false and the
        // camera is dropped.
        const bool lensLike = largestRadialDisplacement(cam.radial, rMax) <= maxRadialDisplacement;
        // The focal range is symmetric as a ratio: if focalBounds were 2, an estimate of 3000
        // would allow 1500 to 6000.
        if (!inFront || !lensLike ||
            !plausibleCamera(s.points, cam.focal, noRadialBound, minCameraPoints, 0.0, estimate / focalBounds,
                             estimate * focalBounds)) {
            drop[static_cast<std::size_t>(c)] = 1;
            std::cout << " calibration: camera of image " << image << " left out (focal " << cam.focal << ", k1 "
                      << cam.radial[0] << ", k2 " << cam.radial[1] << ", " << s.points << " points, " << s.behind
                      << " behind it)" << std::endl;
        }
    }
    reconstruction.removeCameras(drop);
    if (reconstruction.num_cameras < 2) {
        std::cout << " calibration: the model diverged; fewer than two plausible cameras " << std::endl;
        return false;
    }
    // Checked after the removal, so that only the remaining cameras decide whether the model has
    // collapsed.
    if (reconstruction.camerasCollapsed()) {
        std::cout << " calibration: the model collapsed; the cameras share one centre " << std::endl;
        return false;
    }
    return true;
}

void BundlerCalibrator::pickInitialPair(int& first, int& second, std::vector<std::pair<int, int>>& candidates,
                                        bool restrict)
{
    // -1 in both is what the caller sees if the search sets no pair. The search runs on a
    // temporary reconstruction that reads this object's images and matches.
    first = second = -1;
    IncrementalReconstruction(*this).chooseInitialPair(first, second, candidates, restrict);
}

bool BundlerCalibrator::setupInitialCameraPair(int first, int second, double& focal0, double& focal1,
                                               CameraParams* cameras, v3_t* points, v3_t* colours,
                                               PointViewList& point_views, int& pointCount)
{
    // The start is computed in a local reconstruction and copied out. The caller's cameras array
    // needs room for two entries, and points and colours need room for as many points as the start
    // may produce, since pointCount is only known on return.
    IncrementalReconstruction start(*this);
    const bool ok = start.startTwoViewReconstruction(first, second);
    // The focal lengths and points are copied even if the start fails, so the return value must be
    // checked before they are used.
    focal0 = start.initial_focals[0];
    focal1 = start.initial_focals[1];
    pointCount = start.num_points;
    if (start.cameras.size() >= 2) {
        cameras[0] = start.cameras[0];
        cameras[1] = start.cameras[1];
    }
    // The list only grows. Entries from pointCount on may be left over from earlier use, so
    // pointCount is the valid length, not the size of the list.
    if (point_views.size() < static_cast<std::size_t>(pointCount))
        point_views.resize(static_cast<std::size_t>(pointCount));
    for (int p = 0; p < pointCount; ++p) {
        points[p] = start.points[static_cast<std::size_t>(p)];
        colours[p] = start.colours[static_cast<std::size_t>(p)];
        point_views[static_cast<std::size_t>(p)] = start.point_views[static_cast<std::size_t>(p)];
    }
    return ok;
}

double BundlerCalibrator::runBundleAdjustment(int num_points, int num_cameras, int first_camera, bool fix_points,
                                              CameraParams* cameras, v3_t* points, const int* added_order,
                                              v3_t* colours, PointViewList& point_views, double eps2,
                                              double* reduced_camera_matrix, double* camera_information,
                                              double* point_information, double* coupling_matrix, bool remove_outliers)
{
    // Uses the run_sfm member whatever use_run_sfm says; that flag only matters to calibrate().
    return hv::adjustThroughRunSfm(*this, run_sfm, num_points, num_cameras, first_camera, fix_points, cameras, points,
                                   added_order, colours, point_views, eps2, reduced_camera_matrix, camera_information,
                                   point_information, coupling_matrix, remove_outliers);
}

void BundlerCalibrator::removeBadImages(int minPoints, double maxDistortion, double minFocal, double maxFocal)
{
    const int n = GetNumImages();
    for (int i = 0; i < n; ++i) {
        SfmImageRecord& image = images[static_cast<std::size_t>(i)];
        if (!image.camera_valid)
            continue;
        // Judges the focal length and radial terms stored in the image record, with maxDistortion
        // applied directly to each coefficient, unlike the displacement test of
        // keepPlausibleCameras.
        if (plausibleCamera(static_cast<int>(image.visible_tracks.size()), image.stored_focal, image.stored_radial,
                            minPoints, maxDistortion, minFocal, maxFocal))
            continue;
        image.camera_valid = false;
        // Images and points refer to each other, so the views of the invalidated image are taken
        // out of its points too; otherwise those points would still count an observation from it.
        for (int p : image.visible_tracks) {
            // Track numbers that have no entry in the point list are skipped rather than used as
            // an index.
            if (p < 0 || static_cast<std::size_t>(p) >= this->points.size())
                continue;
            std::vector<TrackView>& views = this->points[static_cast<std::size_t>(p)].views;
            // Removes the first view of this image from the point; the views of other images stay
            // in their order.
            const auto at = std::find_if(views.begin(), views.end(), [i](const TrackView& v) { return v.image == i; });
            if (at != views.end())
                views.erase(at);
        }
    }
}

} // namespace hv
