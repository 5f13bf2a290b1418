/*
 * Checks covariant feature detection twice over: by calling CovariantDetectorSettings::detect on
 * an image in memory, and by running FeatureDetectionThread over image files on disk. The direct
 * calls pin the contract of the two output lists: 128 descriptor floats per key, old content
 * replaced, empty lists on failure. The thread tests then use detect as their reference, expecting
 * the same lists in the slot of each path. DetectionRun fills the slots with marker values before
 * it starts the thread, so a test can tell a slot that was skipped from one that was written with
 * an empty result.
 */
#include "matchingtestkit.h"

#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/covariantdetectorsettings.h"
#include "calibration_module_bundler/src/featuredetectionthread.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QReadWriteLock>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>

namespace
{

// Changes only the element type, with no scale factor, so grey levels stay in 0 to 255. The
// conversion is needed because detect() takes CV_32F pixels and returns false for a CV_8U image.
cv::Mat asFloat(const cv::Mat& grey)
{
    cv::Mat pixels;
    grey.convertTo(pixels, CV_32F);
    return pixels;
}

} // namespace

// One dark blob off the diagonal of a wide image: the detector must report it
// at its (x, y) in image pixels, not transposed and not scaled.
TEST(CovariantDetectorSettingsTest, FindsABlobAtItsImagePosition)
{
    // The position is chosen so that a mix-up shows: transposed it would be (60, 230), and row 230
    // lies outside the 200 rows. The blob's centre drops to 200 - 150 = 50 grey levels and fades
    // back to 200 around it.
    const double bx = 230.0, by = 60.0, sigma = 5.0;
    cv::Mat image(200, 320, CV_32F, cv::Scalar(200.0f));
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<float>(y, x) -= static_cast<float>(
                150.0 * std::exp(-((x - bx) * (x - bx) + (y - by) * (y - by)) / (2 * sigma * sigma)));

    // These are the two values the detection thread picks from, 0 for fast calibration and -1
    // otherwise. Key positions must be in input image pixels for both.
    for (int firstOctave : {0, -1}) {
        CovariantDetectorSettings settings;
        settings.first_octave = firstOctave;
        std::vector<cv::KeyPoint> keys;
        // Two leftover values show that detect() replaces the list: appending would give keys *
        // 128 + 2 floats and fail the size check below.
        std::vector<float> descriptors{1.0f, 2.0f};
        ASSERT_TRUE(settings.detect(image, keys, descriptors));
        ASSERT_FALSE(keys.empty()) << "first octave " << firstOctave;
        ASSERT_EQ(descriptors.size(), keys.size() * 128);
        for (const cv::KeyPoint& key : keys) {
            EXPECT_NEAR(key.pt.x, bx, 1.5) << "first octave " << firstOctave;
            EXPECT_NEAR(key.pt.y, by, 1.5) << "first octave " << firstOctave;
            // Size, angle and class id stay at the defaults of cv::KeyPoint; only the position
            // carries information, so later steps must not rely on the other fields.
            EXPECT_EQ(key.size, 0.0f);
            EXPECT_EQ(key.angle, -1.0f);
            EXPECT_EQ(key.class_id, -1);
        }
        // The first key's descriptor has Euclidean length 1. The tolerance leaves room for float
        // rounding over 128 squared terms.
        double norm = 0.0;
        for (int d = 0; d < 128; ++d)
            norm += static_cast<double>(descriptors[static_cast<std::size_t>(d)]) *
                    descriptors[static_cast<std::size_t>(d)];
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-3);
    }
}

TEST(CovariantDetectorSettingsTest, DefaultsFlatImagesAndUnusableImages)
{
    const CovariantDetectorSettings settings;
    EXPECT_EQ(settings.octave_count, 5);
    EXPECT_EQ(settings.first_octave, 0);
    EXPECT_EQ(settings.octave_resolution, 3);
    EXPECT_EQ(settings.adaptation_patch_size, 41);
    EXPECT_EQ(settings.descriptor_patch_size, 41);
    EXPECT_EQ(settings.max_features, 6000);

    // The lists start filled, so that finding them empty afterwards proves that detect() cleared
    // them and not merely that it added nothing.
    std::vector<cv::KeyPoint> keys(3);
    std::vector<float> descriptors(384, 1.0f);
    // A flat image has no features: a success with empty lists.
    EXPECT_TRUE(settings.detect(cv::Mat(64, 80, CV_32F, cv::Scalar(100.0f)), keys, descriptors));
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(descriptors.empty());

    // No image, a wrong type, a detector setting the layer refuses: failure,
    // empty lists.
    keys.resize(2);
    descriptors.resize(7);
    EXPECT_FALSE(settings.detect(cv::Mat(), keys, descriptors));
    EXPECT_TRUE(keys.empty() && descriptors.empty());
    EXPECT_FALSE(settings.detect(cv::Mat(40, 40, CV_8U, cv::Scalar(3)), keys, descriptors));
    CovariantDetectorSettings refused;
    // One below the default of 41 is enough for a refusal. The image passed with it is CV_32F and
    // has blobs, so the setting is what makes the call fail.
    refused.adaptation_patch_size = 40;
    keys.resize(2);
    EXPECT_FALSE(refused.detect(asFloat(matchingtest::blobImage(80, 60, 5)), keys, descriptors));
    EXPECT_TRUE(keys.empty() && descriptors.empty());
}

