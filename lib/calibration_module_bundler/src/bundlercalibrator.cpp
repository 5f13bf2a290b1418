#include "bundlercalibrator.h"

#include "calibrationstop.h"
#include "camera.h"
#include "incrementalreconstruction.h"
#include "matcher.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <QMetaObject>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <iostream>
#include <utility>

namespace hv
{

BundlerCalibrator::BundlerCalibrator() = default;

BundlerCalibrator::BundlerCalibrator(Matcher* matcher_) : matcher(matcher_)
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

std::vector<int> BundlerCalibrator::getCalibratedImageIds()
{
    return calibrated_image_ids;
}

bool BundlerCalibrator::stopWithReset(const hv::util::Interruper& stop)
{
    if (!stop.isInterrupted())
        return false;
    Q_EMIT percentageCompleted(0);
    return true;
}

void BundlerCalibrator::releaseImages()
{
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
    if (argc >= 2 && matcher)
        importKeypoints();
    return true;
}

void BundlerCalibrator::importKeypoints()
{
    releaseImages();
    std::vector<std::vector<cv::KeyPoint>>& keyLists = matcher->key_point_list();
    const std::vector<std::string>& paths = matcher->image_path_list();
    const int n = static_cast<int>(keyLists.size());
    image_sizes.assign(static_cast<std::size_t>(n), CalibrationHandOver::ImageSize());

    for (int i = 0; i < n; ++i) {
        cv::Mat photo;
        if (static_cast<std::size_t>(i) < paths.size())
            photo = cv::imread(paths[static_cast<std::size_t>(i)], cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        int w = photo.cols;
        int h = photo.rows;
        if (photo.empty()) {
            // The size the detection saw, when the photograph cannot be read again.
            w = std::max(0, matcher->width(i));
            h = std::max(0, matcher->height(i));
            std::cout << " cannot read image " << i << " again; using its detection size " << w << " x " << h
                      << std::endl;
        }
        image_sizes[static_cast<std::size_t>(i)] = {w, h};

        SfmImageRecord record;
        record.width = w;
        record.height = h;
        // A focal length of 0 or below is no estimate: 1.5 times the larger
        // side, or the engine's default without a size.
        double focal = static_cast<double>(matcher->focal_length(i));
        if (!(focal > 0.0))
            focal = (w > 0 && h > 0) ? 1.5 * std::max(w, h) : init_focal_length;
        record.focal_estimate = focal;
        record.has_focal_estimate = true;

        const std::vector<cv::KeyPoint>& keys = keyLists[static_cast<std::size_t>(i)];
        record.keys.reserve(keys.size());
        for (const cv::KeyPoint& kp : keys) {
            Keypoint key;
            CalibrationHandOver::engineKeyPosition(kp.pt.x, kp.pt.y, w, h, key.x, key.y);
            const int xi = static_cast<int>(kp.pt.x);
            const int yi = static_cast<int>(kp.pt.y);
            if (!photo.empty() && xi >= 1 && xi < w && yi >= 1 && yi < h) {
                const cv::Vec3b& bgr = photo.at<cv::Vec3b>(yi, xi);
                key.colour[0] = bgr[0];
                key.colour[1] = bgr[1];
                key.colour[2] = bgr[2];
            }
            record.keys.push_back(key);
        }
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
    const std::vector<std::vector<int>>& lists = matcher->get_matches();
    std::size_t p = 0;
    std::size_t rejected = 0;
    for (int j = 1; j < n; ++j) {
        for (int k = 0; k < j; ++k, ++p) {
            SetMatch(k, j);
            if (p >= lists.size() || lists[p].empty())
                continue;
            const std::vector<int>& flat = lists[p];
            std::vector<KeyIndexPair>& list = matches.GetMatchList(GetMatchIndex(k, j));
            const int keysK = GetNumKeys(k);
            const int keysJ = GetNumKeys(j);
            for (std::size_t q = 0; q + 1 < flat.size(); q += 2) {
                const int a = flat[q];
                const int b = flat[q + 1];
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
    CalibrationHandOver::sparseDisplayPoints(numPoints, points, colours, pointViews, numCameras, cameras, displayPoints,
                                             displayColours);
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
            data->setSparsePoints(std::move(pts), std::move(cols));
        },
        Qt::QueuedConnection);
}

bool BundlerCalibrator::exportCalibration(int numCameras, const int* addedOrder, const CameraParams* cameras,
                                          int numPoints, const v3_t* points, const v3_t* colours,
                                          const PointViewList& pointViews)
{
    const std::vector<std::string> paths = matcher->image_path_list();
    CalibrationHandOver handOver = CalibrationHandOver::build(paths, image_sizes, images, numCameras, addedOrder,
                                                              cameras, numPoints, points, colours, pointViews);
    for (int image : handOver.imagesWithoutSize)
        std::cout << " image " << image << " has no known size; its camera is left out " << std::endl;
    if (handOver.cameraCount < 2) {
        std::cout << " calibration: fewer than two cameras to hand over " << std::endl;
        return false;
    }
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
    last_result = Result::NotRun;
    if (!matcher || !calibration || !project_info || !context_data) {
        std::cout << " calibration: calibrator not set up " << std::endl;
        last_result = Result::Failed;
        Q_EMIT percentageCompleted(0);
        return false;
    }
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
    bool twoViewStart = true;
    auto afterBatch = [&](int numCameras) {
        if (twoViewStart) {
            twoViewStart = false;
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

    if (stopWithReset(stop)) {
        reconstruction.releaseArrays();
        return finish(Result::Stopped);
    }

    const bool exported =
        exportCalibration(reconstruction.num_cameras, reconstruction.added_order.data(), reconstruction.cameras.data(),
                          reconstruction.num_points, reconstruction.points.data(), reconstruction.colours.data(),
                          reconstruction.point_views);
    reconstruction.releaseArrays();
    if (!exported) {
        releaseImages();
        return finish(Result::Failed);
    }
    Q_EMIT displayProcessInfoSignal(process_id, 3);
    matches_pruned = false;
    releaseImages();
    return finish(Result::Completed);
}

} // namespace hv
