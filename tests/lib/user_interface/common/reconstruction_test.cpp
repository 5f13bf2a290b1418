// The model stages of the main window (hull mesh, surface refinement,
// texturing) with scripted stages over the real shared objects, and the 3D
// view showing real meshes.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/fakeworker.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/quadrantcube.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/settingspanel.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "windowsteps.h"
#include "lib/user_interface/worker_threads/savedstates.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QTabWidget>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QSignalSpy>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValidator>

#include <vtkActor.h>
#include <vtkDataSet.h>
#include <vtkMapper.h>
#include <vtkFloatArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using hv::gui::Tool;
using morvex::test::waitFor;

namespace
{

// Both resolutions are the same number, so a mesh's size tells which sphere it is: 12 gives 2 + 12
// x 10 = 122 points, 40 gives 2 + 40 x 38 = 1522. The deep copy cuts the mesh loose from the
// source, which goes away when the function returns.
vtkSmartPointer<vtkPolyData> sphere(double radius, int resolution, double x = 0.0)
{
    auto source = vtkSmartPointer<vtkSphereSource>::New();
    source->SetRadius(radius);
    source->SetCenter(x, 0.0, 0.0);
    source->SetThetaResolution(resolution);
    source->SetPhiResolution(resolution);
    source->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(source->GetOutput());
    return mesh;
}

// Whether the button's icon draws the same picture as icon at 24 x 24.
bool sameFace(const QPushButton* button, const QIcon& icon)
{
    // pixmap() without a mode draws the icon's normal face, even while the button is disabled. A
    // paused execute button, which is disabled, can therefore still be compared with okFace(). The
    // images must agree pixel for pixel.
    const QSize size(24, 24);
    return button->icon().pixmap(size).toImage() == icon.pixmap(size).toImage();
}
// Scaled here with the fast transformation because sameFace() compares exact pixels; a smoother
// filter would blend neighbouring pixels and the comparison would fail.
QIcon pauseFace()
{
    return QIcon(QPixmap(QStringLiteral(":/pause.png")).scaled(24, 24, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}
// The second file is registered for the disabled mode. sameFace() does not look at it, so it is
// the normal picture that decides a comparison.
QIcon okFace()
{
    QIcon icon(QStringLiteral(":/ok_tool_A.png"));
    icon.addFile(QStringLiteral(":/ok_tool.png"), QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// The expected state of some tools after one step of a walk: "E" or "D",
// followed by "+" or "-" where the checked state matters.
using ToolStates = std::vector<std::pair<Tool, const char*>>;

// Any first letter other than 'E' expects a disabled tool, and any second character other than '+'
// expects an unchecked one: "E-" is enabled and unchecked, while "D" leaves the checked state
// untested. The checks do not stop at a mismatch, so one run reports each wrong tool of the step,
// with its name.
void expectTools(const hv::gui::ToolState& tools, const ToolStates& states, const std::string& step)
{
    for (const auto& [tool, state] : states) {
        const std::string expected(state);
        EXPECT_EQ(tools.isEnabled(tool), expected[0] == 'E') << step << ": " << tools.name(tool).toStdString();
        if (expected.size() > 1) {
            EXPECT_EQ(tools.isChecked(tool), expected[1] == '+') << step << ": " << tools.name(tool).toStdString();
        }
    }
}

struct ModelStagesFixture : ::testing::Test {
    ModelStagesFixture() : scope(ui), window(workers) {}

    // These reach the objects the window itself hands out, so what a test or a script writes
    // through them is what the window's slots read.
    hv::ProjectInfo& info() { return *window.projectInfoObject(); }
    hv::ProjectData& data() { return *window.projectDataObject(); }
    ContextData& context() { return *window.contextDataObject(); }

    // A new project of four photographs aligned by a scripted calibrator,
    // with a confirmed 2 x 4 x 6 box.
    void openAlignedProject()
    {
        // The box is written straight into the project information after the alignment, without
        // processSubmitHull(), so no submission has saved it. The voxel side comes from the
        // longest axis: 6 / 100 = 0.06, and 4 / 0.06 = 66.7 and 2 / 0.06 = 33.3 round up to 67 and
        // 34 divisions.
        morvex::test::alignThroughFakes(ui, window, workers, dir, 4, 4);
        info().boxDefined = true;
        const float widths[3] = {4.0f, 6.0f, 2.0f};
        const int divisions[3] = {67, 100, 34};
        for (int a = 0; a < 3; ++a) {
            info().boxWidths[a] = widths[a];
            info().boxDivisions[a] = divisions[a];
        }
    }
    // The end of a propagation: new visual-hull points start the hull mesh,
    // whose scripted run hands a sphere to the project.
    void propagate()
    {
        // The script has to be in place before the points are set: setVisualHullPoints() starts
        // the mesher within the call, and the script runs at that start, not at finish(). The
        // caller still has to call finish() to end the run.
        workers.hullMesher->setScript([this] { data().setVisualHullSurface(sphere(1.0, 24)); });
        std::vector<cv::Point3f> points = {{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.1f, 0.2f, 0.1f}};
        data().setVisualHullPoints(points);
    }
    // The refiner's run as the engine does it: the workflow state first.
    void scriptRefiner(vtkSmartPointer<vtkPolyData> result = nullptr)
    {
        // The smart pointer is captured by value, so the mesh outlives this call and each later
        // run hands over the same one. Without a mesh the run changes the workflow state alone,
        // and a test can set the refined mesh itself at a moment of its choice.
        workers.refiner->setScript([this, result] {
            *context().currentProcess = 3;
            if (result)
                data().setOptimizedMesh(result);
        });
    }

    // The texturer's run: the refined surface textured, with its normal map.
    void scriptTexturer(const QImage& normals = QImage())
    {
        // updateOptimizedTexture() comes last because it is what brings the textured model on
        // screen; mesh, picture and normal map must already be stored then. The default argument
        // is a null image, which stands for a run without a normal map.
        workers.texturer->setScript([this, normals] {
            data().setOptimizedParameterizedMesh(morvex::testkit::quadrantCube());
            const QImage picture = morvex::testkit::quadrantTexture(64);
            data().storeTexture(1, morvex::testkit::textureImageOf(picture), picture);
            data().setNormalMap(normals);
            data().updateOptimizedTexture();
        });
    }

    // The order of these members matters. The scope is built from ui and the window from workers,
    // so both must exist first; destruction runs the other way, so the window goes before the
    // fakes it refers to, and the directory is removed last.
    QTemporaryDir dir;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    morvex::test::FakeWorkers workers;
    HvReconstruct3DGui window;
};

// Without usable points generateMesh() still passes the voxel sides and dimensions to the mesher
// and then stops short of starting it. That is why the sizes can be checked here while the start
// count stays at 0.
TEST_F(ModelStagesFixture, TheHullMeshGetsCubicVoxelsOverTheBoxDivisionsAndNeedsPoints)
{
    morvex::test::FakeHullMesher& mesher = *workers.hullMesher;
    struct Case {
        float widths[3];
        int divisions[3];
        float side;
    };
    // The side is the longest width divided by its divisions, and it is used on the three axes: 6
    // / 100 = 0.06 in the first case, although 4 / 67 and 2 / 34 would give slightly less. In the
    // second case 5 / 100 and 1 / 20 agree on 0.05.
    const Case cases[] = {{{4.0f, 6.0f, 2.0f}, {67, 100, 34}, 0.06f}, {{5.0f, 1.0f, 1.0f}, {100, 20, 20}, 0.05f}};
    for (const Case& c : cases) {
        for (int a = 0; a < 3; ++a) {
            info().boxWidths[a] = c.widths[a];
            info().boxDivisions[a] = c.divisions[a];
        }
        // Without visual-hull points nothing starts.
        window.generateMesh();
        EXPECT_EQ(mesher.starts(), 0);
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(mesher.sides[a], c.side) << a;
            EXPECT_EQ(mesher.dimensions[a], c.divisions[a]) << a;
        }
    }
    data().visualHullPointsValid = true; // flagged, but no point
    // The valid flag alone is not enough: with the flag set and an empty cloud the mesher must
    // stay idle.
    window.generateMesh();
    EXPECT_EQ(mesher.starts(), 0);

    // New points start it, handed over with an update pending.
    std::vector<cv::Point3f> points = {{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}};
    // No call of generateMesh() follows: setting the points is what starts the mesher. One
    // hand-over and one pending update show that the start happened once for the new cloud.
    data().setVisualHullPoints(points);
    EXPECT_EQ(mesher.starts(), 1);
    EXPECT_EQ(mesher.pointHandOvers, 1);
    EXPECT_EQ(mesher.updatesPending, 1);
    // The pointers are compared, not the contents: the mesher works on the project's own cloud and
    // not on a copy.
    EXPECT_EQ(mesher.lastPoints, data().visualHullPoints.Get());
    // The unemitted request signal reaches the same slot.
    mesher.finish();
    // The first run was finished before this, so the second start is made on an idle mesher and
    // shows that the signal arrives at generateMesh().
    Q_EMIT window.generateMeshSignal();
    EXPECT_EQ(mesher.starts(), 2);
    mesher.finish();
}

// One long walk in which each step builds on the state the previous one left. Start counts, save
// counts and the tools' states carry over, so a step that is moved or removed changes the numbers
// expected further down.
TEST_F(ModelStagesFixture, HullThenRefinePauseRefineAgainThenTexture)
{
    openAlignedProject();
    hv::gui::ToolState& tools = window.tools();
    // Created after the project is aligned, so saves made by the alignment are not in the count
    // and the hull's save is the first.
    QSignalSpy dataSaves(&window, &HvReconstruct3DGui::saveProjectDataSignal);

    propagate();
    ASSERT_EQ(workers.hullMesher->starts(), 1);
    // The run has not been finished yet. The script stored the surface at the start, and the view
    // follows the project data rather than the end of the stage.
    EXPECT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::HullMesh)) << "the new surface is drawn";
    workers.hullMesher->finish();
    EXPECT_EQ(dataSaves.count(), 1) << "the built hull is saved";
    expectTools(tools,
                {{Tool::RubberBandSelectAction, "E"},
                 {Tool::BoundingCubeSelectAction, "E"},
                 {Tool::ExecuteFilterAction, "E"},
                 {Tool::RefineButton, "E"},
                 {Tool::RefineSurfaceAction, "E"},
                 {Tool::WireframeAction, "E"}},
                "hull built");

    // Refinement: the command, then the started() row.
    window.settingsDialog->reconstructionPage()->initializeBox()->setChecked(true);
    // This script stores no mesh. The refined surface is set by the test while the run is still
    // open, so the pause below has a model to keep.
    scriptRefiner();
    window.refineButton->click();
    ASSERT_EQ(workers.refiner->starts(), 1);
    EXPECT_EQ(workers.refiner->resets, 1) << "a new refinement starts at the first iteration";
    EXPECT_EQ(data().workflowStage, 3);
    // Starting the refinement leaves the initial model's entry unchecked, and the sparse points
    // below are offered but not checked either: the view is left free for the surface the refiner
    // will report.
    EXPECT_FALSE(window.initialModelAction->isChecked());
    expectTools(tools,
                {{Tool::Execute3DButton, "E"},
                 {Tool::RefineButton, "D"},
                 {Tool::RefineSurfaceAction, "D"},
                 {Tool::TextureButton, "D"},
                 {Tool::TexturingAction, "D"},
                 {Tool::Mask3DButton, "D"},
                 {Tool::Mask2DButton, "D"},
                 {Tool::AlignButton, "D"},
                 {Tool::LockImageAction, "D"},
                 {Tool::ViewAllImagesAction, "D"},
                 {Tool::ViewAlignedImagesAction, "D"},
                 {Tool::RubberBandSelectAction, "D"},
                 {Tool::ExecuteFilterAction, "D"},
                 {Tool::BoxModeAction, "D"}},
                "refinement started");
    EXPECT_TRUE(window.sparsePointsAction->isEnabled());
    EXPECT_FALSE(window.sparsePointsAction->isChecked());
    EXPECT_TRUE(sameFace(window.execute3DButton, pauseFace()));
    EXPECT_EQ(window.execute3DButton->size(), QSize(24, 24));
    EXPECT_FALSE(window.settingsDialog->reconstructionPage()->isEnabled());
    // The timer is tied to the run: it is active from the start of the refinement until finish()
    // and is stopped again afterwards.
    ASSERT_NE(window.editingCheckTimer(), nullptr);
    EXPECT_TRUE(window.editingCheckTimer()->isActive());

    // The refiner's reports: its starting surface (the settings box is
    // re-armed) and a save request (information, then data).
    Q_EMIT workers.refiner->meshInitializedSignal();
    // The box was ticked before the start. The signal clears both the tick and the setting it
    // stands for, so the next refinement does not begin from the visual hull unless the user ticks
    // the box again.
    EXPECT_FALSE(window.settingsDialog->reconstructionPage()->initializeBox()->isChecked());
    EXPECT_FALSE(context().refinementSettings.initializeFromVisualHull);
    std::vector<std::string> saves;
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectInfoSignal, &window,
                     [&saves] { saves.push_back("information"); });
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectDataSignal, &window,
                     [&saves] { saves.push_back("data"); });
    // Both lambdas append to one list, so the comparison checks the order as well as the count:
    // project information first, then data, each once.
    Q_EMIT workers.refiner->hasNewDataToSaveSignal();
    EXPECT_EQ(saves, (std::vector<std::string>{"information", "data"}));

