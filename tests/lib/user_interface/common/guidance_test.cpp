// What a user sees of the main window on the test run's display: the status
// line's hints read whole, every control shows its picture whole and names
// itself, the 3D view keeps the object in sight, and the start and the next
// project begin clean.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/metainfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/fakeworker.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/ringscene.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkDataSet.h>
#include <vtkMapper.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using morvex::test::waitFor;

namespace
{

// Records the status line whenever the window asks for a file, so a test can
// see what the user reads while the dialog is open.
class WatchingUi : public morvex::test::ScriptedUi
{
public:
    QLabel* statusLine = nullptr;
    QStringList seenUnderDialogs;
    QString openFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) override
    {
        if (statusLine)
            seenUnderDialogs << statusLine->text();
        return ScriptedUi::openFile(parent, caption, folder, filter);
    }
};

struct GuidanceFixture : ::testing::Test {
    GuidanceFixture() : scope(ui), window(workers)
    {
        ui.statusLine = window.statusLabel;
        window.setMinimumSize(0, 0);
    }
    void showAt(QSize size)
    {
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    WatchingUi ui;
    morvex::test::ScopedUiServices scope;
    morvex::test::FakeWorkers workers;
    HvReconstruct3DGui window;
};

const QSize windowSizes[] = {QSize(1280, 800), QSize(1920, 1080)};

// A project of light disks on black whose first `cameras` photographs the
// scripted alignment places on a ring around a sphere of points. Like the
// engine, the stage hands its cloud to the 3D view in batches while it runs:
// first the few points of the starting pair (here a small sphere), then the
// whole cloud.
void alignRing(morvex::test::ScriptedUi& ui, HvReconstruct3DGui& window, morvex::test::FakeWorkers& workers,
               const QTemporaryDir& dir, int photos, int cameras)
{
    QStringList paths;
    for (int i = 0; i < photos; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 180, 150));
        painter.drawEllipse(QPointF(320, 240), 100, 120);
        painter.end();
        paths << dir.filePath(QStringLiteral("disk%1.png").arg(i));
        ASSERT_TRUE(image.save(paths.back()));
    }
    morvex::test::createThroughWizard(ui, dir.path(), QStringLiteral("ring"), paths);
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([&] { return window.allImageIcons().size() == static_cast<std::size_t>(photos); }));
    window.projectInfoWriter()->wait();
    workers.alignment->setScript([&window, &workers, cameras] {
        for (const double radius : {0.02, 0.5}) {
            morvex::testkit::RingScene scene(cameras, 200, radius);
            ASSERT_TRUE(scene.load(*window.calibrationObject()));
            window.projectDataObject()->updateSparsePoints();
            Q_EMIT workers.alignment->updateSparseModelSignal();
        }
        std::vector<int>& ids = window.projectInfoObject()->calibratedImageIds;
        ids.clear();
        for (int i = 0; i < cameras; ++i)
            ids.push_back(i);
    });
    window.alignButton->click();
    ASSERT_TRUE(waitFor([&] { return workers.alignment->starts() == 1; }));
    workers.alignment->finish();
    ASSERT_TRUE(waitFor([&] { return window.alignedImageIcons().size() == static_cast<std::size_t>(cameras); }));
    window.projectInfoWriter()->wait();
}

// ---- the status line ----------------------------------------------------

// Every text of the status table (so a hint added later is covered too) fits
// the status line at the smallest supported window and a large one: the
// label needs no more height than it has, no word runs past its width, and
// nothing covers it.
TEST_F(GuidanceFixture, EveryHintReadsWholeAt1280x800AndLarger)
{
    MetaInfo table;
    table.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    int hints = 0;
    for (const QSize size : windowSizes) {
        showAt(size);
        for (int process = 0; process <= 10; ++process) {
            for (int step = 0; step < 30; ++step) {
                const QString stored = table.processInfo(process, step);
                if (stored.trimmed().isEmpty())
                    continue;
                ++hints;
                window.displayProcessInfo(process, step);
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
                QLabel* label = window.statusLabel;
                const std::string what = QStringLiteral("%1x%2, hint (%3, %4): ")
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(process)
                                             .arg(step)
                                             .toStdString() +
                                         label->text().toStdString();
                // The whole first sentence group of the stored text is shown.
                const QString firstPart = stored.trimmed().split(QLatin1Char('\n')).first().simplified();
                EXPECT_EQ(label->text(), firstPart) << what;
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << what;
                const QRect text =
                    label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text());
                EXPECT_LE(text.width(), label->contentsRect().width()) << what;
                EXPECT_LE(text.height(), label->contentsRect().height()) << what;
                EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << what;
            }
        }
    }
    EXPECT_GT(hints, 2 * 40) << "the status table was read";
}

