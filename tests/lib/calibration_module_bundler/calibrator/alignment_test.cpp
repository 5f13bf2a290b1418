// End-to-end alignment of real photographs through the calibration thread:
// detection, matching, structure from motion and the hand-over to the camera
// layer, checked against the photo set's ground truth. The runs that end
// before any alignment need no real photograph and use synthetic ones.

#include "syntheticproject.h"

#include "support/datasets.h"
#include "testkit/groundtruthcameras.h"

#include "calibration_module_bundler/src/bundlercalibrator.h"
#include "hvcamera/calibrationinfo.h"
#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/imagepropertyextractor.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <vtkPolyData.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "hvsfm_alignment_test";
    static char* argv[] = {name, nullptr};
    // Lives to the end of the process, past every test object.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

class AlignmentTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(project.isValid());
        ASSERT_TRUE(photos.isValid());
        const QDir root(project.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("images")));
        info.projectFolder = project.path();
        info.imagesFolder = root.filePath(QStringLiteral("images"));
        info.dataFolder = root.filePath(QStringLiteral("data"));
        calibrator.setCalibration(&calibration);
        calibrator.setProjectInfo(&info);
        thread.setSharedData(&data);
        thread.setProjectInfo(&info);
        thread.setContextData(&context);
        // The sparse cloud is swapped in on the project data's (this) thread.
        QObject::connect(&data, &hv::ProjectData::has_new_data_to_render_sparse, [this]() {
            ++sparseRebuilds;
            if (QThread::currentThread() != data.thread())
                ++rebuildsElsewhere;
        });
    }

    // Copies the photographs into the project as the image import does.
    void importPhotos(const std::vector<std::string>& sources)
    {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const QString name = QStringLiteral("image%1.jpg").arg(i);
            ASSERT_TRUE(QFile::copy(QString::fromStdString(sources[i]), QDir(info.imagesFolder).filePath(name)));
            info.imageFileNames.push_back(name);
            info.initialFocalLengths.push_back(Image_Property_Extractor(sources[i]).get_focal_length_x());
        }
    }

    // Reads the ground truth of a ring set ("<prefix>_par.txt") into
    // ringTruth and imports its 16 photographs ("images/<prefix>0001.png" ..)
    // in order, their names in ringNames.
    void importRing(const std::string& set, const std::string& prefix)
    {
        MORVEX_REQUIRE_DATASET_FILE(parFile, set, prefix + "_par.txt");
        ringTruth = morvex::testkit::readGroundTruthCameras(parFile);
        ASSERT_EQ(ringTruth.size(), 16u);
        std::vector<std::string> sources;
        for (int i = 1; i <= 16; ++i) {
            const std::string number = std::to_string(i);
            const std::string name = prefix + std::string(4 - number.size(), '0') + number + ".png";
            MORVEX_REQUIRE_DATASET_FILE(photo, set, "images/" + name);
            ringNames.push_back(name);
            sources.push_back(photo);
        }
        importPhotos(sources);
    }

    // The cameras handed over to the camera layer, in camera order, with
    // their true counterparts from the ring's ground truth.
    struct HandedOver {
        std::vector<calibratortest::TrueCamera> expected;
        std::vector<Eigen::Matrix3d> Rs;
        std::vector<Eigen::Vector3d> Cs;
    };
    HandedOver handedOverCameras() const
    {
        HandedOver cameras;
        const int n = calibration.get_cam_count();
        for (int c = 0; c < n && static_cast<std::size_t>(c) < info.calibratedImageIds.size(); ++c) {
            const int image = info.calibratedImageIds[static_cast<std::size_t>(c)];
            const auto& camera = ringTruth.at(ringNames[static_cast<std::size_t>(image)]);
            cameras.expected.push_back({camera.R, camera.centre()});
            Eigen::Matrix3d R;
            Eigen::Vector3d C;
            calibratortest::calibratedPose(calibration, c, R, C);
            cameras.Rs.push_back(R);
            cameras.Cs.push_back(C);
        }
        return cameras;
    }

    // The accuracy a complete alignment of a ring must reach. The model keeps
    // the principal point at the image centre while the temple's true one is
    // (302.3, 246.9): about 0.7 degrees of every rotation stem from that. The
    // temple run gives a mean centre error of 2.7 % of the radius (largest
    // 5.9 %) and a mean rotation error of 0.94 degrees (largest 1.596); the
    // features of the same photographs detected in two bands gave 1.7 %
    // (3.1 %) and 0.91 degrees (1.19), other generator seeds up to 2.3 %
    // (5.0 %) and 0.86 degrees (1.36): the camera centres and rotations move
    // this much with small changes of the features, and the bounds hold for
    // all of these.
    static void expectRingAccuracy(const HandedOver& cameras)
    {
        double centreError = 0.0, angle = 0.0, meanCentreError = 0.0, meanAngle = 0.0;
        calibratortest::compareCameras(cameras.expected, cameras.Rs, cameras.Cs, centreError, angle, &meanCentreError,
                                       &meanAngle);
        EXPECT_LT(meanCentreError, 0.03);
        EXPECT_LT(centreError, 0.065);
        EXPECT_LT(meanAngle, 1.1);
        EXPECT_LT(angle, 1.6);
        std::printf("centre error mean %.2f %% / largest %.2f %% of the radius, rotation error mean %.3f / largest "
                    "%.3f degrees\n",
                    100.0 * meanCentreError, 100.0 * centreError, meanAngle, angle);
    }

    // A photograph of known content outside the project: a grey ramp with a
    // grid of dark squares shifted by `shift` cells, so two of them differ.
    std::string writeSyntheticPhoto(int shift)
    {
        cv::Mat image(240, 320, CV_8UC3);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const bool square = ((x / 20 + shift) % 3 == 0) && ((y / 20) % 3 == 0);
                const auto v = static_cast<uchar>(square ? 30 : 120 + (x + y) / 8);
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
            }
        const std::string path = QDir(photos.path()).filePath(QStringLiteral("photo%1.png").arg(shift)).toStdString();
        EXPECT_TRUE(cv::imwrite(path, image)) << path;
        return path;
    }

    void runThread()
    {
        thread.start();
        while (!thread.wait(20))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir project;
    QTemporaryDir photos;
    ContextData context;
    hv::ProjectInfo info;
    hv::ProjectData data;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};
    Matcher matcher;
    hv::BundlerCalibrator calibrator{&matcher};
    CalibrationThreadBundler thread{&calibrator, &matcher};
    int sparseRebuilds = 0;
    int rebuildsElsewhere = 0;
    std::map<std::string, morvex::testkit::GroundTruthCamera> ringTruth;
    std::vector<std::string> ringNames;
};