    // Two quick presses of the execute button: the first pauses and disables
    // it, the second finds it disabled.
    data().setOptimizedMesh(sphere(1.0, 16));
    QTest::mouseClick(window.execute3DButton, Qt::LeftButton);
    QTest::mouseClick(window.execute3DButton, Qt::LeftButton);
    // The pause is a request only. It raises the stop flag and changes the button, but the refiner
    // is still running, which is why the editing tools stay disabled until finish().
    EXPECT_TRUE(context().refinementStop.isInterrupted());
    EXPECT_EQ(workers.refiner->starts(), 1);
    EXPECT_FALSE(window.execute3DButton->isEnabled());
    EXPECT_TRUE(sameFace(window.execute3DButton, okFace()));
    expectTools(tools, {{Tool::RubberBandSelectAction, "D"}, {Tool::ExecuteFilterAction, "D"}},
                "paused, refiner still running");

    workers.refiner->finish();
    // The flag has to be lowered when the run ends; left raised, it would tell the next refinement
    // to stop as soon as it looks.
    EXPECT_FALSE(context().refinementStop.isInterrupted());
    EXPECT_FALSE(window.editingCheckTimer()->isActive());
    expectTools(tools,
                {{Tool::Execute3DButton, "D"},
                 {Tool::RefineButton, "E-"},
                 {Tool::RefineSurfaceAction, "E"},
                 {Tool::TextureButton, "E"},
                 {Tool::TexturingAction, "E"},
                 {Tool::Mask3DButton, "E-"},
                 {Tool::Mask2DButton, "E"},
                 {Tool::ViewAllImagesAction, "E"},
                 // The refined mesh is shown: the export entries follow their rule.
                 {Tool::ExportSurfaceAction, "E"},
                 {Tool::ExportTexturedModelAction, "D"},
                 {Tool::RubberBandSelectAction, "E"},
                 {Tool::BoundingCubeSelectAction, "E"},
                 {Tool::ExecuteFilterAction, "E"}},
                "paused run ended");
    EXPECT_TRUE(window.refinedModelAction->isChecked());
    EXPECT_TRUE(window.settingsDialog->reconstructionPage()->isEnabled());
    EXPECT_FALSE(window.settingsDialog->calibrationPage()->isEnabled());

    // Refinement again: restarted from the first iteration; a run that ends
    // by itself leaves the 3D editing tools to the rule.
    window.refineButton->click();
    ASSERT_EQ(workers.refiner->starts(), 2);
    EXPECT_EQ(workers.refiner->resets, 2);
    workers.refiner->finish();
    // The refined mesh is the one from the paused run, yet the rubber band is disabled here and
    // was enabled there. The difference comes from how the run ended, not from the size of the
    // mesh.
    expectTools(tools, {{Tool::TextureButton, "E"}, {Tool::RubberBandSelectAction, "D"}, {Tool::Execute3DButton, "D"}},
                "full run ended");

