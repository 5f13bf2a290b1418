// The library's own detectors and M-SURF on real photographs: repeatability
// and matching under known homographies, and the default detection path on
// two adjacent temple views against the ground-truth epipolar geometry.

#include "featuretestkit.h"

#include "support/datasets.h"
#include "testkit/groundtruthcameras.h"

#include "calibration_module_bundler/src/bundler_preprocesser.h"
#include "calibration_module_bundler/src/fasthessiandetector.h"
#include "calibration_module_bundler/src/featuredetectionthread.h"
#include "calibration_module_bundler/src/hessiandetector.h"
#include "calibration_module_bundler/src/msurf.h"
#include "calibration_module_bundler/src/starkeypointdetector.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QReadWriteLock>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>

namespace
{

// The numbers go unchanged to warpHomography, but the tests also read degrees and scale to decide
// which limits apply to a warp, so editing an entry can silently switch a check on or off.
struct Warp {
    const char* name;
    double degrees, scale, perspective;
};

// Rotation 30 and 90 reach the rotation floor and scale 0.7 the shrink floor. The enlargement and
// the perspective warp must only yield enough tested points. The perspective entry has scale 0.95,
// so the single-scale detector skips it as well.
const Warp warps[] = {
    {"rotation 30", 30.0, 1.0, 0.0}, {"rotation 90", 90.0, 1.0, 0.0},  {"scale 0.7", 0.0, 0.7, 0.0},
    {"scale 1.4", 0.0, 1.4, 0.0},    {"perspective", 5.0, 0.95, 0.15},
};

struct Photo {
    std::string name;
    cv::Mat grey;
};

cv::Mat readGrey(const std::string& path, int width)
{
    // Ignoring the orientation tag keeps the pixels as they are stored; by default imread turns
    // the picture to match its EXIF data.
    cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    // The empty test must come first, because the height is divided by grey.cols. A width of 0
    // keeps the stored size. Integer division truncates the height: 2832 x 2128 at width 1400
    // gives 1051 rows, not 1052.
    if (!grey.empty() && width > 0 && grey.cols != width)
        cv::resize(grey, grey, cv::Size(width, grey.rows * width / grey.cols), 0, 0, cv::INTER_AREA);
    return grey;
}

// H is an output: it maps a pixel of the photograph to its place in the returned image, and
// callers use it to predict where key points land.
cv::Mat warped(const cv::Mat& grey, const Warp& warp, cv::Matx33d& H)
{
    cv::Size size;
    H = featuretest::warpHomography(grey.size(), warp.degrees, warp.scale, warp.perspective, size);
    cv::Mat out;
    // Without WARP_INVERSE_MAP, OpenCV takes H as the map from source to destination, the same
    // direction in which the tests project key points. Areas the photograph does not cover turn
    // black.
    cv::warpPerspective(grey, out, cv::Mat(H), size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

using Detect = std::function<std::vector<cv::KeyPoint>(const cv::Mat&)>;

// The same settings have to run on the photograph and on its warp, otherwise the comparison would
// measure the settings and not the detector.
std::vector<cv::KeyPoint> surfType(const cv::Mat& grey)
{
    std::vector<cv::KeyPoint> keys;
    FastHessianDetector(200.0, 4, 2, true, false).detect(grey, keys);
    retainBestKeyPoints(keys, 3000);
    return keys;
}

std::vector<cv::KeyPoint> star(const cv::Mat& grey)
{
    std::vector<cv::KeyPoint> keys;
    StarKeyPointDetector(128, 20, 30, 20, 1).detect(grey, keys);
    retainBestKeyPoints(keys, 1000);
    return keys;
}

std::vector<cv::KeyPoint> hessian(const cv::Mat& grey)
{
    std::vector<cv::KeyPoint> keys;
    HessianDetectorParams().detect(grey, keys, 2000);
    return keys;
}

class PhotoFeatures : public testing::Test
{
protected:
    void SetUp() override
    {
        MORVEX_REQUIRE_DATASET_FILE(temple, "templeSparseRing", "images/templeSR0004.png");
        MORVEX_REQUIRE_DATASET_FILE(castle, "sceauxCastle", "images/100_7101.JPG");
        photos_ = {{"temple", readGrey(temple, 0)}, {"castle", readGrey(castle, 1400)}};
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // images without checking them again.
        for (const Photo& photo : photos_)
            ASSERT_FALSE(photo.grey.empty()) << photo.name;
    }

    std::vector<Photo> photos_;
};

} // namespace

TEST_F(PhotoFeatures, DetectorsRepeatUnderKnownWarps)
{
    // scaleCovariant decides which warps are run and which tolerance repeatability gets. A
    // shrinkFloor of 0.0 means the rate at scale 0.7 is printed but cannot fail the test, as with
    // Star.
    const struct {
        const char* name;
        Detect detect;
        bool scaleCovariant;
        double rotationFloor, shrinkFloor;
    } detectors[] = {
        {"SURF-type", surfType, true, 0.5, 0.4},
        {"Star", star, true, 0.4, 0.0},
        {"single-scale Hessian", hessian, false, 0.5, 0.0},
    };
    for (const auto& detector : detectors) {
        for (const Photo& photo : photos_) {
            // Detected once per photograph and compared with each warp of it.
            const std::vector<cv::KeyPoint> original = detector.detect(photo.grey);
            ASSERT_GT(original.size(), 100u) << detector.name << ", " << photo.name;
            for (const Warp& warp : warps) {
                // The single-scale detector is tested under rotation only.
                if (!detector.scaleCovariant && warp.scale != 1.0)
                    continue;
                cv::Matx33d H;
                const cv::Mat image = warped(photo.grey, warp, H);
                const std::vector<cv::KeyPoint> found = detector.detect(image);
                int tested = 0;
                // The rate comes with the number of key points behind it, returned through tested.
                // Both image sizes are passed along with H, since the warp has a canvas of its
                // own.
                const double rate = featuretest::repeatability(original, found, H, photo.grey.size(), image.size(), 2.5,
                                                               detector.scaleCovariant ? 1.5 : 0.0, tested);
                std::cout << detector.name << ", " << photo.name << ", " << warp.name << ": repeatability " << rate
                          << " of " << tested << " key points" << std::endl;
                // A high rate means little when it rests on a handful of points, so their number
                // has its own limit.
                EXPECT_GT(tested, 50) << detector.name << ", " << photo.name << ", " << warp.name;
                if (warp.degrees >= 30.0) {
                    EXPECT_GE(rate, detector.rotationFloor) << detector.name << ", " << photo.name << ", " << warp.name;
                }
                // Exact comparison of doubles works here because the value is the literal 0.7
                // copied from the table, never a computed one.
                if (warp.scale == 0.7) {
                    EXPECT_GE(rate, detector.shrinkFloor) << detector.name << ", " << photo.name << ", " << warp.name;
                }
            }
        }
    }
}

TEST_F(PhotoFeatures, MSurfMatchesFollowTheHomography)
{
    const Warp matchingWarps[] = {{"rotation 30", 30.0, 1.0, 0.0},
                                  {"scale 0.8", 0.0, 0.8, 0.0},
                                  {"rotation 90", 90.0, 1.0, 0.0},
                                  {"perspective", 5.0, 0.95, 0.15}};
    Bundler_Preprocesser preprocesser;
    for (const Photo& photo : photos_) {
        // Matches refer to key points by position, so this list must keep its order once the
        // descriptors are built from it.
        const std::vector<cv::KeyPoint> keys = surfType(photo.grey);
        std::vector<float> descriptors;
        ASSERT_TRUE(appendMSurfDescriptors(photo.grey, keys, descriptors));
        for (const Warp& warp : matchingWarps) {
            cv::Matx33d H;
            const cv::Mat image = warped(photo.grey, warp, H);
            const std::vector<cv::KeyPoint> warpedKeys = surfType(image);
            std::vector<float> warpedDescriptors;
            ASSERT_TRUE(appendMSurfDescriptors(image, warpedKeys, warpedDescriptors));
            std::vector<int> matches;
            // The result is a flat list of index pairs: even entries index the first descriptor
            // set, odd entries the second. The 64 is the number of floats per descriptor.
            preprocesser.find_pair(descriptors, warpedDescriptors, matches, 64);
            int correct = 0;
            for (std::size_t m = 0; m + 1 < matches.size(); m += 2) {
                const cv::Point2f p = keys[static_cast<std::size_t>(matches[m])].pt;
                const cv::Vec3d q = H * cv::Vec3d(p.x, p.y, 1.0);
                // The perspective warp makes q[2] differ from 1, so the division is needed to get
                // back to pixels.
                const cv::Point2f mapped(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
                // The comparison adds 1 or 0; a match counts as correct up to and including 3
                // pixels from its predicted place.
                correct += cv::norm(mapped - warpedKeys[static_cast<std::size_t>(matches[m + 1])].pt) <= 3.0;
            }
            const int total = static_cast<int>(matches.size() / 2);
            // With no matches the precision is 0, which fails the limit below instead of dividing
            // by zero.
            const double precision = total > 0 ? static_cast<double>(correct) / total : 0.0;
            std::cout << "M-SURF, " << photo.name << ", " << warp.name << ": " << correct << " correct of " << total
                      << " matches (precision " << precision << ")" << std::endl;
            // Rotation by 90 degrees and the perspective warp are only reported.
            if (warp.degrees == 30.0 || warp.scale == 0.8) {
                EXPECT_GE(precision, 0.8) << photo.name << ", " << warp.name;
                EXPECT_GE(correct, 100) << photo.name << ", " << warp.name;
            }
        }
    }
}

using Camera = morvex::testkit::GroundTruthCamera;

TEST(DefaultPathPhotoTest, AdjacentTempleViewsMatchAlongTheirEpipolarLines)
{
    // Neighbours on the ring, 23 degrees apart.
    const std::vector<std::string> names = {"templeSR0001.png", "templeSR0002.png"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/" + name);
        paths.push_back(path);
    }
    MORVEX_REQUIRE_DATASET_FILE(parameters, "templeSparseRing", "templeSR_par.txt");
    const std::map<std::string, Camera> cameras = morvex::testkit::readGroundTruthCameras(parameters);
    // Each count is 0 or 1, so a sum of 2 proves both views are listed before cameras.at, which
    // throws on a missing name.
    ASSERT_EQ(cameras.count(names[0]) + cameras.count(names[1]), 2u);

    // Slot i belongs to names[i] and paths[i]. These vectors, the lock and the counter are
    // declared before the thread object and so outlive it.
    std::vector<std::vector<cv::KeyPoint>> keys(2);
    std::vector<std::vector<float>> descriptors(2);
    QReadWriteLock lock;
    std::atomic<int> counter(0);
    FeatureDetectionThread thread(keys, descriptors, paths, lock, counter);
    thread.set_limit(0, 2);
    // Called directly and not through start(), so the results are read on the next lines without
    // waiting for a thread.
    thread.detectDefaultFeatures();
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_GT(keys[i].size(), 300u) << names[i];
        ASSERT_EQ(descriptors[i].size(), 64 * keys[i].size()) << names[i];
    }

    Bundler_Preprocesser preprocesser;
    std::vector<int> matches;
    preprocesser.find_pair(descriptors[0], descriptors[1], matches, 64);
    // The order of the views matters: F is built from the first camera to the second, and
    // epipolarDistance below gets its points in that same order. Swapping only one of them would
    // break the measure.
    const Eigen::Matrix3d F = morvex::testkit::fundamentalMatrix(cameras.at(names[0]), cameras.at(names[1]));
    int consistent = 0;
    const int total = static_cast<int>(matches.size() / 2);
    for (int m = 0; m < total; ++m) {
        const cv::Point2f a = keys[0][static_cast<std::size_t>(matches[2 * m])].pt;
        const cv::Point2f b = keys[1][static_cast<std::size_t>(matches[2 * m + 1])].pt;
        consistent += morvex::testkit::epipolarDistance(F, a.x, a.y, b.x, b.y) <= 3.0;
    }
    const double share = total > 0 ? static_cast<double>(consistent) / total : 0.0;
    std::cout << "default path, " << names[0] << " - " << names[1] << ": " << keys[0].size() << " and "
              << keys[1].size() << " key points, " << total << " matches, " << consistent
              << " within 3 px of their epipolar line (" << share << ")" << std::endl;
    // A random pairing would put about 2 % of the matches that close to their line.
    EXPECT_GE(consistent, 300);
    // Both limits are needed: 300 consistent matches out of 428 pass with 0.701, while 300 out of
    // 429 fall just short with 0.699.
    EXPECT_GE(share, 0.7);
}
