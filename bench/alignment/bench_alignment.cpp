// End-to-end alignment of a folder of photographs:
//   bench_alignment [--fast] <folder>
// <folder> holds the photographs, or has them in its "images" subfolder;
// --fast sets the project's fast-calibration choice (detection at full size). The
// program builds a project in a temporary folder as the image import does
// (photographs copied as "image" plus number plus ".jpg", initial focal
// lengths from Image_Property_Extractor), runs CalibrationThreadBundler end to
// end and prints one line per figure: wall times of detection, matching and
// reconstruction, registered images, sparse points, mean reprojection error,
// mean number of views per sparse point.
// When the folder holds a Middlebury-style "*_par.txt" (name, K, R, t per
// image), the estimated camera centres are aligned to the true ones by a
// least-squares similarity (Umeyama) and the centre errors (percent of the
// scene radius, the mean distance of the true centres from their centroid)
// and rotation errors (degrees) are printed too, overall and with one
// "camera" line per photograph (its focal length, k1, k2 and both errors), and
// so are the raw matches of neighbouring photographs (name order) with the
// share of them that lie within 2 pixels of the true epipolar lines, and the
// rotation between every two cameras against the true one (free of the fit
// to the centres). Without ground truth it still prints the share of raw
// matches that repeat a key of the second image and the key drawing most.

#include "calibration_module_bundler/src/bundlercalibrator.h"
#include "hvcamera/calibrationinfo.h"
#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/imagepropertyextractor.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/groundtruthcameras.h"

#include <Eigen/Geometry>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

QStringList photographsIn(QDir& dir)
{
    const QStringList filters = {"*.png", "*.PNG", "*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.tif", "*.tiff"};
    if (dir.entryList(filters, QDir::Files).isEmpty() && dir.exists(QStringLiteral("images")))
        dir.cd(QStringLiteral("images"));
    return dir.entryList(filters, QDir::Files, QDir::Name);
}

// The ground truth of the folder's first "*_par.txt"; empty when there is none.
std::map<std::string, morvex::testkit::GroundTruthCamera> readGroundTruth(const QString& folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*_par.txt")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    return morvex::testkit::readGroundTruthCameras(QDir(folder).filePath(files.front()).toStdString());
}

// Raw matches of neighbouring photographs (name order) and the share of them
// within 2 pixels of the true epipolar line, both ways: the figures by which
// detection and matching settings are judged.
void printAdjacentPairFigures(Matcher& matcher, const QStringList& photos,
                              const std::map<std::string, morvex::testkit::GroundTruthCamera>& truth)
{
    const auto& keys = matcher.key_point_list();
    const auto& matches = matcher.get_matches();
    long total = 0, within = 0;
    int pairs = 0, fewest = -1;
    for (int j = 1; j < photos.size() && static_cast<std::size_t>(j) < keys.size(); ++j) {
        const int k = j - 1;
        const std::size_t pair = static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2 + k;
        const auto a = truth.find(photos[k].toStdString());
        const auto b = truth.find(photos[j].toStdString());
        if (pair >= matches.size() || a == truth.end() || b == truth.end())
            continue;
        const Eigen::Matrix3d F = morvex::testkit::fundamentalMatrix(a->second, b->second);
        const std::vector<int>& list = matches[pair];
        const int count = static_cast<int>(list.size() / 2);
        for (int m = 0; m < count; ++m) {
            const cv::Point2f pa = keys[static_cast<std::size_t>(k)][static_cast<std::size_t>(list[2 * m])].pt;
            const cv::Point2f pb = keys[static_cast<std::size_t>(j)][static_cast<std::size_t>(list[2 * m + 1])].pt;
            const double db = morvex::testkit::epipolarDistance(F, pa.x, pa.y, pb.x, pb.y);
            const double da = morvex::testkit::epipolarDistance(F.transpose(), pb.x, pb.y, pa.x, pa.y);
            if (std::max(da, db) <= 2.0)
                ++within;
        }
        total += count;
        ++pairs;
        fewest = fewest < 0 ? count : std::min(fewest, count);
    }
    if (pairs == 0)
        return;
    std::printf("adjacent_pairs %d\n", pairs);
    std::printf("adjacent_matches_mean %.1f\n", static_cast<double>(total) / pairs);
    std::printf("adjacent_matches_min %d\n", fewest);
    std::printf("adjacent_epipolar_2px_share %.4f\n", total > 0 ? static_cast<double>(within) / total : 0.0);
}

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

