// The undistorted copies of the aligned photographs and their thumbnails.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "hvcamera/texturedplanecalibrator.h"
#include "testkit/ringscene.h"
#include "testkit/waitlimit.h"
#include "user_interface/worker_threads/tpcalibrationthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

namespace
{

struct UndistortionFixture : ::testing::Test {
    // Members are initialised in declaration order, so both vectors have to stay declared above
    // calibration, which is built from them.
    UndistortionFixture() : calibration(silhouettes, flags) {}
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        info.imagesFolder = dir.filePath(QStringLiteral("images"));
        ASSERT_TRUE(QDir().mkpath(info.imagesFolder));
        // The thread works on the fixture's own objects: the tests change them before run() and
        // read the results from them once the thread has ended.
        thread.setProjectInfo(&info);
        thread.setSharedData2D(&shared);
        thread.setCalibrationInfo(&calibration);
        thread.setContextData(&context);
    }
    // Photograph k: a smooth pattern whose blue channel tells k apart.
    static cv::Mat photograph(int k)
    {
        // Only blue depends on k: photographs 0, 1 and 2 have 20, 50 and 80. The value fits a byte
        // up to k = 7, which gives 230; k = 8 would give 260.
        cv::Mat image(480, 640, CV_8UC3);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
                image.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(static_cast<uchar>(20 + 30 * k), static_cast<uchar>(60 + 100 * std::sin(x / 40.0)),
                              static_cast<uchar>(60 + 100 * std::cos(y / 30.0)));
        return image;
    }
    void writePhotographs(int count)
    {
        for (int k = 0; k < count; ++k) {
            info.imageFileNames.push_back(QStringLiteral("image%1.jpg").arg(k));
            ASSERT_TRUE(cv::imwrite(info.imagePath(k).toStdString(), photograph(k)));
        }
    }
    // Cameras of a ring without lens distortion.
    void loadCameras(int count)
    {
        morvex::testkit::RingScene scene(count);
        // With every coefficient at zero, undistorting should reproduce the photograph, so a copy
        // can be compared with its source. They have to be cleared before load passes the cameras
        // on.
        for (auto& camera : scene.cameras)
            std::fill(std::begin(camera.D), std::end(camera.D), 0.0);
        ASSERT_TRUE(scene.load(calibration));
    }
    std::vector<int> run()
    {
        // The spy is connected before the start so that it cannot miss the first percentage, and
        // is read only after the wait. The wait is checked with EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        QSignalSpy progress(&thread, &UndistortedImageCreatorThread::percentageCompleted);
        thread.start();
        EXPECT_TRUE(thread.wait(morvex::testkit::waitLimit(60000)));
        std::vector<int> values;
        for (const QList<QVariant>& args : progress)
            values.push_back(args.at(0).toInt());
        return values;
    }
    static double psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

    QTemporaryDir dir;
    hv::ProjectInfo info;
    hv::SharedData2D shared;
    ContextData context;
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration;
    UndistortedImageCreatorThread thread;
};

TEST_F(UndistortionFixture, PositionsMapIdsToCamerasNamesAndThumbnails)
{
    writePhotographs(6);
    loadCameras(3);
    // Positions and ids differ from position 1 on: camera 1 takes image2.jpg and writes
    // CalibratedImage1.jpg, camera 2 takes image5.jpg. The percentages are 100 * i / 3 cut to
    // whole numbers, 0, 33 and 66, then a final 100.
    info.calibratedImageIds = {0, 2, 5};
    EXPECT_EQ(run(), (std::vector<int>{0, 33, 66, 100}));
    ASSERT_EQ(info.calibratedImageFileNames.size(), 3u);
    ASSERT_EQ(shared.alignedThumbnails.size(), 3u);
    const int ids[] = {0, 2, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QFileInfo(info.calibratedImagePath(i)).fileName(), QStringLiteral("CalibratedImage%1.jpg").arg(i));
        const cv::Mat copy = cv::imread(info.calibratedImagePath(i).toStdString(), cv::IMREAD_COLOR);
        ASSERT_FALSE(copy.empty());
        // The 40 dB asked for below allow a mean squared error of about 6.5. Taking photograph 1
        // for 2 would shift blue by 30, a mean of 300 over the three channels and only some 23 dB.
        const cv::Mat source = cv::imread(info.imagePath(ids[i]).toStdString(), cv::IMREAD_COLOR);
        // Without distortion the copy is the source apart from JPEG re-encoding.
        EXPECT_GT(psnr(copy, source), 40.0) << "CalibratedImage" << i;
        EXPECT_EQ(shared.alignedThumbnails[static_cast<std::size_t>(i)].size(), QSize(64, 64));
        // Expected blue is 20, 80 and 170; going by position instead of id would give 20, 50 and
        // 80, far outside the tolerance.
        EXPECT_NEAR(qBlue(shared.alignedThumbnails[static_cast<std::size_t>(i)].pixel(32, 32)), 20 + 30 * ids[i], 4);
    }
    EXPECT_TRUE(thread.problems().empty());
}