// The words of a text, lower case, without blanks or punctuation.
QString squashed(const QString& text)
{
    QString letters;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            letters += c.toLower();
    return letters;
}

// A hint whose table text holds more than one wording (an older one after
// blank lines) loses none of their instructions on the status line: every
// word of every wording is in the shown text, up to spacing and case
// ("SurfaceRefinement" is shown as "Surface Refinement").
TEST_F(GuidanceFixture, EveryInstructionOfEveryWordingIsShown)
{
    MetaInfo table;
    table.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    showAt(windowSizes[0]);
    int checked = 0;
    for (int process = 0; process <= 10; ++process) {
        for (int step = 0; step < 30; ++step) {
            const QString stored = table.processInfo(process, step);
            if (stored.trimmed().isEmpty())
                continue;
            window.displayProcessInfo(process, step);
            const QString shown = squashed(window.statusLabel->text());
            for (const QString& word :
                 stored.split(QRegularExpression(QStringLiteral("[^\\w]+")), Qt::SkipEmptyParts)) {
                ++checked;
                EXPECT_TRUE(shown.contains(squashed(word)))
                    << "hint (" << process << ", " << step << ") shows \"" << window.statusLabel->text().toStdString()
                    << "\" without \"" << word.toStdString() << "\"";
            }
        }
    }
    EXPECT_GT(checked, 300) << "the status table was read";
}

// ---- controls ------------------------------------------------------------

// The picture a button draws for its icon in each look fits the button.
void expectWholeIcon(const QAbstractButton* button)
{
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        const QSize drawn = button->icon().actualSize(button->iconSize(), mode);
        EXPECT_LE(drawn.width(), button->width()) << button->objectName().toStdString();
        EXPECT_LE(drawn.height(), button->height()) << button->objectName().toStdString();
    }
}

// Every tool-bar entry and every button of the workflow, image and status
// bars names itself in a tooltip and shows its picture whole; the floating
// workflow bar (and the expand bar in its place) covers no tool-bar button.
TEST_F(GuidanceFixture, EveryControlNamesItselfShowsItsPictureAndStaysUncovered)
{
    for (const QSize size : windowSizes) {
        showAt(size);
        std::vector<QRect> toolButtons;
        for (QAction* action : window.mainToolBar->actions()) {
            if (action->isSeparator())
                continue;
            QWidget* shown = window.mainToolBar->widgetForAction(action);
            ASSERT_NE(shown, nullptr);
            auto* button = qobject_cast<QToolButton*>(shown);
            ASSERT_NE(button, nullptr) << action->objectName().toStdString();
            EXPECT_FALSE(button->toolTip().trimmed().isEmpty()) << action->objectName().toStdString();
            expectWholeIcon(button);
            toolButtons.push_back(QRect(button->mapTo(&window, QPoint(0, 0)), button->size()));
        }
        EXPECT_GE(toolButtons.size(), 20u);
        for (QPushButton* button :
             {window.alignButton, window.mask3DButton, window.mask2DButton, window.refineButton, window.textureButton,
              window.collapseButton, window.expandButton, window.prevImageButton, window.nextImageButton,
              window.maskLayerButton, window.executeMaskButton, window.confirmMaskButton, window.execute3DButton}) {
            EXPECT_FALSE(button->toolTip().trimmed().isEmpty()) << button->objectName().toStdString();
            expectWholeIcon(button);
        }
        for (QWidget* bar : {window.workflowBar, window.expandBar}) {
            if (bar == window.expandBar)
                window.collapseButton->click();
            const QRect barRect(bar->pos(), bar->size());
            EXPECT_TRUE(window.rect().contains(barRect.topLeft()))
                << bar->objectName().toStdString() << " at " << barRect.left() << ", " << barRect.top();
            for (const QRect& r : toolButtons)
                EXPECT_FALSE(barRect.intersects(r)) << bar->objectName().toStdString() << " from y " << barRect.top()
                                                    << " over a tool button at " << r.top() << "-" << r.bottom();
        }
        window.expandButton->click();
    }
}

