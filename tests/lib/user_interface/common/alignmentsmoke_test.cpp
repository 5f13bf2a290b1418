// The window with the production stages on the temple photographs: a whole
// alignment, its project saved and loaded again, and an alignment cut short
// by an unload. The first test leaves its project for the later window smoke
// tests (ctest fixture "window_aligned_temple").
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "support/datasets.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/statusline.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/workers/workerport.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <vtkCamera.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <Eigen/Core>

#include <cmath>

namespace
{

// The 16 photographs of a ring set: <set>/images/<prefix>0001.png and on.
QStringList ringPhotos(const char* set, const char* prefix)
{
    QStringList photos;
    for (int i = 1; i <= 16; ++i) {
        // The number is padded to four digits with zeros, so prefix templeSR and i = 7 give
        // images/templeSR0007.png.
        const std::string relative = QStringLiteral("images/%1%2.png")
                                         .arg(QString::fromLatin1(prefix))
                                         .arg(i, 4, 10, QLatin1Char('0'))
                                         .toStdString();
        const std::string path = morvex::test::datasetFile(set, relative);
        if (path.empty()) {
            // A missing photograph fails the test but does not end the loop, so one run names
            // every absent file. The list then comes back shorter than 16, and the callers stop on
            // its size.
            ADD_FAILURE() << morvex::test::missingDatasetMessage(set, relative);
            continue;
        }
        photos << QString::fromStdString(path);
    }
    return photos;
}

QStringList templePhotos()
{
    return ringPhotos("templeSparseRing", "templeSR");
}

// True when every corner of bounds projects inside the renderer's view.
bool inView(vtkRenderer* renderer, const double b[6])
{
    // The near and far planes are fitted to the scene first, since the depth axis is tested as
    // well: a stale clipping range could reject a corner that is plainly on screen. This changes
    // the renderer's own camera range, though not where the camera stands.
    renderer->ResetCameraClippingRange();
    vtkMatrix4x4* m =
        renderer->GetActiveCamera()->GetCompositeProjectionTransformMatrix(renderer->GetTiledAspectRatio(), -1, 1);
    for (int i = 0; i < 8; ++i) {
        // The three bits of i choose the minimum or maximum on x, y and z. For i = 5 (binary 101)
        // the corner is b[1], b[2], b[5]: greatest x, least y, greatest z.
        const double p[4] = {b[i & 1], b[2 + ((i >> 1) & 1)], b[4 + ((i >> 2) & 1)], 1.0};
        double q[4];
        m->MultiplyPoint(p, q);
        // A corner at or behind the camera has w of zero or less. It is rejected before the
        // division, which could otherwise map it back into the range -1 to 1.
        for (int a = 0; a < 3; ++a)
            if (q[3] <= 0.0 || std::abs(q[a] / q[3]) > 1.0)
                return false;
    }
    return true;
}

QString status(int process, int step)
{
    // The stored text goes through statusLineText before it is returned, so the result can be
    // compared with the label directly; the raw table text may hold more than the line shows.
    MetaInfo meta;
    meta.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    return hv::gui::statusLineText(meta.processInfo(process, step));
}

struct SmokeFixture : ::testing::Test {
    // The member order matters: the window is declared last and so destroyed first, while the
    // workers and the scripted dialogs it was built with still exist.
    SmokeFixture() : scope(ui), window(workers) {}
    // Creates the temple project in folder through the wizard.
    void createTemple(const QString& folder)
    {
        const QStringList photos = templePhotos();
        ASSERT_EQ(photos.size(), 16);
        // The wizard's answers are prepared before the action is triggered, because the action is
        // what opens the wizard.
        morvex::test::createThroughWizard(ui, folder, QStringLiteral("temple"), photos);
        window.newProjectAction->trigger();
        ASSERT_TRUE(morvex::test::waitFor([this] { return window.allImageIcons().size() == 16; }));
        window.projectInfoWriter()->wait();
    }
    int sparsePointsShown() const
    {
        // The count is taken as the last word of the overlay, so a text ending in " 1234" gives
        // 1234. A last word that is not a plain integer gives 0, which fails the callers' lower
        // limits.
        const QString text = window.display3D->tools()->pointOverlayText();
        return text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1).toInt();
    }

    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(SmokeFixture, TempleAlignsSavesAndLoadsAgain)
{
    const QString folder = QStringLiteral(MORVEX_WINDOW_FIXTURES);
    // A project left by an earlier run is removed so that the wizard starts from nothing. Only the
    // temple subfolder goes; the fixture folder around it stays.
    QDir(folder + QStringLiteral("/temple")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    createTemple(folder);
    window.alignButton->click();
    ASSERT_TRUE(morvex::test::waitFor([this] { return !window.alignedImageIcons().empty(); }, 600000));
    window.projectInfoWriter()->wait();

    const hv::ProjectInfo& info = *window.projectInfoObject();
    const int cameras = window.calibrationObject()->get_cam_count();
    // Up to two of the 16 photographs may stay unaligned. The later checks use the count actually
    // reached, not 16.
    EXPECT_GE(cameras, 14);
    EXPECT_EQ(window.alignedImageIcons().size(), static_cast<std::size_t>(cameras));
    for (int i = 0; i < cameras; ++i)
        EXPECT_TRUE(QFileInfo::exists(info.calibratedImagePath(i))) << i;
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_GT(sparsePointsShown(), 500);
    EXPECT_EQ(window.statusLabel->text(), status(5, 4));
    // The run's working folder went with the run.
    EXPECT_TRUE(QDir(info.dataFolder).entryList({QStringLiteral("alignment-*")}, QDir::Dirs).isEmpty());
    {
        // Saved, and opened in a new window as after quitting and starting
        // again: it offers what this one offers.
        hv::gui::ProductionWorkers freshWorkers;
        HvReconstruct3DGui fresh(freshWorkers);
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, fresh), "") << "aligned";
    }