// Raw matches that name a key of the second image more than once (the
// engine keeps only the first of them), and the key that draws the most
// matches of one pair: a key whose descriptor lies near many others (a
// smooth patch of sky, a straight edge) draws wrong matches from every
// image, which the engine then prunes.
void printRepeatedKeyFigures(Matcher& matcher, const QStringList& photos)
{
    const auto& keys = matcher.key_point_list();
    const auto& matches = matcher.get_matches();
    const int n = static_cast<int>(keys.size());
    long total = 0, repeated = 0;
    int bestCount = 0, bestK = -1, bestJ = -1, bestKey = -1;
    std::size_t pair = 0;
    for (int j = 1; j < n; ++j)
        for (int k = 0; k < j; ++k, ++pair) {
            if (pair >= matches.size())
                continue;
            std::map<int, int> uses;
            const std::vector<int>& list = matches[pair];
            for (std::size_t q = 1; q < list.size(); q += 2)
                ++uses[list[q]];
            for (const auto& [key, count] : uses) {
                total += count;
                if (count > 1)
                    repeated += count - 1;
                if (count > bestCount) {
                    bestCount = count;
                    bestK = k;
                    bestJ = j;
                    bestKey = key;
                }
            }
        }
    std::printf("raw_matches %ld\n", total);
    std::printf("raw_double_match_share %.4f\n", total > 0 ? static_cast<double>(repeated) / total : 0.0);
    if (bestKey >= 0 && bestJ < photos.size() && static_cast<std::size_t>(bestKey) < keys[bestJ].size()) {
        const cv::Point2f at = keys[bestJ][static_cast<std::size_t>(bestKey)].pt;
        std::printf("most_matched_key %s key %d at %.1f %.1f: %d raw matches from %s\n",
                    photos[bestJ].toStdString().c_str(), bestKey, at.x, at.y, bestCount,
                    photos[bestK].toStdString().c_str());
    }
}