    // Texturing the displayed (refined) model.
    data().activeMesh = 1;
    window.textureButton->click();
    ASSERT_EQ(workers.texturer->starts(), 1);
    // activeMesh chooses what is handed to the texturer: 1 is the refined mesh, and the 0 set near
    // the end of this test is the hull, so the recorded list grows from {1} to {1, 0}.
    EXPECT_EQ(workers.texturer->meshTypes, (std::vector<int>{1}));
    EXPECT_EQ(*context().currentProcess, 4);
    EXPECT_EQ(data().workflowStage, 4);
    expectTools(tools,
                {{Tool::Mask3DButton, "D"},
                 {Tool::Mask2DButton, "D"},
                 {Tool::LockImageAction, "D"},
                 {Tool::TexturedSurfaceAction, "D"},
                 {Tool::Execute3DButton, "D"},
                 {Tool::ViewAllImagesAction, "D"}},
                "texturing started");
    // A second command while it runs changes widgets only.
    window.texturingAction->setEnabled(true);
    // trigger() does nothing on a disabled action, so the entry is enabled by hand first. The
    // command then reaches its slot while the texturer runs, and the start count must stay at 1.
    window.texturingAction->trigger();
    EXPECT_EQ(workers.texturer->starts(), 1);

    // The finished() row: the texturing tools and the save come before the
    // masking and refinement tools return.
    std::vector<std::string> atSave;
    // The lambda reads the tools at the moment of the save, in the middle of the window's handling
    // of the finished run. Checking after finish() would see the final state and could not tell in
    // which order the tools came back.
    QObject::connect(&window, &HvReconstruct3DGui::saveProjectDataSignal, &window, [&] {
        atSave.push_back(std::string(tools.isEnabled(Tool::TextureButton) ? "texture on" : "texture off") +
                         (tools.isEnabled(Tool::Mask3DButton) ? ", 3D mask on" : ", 3D mask off"));
    });
    workers.texturer->finish();
    EXPECT_EQ(atSave, (std::vector<std::string>{"texture on, 3D mask off"}));
    expectTools(tools,
                {{Tool::TextureButton, "E-"},
                 {Tool::Mask3DButton, "E"},
                 {Tool::Mask2DButton, "E"},
                 {Tool::RefineButton, "E"},
                 {Tool::TexturedSurfaceAction, "E"},
                 {Tool::ViewAllImagesAction, "E"},
                 {Tool::BoxModeAction, "D"}},
                "texturing finished");
    EXPECT_TRUE(window.refinedModelAction->isChecked());

    // The hull mesh on screen is the one textured next.
    data().activeMesh = 0;
    window.textureButton->click();
    EXPECT_EQ(workers.texturer->meshTypes, (std::vector<int>{1, 0}));
    workers.texturer->finish();
}

// The project as a user finds it after quitting and starting the program
// again: a second window, with stages of its own, over the same desktop.
struct Reopened {
    // The fakes are declared before the window because the window is built from them and must be
    // destroyed before them. Being separate from the fixture's, they do not add to its start
    // counts.
    morvex::test::FakeWorkers workers;
    HvReconstruct3DGui window{workers};
};

// After each stage the project is saved through File > Save Project and
// opened in a new window: the new window offers the same tools, menus and
// view as the one that ran the stage, and holds what it held.
TEST_F(ModelStagesFixture, AReopenedProjectOffersWhatItOfferedAfterEachStage)
{
    // reopenedDeltas() answers with a text of the differences, so an empty string means that both
    // windows agree. The new window is returned for checks that go on in it; where the caller
    // drops the result, the window is closed at once.
    const auto reopenAndCompare = [this](const char* stage) -> std::unique_ptr<Reopened> {
        EXPECT_TRUE(window.fileMenu->actions().contains(window.saveProjectAction));
        EXPECT_TRUE(window.saveProjectAction->isEnabled()) << stage;
        auto again = std::make_unique<Reopened>();
        EXPECT_EQ(morvex::test::reopenedDeltas(ui, window, again->window), "") << stage;
        // From the alignment on, the alignment choice is spent and the
        // refinement choices are open, after the stage and after a load.
        for (HvReconstruct3DGui* w : {&window, &again->window}) {
            EXPECT_FALSE(w->settingsDialog->calibrationPage()->isEnabled()) << stage;
            EXPECT_TRUE(w->settingsDialog->reconstructionPage()->isEnabled()) << stage;
        }
        return again;
    };

    morvex::test::alignThroughFakes(ui, window, workers, dir, 4, 4);
    reopenAndCompare("aligned");

    // The box, as its submission leaves it.
    info().boxDefined = true;
    // A cube this time: 4 / 100 = 0.04 on each axis. Unlike openAlignedProject(), this test then
    // runs the submission, so the window passes through its own step for a confirmed box.
    for (int a = 0; a < 3; ++a) {
        info().boxWidths[a] = 4.0f;
        info().boxDivisions[a] = 100;
    }
    window.processSubmitHull();
    reopenAndCompare("boxed");

    // One confirmed mask propagated: the carved points start the hull mesh.
    info().silhouetteFixed.assign(4, 0);
    // The list has one entry for each of the four photographs; this one marks the second as
    // confirmed.
    info().silhouetteFixed[1] = 1;
    workers.hullMesher->setScript([this] { data().setVisualHullSurface(sphere(1.0, 24)); });
    // The carved points are set inside the propagation's script, so the hull mesher starts while
    // the propagation is still running. The test therefore finishes the propagation first and the
    // mesher second.
    workers.propagation->setScript([this] {
        std::vector<cv::Point3f> points = {{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.1f, 0.2f, 0.1f}};
        data().setVisualHullPoints(points);
    });
    window.mask2DButton->click();
    ASSERT_EQ(workers.propagation->starts(), 1);
    workers.propagation->finish();
    workers.hullMesher->finish();
    reopenAndCompare("hull mesh");

    scriptRefiner(sphere(1.0, 32));
    window.refineButton->click();
    ASSERT_EQ(workers.refiner->starts(), 1);
    workers.refiner->finish();
    ASSERT_TRUE(data().optimizedMeshValid);
    reopenAndCompare("refined");

    // The texture with the normal map baked with it.
    QImage normals(16, 16, QImage::Format_ARGB32);
    // The colour (128, 128, 255) is the usual encoding of a normal that points straight out of the
    // surface. The 16 x 16 size differs from the 64-pixel texture, so the two pictures cannot be
    // mistaken for each other in the export.
    normals.fill(QColor(128, 128, 255));
    scriptTexturer(normals);
    window.textureButton->click();
    ASSERT_EQ(workers.texturer->starts(), 1);
    workers.texturer->finish();
    ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::RefinedTexture));
    ASSERT_TRUE(window.texturedSurfaceAction->isEnabled());
    std::unique_ptr<Reopened> textured = reopenAndCompare("textured");
    HvReconstruct3DGui& again = textured->window;
    EXPECT_TRUE(again.projectDataObject()->optimizedTextureValid);
    // QImage's comparison also looks at the format. The loaded map may come back in another one,
    // so it is converted before its pixels are compared.
    EXPECT_EQ(again.projectDataObject()->normalMap().convertToFormat(QImage::Format_ARGB32), normals);

    // The reopened model is seen textured, and its export carries the normal map.
    again.surfaceAction->trigger();
    EXPECT_TRUE(again.display3D->tools()->isShown(hv::Display3DTools::Refined));
    again.texturedSurfaceAction->trigger();
    EXPECT_TRUE(again.display3D->tools()->isShown(hv::Display3DTools::RefinedTexture));
    // The three expectations are queued before the export is triggered, because the dialogs open
    // and are answered inside trigger(): first the export options, then the file name, then the
    // message naming the files. verify() reports an answer nobody asked for.
    ui.expectExec([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    ui.expectSaveFile(QStringLiteral("Export Model with Texture"), info().workingDirectory,
                      QStringLiteral("Wavefront OBJ (*.obj)"), dir.filePath(QStringLiteral("model.obj")));
    ui.expectBox(QStringLiteral("Information"), QStringLiteral("model_normal.png"), QMessageBox::Ok);
    again.exportTexturedModelAction->trigger();
    ui.verify();
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("model_normal.png"))).size(), QSize(16, 16));
    QFile mtl(dir.filePath(QStringLiteral("model.mtl")));
    ASSERT_TRUE(mtl.open(QIODevice::ReadOnly));
    // The material names the normal map by its bare file name, so the exported files keep working
    // together when their folder is moved.
    EXPECT_TRUE(mtl.readAll().contains("norm model_normal.png\n"));
}

