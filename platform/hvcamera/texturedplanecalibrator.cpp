/*
 * Calibrates one shared set of intrinsics and a pose per photo from pictures of a flat textured
 * pattern. calibrate() matches ORB features of the pattern image to the candidate photos, keeps
 * matches that agree with one homography, and drops photos that differ from the most frequent
 * size. The pattern features then serve as known points in the plane z = 0 for OpenCV's
 * calibration, and cameras, points and views go to the calibration object. The setters must run
 * before calibrate(), which reports progress by signal and leaves the positions of the photos used
 * for getCalibratedImageIds().
 */
#include "texturedplanecalibrator.h"

#include "calibrationinfo.h"

#include <QtGlobal>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>

namespace hv
{

namespace
{

constexpr int kFeatures = 5000;
constexpr float kRatio = 0.8f;
constexpr double kRansacPixels = 3.0;
constexpr int kMinInliers = 30;
constexpr int kMinImages = 3;

// A photo that passed the homography test. Entry j of patternIds and entry j of positions describe
// the same match.
struct Accepted {
    int candidate;
    cv::Size size;
    std::vector<int> patternIds;        // matched pattern features
    std::vector<cv::Point2f> positions; // their positions in the photo
};

} // namespace

TexturedPlaneCalibrator::TexturedPlaneCalibrator(QObject* parent) : QObject(parent) {}

void TexturedPlaneCalibrator::setCalibrationObject(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void TexturedPlaneCalibrator::setBaseImagePath(std::string path)
{
    basePath_ = std::move(path);
}

void TexturedPlaneCalibrator::setCandidateImagePaths(std::vector<std::string>& paths)
{
    // Takes a copy; the ids reported later are positions in this list.
    candidates_ = paths;
}

std::vector<int> TexturedPlaneCalibrator::getCalibratedImageIds() const
{
    // Empty until a calibration succeeds. Entry c belongs to camera c of the calibration handed
    // over.
    return calibratedIds_;
}

void TexturedPlaneCalibrator::calibrate()
{
    calibratedIds_.clear();
    Q_EMIT percentageCompleted(0);
    // Common exit for failures: the calibration is emptied so that callers do not go on with
    // earlier contents, and progress still reaches 100 for those waiting on it.
    auto giveUp = [this](const char* why) {
        qWarning("hvcamera: TexturedPlaneCalibrator: %s", why);
        if (calibration_)
            calibration_->clear();
        Q_EMIT percentageCompleted(100);
    };
    if (!calibration_)
        return giveUp("no calibration object");

    // Orientation tags are ignored here and for the photos, so feature positions refer to the
    // pixels as stored.
    const cv::Mat patternColour = cv::imread(basePath_, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (patternColour.empty())
        return giveUp("pattern image unreadable");
    cv::Mat patternGrey;
    cv::cvtColor(patternColour, patternGrey, cv::COLOR_BGR2GRAY);
    // The pattern's width becomes the unit of length. In an image 2000 pixels wide, a feature at
    // (500, 1000) becomes the point (0.25, 0.5, 0).
    const double unit = patternColour.cols;

    cv::Ptr<cv::ORB> orb = cv::ORB::create(kFeatures);
    std::vector<cv::KeyPoint> patternKeys;
    cv::Mat patternDesc;
    orb->detectAndCompute(patternGrey, cv::noArray(), patternKeys, patternDesc);
    if (patternKeys.size() < static_cast<size_t>(kMinInliers))
        return giveUp("too few pattern features");
    cv::BFMatcher matcher(cv::NORM_HAMMING);

    std::vector<Accepted> accepted;
    const int n = static_cast<int>(candidates_.size());
    for (int i = 0; i < n; ++i) {
        const cv::Mat grey =
            cv::imread(candidates_[static_cast<size_t>(i)], cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
        if (!grey.empty()) {
            std::vector<cv::KeyPoint> keys;
            cv::Mat desc;
            orb->detectAndCompute(grey, cv::noArray(), keys, desc);
            // The ratio test below compares the two nearest photo features, so at least two must
            // exist.
            if (keys.size() >= 2) {
                std::vector<std::vector<cv::DMatch>> knn;
                matcher.knnMatch(patternDesc, desc, knn, 2);
                std::vector<int> ids;
                std::vector<cv::Point2f> src, dst;
                for (const std::vector<cv::DMatch>& m : knn) {
                    // Keeps a match only when it is clearly better than the runner-up. Against a
                    // second distance of 50 the limit is 40, so 30 passes and 45 does not. Two
                    // distances of 0 are dropped as ambiguous.
                    if (m.size() < 2 || !(m[0].distance < kRatio * m[1].distance))
                        continue;
                    ids.push_back(m[0].queryIdx);
                    src.push_back(patternKeys[static_cast<size_t>(m[0].queryIdx)].pt);
                    dst.push_back(keys[static_cast<size_t>(m[0].trainIdx)].pt);
                }
                if (src.size() >= static_cast<size_t>(kMinInliers)) {
                    std::vector<unsigned char> inlier;
                    // Views of a flat pattern are related by a homography, apart from lens
                    // distortion, so RANSAC can sort out false matches. H itself is not used
                    // further, just its inlier flags.
                    const cv::Mat H = cv::findHomography(src, dst, cv::RANSAC, kRansacPixels, inlier);
                    Accepted a{i, grey.size(), {}, {}};
                    if (!H.empty()) {
                        for (size_t k = 0; k < inlier.size(); ++k)
                            if (inlier[k]) {
                                a.patternIds.push_back(ids[k]);
                                a.positions.push_back(dst[k]);
                            }
                    }
                    if (a.patternIds.size() >= static_cast<size_t>(kMinInliers))
                        accepted.push_back(std::move(a));
                }
            }
        }
        // Matching takes the first 90 percent; three photos report 30, 60 and 90. Unreadable or
        // rejected photos advance it too.
        Q_EMIT percentageCompleted(90 * (i + 1) / std::max(n, 1));
    }

    // Keep the photos of the most frequent size.
    std::map<std::pair<int, int>, int> sizes;
    for (const Accepted& a : accepted)
        ++sizes[{a.size.width, a.size.height}];
    std::pair<int, int> best{0, 0};
    int bestCount = 0;
    // One K is estimated for all photos, so they must share a size. On a tie the strict comparison
    // keeps the first in map order, the smaller width and then the smaller height.
    for (const auto& s : sizes)
        if (s.second > bestCount) {
            best = s.first;
            bestCount = s.second;
        }
    accepted.erase(
        std::remove_if(accepted.begin(), accepted.end(),
                       [&](const Accepted& a) { return a.size.width != best.first || a.size.height != best.second; }),
        accepted.end());
    if (static_cast<int>(accepted.size()) < kMinImages)
        return giveUp("fewer than three photos match the pattern");

    const cv::Size size(best.first, best.second);
    std::vector<std::vector<cv::Point3f>> objectPoints;
    std::vector<std::vector<cv::Point2f>> imagePoints;
    for (const Accepted& a : accepted) {
        std::vector<cv::Point3f> obj;
        for (int id : a.patternIds) {
            const cv::Point2f& p = patternKeys[static_cast<size_t>(id)].pt;
            obj.emplace_back(static_cast<float>(p.x / unit), static_cast<float>(p.y / unit), 0.f);
        }
        objectPoints.push_back(obj);
        imagePoints.push_back(a.positions);
    }
    // Starting guess: focal length equal to the longer side and the centre in the middle. A 4000 x
    // 3000 photo starts with f = 4000 and centre (2000, 1500).
    const double f0 = std::max(size.width, size.height);
    cv::Mat K = (cv::Mat_<double>(3, 3) << f0, 0, 0.5 * size.width, 0, f0, 0.5 * size.height, 0, 0, 1);
    cv::Mat D = cv::Mat::zeros(1, 5, CV_64F);
    std::vector<cv::Mat> rvecs, tvecs;
    // Leaves one focal length, k1 and k2 to estimate. The centre stays in the middle, tangential
    // terms and k3 stay zero, and the fixed aspect ratio keeps fx equal to fy.
    const int flags = cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_PRINCIPAL_POINT | cv::CALIB_ZERO_TANGENT_DIST |
                      cv::CALIB_FIX_K3 | cv::CALIB_FIX_ASPECT_RATIO;
    double rms = 0.0;
    // OpenCV reports unusable input by throwing; catching it here turns that into the common
    // failure exit.
    try {
        rms = cv::calibrateCamera(objectPoints, imagePoints, size, K, D, rvecs, tvecs, flags);
    } catch (const cv::Exception& e) {
        qWarning("hvcamera: TexturedPlaneCalibrator: calibration failed: %s", e.what());
        return giveUp("calibration failed");
    }
    qInfo("hvcamera: TexturedPlaneCalibrator: %d photos, rms %.3f px", static_cast<int>(accepted.size()), rms);

    // Hand-over: cameras in accepted (ascending candidate) order, z-forward R and t.
    const int k = static_cast<int>(accepted.size());
    std::vector<std::string> names;
    std::vector<std::vector<double>> Rs(static_cast<size_t>(k)), ts(static_cast<size_t>(k)), Ks(static_cast<size_t>(k)),
        Ds(static_cast<size_t>(k));
    std::vector<double*> Rp, tp, Kp, Dp;
    for (int c = 0; c < k; ++c) {
        cv::Mat R;
        cv::Rodrigues(rvecs[static_cast<size_t>(c)], R);
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                // Filled row by row, so the 3x3 arrays are row-major. Each camera gets its own
                // copy of the shared K and D.
                Rs[c].push_back(R.at<double>(r, q));
                Ks[c].push_back(K.at<double>(r, q));
            }
        for (int r = 0; r < 3; ++r)
            ts[c].push_back(tvecs[static_cast<size_t>(c)].at<double>(r));
        for (int r = 0; r < 5; ++r)
            Ds[c].push_back(D.at<double>(r));
        // Pointers are taken once the vectors of camera c are full, since a later push_back could
        // move their storage. Rs, ts, Ks and Ds must stay alive until load_calibration() returns.
        Rp.push_back(Rs[c].data());
        tp.push_back(ts[c].data());
        Kp.push_back(Ks[c].data());
        Dp.push_back(Ds[c].data());
        names.push_back(candidates_[static_cast<size_t>(accepted[static_cast<size_t>(c)].candidate)]);
    }

    // Points: pattern features matched in at least two accepted photos.
    std::map<int, std::vector<std::pair<int, cv::Point2f>>> views;
    for (int c = 0; c < k; ++c) {
        const Accepted& a = accepted[static_cast<size_t>(c)];
        for (size_t j = 0; j < a.patternIds.size(); ++j) {
            auto& list = views[a.patternIds[j]];
            // Allows one view per camera and feature. Cameras are visited in ascending order, so
            // checking the last entry is enough and the list stays sorted.
            if (list.empty() || list.back().first != c)
                list.emplace_back(c, a.positions[j]);
        }
    }
    std::vector<double> xyz;
    std::vector<std::vector<double>> positions;
    std::vector<int> viewCounts;
    std::vector<std::vector<int>> cameraLists;
    std::vector<unsigned char> colours;
    for (const auto& v : views) {
        // A feature seen in a single photo is left out of the points, though it did take part in
        // the calibration above.
        if (v.second.size() < 2)
            continue;
        const cv::Point2f& p = patternKeys[static_cast<size_t>(v.first)].pt;
        xyz.insert(xyz.end(), {p.x / unit, p.y / unit, 0.0});
        std::vector<double> pos;
        std::vector<int> cams;
        for (const auto& view : v.second) {
            cams.push_back(view.first);
            pos.push_back(view.second.x);
            pos.push_back(view.second.y);
        }
        positions.push_back(pos);
        cameraLists.push_back(cams);
        viewCounts.push_back(static_cast<int>(cams.size()));
        // Clamps the truncated position to the image, so the colour lookup stays in range. The
        // colour keeps OpenCV's blue, green, red order.
        const int x = std::min(std::max(static_cast<int>(p.x), 0), patternColour.cols - 1);
        const int y = std::min(std::max(static_cast<int>(p.y), 0), patternColour.rows - 1);
        const cv::Vec3b col = patternColour.at<cv::Vec3b>(y, x);
        colours.insert(colours.end(), {col[0], col[1], col[2]});
    }
    const int m = static_cast<int>(viewCounts.size());
    if (!calibration_->load_calibration(names, k, m, Rp.data(), tp.data(), Kp.data(), Dp.data(), 5, xyz, positions,
                                        viewCounts, cameraLists, colours))
        return giveUp("hand-over refused");
    // Ids are published after the hand-over has succeeded, so a failed run leaves the list empty.
    for (const Accepted& a : accepted)
        calibratedIds_.push_back(a.candidate);
    Q_EMIT percentageCompleted(100);
}

} // namespace hv
