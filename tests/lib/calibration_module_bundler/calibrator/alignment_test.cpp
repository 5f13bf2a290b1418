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
};

TEST_F(AlignmentTest, TempleRingAlignsAgainstTheGroundTruth)
{
    MORVEX_REQUIRE_DATASET_FILE(parFile, "templeSparseRing", "templeSR_par.txt");
    const auto truth = morvex::testkit::readGroundTruthCameras(parFile);
    ASSERT_EQ(truth.size(), 16u);
    // The whole ring: subsets of adjacent views break apart where two
    // neighbours share only a few dozen matches.
    std::vector<std::string> names, sources;
    for (int i = 1; i <= 16; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "templeSR%04d.png", i);
        MORVEX_REQUIRE_DATASET_FILE(photo, "templeSparseRing", std::string("images/") + name);
        names.push_back(name);
        sources.push_back(photo);
    }
    importPhotos(sources);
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

    std::vector<calibratortest::TrueCamera> expected;
    std::vector<Eigen::Matrix3d> Rs;
    std::vector<Eigen::Vector3d> Cs;
    double focalSum = 0.0;
    for (int c = 0; c < n; ++c) {
        const int image = info.calibratedImageIds[static_cast<std::size_t>(c)];
        const auto& camera = truth.at(names[static_cast<std::size_t>(image)]);
        expected.push_back({camera.R, camera.centre()});
        cv::Mat K;
        calibration.get_intrinsic(c, K);
        Eigen::Matrix3d Re;
        Eigen::Vector3d C;
        calibratortest::calibratedPose(calibration, c, Re, C);
        Rs.push_back(Re);
        Cs.push_back(C);
        focalSum += K.at<double>(0, 0);
    }
    // True focal length 1520.4.
    EXPECT_NEAR(focalSum / n, 1520.4, 0.1 * 1520.4);
    double centreError = 0.0, angle = 0.0, meanCentreError = 0.0, meanAngle = 0.0;
    calibratortest::compareCameras(expected, Rs, Cs, centreError, angle, &meanCentreError, &meanAngle);
    // The model keeps the principal point at the image centre while the true
    // one is (302.3, 246.9): about 0.7 degrees of every rotation stem from that.
    // This run gives a mean centre error of 2.7 % of the radius (largest
    // 5.9 %) and a mean rotation error of 0.94 degrees (largest 1.596); the
    // features of the same photographs detected in two bands gave 1.7 %
    // (3.1 %) and 0.91 degrees (1.19), other generator seeds up to 2.3 %
    // (5.0 %) and 0.86 degrees (1.36): the camera centres and rotations move
    // this much with small changes of the features, and the bounds hold for
    // all of these.
    EXPECT_LT(meanCentreError, 0.03);
    EXPECT_LT(centreError, 0.065);
    EXPECT_LT(meanAngle, 1.1);
    EXPECT_LT(angle, 1.6);
    std::printf("centre error mean %.2f %% / largest %.2f %% of the radius, rotation error mean %.3f / largest "
                "%.3f degrees\n",
                100.0 * meanCentreError, 100.0 * centreError, meanAngle, angle);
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