TEST_F(AlignmentTest, TempleRingAlignsAgainstTheGroundTruth)
{
    // The whole ring: subsets of adjacent views break apart where two
    // neighbours share only a few dozen matches.
    ASSERT_NO_FATAL_FAILURE(importRing("templeSparseRing", "templeSR"));
    if (IsSkipped())
        return;
    // PNG files carry no EXIF data: 1.5 times the larger side.
    EXPECT_DOUBLE_EQ(info.initialFocalLengths.front(), 960.0);

    runThread();
    ASSERT_TRUE(thread.lastRunSucceeded());
    ASSERT_TRUE(info.calibrated);
    const int n = calibration.get_cam_count();
    ASSERT_EQ(n, 16);
    ASSERT_EQ(info.calibratedImageIds.size(), 16u);
    EXPECT_GT(calibration.get_point_count(), 2000);
    EXPECT_GE(sparseRebuilds, 1);
    EXPECT_EQ(rebuildsElsewhere, 0);
    EXPECT_GT(data.sparsePoints->GetNumberOfPoints(), 2000);

    double focalSum = 0.0;
    for (int c = 0; c < n; ++c) {
        cv::Mat K;
        calibration.get_intrinsic(c, K);
        focalSum += K.at<double>(0, 0);
    }
    // True focal length 1520.4.
    EXPECT_NEAR(focalSum / n, 1520.4, 0.1 * 1520.4);
    expectRingAccuracy(handedOverCameras());
}