// ---- the start and the next project -------------------------------------

// Load Project right after the start: while the file dialog is open the
// status line does not report an unload, for nothing was open.
TEST_F(GuidanceFixture, AtStartNoProjectIsReportedUnloaded)
{
    MetaInfo table;
    table.loadProcessInfo(QStringLiteral(":/processInfo.xml"));
    const QString unloaded = table.processInfo(3, 1).trimmed();
    const QString unloading = table.processInfo(3, 0).trimmed();
    ui.expectOpenFile(QStringLiteral("Open Project"), QString());
    window.loadProjectAction->trigger();
    ASSERT_EQ(ui.seenUnderDialogs.size(), 1);
    EXPECT_NE(ui.seenUnderDialogs.front().trimmed(), unloaded);
    EXPECT_NE(ui.seenUnderDialogs.front().trimmed(), unloading);
    EXPECT_NE(window.statusLabel->text().trimmed(), unloaded);
}

// Counts the pixels of the photographs' disk colour (a warm light tone, red
// well above blue) in what the image view draws.
int diskPixels(QWidget& view)
{
    const QImage shown = view.grab().toImage();
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            count += qRed(p) > 150 && qRed(p) - qBlue(p) > 30;
        }
    return count;
}

// New Project › Yes over an aligned project: behind the wizard the image view
// no longer shows the old project's photograph.
TEST_F(GuidanceFixture, ANewProjectHidesTheOldPhotographBehindTheWizard)
{
    showAt(windowSizes[0]);
    morvex::test::alignThroughFakes(ui, window, workers, dir, 4, 4);
    QApplication::processEvents();
    ASSERT_GT(diskPixels(*window.imageView), 1000) << "the aligned photograph is shown";
    ui.expectMessage(QStringLiteral("Are you sure you want to close current project? Your project is automatically "
                                    "saved till last completed process."),
                     QMessageBox::Yes);
    int shownBehind = -1;
    ui.expectExec([&](QDialog&) {
        QApplication::processEvents();
        shownBehind = diskPixels(*window.imageView);
        return static_cast<int>(QDialog::Rejected);
    });
    window.newProjectAction->trigger();
    ui.verify();
    EXPECT_EQ(shownBehind, 0) << "light pixels of the old photograph behind the wizard";
}

// A new project's import leaves no figure on the bar, and a stage starts from
// an empty bar, not from what an earlier run left.
TEST_F(GuidanceFixture, AStageStartsFromAnEmptyProgressBar)
{
    const QStringList photos = morvex::test::writePhotos(dir, QStringLiteral("p"), 3);
    morvex::test::createThroughWizard(ui, dir.path(), QStringLiteral("bar"), photos);
    window.newProjectAction->trigger();
    ASSERT_TRUE(waitFor([this] { return window.allImageIcons().size() == 3; }));
    window.projectInfoWriter()->wait();
    QApplication::processEvents();
    EXPECT_EQ(window.progressBar->text().toStdString(), "") << "right after the project was created";
    window.progressBar->setValue(100);
    int atStart = -1;
    workers.alignment->setScript([&] { atStart = window.progressBar->value(); });
    window.alignButton->click();
    ASSERT_TRUE(waitFor([this] { return workers.alignment->starts() == 1; }));
    EXPECT_EQ(atStart, 0);
    workers.alignment->requestStop();
}

// Where the image view draws the photograph of the marker item, in its
// viewport's pixels.
QRect shownPhotograph(HvReconstruct3DGui& window)
{
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    const QRectF photograph = window.markerItem->sceneBoundingRect();
    return window.imageView->mapFromScene(photograph).boundingRect();
}

