// The flattening tool on the refined temple of the model smoke tests, with the
// production stages: a patch of the refined mesh is selected by a real
// rubber-band drag and flattened; the mesh stays closed, the view shows its
// new counts, and the flattened mesh comes back after an unload. Works on a
// copy of the project, so the chain of model smoke tests is not changed.
#include "common_libs/SharedData/projectdata.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/polydatamesh.h"
#include "testkit/waitlimit.h"
#include "three-D-module/render-3d/flattenregionfilter.h"
#include "three-D-module/render-3d/rubberbandselectinteractorstyle.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/workers/workerport.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

using morvex::test::waitFor;
using morvex::testkit::openEdgeCount;

namespace
{

const char* fixtureFolder = MORVEX_WINDOW_FIXTURES "/temple";

bool copyFolder(const QString& from, const QString& to)
{
    // Only files are visited, so empty folders are not recreated, and hidden files are left out
    // because the filter does not ask for them.
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        // QFile::copy does not overwrite, so an existing target counts as a failure. The first
        // failure ends the copy and leaves the files already written in place.
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

struct FlattenSmokeFixture : ::testing::Test {
    // The window gets a fixed size and is shown at once because the drag needs a laid-out view
    // with real pixels. The copy folder is declared first, so it is deleted only after the window
    // is gone.
    FlattenSmokeFixture() : scope(ui), window(workers)
    {
        window.resize(1280, 800);
        window.show();
    }
    void load()
    {
        // projectFile must be set before this is called; the test does so once its copy exists.
        ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
        window.loadProjectAction->trigger();
        ASSERT_TRUE(waitFor([this] { return !window.alignedImageIcons().empty(); }));
        window.projectInfoWriter()->wait();
    }
    Display3DWindow& view() { return *window.findChild<Display3DWindow*>(QStringLiteral("display3D")); }
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // The position is in the view's logical pixels. The button is the one that changed and
        // held is the state afterwards: a move therefore passes no button, and a release holds
        // none. sendEvent delivers the event before it returns, so the drag steps arrive in order.
        QMouseEvent event(type, at, view().mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view(), &event);
    }

    QTemporaryDir copy;
    QString projectFile;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(FlattenSmokeFixture, ARubberBandPatchOfTheRefinedTempleIsFlattenedClosedAndSaved)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromLatin1(fixtureFolder) + QStringLiteral("/temple.hvp")))
        << "the refined project of the model smoke tests";
    // The project's folder carries its name.
    const QString folder = QDir(copy.path()).filePath(QStringLiteral("temple"));
    ASSERT_TRUE(copyFolder(QString::fromLatin1(fixtureFolder), folder));
    projectFile = QDir(folder).filePath(QStringLiteral("temple.hvp"));
    load();
    hv::ProjectData& data = *window.projectDataObject();
    ASSERT_TRUE(data.optimizedMeshValid) << "the refined temple";
    ASSERT_TRUE(data.isOptimizedMeshBelowPointLimit());
    // The action is enabled by hand because triggering a disabled action does nothing.
    window.refinedModelAction->setEnabled(true);
    window.refinedModelAction->trigger();
    ASSERT_TRUE(view().tools()->isShown(hv::Display3DTools::Refined));
    view().resetCamera();
    // The smart pointer keeps the old mesh alive through the flattening, so its address cannot be
    // reused and the later pointer comparison really shows a new mesh.
    const vtkSmartPointer<vtkPolyData> before = data.optimizedMeshSnapshot();
    const vtkIdType cellsBefore = before->GetNumberOfCells();
    ASSERT_EQ(openEdgeCount(before), 0);

    // A small rectangle around the middle of the mesh on screen, dragged.
    window.tools().enable(hv::gui::Tool::RubberBandSelectAction, true);
    window.tools().enable(hv::gui::Tool::ExecuteFilterAction, true);
    window.rubberBandSelectAction->setChecked(true);
    ASSERT_EQ(view().interactionMode(), 2);
    double bounds[6];
    before->GetBounds(bounds);
    vtkRenderer* renderer = view().currentRenderer();
    renderer->SetWorldPoint(0.5 * (bounds[0] + bounds[1]), 0.5 * (bounds[2] + bounds[3]), 0.5 * (bounds[4] + bounds[5]),
                            1.0);
    renderer->WorldToDisplay();
    double d[3];
    renderer->GetDisplayPoint(d);
    const double ratio = view().devicePixelRatioF();
    const int height = view().renderWindow()->GetSize()[1];
    // VTK counts device pixels from the bottom, Qt logical pixels from the top. With a ratio of 2,
    // a height of 1600 and a display point of (1280, 799), the result is (640, 400).
    const QPoint centre(static_cast<int>(d[0] / ratio), static_cast<int>((height - 1 - d[1]) / ratio));
    const QPoint from = centre - QPoint(25, 25);
    const QPoint to = centre + QPoint(25, 25);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The drag covers a square of 50 pixels in five equal moves: i = 1 is 10 pixels from the start
    // on each axis, and i = 5 is exactly the end point.
    for (int i = 1; i <= 5; ++i)
        send(QEvent::MouseMove, from + (to - from) * i / 5, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    const std::size_t selected = view().rubberBandStyle()->selectedCells().size();
    ASSERT_GT(selected, 0u) << "the drag selects a patch of faces";

    // The spy is connected before the trigger so that the finish signal cannot slip by unrecorded.
    QSignalSpy finished(&view(), &Display3DWindow::postProcessFlattenFilterFinishSignal);
    window.executeFilterAction->trigger();
    ASSERT_TRUE(finished.wait(morvex::testkit::waitLimit(120000)));
    view().tools()->refinedMeshFilter()->wait();
    // wait blocks this thread, so anything queued for the window meanwhile is delivered only here,
    // before the mesh and the face count are read.
    QCoreApplication::processEvents();

    const vtkSmartPointer<vtkPolyData> after = data.optimizedMeshSnapshot();
    ASSERT_NE(after.Get(), before.Get());
    EXPECT_EQ(openEdgeCount(after), 0) << "the repaired mesh is closed";
    // Flattening removes and rebuilds faces, so the count may go up or down; only a change is
    // required.
    EXPECT_NE(after->GetNumberOfCells(), cellsBefore);
    EXPECT_EQ(view().getNumberOfFaces(), after->GetNumberOfCells());
    std::cout << " flattened " << selected << " faces: " << cellsBefore << " -> " << after->GetNumberOfCells()
              << " faces" << std::endl;
    const vtkIdType cellsAfter = after->GetNumberOfCells();
    const vtkIdType pointsAfter = after->GetNumberOfPoints();

    // Unloading waits for the project writers: the flattened mesh is on disk.
    window.unloadProjectAction->trigger();
    load();
    // data was bound before the unload and is read again here, so the test relies on the window
    // keeping the same ProjectData object from one project to the next.
    ASSERT_TRUE(data.optimizedMeshValid);
    EXPECT_EQ(data.optimizedMeshSnapshot()->GetNumberOfCells(), cellsAfter);
    EXPECT_EQ(data.optimizedMeshSnapshot()->GetNumberOfPoints(), pointsAfter);
}

} // namespace