// The dinosaur ring: a white object with few features and a lens of about 11
// degrees, where the distance of a camera and its focal length are hard to
// tell apart. Whatever the run gives, it may claim a complete alignment only
// when every camera is right, and what it hands over as partial must be the
// cameras it counted, with their rotations right.
TEST_F(AlignmentTest, DinoRingIsReportedCompleteOnlyWhenEveryCameraIsRight)
{
    ASSERT_NO_FATAL_FAILURE(importRing("dinoSparseRing", "dinoSR"));
    if (IsSkipped())
        return;

    runThread();
    const int n = calibration.get_cam_count();
    const hv::BundlerCalibrator::Result result = calibrator.lastResult();
    if (!thread.lastRunSucceeded() && !thread.lastRunPartial()) {
        EXPECT_NE(result, hv::BundlerCalibrator::Result::Completed);
        EXPECT_FALSE(info.calibrated);
        return;
    }
    ASSERT_TRUE(info.calibrated);
    ASSERT_EQ(info.calibratedImageIds.size(), static_cast<std::size_t>(n));
    ASSERT_GE(n, 2);
    if (thread.lastRunSucceeded()) {
        EXPECT_EQ(result, hv::BundlerCalibrator::Result::Completed);
        EXPECT_EQ(n, 16);
    } else {
        EXPECT_EQ(result, hv::BundlerCalibrator::Result::Partial);
        EXPECT_LT(n, 16);
        EXPECT_EQ(calibrator.registeredImages(), n);
    }

    const HandedOver cameras = handedOverCameras();
    // Rotation between every two handed-over cameras against the true one:
    // free of the fit to the centres, which slide with the focal lengths.
    std::vector<Eigen::Matrix3d> trueRs;
    for (const calibratortest::TrueCamera& camera : cameras.expected)
        trueRs.push_back(camera.R);
    const double largestRelative = morvex::testkit::relativeRotationErrors(cameras.Rs, trueRs).largestDeg;
    // This run hands over 7 cameras whose rotations between each other are
    // within 1.2 degrees of the truth (their centres are 1.4 to 16 % of the
    // radius off: each camera's focal length is free, and with this lens it
    // trades against the camera's distance); the features detected in two
    // bands, with other generator seeds, gave 7 and 8 cameras within 1.4, 2.0
    // and 3.6 degrees.
    EXPECT_LT(largestRelative, 5.0);
    if (thread.lastRunSucceeded())
        expectRingAccuracy(cameras);
    std::printf("dino: %d of 16 cameras handed over, largest rotation error between two of them %.3f degrees\n", n,
                largestRelative);
}

TEST_F(AlignmentTest, RunWithoutAnAlignmentIsReportedAsFailed)
{
    importPhotos({writeSyntheticPhoto(0)});
    if (HasFatalFailure())
        return;
    info.calibratedImageIds = {3};
    runThread();
    EXPECT_FALSE(thread.lastRunSucceeded());
    EXPECT_FALSE(info.calibrated);
    EXPECT_EQ(info.calibratedImageIds, std::vector<int>{3});
    EXPECT_EQ(calibrator.lastResult(), hv::BundlerCalibrator::Result::TooFewImages);
}

TEST_F(AlignmentTest, StoppedRunIsReportedAsFailed)
{
    importPhotos({writeSyntheticPhoto(0), writeSyntheticPhoto(1)});
    if (HasFatalFailure())
        return;
    // Stop as soon as structure from motion starts.
    QObject::connect(
        &calibrator, &hv::BundlerCalibrator::displayProcessInfoSignal, &calibrator,
        [this](int, int step) {
            if (step == 2)
                context.calibrationStop.interrupt();
        },
        Qt::DirectConnection);
    runThread();
    EXPECT_FALSE(thread.lastRunSucceeded());
    EXPECT_FALSE(info.calibrated);
    EXPECT_EQ(calibration.get_cam_count(), 0);
    EXPECT_EQ(calibrator.lastResult(), hv::BundlerCalibrator::Result::Stopped);
}

} // namespace