// File › Load Project, into the same window and into a new one of the same
// size: the aligned photograph is drawn whole and where a new project drew
// it.
TEST_F(GuidanceFixture, ALoadedProjectShowsItsPhotographAsANewOneDoes)
{
    showAt(windowSizes[0]);
    morvex::test::alignThroughFakes(ui, window, workers, dir, 4, 4);
    const QRect viewport = window.imageView->viewport()->rect();
    const QRect asNew = shownPhotograph(window);
    ASSERT_TRUE(viewport.adjusted(-1, -1, 1, 1).contains(asNew)) << "the new project's photograph is whole";
    ASSERT_GT(asNew.width(), viewport.width() / 2);
    const QString projectFile = window.projectInfoObject()->projectFilePath;
    window.saveProjectAction->trigger();

    morvex::test::FakeWorkers freshWorkers;
    HvReconstruct3DGui fresh(freshWorkers);
    fresh.setMinimumSize(0, 0);
    fresh.resize(window.size());
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    for (HvReconstruct3DGui* into : {&window, &fresh}) {
        const char* which = into == &window ? "same window" : "new window";
        if (into == &window)
            ui.expectMessage(QStringLiteral("Are you sure you want to close current project?"), QMessageBox::Yes);
        ASSERT_TRUE(morvex::test::loadThroughMenu(ui, *into, projectFile)) << which;
        ASSERT_EQ(into->imageView->scene(), into->alignedMarkerScene) << which;
        const QRect loaded = shownPhotograph(*into);
        EXPECT_TRUE(viewport.adjusted(-1, -1, 1, 1).contains(loaded))
            << which << ": drawn at " << loaded.left() << ", " << loaded.top() << " size " << loaded.width() << " x "
            << loaded.height() << " in a viewport of " << viewport.width() << " x " << viewport.height();
        EXPECT_LE((loaded.topLeft() - asNew.topLeft()).manhattanLength(), 2) << which;
        EXPECT_LE(std::abs(loaded.width() - asNew.width()), 2) << which;
        EXPECT_LE(std::abs(loaded.height() - asNew.height()), 2) << which;
    }
}

// ---- the 3D view -----------------------------------------------------------

// True when every corner of the bounds of what the renderer shows projects
// inside its view (and its depth range).
::testing::AssertionResult framed(vtkRenderer* renderer)
{
    double b[6];
    renderer->ComputeVisiblePropBounds(b);
    if (!vtkMath::AreBoundsInitialized(b))
        return ::testing::AssertionFailure() << "nothing shown";
    renderer->ResetCameraClippingRange();
    vtkCamera* camera = renderer->GetActiveCamera();
    vtkMatrix4x4* m = camera->GetCompositeProjectionTransformMatrix(renderer->GetTiledAspectRatio(), -1, 1);
    for (int i = 0; i < 8; ++i) {
        const double p[4] = {b[i & 1], b[2 + ((i >> 1) & 1)], b[4 + ((i >> 2) & 1)], 1.0};
        double q[4];
        m->MultiplyPoint(p, q);
        for (int a = 0; a < 3; ++a) {
            const double ndc = q[a] / q[3];
            if (q[3] <= 0.0 || ndc < -1.0 || ndc > 1.0)
                return ::testing::AssertionFailure() << "corner (" << p[0] << ", " << p[1] << ", " << p[2]
                                                     << ") off screen, axis " << a << ": " << ndc;
        }
    }
    return ::testing::AssertionSuccess();
}

vtkSmartPointer<vtkPolyData> sphere(double radius, const double centre[3])
{
    auto source = vtkSmartPointer<vtkSphereSource>::New();
    source->SetRadius(radius);
    source->SetCenter(centre[0], centre[1], centre[2]);
    source->SetThetaResolution(24);
    source->SetPhiResolution(24);
    source->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(source->GetOutput());
    return mesh;
}

// A user's zoom: close in, turned and moved aside, so the object leaves the view.
void zoomAway(vtkRenderer* renderer)
{
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->Dolly(6.0);
    camera->Azimuth(25);
    double f[3];
    double p[3];
    camera->GetFocalPoint(f);
    camera->GetPosition(p);
    camera->SetFocalPoint(f[0] + 3.0, f[1] + 2.0, f[2]);
    camera->SetPosition(p[0] + 3.0, p[1] + 2.0, p[2]);
}