// After File › Load Project the status line says, behind "Project Loaded.",
// what the user does next at the stage the project stands at, and the whole
// of it is read at the smallest supported window.
TEST_F(ModelStagesFixture, ALoadedProjectSaysWhatToDoNext)
{
    // Each call saves the fixture's project, loads it into a fresh window and gives back the text
    // of its status line. The new window is gone when the call returns, so one stage's window
    // cannot influence the next.
    const auto reopenedStatus = [this](const char* stage) {
        Reopened again;
        // With its own minimum size lifted, the window really takes the 1280 x 800 asked for on
        // the next line instead of staying larger.
        again.window.setMinimumSize(0, 0);
        again.window.resize(1280, 800);
        again.window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&again.window));
        window.saveProjectAction->trigger();
        EXPECT_TRUE(morvex::test::loadThroughMenu(ui, again.window, info().projectFilePath)) << stage;
        // The new text changes what the label asks for. The pending layout requests are delivered
        // first, so that the label's height is the final one when it is measured.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        const QLabel* label = again.window.statusLabel;
        // heightForWidth() is the height the wrapped text needs at the label's present width; if
        // it exceeds the label's height, lines are cut off.
        EXPECT_LE(label->heightForWidth(label->width()), label->height())
            << stage << ": " << label->text().toStdString();
        EXPECT_TRUE(again.window.progressBar->text().isEmpty())
            << stage << ": the bar reads " << again.window.progressBar->text().toStdString();
        return label->text().toStdString();
    };

    const QStringList photos = morvex::test::writePhotos(dir, QStringLiteral("p"), 3);
    morvex::test::createThroughWizard(ui, dir.path(), QStringLiteral("created"), photos);
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 3; }));
    // The icons appear before the writer thread has necessarily ended. Waiting for it makes sure
    // that the project file is complete before a second window loads it.
    window.projectInfoWriter()->wait();
    EXPECT_EQ(reopenedStatus("created"), "Project Loaded. Click on Image Alignment icon.");

    QTemporaryDir second;
    // The created project is closed and the later stages run in a directory of their own, so the
    // two projects' files do not mix. From here on one project is carried through the stages.
    window.unloadProjectAction->trigger();
    morvex::test::alignThroughFakes(ui, window, workers, second, 4, 4);
    EXPECT_EQ(reopenedStatus("aligned"), "Project Loaded. Click on 3D Masking icon.");

    info().boxDefined = true;
    for (int a = 0; a < 3; ++a) {
        info().boxWidths[a] = 4.0f;
        info().boxDivisions[a] = 100;
    }
    window.processSubmitHull();
    EXPECT_EQ(reopenedStatus("boxed"), "Project Loaded. Click on 2D Masking icon.");

    propagate();
    ASSERT_EQ(workers.hullMesher->starts(), 1);
    workers.hullMesher->finish();
    EXPECT_EQ(reopenedStatus("hull mesh"),
              "Project Loaded. If satisfied with coarse model, click on Surface Refinement. Otherwise take lock and "
              "edit those images whose masking is not proper.");

    scriptRefiner(sphere(1.0, 32));
    window.refineButton->click();
    ASSERT_EQ(workers.refiner->starts(), 1);
    workers.refiner->finish();
    EXPECT_EQ(reopenedStatus("refined"), "Project Loaded. Click on Texturing icon.");

    scriptTexturer();
    window.textureButton->click();
    ASSERT_EQ(workers.texturer->starts(), 1);
    workers.texturer->finish();
    EXPECT_EQ(reopenedStatus("textured"),
              "Project Loaded. 3D Model is ready. Export it from File>Export Model with Texture option.");
}

// The pause of a refinement: the tick's tooltip promises only what the button
// does, and once the run has ended the status line says it was paused and its
// model kept, while the bar shows no figure (not the 0 % of a run that did
// nothing).
TEST_F(ModelStagesFixture, APausedRefinementSaysSoAndLeavesNoFigureOnTheBar)
{
    EXPECT_FALSE(window.execute3DButton->toolTip().contains(QStringLiteral("resume"), Qt::CaseInsensitive))
        << window.execute3DButton->toolTip().toStdString();
    EXPECT_TRUE(window.execute3DButton->toolTip().contains(QStringLiteral("pause")));
    openAlignedProject();
    propagate();
    workers.hullMesher->finish();
    scriptRefiner(sphere(1.0, 16));
    window.refineButton->click();
    ASSERT_EQ(workers.refiner->starts(), 1);
    // This puts a figure on the bar, so that finding it empty afterwards shows it was cleared and
    // not that it was never filled.
    Q_EMIT workers.refiner->percentageCompleted(45);
    window.execute3DButton->click();
    ASSERT_TRUE(context().refinementStop.isInterrupted());
    // As the engine ends a stopped run: 0 %, then its end.
    Q_EMIT workers.refiner->percentageCompleted(0);
    workers.refiner->finish();
    EXPECT_EQ(window.statusLabel->text().toStdString(),
              "Refinement paused. The model refined so far is kept. Click on Texturing icon.");
    EXPECT_EQ(window.progressBar->text().toStdString(), "");
    EXPECT_TRUE(window.textureButton->isEnabled());

    // A run that ends by itself leaves no figure either.
    window.refineButton->click();
    // This second run starts after the stop flag was lowered, so it ends as a complete one. The
    // 100 % it reports must go from the bar just as the paused run's 0 % did.
    ASSERT_EQ(workers.refiner->starts(), 2);
    Q_EMIT workers.refiner->percentageCompleted(100);
    workers.refiner->finish();
    EXPECT_EQ(window.progressBar->text().toStdString(), "");
}

// The propagation ends, then the hull mesh is built from its points: neither
// leaves a figure on the bar (the hull mesh reports no progress of its own).
TEST_F(ModelStagesFixture, TheEndOfThePropagationAndTheHullMeshLeaveNoFigure)
{
    openAlignedProject();
    window.processSubmitHull();
    info().silhouetteFixed.assign(4, 0);
    info().silhouetteFixed[1] = 1;
    workers.hullMesher->setScript([this] { data().setVisualHullSurface(sphere(1.0, 24)); });
    // The script reports 100 % and sets the points in one go, so the hull mesher is already
    // started when the propagation ends. The bar is checked twice: in between, while the mesh is
    // being built, and once more at the end.
    workers.propagation->setScript([this] {
        Q_EMIT workers.propagation->percentageCompleted(100);
        std::vector<cv::Point3f> points = {{0.1f, 0.1f, 0.1f}, {0.2f, 0.1f, 0.1f}, {0.1f, 0.2f, 0.1f}};
        data().setVisualHullPoints(points);
    });
    window.mask2DButton->click();
    ASSERT_EQ(workers.propagation->starts(), 1);
    ASSERT_EQ(workers.hullMesher->starts(), 1);
    workers.propagation->finish();
    EXPECT_EQ(window.progressBar->text().toStdString(), "") << "propagation ended, hull mesh building";
    workers.hullMesher->finish();
    EXPECT_EQ(window.progressBar->text().toStdString(), "") << "hull mesh built";
}

// Save Project waits for the writers, seconds for a textured model: while
// they write, the status line says that the project is being saved.
TEST_F(ModelStagesFixture, SaveProjectSaysSavingWhileTheWritersRun)
{
    openAlignedProject();
    data().setVisualHullSurface(sphere(1.0, 12));
    QString whileWriting;
    // The direct connection runs the lambda at the moment of the emission, while the save is going
    // on. A queued one would be delivered later, when the status line may already say that the
    // project was saved.
    const QMetaObject::Connection watch = QObject::connect(
        window.projectInfoWriter(), &ProjectWriterThread::saveStarted, window.projectInfoWriter(),
        [&] { whileWriting = window.statusLabel->text(); }, Qt::DirectConnection);
    window.saveProjectAction->trigger();
    // The lambda writes to a local variable by reference, so the connection is removed as soon as
    // its one result is in.
    QObject::disconnect(watch);
    EXPECT_EQ(whileWriting.toStdString(), "Saving project\u2026");
    EXPECT_EQ(
        window.statusLabel->text().toStdString(),
        QStringLiteral("Project saved to %1").arg(QDir::toNativeSeparators(info().projectFilePath)).toStdString());
}