TEST_F(UndistortionFixture, NoAlignedImageReportsOnlyTheLastPercentage)
{
    // Two thumbnails left from before show that the run empties the list even when there is
    // nothing to align.
    shared.alignedThumbnails.assign(2, QImage(64, 64, QImage::Format_RGB32));
    EXPECT_EQ(run(), (std::vector<int>{100}));
    EXPECT_TRUE(shared.alignedThumbnails.empty());
    EXPECT_TRUE(QDir(info.imagesFolder).entryList(QDir::Files).isEmpty());
}

TEST_F(UndistortionFixture, UnreadableAndUnwritableImagesKeepThePositionsAndAreReported)
{
    writePhotographs(3);
    loadCameras(3);
    info.calibratedImageIds = {0, 1, 2};
    QFile::resize(info.imagePath(1), 10); // a cut file does not decode
    // A folder under the name of the second copy makes its write fail.
    info.buildCalibratedImagePaths();
    ASSERT_TRUE(QDir().mkpath(info.calibratedImagePath(2)));
    run();
    ASSERT_EQ(shared.alignedThumbnails.size(), 3u);
    EXPECT_EQ(shared.alignedThumbnails[1].pixel(32, 32), qRgb(128, 128, 128)) << "grey stand-in";
    EXPECT_NEAR(qBlue(shared.alignedThumbnails[2].pixel(32, 32)), 80, 4) << "made from the image in memory";
    ASSERT_EQ(thread.problems().size(), 2u);
    EXPECT_TRUE(thread.problems()[0].startsWith(QStringLiteral("image1.jpg")));
    EXPECT_TRUE(thread.problems()[1].startsWith(QStringLiteral("CalibratedImage2.jpg")));
    EXPECT_FALSE(QFileInfo::exists(info.calibratedImagePath(1)));
}

TEST_F(UndistortionFixture, ARaisedStopFlagEndsTheRunBeforeTheNextImage)
{
    writePhotographs(3);
    loadCameras(3);
    info.calibratedImageIds = {0, 1, 2};
    // Raised before the start, which makes the outcome independent of timing; it also requires
    // that the run does not lower the flag itself. Not even the closing 100 is reported.
    context.calibrationStop.interrupt();
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(shared.alignedThumbnails.empty());
    EXPECT_FALSE(QFileInfo::exists(info.calibratedImagePath(0)));
}

TEST(TPCalibrationThread, ReplacesTheCalibratedIdsByTheCalibratorsEvenWhenThereAreNone)
{
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    hv::ProjectInfo info;
    hv::ProjectData data;
    data.setCalibrationInfo(&calibration);
    hv::TexturedPlaneCalibrator calibrator;
    TPCalibrationThread thread;
    thread.setCalibrator(&calibrator);
    thread.setProjectInfo(&info);
    thread.setProjectData(&data);
    for (int run = 0; run < 2; ++run) {
        // The ids are put back before each round, so the second round shows that a reused thread
        // replaces them too, not only a fresh one.
        info.calibratedImageIds = {7, 8};
        thread.start();
        ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(30000)));
        EXPECT_TRUE(info.calibratedImageIds.empty()) << "a project without images aligns none, run " << run;
    }
}

} // namespace