// The alignment's end frames its cloud; Recenter frames what is shown after a
// user's zoom; the hull mesh's end frames the hull once, and a later redraw
// that brings no new result keeps the user's camera.
TEST_F(GuidanceFixture, TheViewFramesEachNewResultOnceAndRecenterFramesWhatIsShown)
{
    showAt(windowSizes[0]);
    alignRing(ui, window, workers, dir, 4, 4);
    QApplication::processEvents();
    Display3DWindow& view = *window.display3D;
    ASSERT_TRUE(view.tools()->isShown(hv::Display3DTools::Sparse));
    EXPECT_TRUE(framed(view.currentRenderer())) << "after the alignment";

    // Far from the origin, as a real cloud is in its camera frame.
    const double centre[3] = {12.0, -7.0, 40.0};
    window.projectInfoObject()->boxDefined = true;
    workers.hullMesher->setScript([&] { window.projectDataObject()->setVisualHullSurface(sphere(0.5, centre)); });
    std::vector<cv::Point3f> points = {{12.f, -7.f, 40.f}, {12.1f, -7.f, 40.f}, {12.f, -6.9f, 40.f}};
    window.projectDataObject()->setVisualHullPoints(points);
    ASSERT_TRUE(waitFor([this] { return workers.hullMesher->starts() == 1; }));
    ASSERT_TRUE(view.tools()->isShown(hv::Display3DTools::HullMesh));
    workers.hullMesher->finish();
    QApplication::processEvents();
    vtkRenderer* hull = view.currentRenderer();
    EXPECT_TRUE(framed(hull)) << "after the hull mesh";

    zoomAway(hull);
    ASSERT_FALSE(framed(hull));
    window.recenterCameraAction->setEnabled(true);
    window.recenterCameraAction->trigger();
    EXPECT_TRUE(framed(hull)) << "after Recenter";

    zoomAway(hull);
    double before[3];
    hull->GetActiveCamera()->GetPosition(before);
    Q_EMIT window.projectDataObject()->has_new_data_visual_hull_surface();
    Q_EMIT window.update3DDisplaySignal();
    QApplication::processEvents();
    double after[3];
    hull->GetActiveCamera()->GetPosition(after);
    for (int a = 0; a < 3; ++a)
        EXPECT_DOUBLE_EQ(after[a], before[a]) << "a redraw without a new result keeps the user's camera";
}

// Where each point of the sparse cloud the 3D view draws appears on screen
// (normalised device coordinates, x and y).
std::vector<double> shownCloud(Display3DWindow& view)
{
    vtkRenderer* renderer = view.tools()->renderer(hv::Display3DTools::Sparse);
    vtkDataSet* cloud = view.tools()->actor(hv::Display3DTools::Sparse)->GetMapper()->GetInput();
    vtkMatrix4x4* m =
        renderer->GetActiveCamera()->GetCompositeProjectionTransformMatrix(renderer->GetTiledAspectRatio(), -1, 1);
    std::vector<double> screen;
    for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i) {
        double p[4] = {0.0, 0.0, 0.0, 1.0};
        cloud->GetPoint(i, p);
        double q[4];
        m->MultiplyPoint(p, q);
        screen.push_back(q[0] / q[3]);
        screen.push_back(q[1] / q[3]);
    }
    return screen;
}

// The 3D box moves the cloud into the box's frame. Neither its confirmation
// nor the start of 2D masking that follows moves the cloud on screen: each
// point stays where the user saw it.
TEST_F(GuidanceFixture, TheBoxAndTheStartOf2DMaskingKeepTheCloudWhereTheUserSawIt)
{
    showAt(windowSizes[0]);
    alignRing(ui, window, workers, dir, 4, 4);
    Display3DWindow& view = *window.display3D;
    window.mask3DButton->click();
    ASSERT_TRUE(view.isHullShown());
    // The user turns and zooms the view a little.
    vtkCamera* camera = view.tools()->renderer(hv::Display3DTools::Sparse)->GetActiveCamera();
    camera->Azimuth(20);
    camera->Dolly(1.3);
    const std::vector<double> seen = shownCloud(view);
    ASSERT_FALSE(seen.empty());

    window.execute3DButton->click();
    ASSERT_TRUE(waitFor([this] { return window.mask2DButton->isEnabled() && window.mask3DButton->isEnabled(); }));
    ASSERT_TRUE(window.projectInfoObject()->boxDefined);
    const std::vector<double> afterBox = shownCloud(view);
    window.mask2DButton->click();
    QApplication::processEvents();
    ASSERT_TRUE(view.tools()->isShown(hv::Display3DTools::Sparse));
    const std::vector<double> afterMasking = shownCloud(view);
    for (const auto& [when, shown] : {std::pair{"box confirmed", afterBox}, std::pair{"2D Masking", afterMasking}}) {
        ASSERT_EQ(shown.size(), seen.size()) << when;
        double moved = 0.0;
        for (std::size_t i = 0; i < seen.size(); ++i)
            moved = std::max(moved, std::abs(shown[i] - seen[i]));
        EXPECT_LT(moved, 1e-6) << when << ": the cloud moved on screen";
    }
    window.projectInfoWriter()->wait();
}

} // namespace