    // The path is copied by value because info refers to the window's live project object, which
    // the unload is about to act on.
    const QString projectFile = info.projectFilePath;
    window.unloadProjectAction->trigger();
    // The list must be seen empty here; otherwise the wait after loading could be met by icons
    // left from before the unload.
    EXPECT_TRUE(window.alignedImageIcons().empty());
    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(morvex::test::waitFor(
        [this, cameras] { return window.alignedImageIcons().size() == static_cast<std::size_t>(cameras); }));
    EXPECT_TRUE(window.projectInfoObject()->calibrated);
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_GT(sparsePointsShown(), 500);
}

// The dinosaur, few key points on a black ground: once aligned its cloud is
// in view, and the first 3D box holds the cloud but none of the cameras.
TEST_F(SmokeFixture, TheAlignedDinosaurIsInViewAndItsFirstBoxHoldsNoCamera)
{
    QTemporaryDir dir;
    const QStringList photos = ringPhotos("dinoSparseRing", "dinoSR");
    ASSERT_EQ(photos.size(), 16);
    morvex::test::createThroughWizard(ui, dir.path(), QStringLiteral("dino"), photos);
    // The window is on screen before the alignment, so the 3D view has its real size and the
    // aspect ratio used by inView is the one a user would get.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.newProjectAction->trigger();
    ASSERT_TRUE(morvex::test::waitFor([this] { return window.allImageIcons().size() == 16; }));
    window.projectInfoWriter()->wait();
    // Half the views find too few matches on the plain white body.
    ui.expectWarning(QStringLiteral("of the 16 images could be aligned"));
    window.alignButton->click();
    ASSERT_TRUE(morvex::test::waitFor([this] { return !window.alignedImageIcons().empty(); }, 600000));
    window.projectInfoWriter()->wait();
    Calibration_Info& calibration = *window.calibrationObject();
    ASSERT_GE(calibration.get_cam_count(), 8);
    ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));

    vtkPolyData* sparse = window.projectDataObject()->sparsePoints;
    ASSERT_GT(sparse->GetNumberOfPoints(), 50);
    double cloud[6];
    sparse->GetBounds(cloud);
    EXPECT_TRUE(inView(window.display3D->currentRenderer(), cloud)) << "the aligned cloud is on screen";

    if (window.viewAllImagesAction->isChecked())
        window.viewAlignedImagesAction->trigger();
    window.mask3DButton->click();
    ASSERT_TRUE(window.display3D->isHullShown());
    double placed[6];
    window.display3D->hullActor()->GetBounds(placed);
    // VTK orders bounds as xmin, xmax, ymin, ymax, zmin, zmax, so axis a uses entries 2a and 2a +
    // 1. A point exactly on a face counts as inside.
    const auto holds = [&placed](const double* p) {
        for (int a = 0; a < 3; ++a)
            if (p[a] < placed[2 * a] || p[a] > placed[2 * a + 1])
                return false;
        return true;
    };
    vtkIdType inside = 0;
    for (vtkIdType i = 0; i < sparse->GetNumberOfPoints(); ++i)
        inside += holds(sparse->GetPoint(i)) ? 1 : 0;
    // With the smallest cloud accepted above, 51 points, 46 inside pass (0.902) and 45 fail
    // (0.882). The few outliers this allows need not be in the box.
    EXPECT_GE(static_cast<double>(inside) / static_cast<double>(sparse->GetNumberOfPoints()), 0.9);
    for (int c = 0; c < calibration.get_cam_count(); ++c) {
        Eigen::Vector3d centre;
        calibration.get_camera_center(c, centre);
        EXPECT_FALSE(holds(centre.data())) << "camera " << c << " inside the first box";
    }
}

TEST_F(SmokeFixture, AnUnloadDuringAlignmentLeavesTheProjectAsSaved)
{
    QTemporaryDir dir;
    createTemple(dir.path());
    const QString projectFile = window.projectInfoObject()->projectFilePath;
    window.alignButton->click();
    ASSERT_TRUE(morvex::test::waitFor([this] { return window.alignmentStage()->isRunning(); }));
    // Unload once the features are found, so that the stop lands inside the
    // run rather than before its first stage, however fast this machine is.
    const QString matching = status(5, 1);
    const QString aligning = status(5, 2);
    ASSERT_TRUE(morvex::test::waitFor([&] {
        const QString shown = window.statusLabel->text();
        return shown == matching || shown == aligning;
    }));
    // If the run had already ended, the checks after the unload would pass without anything having
    // been interrupted.
    ASSERT_TRUE(window.alignmentStage()->isRunning());
    const QString dataFolder = window.projectInfoObject()->dataFolder;
    window.unloadProjectAction->trigger();
    // There is no wait between the trigger and this check: the unload has to stop the stage and
    // clear its working folder before it returns.
    EXPECT_FALSE(window.alignmentStage()->isRunning());
    EXPECT_TRUE(QDir(dataFolder).entryList({QStringLiteral("alignment-*")}, QDir::Dirs).isEmpty());

    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(morvex::test::waitFor([this] { return window.allImageIcons().size() == 16; }));
    // The project on disk must still be the unaligned one, with nothing of the interrupted run in
    // it, and ready to be aligned afresh.
    EXPECT_FALSE(window.projectInfoObject()->calibrated);
    EXPECT_TRUE(window.alignedImageIcons().empty());
    EXPECT_TRUE(window.alignButton->isEnabled());
}

} // namespace