TEST(CovariantDetectorSettingsTest, KeepsAtMostTheFeatureLimit)
{
    const cv::Mat pixels = asFloat(matchingtest::blobImage(320, 240, 11, 200));
    CovariantDetectorSettings settings;
    std::vector<cv::KeyPoint> all, limited;
    std::vector<float> allDesc, limitedDesc;
    ASSERT_TRUE(settings.detect(pixels, all, allDesc));
    // More than 60 keys without a tight limit guarantees that the limit of 50 really cuts;
    // otherwise the exact count below could fail for lack of features.
    ASSERT_GT(all.size(), 60u);
    settings.max_features = 50;
    ASSERT_TRUE(settings.detect(pixels, limited, limitedDesc));
    EXPECT_EQ(limited.size(), 50u);
    EXPECT_EQ(limitedDesc.size(), 50u * 128);
}

namespace
{

// A file in `folder` that starts like a PNG and is none; empty when it cannot
// be written.
std::string writeBrokenPng(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("broken.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::string();
    // The eight signature bytes are right, so the file passes for a PNG by its start, but plain
    // text stands where the first chunk belongs and decoding fails. The QFile destructor closes
    // the file on return, so the caller finds it complete.
    file.write("\x89PNG\r\n\x1a\n not really a picture");
    return path.toStdString();
}

// Runs one detection thread over `paths` and collects its progress values;
// the stop flag is raised after `stopAfter` images.
struct DetectionRun {
    std::vector<std::string> paths;
    std::vector<std::vector<cv::KeyPoint>> keys;
    std::vector<std::vector<float>> descriptors;
    std::vector<int> progress;
    QReadWriteLock lock;
    // Handed to the thread together with the lock. run() does not set it back to zero, so a second
    // run on the same object starts from whatever value it holds.
    std::atomic<int> counter{0};
    ContextData context;
    hv::ProjectInfo info;

    // Processes the half-open range [first, last). The default stopAfter of -1 means that no stop
    // is raised.
    void run(int first, int last, int stopAfter = -1)
    {
        // Marker content: no key lies at (-5, -5) inside an image, and one descriptor float is not
        // a multiple of 128, so no detection result can look like this. The lists must have one
        // slot per path before the thread is built on them.
        keys.assign(paths.size(), std::vector<cv::KeyPoint>(1, cv::KeyPoint(-5.0f, -5.0f, 1.0f)));
        descriptors.assign(paths.size(), std::vector<float>(1, -5.0f));
        FeatureDetectionThread thread(keys, descriptors, paths, lock, counter);
        thread.setContextData(&context);
        thread.setProjectInfo(&info);
        thread.set_limit(first, last);
        matchingtest::runRecordingProgress(thread, context, progress, stopAfter);
    }

    // True only while both lists of slot i still hold their markers. A slot that was written with
    // empty lists counts as touched.
    bool untouched(std::size_t i) const
    {
        return keys[i].size() == 1 && keys[i][0].pt.x == -5.0f && descriptors[i] == std::vector<float>(1, -5.0f);
    }
};

} // namespace

TEST(FeatureDetectionThreadTest, DetectsEveryImageOfTheRangeWithTheProjectsOctaveChoice)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::string> paths = matchingtest::writeBlobImages(folder.path().toStdString(), 3, 160, 120);

    for (bool fast : {true, false}) {
        DetectionRun run;
        run.paths = paths;
        run.info.fastCalibration = fast;
        run.run(0, 3);
        // Detection covers the first 25 percent of the whole calibration, rounded down after each
        // image: 25 * 1 / 3 = 8, 25 * 2 / 3 = 16, 25 * 3 / 3 = 25.
        EXPECT_EQ(run.progress, (std::vector<int>{8, 16, 25}));

        CovariantDetectorSettings settings;
        settings.first_octave = fast ? 0 : -1;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::vector<cv::KeyPoint> keys;
            std::vector<float> descriptors;
            // The reference is made by hand along the path the thread must match: read as
            // greyscale, convert to float without scaling, detect with the octave chosen above.
            ASSERT_TRUE(settings.detect(asFloat(cv::imread(paths[i], cv::IMREAD_GRAYSCALE)), keys, descriptors));
            ASSERT_GT(keys.size(), 10u);
            ASSERT_EQ(run.keys[i].size(), keys.size()) << "fast " << fast << " image " << i;
            // Positions and descriptors are compared exactly, key by key, so both the order of the
            // keys and every float must be reproducible.
            for (std::size_t k = 0; k < keys.size(); ++k)
                EXPECT_EQ(run.keys[i][k].pt, keys[k].pt);
            EXPECT_EQ(run.descriptors[i], descriptors);
        }
    }
}