// Save Project sits under Load Project and writes the project at once:
// what no stage has saved yet is in the files afterwards.
TEST_F(ModelStagesFixture, SaveProjectIsInTheFileMenuAndSavesNow)
{
    // A keyboard shortcut is delivered to the active window, so the window has to be shown and
    // active before Ctrl+S is sent.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QList<QAction*> file = window.fileMenu->actions();
    EXPECT_EQ(file.indexOf(window.saveProjectAction), file.indexOf(window.loadProjectAction) + 1);
    EXPECT_EQ(window.saveProjectAction->text(), QStringLiteral("Save Project"));
    EXPECT_FALSE(window.saveProjectAction->isEnabled()) << "no project";

    openAlignedProject(); // its box only in memory
    data().setVisualHullSurface(sphere(1.0, 12));
    ASSERT_TRUE(window.saveProjectAction->isEnabled());
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(window.statusLabel->text(),
              QStringLiteral("Project saved to %1").arg(QDir::toNativeSeparators(info().projectFilePath)));
    // Saving again while nothing changed is harmless.
    window.saveProjectAction->trigger();

    // The check goes through a second window because the first still holds the values in memory.
    // The 100 divisions on the second axis are those written by openAlignedProject() and not saved
    // by any stage.
    Reopened again;
    ASSERT_TRUE(morvex::test::loadThroughMenu(ui, again.window, info().projectFilePath));
    EXPECT_TRUE(again.window.projectInfoObject()->boxDefined);
    EXPECT_EQ(again.window.projectInfoObject()->boxDivisions[1], 100);
    EXPECT_TRUE(again.window.projectDataObject()->visualHullSurfaceValid);
    EXPECT_TRUE(again.window.saveProjectAction->isEnabled());

    // A running stage writes the project's objects; it saves when it ends.
    window.generateTexture();
    ASSERT_TRUE(workers.texturer->isRunning());
    // The texturer is still running, so this request does not write. The message tells the user
    // that the save follows at the end of the stage.
    window.saveProjectAction->trigger();
    EXPECT_EQ(window.statusLabel->text(), QStringLiteral("The project is saved when the running stage ends."));
    workers.texturer->finish();

    window.unloadProjectAction->trigger();
    EXPECT_FALSE(window.saveProjectAction->isEnabled());
}

// File > Save Project while the refinement runs: its dense steps hand new
// clouds over on the refiner's thread all the while, and every saved project
// loads with one whole cloud.
TEST_F(ModelStagesFixture, SavingDuringARefinementSavesOneWholeDenseCloudEachTime)
{
    openAlignedProject();
    propagate();
    workers.hullMesher->finish();

    // Cloud k: 1000 + 100 (k % 5) points at x = k, normals and colours to match.
    const auto cloudOf = [](int k, hv::ProjectData& computed) {
        // Size, position and colour all depend on k, so a mixture of two clouds cannot pass. Cloud
        // 7 has 1000 + 100 x 2 = 1200 points at x = 7, cloud 8 has 1300 at x = 8. The colour wraps
        // at 256, so cloud 300 gets 44.
        const int n = 1000 + 100 * (k % 5);
        for (int i = 0; i < n; ++i) {
            computed.densePoints.emplace_back(k, 0.001 * i, 0.0);
            computed.denseNormals.emplace_back(0.0, 0.0, 1.0);
            computed.denseColours.insert(computed.denseColours.end(), {k % 256, 7, 9});
        }
    };
    std::atomic<bool> stop{false};
    std::atomic<int> handedOver{0};
    std::thread refining;
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // ends the program. This guard is declared last, hence destroyed first: it stops and joins the
    // thread while the counters the thread uses still exist.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } join{stop, refining};
    // As the refiner's dense step: computed aside, then handed over.
    workers.refiner->setScript([&] {
        *context().currentProcess = 3;
        refining = std::thread([&] {
            for (int k = 1; !stop; ++k) {
                // Each cloud is filled in an object of its own, so the lists the writer may be
                // reading are not touched point by point. adoptDenseCloud() is the one step in
                // which the shared data takes over the new lists.
                hv::ProjectData computed;
                cloudOf(k, computed);
                data().adoptDenseCloud(computed);
                data().densePointsValid = true;
                ++handedOver;
            }
        });
    });
    window.refineButton->click();
    ASSERT_TRUE(workers.refiner->isRunning());
    // The first save must find a dense cloud, so it waits until at least one has been handed over.
    ASSERT_TRUE(waitFor([&] { return handedOver > 0; }));

    const QString saved = QStringLiteral("Project saved to %1").arg(QDir::toNativeSeparators(info().projectFilePath));
    std::set<int> clouds;
    for (int save = 0; save < 20; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        // Cleared before each save, so that the message compared below comes from this save and
        // not from the one before.
        window.statusLabel->clear();
        window.saveProjectAction->trigger();
        ASSERT_EQ(window.statusLabel->text(), saved);
        morvex::test::Session loaded;
        ASSERT_EQ(morvex::test::savedstates::loadFile(loaded, info().projectFilePath).toStdString(), "");
        const hv::ProjectData& d = loaded.data;
        ASSERT_TRUE(d.densePointsValid);
        ASSERT_FALSE(d.densePoints.empty());
        // The first point tells which cloud was saved; the sizes and each further point are then
        // measured against that number. If k is 7, for example, there must be 1200 points, 1200
        // normals and 3600 colour bytes.
        const int k = static_cast<int>(d.densePoints.front().x);
        ASSERT_EQ(d.densePoints.size(), static_cast<size_t>(1000 + 100 * (k % 5))) << "cloud " << k;
        ASSERT_EQ(d.denseNormals.size(), d.densePoints.size());
        ASSERT_EQ(d.denseColours.size(), 3 * d.densePoints.size());
        for (size_t i = 0; i < d.densePoints.size(); ++i) {
            ASSERT_EQ(d.densePoints[i].x, k) << "point " << i;
            ASSERT_EQ(d.denseColours[3 * i], k % 256) << "point " << i;
        }
        clouds.insert(k);
    }
    // The thread is stopped and joined before the refiner is finished, so no cloud is handed over
    // after the run has ended. The guard then finds nothing left to join.
    stop = true;
    refining.join();
    workers.refiner->finish();
    // How many different clouds were caught depends on the timing, so the number is printed and
    // not tested.
    std::cout << " clouds saved: " << clouds.size() << " of " << handedOver << " handed over" << std::endl;
}

// A stage whose run would throw a later stage's result away asks first,
// with Cancel as the default; Cancel changes nothing.
TEST_F(ModelStagesFixture, AStageThatWouldDiscardALaterResultAsksFirst)
{
    openAlignedProject();
    propagate();
    workers.hullMesher->finish();
    // No later result yet: no question.
    scriptRefiner(sphere(1.0, 16));
    window.refineButton->click();
    ASSERT_EQ(workers.refiner->starts(), 1);
    workers.refiner->finish();
    scriptTexturer();
    window.textureButton->click();
    workers.texturer->finish();
    ASSERT_TRUE(data().optimizedTextureValid);

    // Each row carries its own ways to start, count, check and finish a stage, so one loop can
    // treat refinement and propagation alike.
    struct Case {
        const char* what;
        std::function<void()> command;
        const char* question;
        std::function<int()> starts;
        std::function<bool()> laterResultKept;
        std::function<void()> finish;
    };
    const Case cases[] = {
        {"refinement button", [this] { window.refineButton->click(); },
         "Surface Refinement replaces the refined model and discards its texture. Continue?",
         [this] { return workers.refiner->starts(); }, [this] { return data().optimizedTextureValid.load(); },
         [this] { workers.refiner->finish(); }},
        {"refinement entry", [this] { window.refineSurfaceAction->trigger(); },
         "Surface Refinement replaces the refined model and discards its texture. Continue?",
         [this] { return workers.refiner->starts(); }, [this] { return data().optimizedTextureValid.load(); },
         [this] { workers.refiner->finish(); }},
        {"2D masking with a confirmed mask",
         [this] {
             // The confirmed mask is set within the command, so it holds for the cancelled round
             // and the accepted one alike.
             info().silhouetteFixed.assign(4, 0);
             info().silhouetteFixed[2] = 1;
             window.mask2DButton->click();
         },
         "Propagating the masks builds a new hull mesh and discards the current one with its texture. Continue?",
         [this] { return workers.propagation->starts(); }, [this] { return data().visualHullSurfaceValid.load(); },
         [this] { workers.propagation->finish(); }},
    };
    for (const Case& c : cases) {
        // The accepted round of the previous row discarded the texture. It is made again here,
        // because the question is asked only while there is a later result to lose.
        if (!data().optimizedTextureValid) {
            window.textureButton->click();
            workers.texturer->finish();
        }
        const QMap<QString, QString> before = morvex::test::viewState(window);
        const int starts = c.starts();
        // After the text come the buttons offered, the default button and the answer given. Here
        // the default and the answer are both Cancel; the second round keeps Cancel as the default
        // and answers Ok.
        ui.expectQuestion(QString::fromLatin1(c.question), QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
                          QMessageBox::Cancel);
        c.command();
        ui.verify();
        EXPECT_EQ(c.starts(), starts) << c.what;
        EXPECT_TRUE(c.laterResultKept()) << c.what;
        // The whole view is compared with the snapshot taken before the command, so a button left
        // pressed or a tool left disabled by a cancelled stage shows up here.
        EXPECT_EQ(morvex::test::stateDeltas(before, morvex::test::viewState(window)), "") << c.what;

        ui.expectQuestion(QString::fromLatin1(c.question), QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
                          QMessageBox::Ok);
        c.command();
        ui.verify();
        EXPECT_EQ(c.starts(), starts + 1) << c.what;
        c.finish();
        // Equal counts pick out the refinement rows. In the propagation row they differ: the
        // refiner has run three times by then and the propagation once.
        if (c.starts() == workers.refiner->starts()) {
            EXPECT_FALSE(data().optimizedTextureValid) << c.what << ": the run that was let go replaced it";
        }
    }
}

