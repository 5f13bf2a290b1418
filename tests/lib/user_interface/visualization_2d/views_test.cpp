// The 2D workspace's views and the thumbnail strip.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/hviconcontainer.h"
#include "user_interface/visualization_2d/hviconscene.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/visualization_2d/hvimagescene.h"
#include "user_interface/visualization_2d/markergraphicsview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QMenu>
#include <QTimeLine>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

namespace
{

// Fills the image with one opaque colour, (10, 20, 30), which the pixel checks treat as "nothing
// drawn here": a pixel that differs from it must come from a frame or a badge.
QImage solid(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    return image;
}

// Passes the event straight to the scene. sendEvent is synchronous, so the scene has handled the
// wheel by the time this returns and its state can be checked at once. A delta of 120 is one wheel
// notch.
void sendWheel(QGraphicsScene& scene, int delta)
{
    QGraphicsSceneWheelEvent event(QEvent::GraphicsSceneWheel);
    event.setDelta(delta);
    event.setOrientation(Qt::Vertical);
    QApplication::sendEvent(&scene, &event);
}

// A strip of n icons placed as the window places them.
struct Strip {
    explicit Strip(int n, int viewWidth = 800)
    {
        view.setScene(&scene);
        view.setFixedSize(viewWidth, 85);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        scene.setSceneRect(0, 0, viewWidth, 85);
        // Icons are 64 wide at a pitch of 74, so each has 5 pixels of margin on either side. Half
        // the strip is 37 * n, which centres the row: for n = 3 and a width of 800, x0 = 400 - 111
        // + 5 = 294.
        const int x0 = viewWidth / 2 - 37 * n + 5;
        for (int i = 0; i < n; ++i) {
            auto* icon = new HvImageIcon;
            icon->setImage(solid(64, 64));
            icon->setPos(x0 + 74 * i, 0);
            // The scene takes ownership of the icon here; the icons vector keeps plain pointers,
            // valid only while the scene lives.
            scene.addItem(icon);
            icons.push_back(icon);
        }
        // The view is shown and the queued events are handled here, so a test starts with a view
        // that has already been laid out.
        view.show();
        QApplication::processEvents();
    }
    // Declared before the view so that it is destroyed after it; the icons are deleted together
    // with the scene.
    HvIconScene scene;
    HvIconContainer view;
    std::vector<HvImageIcon*> icons;
};

TEST(IconScene, WheelNotchAddsFourStepsAndReversalReplacesThem)
{
    Strip strip(20);
    sendWheel(strip.scene, 120);
    EXPECT_EQ(strip.scene.pendingSteps(), 4);
    sendWheel(strip.scene, 120);
    EXPECT_EQ(strip.scene.pendingSteps(), 8);
    sendWheel(strip.scene, -120);
    // A plain sum would give 8 - 4 = 4. The result of -4 shows that steps still waiting in the old
    // direction are dropped when the wheel turns back.
    EXPECT_EQ(strip.scene.pendingSteps(), -4);
    // One time line is created per wheel event. No event loop runs between the events, so none can
    // finish, and the reversal leaves the two earlier ones in place.
    EXPECT_EQ(strip.scene.findChildren<QTimeLine*>().size(), 3);
}

TEST(IconScene, TimeLineMovesTheStripOneStepPerValueChange)
{
    Strip strip(20);
    const qreal before = strip.icons.front()->x();
    sendWheel(strip.scene, -120);
    QTimeLine* timeLine = strip.scene.findChild<QTimeLine*>();
    ASSERT_NE(timeLine, nullptr);
    EXPECT_EQ(timeLine->duration(), 350);
    // Setting the time by hand emits valueChanged synchronously, so the test needs neither a
    // running timer nor a wait. Each of the two jumps changes the value once and so moves the
    // strip one pitch: 74 at 200 ms, 148 in total at 350 ms.
    timeLine->setCurrentTime(200);
    EXPECT_DOUBLE_EQ(strip.icons.front()->x(), before - 74);
    timeLine->setCurrentTime(350);
    EXPECT_DOUBLE_EQ(strip.icons.front()->x(), before - 148);
}

TEST(IconScene, ArrowKeysStopAtTheCentre)
{
    // Three icons in 800 pixels sit at 294, 368 and 442 around the centre 400.
    Strip strip(3);
    EXPECT_DOUBLE_EQ(strip.icons[0]->x(), 294);
    EXPECT_DOUBLE_EQ(strip.icons[2]->x(), 442);
    // The first icon goes from 294 to 368, still left of 400, and then to 442. The third call
    // finds it past the centre and must leave it there.
    for (int i = 0; i < 3; ++i)
        strip.scene.moveBackward();
    EXPECT_DOUBLE_EQ(strip.icons[0]->x(), 442) << "the strip stops once its first icon lies right of the centre";
}

TEST(IconScene, CentreIsTakenFromTheScrolledVisibleArea)
{
    // Scrolled by 1000: the visible area is [1000, 1800), its centre 1400. A
    // strip whose first icon is at 1300 may still move right; with the centre
    // taken as (left + width) / 2 = 900 it would not.
    Strip strip(2);
    strip.scene.setSceneRect(0, 0, 4000, 85);
    // The range has to be set before the value, because a scroll bar clamps its value to its
    // range. 3200 is the scene width of 4000 less the view's 800.
    strip.view.horizontalScrollBar()->setRange(0, 3200);
    strip.view.horizontalScrollBar()->setValue(1000);
    strip.icons[0]->setPos(1300, 0);
    strip.icons[1]->setPos(1374, 0);
    const qreal before = strip.icons[0]->x();
    strip.scene.moveBackward();
    EXPECT_DOUBLE_EQ(strip.icons[0]->x(), before + 74);
}

// Gives an icon with index 1 a calibrated project of two images, with camera 0 as the current one.
// The project data is not attached here, so a test that needs it can fill it first and then call
// setProjectData.
struct IconFixture : ::testing::Test {
    IconFixture()
    {
        info.calibrated = true;
        info.calibratedImageIds = {0, 1};
        info.silhouetteIgnored = {0, 0};
        shared.currentCamera = 0;
        icon.setProjectInfo(&info);
        icon.setSharedData2D(&shared);
        icon.setIndex(1);
        icon.setImage(solid(64, 64));
    }
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    // Holds the addresses of the structures above, so it is declared last and destroyed first.
    HvImageIcon icon;
};

TEST_F(IconFixture, HighlightDrawsTheBlueFrameOnlyOnceCalibrated)
{
    info.calibrated = false;
    icon.setToHighlighted();
    EXPECT_EQ(icon.pixmap().toImage().pixelColor(1, 1), QColor(10, 20, 30)) << "before calibration nothing changes";
    info.calibrated = true;
    icon.setToHighlighted();
    const QImage shown = icon.pixmap().toImage();
    // The pixel (1, 1) lies on the frame and (32, 32) in the middle of the icon, so the pair shows
    // that highlighting paints the edge and leaves the picture alone.
    EXPECT_EQ(shown.pixelColor(1, 1), QColor(4, 163, 235));
    EXPECT_EQ(shown.pixelColor(32, 32), QColor(10, 20, 30));
    shared.imageLocked = true;
    icon.setToNormal();
    shared.imageLocked = false;
    EXPECT_EQ(icon.pixmap().toImage().pixelColor(1, 1), QColor(10, 20, 30));
}

TEST_F(IconFixture, AnImageLeftOutOfMaskingShowsTheCrossInItsLowerRightQuarter)
{
    // Only entry 0 is excluded. The argument of refreshToNormal selects the entry, so 0 shows the
    // cross and 1 does not, although the icon's own index stays 1.
    info.silhouetteIgnored = {1, 0};
    data.workflowStage = 2;
    icon.setProjectData(&data);
    icon.refreshToNormal(0);
    // On a 64-pixel icon the badge spans 48 to 63 in both directions, a quarter of each side. Its
    // centre is therefore near (56, 56), (56, 48) is the middle of its top edge, and (40, 40) lies
    // outside.
    const QImage marked = icon.pixmap().toImage();
    const QColor centre = marked.pixelColor(56, 56);
    EXPECT_GT(centre.red(), 150) << "the cross crosses the quarter's centre";
    EXPECT_LT(centre.green(), 100);
    EXPECT_EQ(marked.pixelColor(56, 48), QColor(10, 20, 30)) << "the badge is transparent between its strokes";
    EXPECT_EQ(marked.pixelColor(40, 40), QColor(10, 20, 30)) << "outside the quarter nothing changes";
    // The current image, excluded: the cross inside the blue frame.
    icon.setToHighlighted();
    const QImage current = icon.pixmap().toImage();
    EXPECT_EQ(current.pixelColor(1, 1), QColor(4, 163, 235));
    EXPECT_EQ(current.pixelColor(56, 56), centre);
    // The cross must vanish again, so a refresh has to start from the plain picture and not draw
    // over the pixmap shown before.
    icon.refreshToNormal(1);
    EXPECT_EQ(icon.pixmap().toImage().pixelColor(56, 56), QColor(10, 20, 30));
    data.workflowStage = 1; // outside the masking stage no image is marked
    icon.refreshToNormal(0);
    EXPECT_EQ(icon.pixmap().toImage().pixelColor(56, 56), QColor(10, 20, 30));
}

TEST_F(IconFixture, ContextMenuWritesTheSelectionsOnlyWhereOffered)
{
    data.useForSilhouette = {1, 1};
    data.useForReconstruction = {1, 1};
    icon.setProjectData(&data);
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope(ui);
    icon.showContextMenu(QPoint(5, 5)); // not offered: no menu
    icon.enableContextMenu();
    icon.setProjectData(&data);
    EXPECT_TRUE(icon.silhouetteAction()->isChecked());
    // The script must be registered before the menu opens. The callback plays the user: it unticks
    // the first entry and returns it as the chosen action.
    ui.expectMenu([](QMenu& menu) {
        EXPECT_EQ(menu.actions().size(), 2);
        menu.actions().at(0)->setChecked(false);
        return menu.actions().at(0);
    });
    icon.showContextMenu(QPoint(5, 5));
    EXPECT_EQ(data.useForSilhouette[1], 0);
    EXPECT_TRUE(data.silhouetteSelectionChanged);
    // setChecked emits toggled but not triggered, so the selection has to be written on the change
    // of state, even with no menu open.
    icon.silhouetteAction()->setChecked(true);
    EXPECT_EQ(data.useForSilhouette[1], 1);
    icon.reconstructionAction()->setChecked(false);
    EXPECT_EQ(data.useForReconstruction[1], 0);
}

TEST(MarkerGraphicsView, WheelZoomStopsAtItsLimits)
{
    QGraphicsScene scene(0, 0, 100, 100);
    MarkerGraphicsView view;
    view.setScene(&scene);
    view.resize(200, 200);
    const auto notch = [&view](int delta) {
        QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // A scroll area receives wheel events through its viewport, so the event goes there and
        // not to the view itself.
        QApplication::sendEvent(view.viewport(), &event);
    };
    notch(120);
    EXPECT_NEAR(view.transform().m11(), 1.1274, 1e-3);
    // About 38 notches reach the upper limit from a scale of 1, so 100 are ample; the 200 notches
    // back likewise exceed the roughly 60 needed to reach the lower one.
    for (int i = 0; i < 100; ++i)
        notch(120);
    EXPECT_LE(view.transform().m11(), 100.0);
    // With the check above, this brackets the final scale: it is within the limit, yet one more
    // notch would pass it. Zooming that stopped too early would fail here.
    EXPECT_GT(view.transform().m11() * 1.1274, 100.0);
    for (int i = 0; i < 200; ++i)
        notch(-120);
    EXPECT_GE(view.transform().m11(), 0.07);
    EXPECT_LT(view.transform().m11() * 0.8870, 0.07);
}

TEST(GraphicsPixmapItem, ThePhotographCarriesTheStatusBadgeOnceAligned)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(solid(200, 100).save(path));
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    GraphicsPixmapItem item;
    EXPECT_EQ(item.imageWidth(), -1) << "no photograph yet";
    EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 500, 500));
    item.setProjectInfo(&info);
    item.setProjectData(&data);
    item.setSharedData2D(&shared);

    // Lower-right 5 %: x from 190 to 199, y from 95 to 99; the badge's middle is (195, 97).
    item.loadImageFile(path);
    EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 200, 100));
    EXPECT_EQ(item.shownImage().pixelColor(195, 97), QColor(10, 20, 30)) << "no badge before alignment";

    info.calibrated = true;
    info.silhouetteIgnored = {1};
    shared.currentCamera = 0;
    struct Case {
        int stage;
        bool red;
    };
    for (const Case c : {Case{1, false}, Case{2, true}}) {
        data.workflowStage = c.stage;
        item.loadImageFile(path);
        const QImage shown = item.shownImage();
        EXPECT_EQ(shown.pixelColor(20, 20), QColor(10, 20, 30));
        // A default QColor is invalid and serves as the "not found" mark. The break leaves only
        // the inner loop; the outer condition then ends the search at the first pixel that differs
        // from the photograph.
        QColor badge;
        for (int x = 190; x < 200 && !badge.isValid(); ++x)
            for (int y = 95; y < 100; ++y)
                if (shown.pixelColor(x, y) != QColor(10, 20, 30)) {
                    badge = shown.pixelColor(x, y);
                    break;
                }
        ASSERT_TRUE(badge.isValid()) << "stage " << c.stage;
        EXPECT_EQ(badge.red() > badge.green(), c.red) << "a cross only for an excluded image while masking";
    }

    item.loadImageFile(dir.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(item.imageWidth(), 0) << "an unreadable file gives an empty item";
    item.removeDisplayImage();
    // A width of -1 means that no image is set, while 0 means that a load failed; callers can tell
    // the two apart.
    EXPECT_EQ(item.imageWidth(), -1);
}

TEST(HvImageScene, AnEmptySceneIgnoresTheMouse)
{
    HvImageScene scene;
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setButton(Qt::LeftButton);
    QApplication::sendEvent(&scene, &press);
    EXPECT_FALSE(scene.isPressed());
    scene.addPixmap(QPixmap::fromImage(solid(10, 10)));
    // The same event is sent again; only the added pixmap makes the difference.
    QApplication::sendEvent(&scene, &press);
    EXPECT_TRUE(scene.isPressed());
}

} // namespace
