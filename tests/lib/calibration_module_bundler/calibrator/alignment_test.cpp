// End-to-end alignment of real photographs through the calibration thread:
// detection, matching, structure from motion and the hand-over to the camera
// layer, checked against the photo set's ground truth.

#include "syntheticproject.h"

#include "support/datasets.h"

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

#include <fstream>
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

// "name K(9) R(9) t(3)" per image after a count line; camera layer frame.
std::map<std::string, calibratortest::TrueCamera> readTruth(const std::string& path)
{
    std::map<std::string, calibratortest::TrueCamera> truth;
    std::ifstream in(path);
    int count = 0;
    if (!(in >> count) || count <= 0 || count > 1000)
        return truth;
    for (int i = 0; i < count; ++i) {
        std::string name;
        double v[21];
        if (!(in >> name))
            return {};
        for (double& x : v)
            if (!(in >> x))
                return {};
        calibratortest::TrueCamera cam;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                cam.R(r, q) = v[9 + 3 * r + q];
        cam.C = -cam.R.transpose() * Eigen::Vector3d(v[18], v[19], v[20]);
        truth[name] = cam;
    }
    return truth;
}

class AlignmentTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(project.isValid());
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

    void runThread()
    {
        thread.start();
        while (!thread.wait(20))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir project;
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
    const auto truth = readTruth(parFile);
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
        expected.push_back(truth.at(names[static_cast<std::size_t>(image)]));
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
    double centreError = 0.0, angle = 0.0;
    calibratortest::compareCameras(expected, Rs, Cs, centreError, angle);
    // The model keeps the principal point at the image centre while the true
    // one is (302.3, 246.9): about 0.7 degrees of every rotation stem from that.
    EXPECT_LT(angle, 2.0);
    EXPECT_LT(centreError, 0.10);
    std::printf("largest centre error %.2f %% of the radius, largest rotation error %.3f degrees\n",
                100.0 * centreError, angle);
}

TEST_F(AlignmentTest, RunWithoutAnAlignmentIsReportedAsFailed)
{
    MORVEX_REQUIRE_DATASET_FILE(photo, "templeSparseRing", "images/templeSR0001.png");
    importPhotos({photo});
    info.calibratedImageIds = {3};
    runThread();
    EXPECT_FALSE(thread.lastRunSucceeded());
    EXPECT_FALSE(info.calibrated);
    EXPECT_EQ(info.calibratedImageIds, std::vector<int>{3});
    EXPECT_EQ(calibrator.lastResult(), hv::BundlerCalibrator::Result::TooFewImages);
}

TEST_F(AlignmentTest, StoppedRunIsReportedAsFailed)
{
    MORVEX_REQUIRE_DATASET_FILE(a, "templeSparseRing", "images/templeSR0001.png");
    MORVEX_REQUIRE_DATASET_FILE(b, "templeSparseRing", "images/templeSR0002.png");
    importPhotos({a, b});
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