TEST_F(ModelStagesFixture, WithAllImagesShownTheStagesAskToSwitchFirst)
{
    openAlignedProject();
    const QString question =
        QStringLiteral("System will switch to Aligned Image mode.This ineffect will load Aligned Images in image icon "
                       "tray");
    struct Case {
        const char* stage;
        QPushButton* button;
        std::function<int()> starts;
    };
    const Case cases[] = {{"refinement", window.refineButton, [this] { return workers.refiner->starts(); }},
                          {"texturing", window.textureButton, [this] { return workers.texturer->starts(); }}};
    for (const Case& c : cases) {
        for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
            // This project has neither a hull mesh nor a refined model, so the entry and the
            // stage's button are enabled by hand. What is tested is the question and what follows
            // from its answer.
            window.viewAllImagesAction->setEnabled(true);
            window.viewAllImagesAction->trigger();
            ASSERT_TRUE(window.viewAllImagesAction->isChecked()) << c.stage;
            c.button->setEnabled(true);
            const int before = c.starts();
            // Ok is the default here, unlike in the question about discarding a result: switching
            // the image view loses no work.
            ui.expectQuestion(question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, answer);
            c.button->click();
            ui.verify();
            if (answer == QMessageBox::Cancel) {
                EXPECT_EQ(c.starts(), before) << c.stage;
                EXPECT_TRUE(window.viewAllImagesAction->isChecked()) << c.stage;
                continue;
            }
            EXPECT_EQ(c.starts(), before + 1) << c.stage;
            EXPECT_TRUE(window.viewAlignedImagesAction->isChecked()) << c.stage;
            EXPECT_FALSE(c.button->isEnabled()) << c.stage;
            // The started stage is finished so that the next row begins with no stage running.
            c.button == window.refineButton ? workers.refiner->finish() : workers.texturer->finish();
        }
    }
}

TEST_F(ModelStagesFixture, AFailedStageWarnsSavesNothingOpensNoNextStageAndCanRunAgain)
{
    openAlignedProject();
    hv::gui::ToolState& tools = window.tools();
    QSignalSpy dataSaves(&window, &HvReconstruct3DGui::saveProjectDataSignal);

    // The script still hands over its sphere; the failure is reported when the run ends. The
    // window must therefore go by the outcome of the run and not by the surface it finds in the
    // project.
    workers.hullMesher->succeeded = false;
    propagate();
    // The warning opens inside finish(), so its answer has to be queued before that call.
    ui.expectWarning(QStringLiteral("hull mesh could not be built"));
    workers.hullMesher->finish();
    ui.verify();
    EXPECT_EQ(dataSaves.count(), 0);
    expectTools(tools, {{Tool::RefineButton, "D"}, {Tool::RubberBandSelectAction, "D"}}, "hull failed");
    workers.hullMesher->succeeded = true;
    propagate();
    EXPECT_EQ(workers.hullMesher->starts(), 2) << "the next propagation builds it again";
    workers.hullMesher->finish();
    EXPECT_EQ(dataSaves.count(), 1);

    workers.refiner->succeeded = false;
    scriptRefiner();
    window.refineButton->click();
    ui.expectWarning(QStringLiteral("Surface refinement failed"));
    workers.refiner->finish();
    ui.verify();
    EXPECT_EQ(dataSaves.count(), 1);
    expectTools(tools, {{Tool::TextureButton, "D"}, {Tool::TexturingAction, "D"}, {Tool::RefineButton, "E"}},
                "refinement failed");
    workers.refiner->succeeded = true;
    window.refineButton->click();
    EXPECT_EQ(workers.refiner->starts(), 2);
    workers.refiner->finish();
    EXPECT_TRUE(tools.isEnabled(Tool::TextureButton));

    workers.texturer->succeeded = false;
    window.textureButton->click();
    ui.expectWarning(QStringLiteral("Texturing failed"));
    workers.texturer->finish();
    ui.verify();
    // Still 1, although a refinement has succeeded in between: its end does not request a data
    // save here, as a refiner asks for saves by its own signal. The count becomes 2 when the
    // texturing succeeds.
    EXPECT_EQ(dataSaves.count(), 1);
    expectTools(tools, {{Tool::TexturedSurfaceAction, "D"}, {Tool::TextureButton, "E"}}, "texturing failed");
    workers.texturer->succeeded = true;
    window.textureButton->click();
    EXPECT_EQ(workers.texturer->starts(), 2);
    workers.texturer->finish();
    EXPECT_EQ(dataSaves.count(), 2);
}

TEST_F(ModelStagesFixture, UnloadingDuringRefinementOrTexturingStopsWaitsAndClears)
{
    // After an unload during texturing the refinement page stays as the
    // command left it (disabled) until the next project is opened.
    struct Case {
        const char* stage;
        std::function<void()> start;
        std::function<int()> stops;
        hv::util::Interruper* flag;
        bool refinementPageBack;
    };
    openAlignedProject();
    propagate();
    workers.hullMesher->finish();
    scriptRefiner();
    const Case cases[] = {
        {"refinement", [this] { window.refineButton->click(); }, [this] { return workers.refiner->stops(); },
         &context().refinementStop, true},
        {"texturing",
         [this] {
             // The unload in the first row cleared the hull surface, so the texturing row has to
             // bring a mesh of its own.
             data().setVisualHullSurface(sphere(1.0, 12));
             window.textureButton->click();
         },
         [this] { return workers.texturer->stops(); }, &context().texturingStop, false},
    };
    for (const Case& c : cases) {
        // After the first row's unload both buttons are disabled and a click would do nothing, so
        // they are enabled again for the row that follows.
        window.refineButton->setEnabled(true);
        window.textureButton->setEnabled(true);
        QSignalSpy dataSaves(&window, &HvReconstruct3DGui::saveProjectDataSignal);
        c.start();
        // Read after the start, so the one further stop expected below belongs to the unload.
        const int before = c.stops();
        window.unloadProjectAction->setEnabled(true);
        window.unloadProjectAction->trigger();
        EXPECT_EQ(c.stops(), before + 1) << c.stage;
        EXPECT_TRUE(c.flag->isInterrupted()) << c.stage;
        EXPECT_EQ(dataSaves.count(), 0) << c.stage << ": the end of a stopped stage saves nothing";
        EXPECT_FALSE(data().visualHullSurfaceValid) << c.stage;
        EXPECT_EQ(window.settingsDialog->reconstructionPage()->isEnabled(), c.refinementPageBack) << c.stage;
        EXPECT_FALSE(window.textureButton->isEnabled()) << c.stage;
        EXPECT_FALSE(window.refineButton->isEnabled()) << c.stage;
        // As the next project would.
        context().projectOpen = true;
        // The unload leaves the stop flag raised, as checked above. It is lowered here, otherwise
        // the stage started in the next row would already count as interrupted.
        context().resetInterrupts();
    }
}

