// The window with the production stages on the temple photographs: a whole
// alignment, its project saved and loaded again, and an alignment cut short
// by an unload. The first test leaves its project for the later window smoke
// tests (ctest fixture "window_aligned_temple").
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "support/datasets.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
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

namespace
{

QStringList templePhotos()
{
    QStringList photos;
    for (int i = 1; i <= 16; ++i) {
        const std::string relative =
            QStringLiteral("images/templeSR%1.png").arg(i, 4, 10, QLatin1Char('0')).toStdString();
        const std::string path = morvex::test::datasetFile("templeSparseRing", relative);
        if (path.empty()) {
            ADD_FAILURE() << morvex::test::missingDatasetMessage("templeSparseRing", relative);
            continue;
        }
        photos << QString::fromStdString(path);
    }
    return photos;
}

QString status(int process, int step)
{
    MetaInfo meta;
    meta.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    return meta.processInfo(process, step);
}

struct SmokeFixture : ::testing::Test {
    SmokeFixture() : scope(ui), window(workers) {}
    // Creates the temple project in folder through the wizard.
    void createTemple(const QString& folder)
    {
        const QStringList photos = templePhotos();
        ASSERT_EQ(photos.size(), 16);
        morvex::test::createThroughWizard(ui, folder, QStringLiteral("temple"), photos);
        window.newProjectAction->trigger();
        ASSERT_TRUE(morvex::test::waitFor([this] { return window.allImageIcons().size() == 16; }));
        window.projectInfoWriter()->wait();
    }
    int sparsePointsShown() const
    {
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
    QDir(folder + QStringLiteral("/temple")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    createTemple(folder);
    window.alignButton->click();
    ASSERT_TRUE(morvex::test::waitFor([this] { return !window.alignedImageIcons().empty(); }, 600000));
    window.projectInfoWriter()->wait();

    const hv::ProjectInfo& info = *window.projectInfoObject();
    const int cameras = window.calibrationObject()->get_cam_count();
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

    const QString projectFile = info.projectFilePath;
    window.unloadProjectAction->trigger();
    EXPECT_TRUE(window.alignedImageIcons().empty());
    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(morvex::test::waitFor(
        [this, cameras] { return window.alignedImageIcons().size() == static_cast<std::size_t>(cameras); }));
    EXPECT_TRUE(window.projectInfoObject()->calibrated);
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_GT(sparsePointsShown(), 500);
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
    ASSERT_TRUE(window.alignmentStage()->isRunning());
    const QString dataFolder = window.projectInfoObject()->dataFolder;
    window.unloadProjectAction->trigger();
    EXPECT_FALSE(window.alignmentStage()->isRunning());
    EXPECT_TRUE(QDir(dataFolder).entryList({QStringLiteral("alignment-*")}, QDir::Dirs).isEmpty());

    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(morvex::test::waitFor([this] { return window.allImageIcons().size() == 16; }));
    EXPECT_FALSE(window.projectInfoObject()->calibrated);
    EXPECT_TRUE(window.alignedImageIcons().empty());
    EXPECT_TRUE(window.alignButton->isEnabled());
}

} // namespace