TEST(FeatureDetectionThreadTest, UnreadableImagesGetEmptyListsAndTheRestGoesOn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::string> good = matchingtest::writeBlobImages(folder.path().toStdString(), 1, 120, 90);
    const std::string garbage = writeBrokenPng(folder);
    ASSERT_FALSE(garbage.empty());

    DetectionRun run;
    // The readable image comes last, so its result proves that two failures in a row do not end
    // the loop.
    run.paths = {folder.filePath(QStringLiteral("missing.png")).toStdString(), garbage, good[0]};
    run.run(0, 3);
    // Failed images count as done; without that the progress would never reach 25.
    EXPECT_EQ(run.progress, (std::vector<int>{8, 16, 25}));
    EXPECT_TRUE(run.keys[0].empty() && run.descriptors[0].empty());
    EXPECT_TRUE(run.keys[1].empty() && run.descriptors[1].empty());
    EXPECT_FALSE(run.keys[2].empty());
    EXPECT_EQ(run.descriptors[2].size(), run.keys[2].size() * 128);
}

// On a pool of one thread the images are detected one at a time and each
// next one is read while the current one is detected: the same lists, in the
// same slots, with the same progress as on the full pool, unreadable images
// included.
TEST(FeatureDetectionThreadTest, ReadingAheadGivesTheListsOfTheFullPool)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::string> good = matchingtest::writeBlobImages(folder.path().toStdString(), 3, 120, 90);
    const std::string garbage = writeBrokenPng(folder);
    ASSERT_FALSE(garbage.empty());
    const std::vector<std::string> paths = {good[0], folder.filePath(QStringLiteral("missing.png")).toStdString(),
                                            good[1], garbage, good[2]};

    DetectionRun full;
    full.paths = paths;
    full.run(0, 5);
    // The thread count belongs to the pool and not to a run, so it holds for everything that
    // follows. It is set back to 0 before the first check on the results, because a failing ASSERT
    // leaves the test at once and would keep later tests on one thread.
    hv::util::TaskPool::setThreadCount(1);
    DetectionRun single;
    single.paths = paths;
    single.run(0, 5);
    DetectionRun stopped;
    stopped.paths = paths;
    stopped.run(0, 5, 2);
    hv::util::TaskPool::setThreadCount(0);

    EXPECT_EQ(single.progress, full.progress);
    EXPECT_EQ(full.progress.size(), 5u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(single.keys[i].size(), full.keys[i].size());
        for (std::size_t k = 0; k < full.keys[i].size(); ++k)
            EXPECT_EQ(single.keys[i][k].pt, full.keys[i][k].pt);
        EXPECT_EQ(single.descriptors[i], full.descriptors[i]);
        // Slots 1 and 3 are the missing and the broken file. Checking for exactly these two also
        // shows that the results were not shifted to fill the gaps.
        EXPECT_EQ(full.keys[i].empty(), i == 1 || i == 3);
    }
    // Stopped after the second image: the image read ahead is dropped.
    EXPECT_EQ(stopped.progress.size(), 2u);
    EXPECT_FALSE(stopped.untouched(0));
    EXPECT_FALSE(stopped.untouched(1));
    for (std::size_t i = 2; i < paths.size(); ++i)
        EXPECT_TRUE(stopped.untouched(i));
}

TEST(FeatureDetectionThreadTest, StopAndEmptyRanges)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::string> paths = matchingtest::writeBlobImages(folder.path().toStdString(), 3, 96, 72);

    // Raised before the start: nothing is touched, nothing reported.
    DetectionRun before;
    before.paths = paths;
    // Raised on the context before the thread exists, so the thread has to look at the flag before
    // its first image.
    before.context.calibrationStop.interrupt();
    before.run(0, 3);
    EXPECT_TRUE(before.progress.empty());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(before.untouched(i));

    // Raised while image 0 is processed: image 0 is stored and reported, the
    // later images keep what they held.
    DetectionRun during;
    during.paths = paths;
    during.run(0, 3, 1);
    EXPECT_EQ(during.progress, std::vector<int>{8});
    EXPECT_FALSE(during.untouched(0));
    EXPECT_TRUE(during.untouched(1));
    EXPECT_TRUE(during.untouched(2));

    // An empty range, and a range past the lists, process nothing.
    DetectionRun empty;
    empty.paths = paths;
    empty.run(0, 0);
    EXPECT_TRUE(empty.progress.empty());
    // With three paths the valid slots are 0 to 2, so a range starting at 3 has to be cut to the
    // list size before any slot is accessed.
    empty.run(3, 9);
    EXPECT_TRUE(empty.progress.empty());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(empty.untouched(i));
}