TEST_F(ModelStagesFixture, TheSlotsNothingReachesAndTheEditingTest)
{
    window.refineButton->setEnabled(true);
    window.refineSurfaceAction->setEnabled(true);
    window.runReconstruction();
    EXPECT_FALSE(window.refineButton->isEnabled());
    EXPECT_FALSE(window.refineSurfaceAction->isEnabled());

    const QIcon mediaPause = window.style()->standardIcon(QStyle::SP_MediaPause);
    // Only the value 3, the one a running refinement sets, makes the slot act: it shows the pause
    // icon and lowers the stop flag. With 2 the icon stays and the flag remains raised, so each
    // expectation compares with the state.
    for (int state : {2, 3}) {
        window.execute3DButton->setIcon(okFace());
        context().refinementStop.interrupt();
        *context().currentProcess = state;
        window.changeProcess3DToPause();
        EXPECT_EQ(sameFace(window.execute3DButton, mediaPause), state == 3) << state;
        EXPECT_EQ(context().refinementStop.isInterrupted(), state != 3) << state;
    }

    window.generateTextureOpMesh();
    EXPECT_EQ(workers.texturer->starts(), 1);
    workers.texturer->finish();

    // The 3D editing tools follow the refined mesh's size.
    for (const auto& [points, editable] : {std::pair<vtkIdType, bool>{75000, true}, {75001, false}}) {
        auto mesh = vtkSmartPointer<vtkPolyData>::New();
        auto xyz = vtkSmartPointer<vtkPoints>::New();
        xyz->SetNumberOfPoints(points);
        for (vtkIdType i = 0; i < points; ++i)
            xyz->SetPoint(i, 0.001 * i, 0.0, 0.0);
        mesh->SetPoints(xyz);
        data().setOptimizedMesh(mesh);
        // The mesh has points but no faces, which is enough because the decision rests on the
        // number of points. The call applies it to the three editing tools at once.
        window.isOptimizeMeshEditable();
        for (QAction* a : {window.executeFilterAction, window.boundingCubeSelectAction, window.rubberBandSelectAction})
            EXPECT_EQ(a->isEnabled(), editable) << points << " " << a->text().toStdString();
    }

    // The refinement page's unplaced iteration count takes 2 to 20 only.
    QLineEdit* iterations = window.settingsDialog->reconstructionPage()->iterationsEdit();
    ASSERT_NE(iterations, nullptr);
    EXPECT_FALSE(iterations->isVisible());
    for (const auto& [text, accepted] : {std::pair<const char*, bool>{"1", false},
                                         {"2", true},
                                         {"20", true},
                                         {"21", false},
                                         {"-3", false},
                                         {"x", false}}) {
        QString value = QString::fromLatin1(text);
        int position = 0;
        // Anything short of Acceptable counts as refused. A validator may call "1" intermediate,
        // since more digits could make it valid, so testing for Invalid would be wrong. validate()
        // takes both arguments by reference, hence the local copies.
        EXPECT_EQ(iterations->validator()->validate(value, position) == QValidator::Acceptable, accepted) << text;
    }
}

// The 3D view's mesh kinds with real meshes, drawn by the window's view.
struct MeshKindsFixture : ModelStagesFixture {
    // The frames are read back from the view, so the window must be on screen before a test draws
    // anything.
    MeshKindsFixture()
    {
        window.resize(1200, 800);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QImage frame()
    {
        // The scene is rendered explicitly before the picture is taken, so the frame shows the
        // latest change and does not depend on a pending repaint.
        vtkGenericOpenGLRenderWindow::SafeDownCast(window.display3D->renderWindow())->Render();
        return window.display3D->grabFramebuffer();
    }
    QColor centre()
    {
        // The middle is taken from the picture's own size, which may differ from the widget's on a
        // scaled display. The tests centre the camera so that the model covers this pixel.
        const QImage shot = frame();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
};

TEST_F(MeshKindsFixture, InitialAndRefinedModelsShowTheirMeshesInEveryStyleAndTheTexture)
{
    hv::Display3DTools& view = *window.display3D->tools();
    // The resolutions differ so that the overlay tells the meshes apart: 122 points for the hull,
    // 1522 for the refined model. With equal ones, a view that kept the old mesh would pass.
    const vtkSmartPointer<vtkPolyData> hull = sphere(1.0, 12);
    const vtkSmartPointer<vtkPolyData> refined = sphere(1.0, 40);
    data().setVisualHullSurface(hull);
    data().setOptimizedMesh(refined);

    struct Kind {
        QAction* action;
        hv::Display3DTools::Kind kind;
        vtkPolyData* mesh;
    };
    for (const Kind& k : {Kind{window.initialModelAction, hv::Display3DTools::HullMesh, hull},
                          Kind{window.refinedModelAction, hv::Display3DTools::Refined, refined}}) {
        k.action->setEnabled(true);
        k.action->trigger();
        const std::string which = k.action->text().toStdString();
        EXPECT_TRUE(view.isShown(k.kind)) << which;
        EXPECT_EQ(view.pointOverlayText(), QStringLiteral(" Number of Points: %1").arg(k.mesh->GetNumberOfPoints()))
            << which;
        EXPECT_EQ(window.display3D->getNumberOfFaces(), k.mesh->GetNumberOfCells()) << which;
        window.recenterCameraAction->setEnabled(true);
        window.recenterCameraAction->trigger();
        EXPECT_GT(centre().lightness(), 100) << which << ": the lit surface";
        struct Style {
            QAction* action;
            int representation;
        };
        // The surface style comes last, so the next model starts out as a solid surface and its
        // centre pixel can be tested for light.
        for (const Style& s : {Style{window.pointCloudAction, VTK_POINTS}, Style{window.wireframeAction, VTK_WIREFRAME},
                               Style{window.surfaceAction, VTK_SURFACE}}) {
            s.action->setEnabled(true);
            s.action->trigger();
            EXPECT_EQ(view.actor(k.kind)->GetProperty()->GetRepresentation(), s.representation) << which;
        }
    }

    // The textured refined model: a red texture over the parameterised mesh.
    vtkSmartPointer<vtkPolyData> parameterized = sphere(1.0, 40);
    // Every point gets the same texture coordinates, which is enough because the texture has one
    // colour. The parameterised mesh needs them to be drawn with a texture at all.
    auto uv = vtkSmartPointer<vtkFloatArray>::New();
    uv->SetNumberOfComponents(2);
    uv->SetNumberOfTuples(parameterized->GetNumberOfPoints());
    for (vtkIdType i = 0; i < parameterized->GetNumberOfPoints(); ++i)
        uv->SetTuple2(i, 0.5, 0.5);
    parameterized->GetPointData()->SetTCoords(uv);
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(8, 8, 1);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
    auto* pixels = static_cast<unsigned char*>(image->GetScalarPointer());
    // The 8 x 8 image has 64 pixels of three bytes each. The same colour fills the QImage below,
    // because storeTexture() takes the picture in both forms.
    for (int i = 0; i < 64; ++i) {
        pixels[3 * i] = 220;
        pixels[3 * i + 1] = 30;
        pixels[3 * i + 2] = 20;
    }
    QImage picture(8, 8, QImage::Format_RGB888);
    picture.fill(QColor(220, 30, 20));
    data().setOptimizedParameterizedMesh(parameterized);
    data().storeTexture(1, image, picture);
    data().updateOptimizedTexture();
    EXPECT_TRUE(view.isShown(hv::Display3DTools::RefinedTexture));
    const QColor textured = centre();
    // The texture's red is 220 against 30 and 20, but lighting can darken it. A lead of 60 leaves
    // room for that and is still out of reach of a grey surface, where the channels are close
    // together.
    EXPECT_GT(textured.red(), textured.green() + 60) << "the texture, not the untextured grey";
    EXPECT_GT(textured.red(), textured.blue() + 60);
    // The surface style takes the texture away again.
    window.surfaceAction->trigger();
    const QColor grey = centre();
    EXPECT_LT(std::abs(grey.red() - grey.green()), 30);
    window.texturedSurfaceAction->setEnabled(true);
    window.texturedSurfaceAction->trigger();
    EXPECT_GT(centre().red(), centre().green() + 60);
}

// A textured model saved and loaded again is drawn with its texture, not
// in the untextured white.
TEST_F(MeshKindsFixture, ATexturedModelLoadedAgainIsDrawnTextured)
{
    openAlignedProject();
    propagate();
    workers.hullMesher->finish();
    scriptRefiner(sphere(1.0, 40));
    window.refineButton->click();
    workers.refiner->finish();
    // The common texturer script would draw a cube with a picture in quadrants. This one gives a
    // sphere in a single red, so the centre pixel has a known colour wherever the camera looks
    // from.
    workers.texturer->setScript([this] {
        vtkSmartPointer<vtkPolyData> parameterized = sphere(1.0, 40);
        auto uv = vtkSmartPointer<vtkFloatArray>::New();
        uv->SetNumberOfComponents(2);
        uv->SetNumberOfTuples(parameterized->GetNumberOfPoints());
        for (vtkIdType i = 0; i < parameterized->GetNumberOfPoints(); ++i)
            uv->SetTuple2(i, 0.5, 0.5);
        parameterized->GetPointData()->SetTCoords(uv);
        QImage picture(8, 8, QImage::Format_RGB888);
        picture.fill(QColor(220, 30, 20));
        data().setOptimizedParameterizedMesh(parameterized);
        data().storeTexture(1, morvex::testkit::textureImageOf(picture), picture);
        data().updateOptimizedTexture();
    });
    window.textureButton->click();
    workers.texturer->finish();
    window.saveProjectAction->trigger();
    // Copied before the unload, because the project information belongs to the project that is
    // about to be closed.
    const QString projectFile = info().projectFilePath;
    window.unloadProjectAction->trigger();

    ASSERT_TRUE(morvex::test::loadThroughMenu(ui, window, projectFile));
    ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::RefinedTexture));
    window.recenterCameraAction->setEnabled(true);
    window.recenterCameraAction->trigger();
    const QColor shown = centre();
    EXPECT_GT(shown.red(), shown.green() + 60) << "the texture, not the untextured white";
    EXPECT_GT(shown.red(), shown.blue() + 60);
}