int main(int argc, char** argv)
{
    const bool fast = argc == 3 && std::string(argv[1]) == "--fast";
    if (argc != 2 && !fast) {
        std::fprintf(stderr, "usage: %s [--fast] <photo folder>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[argc - 1]);
    QDir photoDir(folder);
    const QStringList photos = photographsIn(photoDir);
    if (photos.size() < 2) {
        std::fprintf(stderr, "fewer than two photographs in %s\n", argv[argc - 1]);
        return 2;
    }

    QTemporaryDir project;
    if (!project.isValid() || !QDir(project.path()).mkpath(QStringLiteral("images"))) {
        std::fprintf(stderr, "cannot create a project folder\n");
        return 1;
    }
    hv::ProjectInfo info;
    info.fastCalibration = fast;
    info.projectFolder = project.path();
    info.imagesFolder = QDir(project.path()).filePath(QStringLiteral("images"));
    info.dataFolder = QDir(project.path()).filePath(QStringLiteral("data"));
    for (int i = 0; i < photos.size(); ++i) {
        const QString source = photoDir.filePath(photos[i]);
        const QString name = QStringLiteral("image%1.jpg").arg(i);
        if (!QFile::copy(source, QDir(info.imagesFolder).filePath(name))) {
            std::fprintf(stderr, "cannot copy %s\n", source.toLocal8Bit().constData());
            return 1;
        }
        info.imageFileNames.push_back(name);
        Image_Property_Extractor properties(source.toStdString());
        info.initialFocalLengths.push_back(properties.get_focal_length_x());
    }

    ContextData context;
    hv::ProjectData data;
    Calibration_Info calibration(data.silhouettes, data.imageSilhouetteFlags);
    Matcher matcher;
    hv::BundlerCalibrator calibrator(&matcher);
    calibrator.setCalibration(&calibration);
    calibrator.setProjectInfo(&info);
    CalibrationThreadBundler thread(&calibrator, &matcher);
    thread.setSharedData(&data);
    thread.setProjectInfo(&info);
    thread.setContextData(&context);

    // Stage boundaries from the status signals, taken on the emitting thread.
    std::map<int, Clock::time_point> stageStart;
    auto mark = [&stageStart](int, int step) { stageStart.emplace(step, Clock::now()); };
    QObject::connect(&matcher, &Matcher::displayProcessInfoSignal, &matcher, mark, Qt::DirectConnection);
    QObject::connect(&calibrator, &hv::BundlerCalibrator::displayProcessInfoSignal, &calibrator, mark,
                     Qt::DirectConnection);

    const Clock::time_point start = Clock::now();
    thread.start();
    while (!thread.wait(20))
        QCoreApplication::processEvents();
    const Clock::time_point end = Clock::now();
    QCoreApplication::processEvents();

    auto at = [&](int step, Clock::time_point fallback) {
        const auto it = stageStart.find(step);
        return it == stageStart.end() ? fallback : it->second;
    };
    const Clock::time_point detectionStart = at(0, start);
    const Clock::time_point matchingStart = at(1, end);
    const Clock::time_point reconstructionStart = at(2, end);
    std::printf("images %d\n", static_cast<int>(photos.size()));
    std::printf("initial_focal_first_image %.2f\n", info.initialFocalLengths.front());
    std::printf("detection_seconds %.3f\n", secondsBetween(detectionStart, matchingStart));
    std::printf("matching_seconds %.3f\n", secondsBetween(matchingStart, reconstructionStart));
    std::printf("reconstruction_seconds %.3f\n", secondsBetween(reconstructionStart, end));
    std::printf("total_seconds %.3f\n", secondsBetween(start, end));
    std::printf("succeeded %s\n", thread.lastRunSucceeded() ? "yes" : (thread.lastRunPartial() ? "partial" : "no"));

    const int cams = calibration.get_cam_count();
    const int points = calibration.get_point_count();
    std::printf("registered %d of %d\n", cams, static_cast<int>(photos.size()));
    std::printf("sparse_points %d\n", points);

    double errorSum = 0.0;
    long views = 0;
    for (int k = 0; k < points; ++k) {
        cv::Point3d X;
        double xyz[3];
        calibration.get_object_point(k, xyz);
        X = cv::Point3d(xyz[0], xyz[1], xyz[2]);
        const std::vector<int> seen = calibration.get_visible_cameras(k);
        for (std::size_t e = 0; e < seen.size(); ++e) {
            cv::Point2d u;
            calibration.project_point(X, seen[e], u, 0);
            const cv::Point2f stored = calibration.get_image_point(k, static_cast<int>(e));
            errorSum += std::hypot(u.x - stored.x, u.y - stored.y);
            ++views;
        }
    }
    std::printf("mean_reprojection_error_px %.4f\n", views > 0 ? errorSum / static_cast<double>(views) : -1.0);
    // Views per point: points seen by three or more cameras tie the cameras'
    // scales and focal lengths together; two-view points do not.
    std::printf("views_per_point_mean %.3f\n", points > 0 ? static_cast<double>(views) / points : 0.0);
    if (cams > 0) {
        double focalMin = 1e300, focalMax = 0.0, focalSum = 0.0, k1Min = 1e300, k1Max = -1e300;
        for (int c = 0; c < cams; ++c) {
            cv::Mat K, D;
            calibration.get_intrinsic(c, K);
            calibration.get_distortion(c, D);
            const double f = K.at<double>(0, 0);
            focalMin = std::min(focalMin, f);
            focalMax = std::max(focalMax, f);
            focalSum += f;
            k1Min = std::min(k1Min, D.at<double>(0, 0));
            k1Max = std::max(k1Max, D.at<double>(0, 0));
        }
        std::printf("focal_mean_px %.2f\n", focalSum / cams);
        std::printf("focal_min_px %.2f\n", focalMin);
        std::printf("focal_max_px %.2f\n", focalMax);
        std::printf("k1_min %.5f\n", k1Min);
        std::printf("k1_max %.5f\n", k1Max);
    }

    printRepeatedKeyFigures(matcher, photos);
    const std::map<std::string, morvex::testkit::GroundTruthCamera> truth = readGroundTruth(folder);
    printAdjacentPairFigures(matcher, photos, truth);
    if (truth.empty() || cams < 3)
        return thread.lastRunSucceeded() ? 0 : 1;

    std::vector<Eigen::Vector3d> estimated, actual;
    std::vector<Eigen::Matrix3d> estimatedR, actualR;
    std::vector<int> cameraOf;
    for (int c = 0; c < cams && static_cast<std::size_t>(c) < info.calibratedImageIds.size(); ++c) {
        const int image = info.calibratedImageIds[static_cast<std::size_t>(c)];
        const auto it = truth.find(photos[image].toStdString());
        if (it == truth.end())
            continue;
        Eigen::Vector3d C;
        calibration.get_camera_center(c, C);
        cv::Mat R;
        calibration.get_rotation(c, R);
        Eigen::Matrix3d Re;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                Re(r, q) = R.at<double>(r, q);
        estimated.push_back(C);
        actual.push_back(it->second.centre());
        estimatedR.push_back(Re);
        actualR.push_back(it->second.R);
        cameraOf.push_back(c);
    }
    const int n = static_cast<int>(estimated.size());
    if (n < 3)
        return thread.lastRunSucceeded() ? 0 : 1;
    Eigen::Matrix3Xd src(3, n), dst(3, n);
    for (int i = 0; i < n; ++i) {
        src.col(i) = estimated[static_cast<std::size_t>(i)];
        dst.col(i) = actual[static_cast<std::size_t>(i)];
    }
    // X_true = s S X_est + T.
    const Eigen::Matrix4d T = Eigen::umeyama(src, dst, true);
    const Eigen::Matrix3d sS = T.topLeftCorner<3, 3>();
    const double s = std::cbrt(sS.determinant());
    const Eigen::Matrix3d S = sS / s;
    const Eigen::Vector3d centroid = dst.rowwise().mean();
    double radius = 0.0;
    for (int i = 0; i < n; ++i)
        radius += (dst.col(i) - centroid).norm();
    radius /= n;
    double centreMean = 0.0, centreMax = 0.0, angleMean = 0.0, angleMax = 0.0;
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d aligned = sS * src.col(i) + T.topRightCorner<3, 1>();
        const double e = 100.0 * (aligned - dst.col(i)).norm() / radius;
        centreMean += e;
        centreMax = std::max(centreMax, e);
        // Estimated camera in the true frame: R_est S^T.
        const Eigen::Matrix3d D =
            estimatedR[static_cast<std::size_t>(i)] * S.transpose() * actualR[static_cast<std::size_t>(i)].transpose();
        const double a = Eigen::AngleAxisd(D).angle() * 180.0 / M_PI;
        angleMean += a;
        angleMax = std::max(angleMax, a);
        // One line per camera: which photographs carry the error, and with
        // which intrinsics.
        const int c = cameraOf[static_cast<std::size_t>(i)];
        cv::Mat K, dist;
        calibration.get_intrinsic(c, K);
        calibration.get_distortion(c, dist);
        const int image = info.calibratedImageIds[static_cast<std::size_t>(c)];
        std::printf("camera %s focal %.1f k1 %.4f k2 %.4f centre_error_percent %.3f rotation_error_deg %.3f\n",
                    photos[image].toStdString().c_str(), K.at<double>(0, 0), dist.at<double>(0, 0),
                    dist.at<double>(0, 1), e, a);
    }
    std::printf("ground_truth_cameras %d\n", n);
    std::printf("centre_error_mean_percent %.4f\n", centreMean / n);
    std::printf("centre_error_max_percent %.4f\n", centreMax);
    std::printf("rotation_error_mean_deg %.4f\n", angleMean / n);
    std::printf("rotation_error_max_deg %.4f\n", angleMax);
    // Rotations between every two cameras against the truth: free of the
    // similarity fitted to the centres, so a model whose relative rotations
    // are right but whose centres slide (focal length against distance)
    // shows here as small.
    const morvex::testkit::RelativeRotationErrors relative =
        morvex::testkit::relativeRotationErrors(estimatedR, actualR);
    std::printf("relative_rotation_error_mean_deg %.4f\n", relative.meanDeg);
    std::printf("relative_rotation_error_max_deg %.4f\n", relative.largestDeg);
    return thread.lastRunSucceeded() ? 0 : 1;
}