TEST_F(MeshKindsFixture, TheRefinersDenseCloudIsHandedOverAndShownOnTheGuiThread)
{
    // The refiner's dense step: new lists, then the cloud rebuilt on its thread.
    const auto publish = [this](int n) {
        hv::ProjectData& d = data();
        d.densePoints.clear();
        d.denseColours.clear();
        for (int i = 0; i < n; ++i) {
            d.densePoints.emplace_back(0.01 * i, 0.02 * (i % 7), 0.03 * (i % 5));
            d.denseColours.insert(d.denseColours.end(), {10, 200, 30});
        }
        // The cloud is rebuilt on another thread, but joined before the lists can be filled again.
        // The view takes the result later, when the GUI thread handles its events, which is why
        // the tests wait for it.
        std::thread worker([&d] { d.rebuildDensePointCloud(); });
        worker.join();
    };
    hv::Display3DTools& view = *window.display3D->tools();
    publish(300);
    ASSERT_TRUE(waitFor([&view] { return view.isShown(hv::Display3DTools::Dense); }, 5000));
    // Holding the first cloud keeps it alive after the view has moved on, so it can be examined
    // once the second is published.
    vtkSmartPointer<vtkDataSet> shown = view.actor(hv::Display3DTools::Dense)->GetMapper()->GetInput();
    // The same object, not an equal one: the view draws the snapshot that was handed over.
    EXPECT_EQ(shown.Get(), data().densePointCloudSnapshot().Get());
    EXPECT_EQ(shown->GetNumberOfPoints(), 300);
    EXPECT_EQ(view.pointOverlayText(), QStringLiteral(" Number of Points: 300"));

    // A second cloud leaves the one on screen as it was until the view takes
    // the new one.
    publish(500);
    EXPECT_EQ(shown->GetNumberOfPoints(), 300) << "the drawn cloud is never refilled";
    ASSERT_TRUE(waitFor([&view] { return view.pointOverlayText() == QStringLiteral(" Number of Points: 500"); }, 5000));
    EXPECT_EQ(view.actor(hv::Display3DTools::Dense)->GetMapper()->GetInput()->GetNumberOfPoints(), 500);
    frame();
}

TEST_F(MeshKindsFixture, TheDensePointsOfASavedProjectAreShownAgainAfterLoading)
{
    openAlignedProject();
    propagate();
    // The refiner's dense step left green points in the lists; the built
    // hull saves them with the project.
    hv::ProjectData& d = data();
    constexpr int count = 2000;
    // The points form a flat grid of 50 columns and 40 rows, 0.002 apart: point 1999 lies in
    // column 49 of row 39, at (0.098, 0.078).
    for (int i = 0; i < count; ++i) {
        d.densePoints.emplace_back(0.002 * (i % 50), 0.002 * (i / 50), 0.0);
        d.denseNormals.emplace_back(0.0, 0.0, 1.0);
        d.denseColours.insert(d.denseColours.end(), {10, 220, 30});
    }
    d.densePointsValid = true;
    // Ending the hull run is what saves the project, so the dense lists and their flag have to be
    // filled before this line.
    workers.hullMesher->finish();
    const QString projectFile = info().projectFilePath;
    window.unloadProjectAction->trigger();
    // With the cloud empty after the unload, whatever is shown later must have come from the file.
    // The snapshot itself is still there, holding no points.
    ASSERT_EQ(d.densePointCloudSnapshot()->GetNumberOfPoints(), 0);

    ui.expectOpenFile(QStringLiteral("Open Project"), projectFile);
    window.loadProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.alignedImageIcons().size() == 4; }));
    ASSERT_TRUE(d.densePointsValid);
    ASSERT_EQ(d.densePoints.size(), static_cast<std::size_t>(count));
    hv::Display3DTools& view = *window.display3D->tools();
    // The loaded surface is what the view ends on.
    ASSERT_TRUE(waitFor([&view] { return view.isShown(hv::Display3DTools::HullMesh); }, 5000));

    window.densePointsAction->trigger();
    ASSERT_TRUE(view.isShown(hv::Display3DTools::Dense));
    const vtkSmartPointer<vtkDataSet> shown = view.actor(hv::Display3DTools::Dense)->GetMapper()->GetInput();
    EXPECT_EQ(shown.Get(), d.densePointCloudSnapshot().Get()) << "the loaded cloud, handed over";
    EXPECT_EQ(shown->GetNumberOfPoints(), count);
    EXPECT_EQ(view.pointOverlayText(), QStringLiteral(" Number of Points: 2000"));
    const QImage shot = frame();
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A pixel counts when its green exceeds both other channels by more than 100. The
            // stored colour (10, 220, 30) leads by 210 and 190, while a grey or white surface has
            // no such lead.
            green += c.green() > c.red() + 100 && c.green() > c.blue() + 100 ? 1 : 0;
        }
    EXPECT_GT(green, 100) << "the dense points are drawn in their colours";
}

} // namespace

namespace
{

// Every text of every settings page is shown whole: as tall as it asks to
// be, and inside the box that holds it.
TEST_F(ModelStagesFixture, EverySettingsTextShowsWhole)
{
    window.resize(1280, 800);
    window.show();
    window.settingsAction->trigger();
    TabDialog* dialog = window.settingsDialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTabWidget* pages = dialog->tabs();
    // A page that is not the current one is hidden and may not be laid out. Each is brought to the
    // front and the events are processed before its texts are measured.
    for (int t = 0; t < pages->count(); ++t) {
        pages->setCurrentIndex(t);
        QApplication::processEvents();
        QWidget* page = pages->widget(t);
        int texts = 0;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // Hidden controls are passed over, such as the iteration count, which the page holds
            // without showing it.
            if (!w->isVisible() ||
                !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w)))
                continue;
            ++texts;
            const std::string name =
                pages->tabText(t).toStdString() + " / " +
                (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text().toStdString()
                                                   : w->metaObject()->className());
            // Three ways to lose text are tested: a control lower than its size hint, one that
            // reaches beyond its direct parent, and one that lies outside the page although it
            // fits its parent.
            EXPECT_GE(w->height(), w->sizeHint().height()) << name;
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name;
            EXPECT_TRUE(page->rect().contains(QRect(w->mapTo(page, QPoint(0, 0)), w->size()))) << name;
        }
        // A page on which nothing was found would pass the checks above without testing anything,
        // so at least two texts are required.
        EXPECT_GT(texts, 1) << pages->tabText(t).toStdString();
    }
    dialog->close();
}

} // namespace
