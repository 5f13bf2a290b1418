// Marker painting on an aligned image: strokes through the marker scene, their
// records and undo, the box, the mask overlay and the item's other layers.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "hvcamera/calibrationinfo.h"
#include "lib/common_libs/SharedData/smallcalibration.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"
#include "user_interface/visualization_2d/hvimageitem.h"
#include "user_interface/visualization_2d/markergraphicsview.h"
#include "user_interface/visualization_2d/markerscene.h"
#include "user_interface/visualization_2d/markerundo.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The expected numbers below rest on this size: the default box, the pen widths, the clamping
// limits and the column where the labels split.
constexpr int kWidth = 200;
constexpr int kHeight = 150;

const QColor kTransparent(0, 0, 0, 0);

// Colours of premultiplied layers come back rounded: compare within 2 levels.
::testing::AssertionResult sameColour(const QImage& image, int x, int y, const QColor& expected)
{
    // Two fully transparent pixels count as equal whatever their colour parts, which mean nothing
    // at alpha 0. Otherwise alpha must match exactly and only red, green and blue get the
    // tolerance. For example, 51 at alpha 127 is stored as 25 and comes back as 50.
    const QColor c = image.pixelColor(x, y);
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    if (c.alpha() == 0 && expected.alpha() == 0)
        return ::testing::AssertionSuccess();
    if (near(c.red(), expected.red()) && near(c.green(), expected.green()) && near(c.blue(), expected.blue()) &&
        c.alpha() == expected.alpha())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << c.red() << ", " << c.green()
                                         << ", " << c.blue() << ", " << c.alpha() << "), expected (" << expected.red()
                                         << ", " << expected.green() << ", " << expected.blue() << ", "
                                         << expected.alpha() << ")";
}

// Two aligned images of 200 x 150 with their cameras, marker records, undo
// stacks and the marker item in a marker scene shown 1:1 in a view, the first
// image loaded with the marker layer on.
struct MarkerFixture : ::testing::Test {
    // The calibration is built on two members of data, so data has to be declared before it.
    MarkerFixture() : calibration(data.silhouettes, data.imageSilhouetteFlags)
    {
        std::vector<std::string> paths;
        for (int c = 0; c < 2; ++c) {
            QImage photo(kWidth, kHeight, QImage::Format_RGB32);
            // The photographs differ in colour so that a test can tell from a pixel which one is
            // loaded.
            photo.fill(c == 0 ? QColor(90, 90, 90) : QColor(30, 60, 90));
            const QString path = dir.filePath(QStringLiteral("CalibratedImage%1.png").arg(c));
            photo.save(path);
            paths.push_back(path.toStdString());
        }
        EXPECT_TRUE(morvex::test::loadIdentityCameras(calibration, {{0, 0, -5}, {1, 0, -5}}, {{0, 0, 0}},
                                                      {cv::Vec3b(1, 2, 3)}, kWidth / 2.0, kHeight / 2.0));
        calibration.setImagePaths(paths);
        // One silhouette slot and one flag for each image. The flags start at 0, meaning that no
        // image has a silhouette yet.
        data.silhouettes.resize(2);
        data.imageSilhouetteFlags.assign(2, 0);
        data.calibration = &calibration;
        data.projectInfo = &info;
        info.calibratedImageIds = {0, 1};
        info.imagesFolder = dir.path();
        // The item is the parent of both stacks and deletes them; shared only points to them.
        for (int c = 0; c < 2; ++c)
            shared.undoStacks.push_back(new QUndoStack(&item));

        // The item gets its data sources first, then the empty records, then an image. The marker
        // layer comes last because it cannot be switched on without an image.
        item.setSharedData2D(&shared);
        item.setProjectInfo(&info);
        item.setProjectData(&data);
        item.setCalibration(&calibration);
        item.initializeMarkerDataset(2);
        item.loadImage(0);
        item.displayMarkers(true);
        item.enableForegroundMarker();
        // The mode is held twice, in the item and in shared, and tests that change the tool set
        // both. The numbers are 1 for background, 2 for foreground, 3 for the eraser and 4 for the
        // box.
        shared.markerMode = 2;

        scene.setSharedData2D(&shared);
        scene.addItem(&item);
        // The scene is exactly as large as the image. With no frame, no scroll bars and a view of
        // the same size, scene point (x, y) falls on viewport pixel (x, y).
        scene.setSceneRect(item.boundingRect());
        view.setScene(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.setFixedSize(kWidth, kHeight);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // A QGraphicsScene deletes the items it still holds. This item is a member and is destroyed by
    // the fixture, so it must leave the scene first or it would be destroyed twice.
    ~MarkerFixture() override { scene.removeItem(&item); }

    // A mouse drag through the view along the given scene points.
    void drag(const std::vector<QPointF>& points)
    {
        // A graphics view takes its mouse events through the viewport, so they are sent there and
        // not to the view itself.
        QWidget* viewport = view.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, view.mapFromScene(points.front()));
        for (size_t i = 1; i < points.size(); ++i) {
            // A move has no button of its own, but it must report the left one as held to count as
            // part of a drag.
            QMouseEvent move(QEvent::MouseMove, view.mapFromScene(points[i]), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, view.mapFromScene(points.back()));
    }
    // The midpoint gives the drag a move between its ends: {20, 40} to {180, 40} passes through
    // (100, 40), where many tests probe the layer.
    void line(QPointF from, QPointF to) { drag({from, (from + to) / 2, to}); }

    QImage layer() const { return item.markerLayerImage(); }
    QUndoStack& stack(int c) { return *shared.undoStacks[static_cast<size_t>(c)]; }
    // One entry for each recorded stroke of image c: 1 while it is drawn, 0 while it is undone.
    const std::vector<unsigned char>& visible(int c) const { return data.markerStrokeActive[static_cast<size_t>(c)]; }

    QTemporaryDir dir;
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    Calibration_Info calibration;
    // Members are destroyed from the last to the first, so view and scene go before the item, and
    // the item before the calibration, shared and data it points to.
    GraphicsPixmapItem item;
    MarkerScene scene;
    MarkerGraphicsView view;
};

TEST_F(MarkerFixture, StrokesTakeTheSharedColoursFromTheStart)
{
    // The swatch's first colours are announced before anything listens; the
    // item takes them from the shared data itself.
    EXPECT_EQ(item.foregroundStrokeColor(), QColor(255, 173, 36, 127));
    EXPECT_EQ(item.backgroundStrokeColor(), QColor(51, 51, 51, 127));
    line({20, 30}, {180, 30});
    item.enableBackgroundMarker();
    // From here on the scene and the item both work in background mode, and the next stroke takes
    // the dark grey.
    shared.markerMode = 1;
    line({20, 60}, {180, 60});
    EXPECT_TRUE(sameColour(layer(), 100, 30, QColor(255, 173, 36, 127)));
    EXPECT_TRUE(sameColour(layer(), 100, 60, QColor(51, 51, 51, 127)));
    EXPECT_TRUE(sameColour(layer(), 100, 100, kTransparent));
}

TEST_F(MarkerFixture, CommitUndoAndRedoOfOneStroke)
{
    line({20, 40}, {180, 40});
    ASSERT_EQ(data.markerStrokes[0].size(), 1u);
    // The kind of a stroke is the marker mode it was drawn in.
    EXPECT_EQ(data.markerStrokeKinds[0][0], 2);
    EXPECT_EQ(data.markerStrokeWidths[0][0], 30);
    EXPECT_EQ(visible(0), std::vector<unsigned char>{1});
    // The view is 1:1, so the recorded ends are exactly the points of the drag.
    EXPECT_EQ(data.markerStrokes[0][0].front(), QPointF(20, 40));
    EXPECT_EQ(data.markerStrokes[0][0].back(), QPointF(180, 40));
    EXPECT_TRUE(data.foregroundRectsReady) << "the markers-changed flag";
    EXPECT_EQ(stack(0).count(), 1);
    // A stroke goes on the stack of the image it was drawn on and leaves the other image's stack
    // alone.
    EXPECT_EQ(stack(1).count(), 0);

    const QColor stroke(255, 173, 36, 127);
    // A stroke 30 wide around y = 40 reaches from 25 to 55. Row 54 is just inside and row 57 just
    // outside, which leaves a little room for a soft edge.
    EXPECT_TRUE(sameColour(layer(), 100, 40 + 14, stroke)) << "30 pixels wide";
    EXPECT_TRUE(sameColour(layer(), 100, 40 + 17, kTransparent));
    stack(0).undo();
    EXPECT_TRUE(sameColour(layer(), 100, 40, kTransparent));
    // Undo clears the stroke's flag but keeps its points, so the indices of the other strokes stay
    // valid and redo has something to draw.
    EXPECT_EQ(visible(0), std::vector<unsigned char>{0});
    EXPECT_EQ(data.markerStrokes[0].size(), 1u) << "the record stays";
    stack(0).redo();
    EXPECT_TRUE(sameColour(layer(), 100, 40, stroke));
    EXPECT_EQ(visible(0), std::vector<unsigned char>{1});
}

TEST_F(MarkerFixture, ThreeStrokesUndoneAndRedoneInOrder)
{
    // At 30 pixels wide the strokes cover rows 15..45, 60..90 and 105..135. They do not overlap,
    // so each probe sees one stroke alone.
    for (int y : {30, 75, 120})
        line({20, double(y)}, {180, double(y)});
    const QColor stroke(255, 173, 36, 127);
    stack(0).undo();
    stack(0).undo();
    EXPECT_TRUE(sameColour(layer(), 100, 30, stroke));
    EXPECT_TRUE(sameColour(layer(), 100, 75, kTransparent));
    EXPECT_TRUE(sameColour(layer(), 100, 120, kTransparent));
    // The last stroke goes first, then the middle one, and only the flag of the first is left at
    // 1.
    EXPECT_EQ(visible(0), (std::vector<unsigned char>{1, 0, 0}));
    stack(0).redo();
    stack(0).redo();
    for (int y : {30, 75, 120})
        EXPECT_TRUE(sameColour(layer(), 100, y, stroke));
    EXPECT_EQ(visible(0), (std::vector<unsigned char>{1, 1, 1}));
}

TEST_F(MarkerFixture, ANewStrokeAfterAnUndoDiscardsTheUndoneOne)
{
    line({20, 30}, {180, 30});
    stack(0).undo();
    line({20, 90}, {180, 90});
    // The undone stroke keeps record 0, so the new one becomes record 1 even though the stack
    // holds a single command.
    EXPECT_EQ(data.markerStrokes[0].size(), 2u);
    EXPECT_EQ(visible(0), (std::vector<unsigned char>{0, 1}));
    // Pushing onto a QUndoStack deletes the commands that were undone, so nothing can set flag 0
    // again.
    EXPECT_EQ(stack(0).count(), 1);
    EXPECT_FALSE(stack(0).canRedo());
    stack(0).undo();
    EXPECT_EQ(visible(0), (std::vector<unsigned char>{0, 0}));
    EXPECT_TRUE(sameColour(layer(), 100, 30, kTransparent)) << "the discarded stroke is never drawn again";
    EXPECT_TRUE(sameColour(layer(), 100, 90, kTransparent));
}

TEST_F(MarkerFixture, ColourChangesRecolourStrokesAndReachRedo)
{
    line({20, 30}, {180, 30});
    item.enableBackgroundMarker();
    shared.markerMode = 1;
    line({20, 60}, {180, 60});
    // The slot takes no colour from its caller, so shared has to be changed before it is called.
    shared.foregroundColor = QColor(0, 0, 255);
    item.setForegroundColor();
    EXPECT_TRUE(sameColour(layer(), 100, 30, QColor(0, 0, 255, 127))) << "existing strokes take the new colour";
    EXPECT_TRUE(sameColour(layer(), 100, 60, QColor(51, 51, 51, 127)));
    EXPECT_EQ(item.penColor(), QColor(51, 51, 51, 127)) << "the pen follows only its own kind";

    // The colour changes while the background stroke is undone. A command that had stored its
    // colour when drawn would bring back the old grey on redo.
    stack(0).undo();
    shared.backgroundColor = QColor(0, 200, 0);
    item.setBackgroundColor();
    EXPECT_EQ(item.penColor(), QColor(0, 200, 0, 127));
    stack(0).redo();
    EXPECT_TRUE(sameColour(layer(), 100, 60, QColor(0, 200, 0, 127))) << "redo reads the colour of now";
}

TEST_F(MarkerFixture, EraserClearsOnlyWhatCameBeforeAndItsUndoRestoresIt)
{
    const QColor foreground(255, 173, 36, 127);
    const QColor background(51, 51, 51, 127);
    line({20, 50}, {180, 50});
    item.enableEraser();
    shared.markerMode = 3;
    EXPECT_TRUE(item.isEraser());
    EXPECT_EQ(item.penColor(), kTransparent);
    // The two eraser strokes cross the line at x = 60 and x = 140 and clear columns 45..75 and
    // 125..155. Column 100 between them stays as it was.
    line({60, 20}, {60, 80});
    line({140, 20}, {140, 80});
    EXPECT_TRUE(sameColour(layer(), 60, 50, kTransparent));
    EXPECT_TRUE(sameColour(layer(), 100, 50, foreground));
    item.enableBackgroundMarker();
    shared.markerMode = 1;
    item.setPenWidthFromSlider(100); // 7 pixels on this image
    // This stroke covers only about columns 137..143 of the second erased band, so x = 140 shows
    // the new colour and x = 150 is still clear.
    line({140, 40}, {140, 60});
    EXPECT_TRUE(sameColour(layer(), 140, 50, background)) << "a later stroke is not erased";
    EXPECT_TRUE(sameColour(layer(), 150, 50, kTransparent));
    // Eraser strokes are recorded like the others, in drawing order. That order matters, since an
    // eraser acts only on strokes with a lower index.
    EXPECT_EQ(data.markerStrokeKinds[0], (std::vector<unsigned char>{2, 3, 3, 1}));

    stack(0).undo(); // the background stroke
    stack(0).undo(); // the second eraser stroke
    // Taking back an eraser stroke has to restore the pixels it cleared, here the first line at x
    // = 140, while the other eraser stroke keeps its effect at x = 60.
    EXPECT_TRUE(sameColour(layer(), 140, 50, foreground));
    EXPECT_TRUE(sameColour(layer(), 60, 50, kTransparent)) << "the first eraser stroke still holds";
    stack(0).redo();
    stack(0).redo();
    EXPECT_TRUE(sameColour(layer(), 140, 50, background));
    EXPECT_TRUE(sameColour(layer(), 150, 50, kTransparent));
    // The width is kept for each stroke, so the later change of the pen leaves the earlier three
    // at 30.
    EXPECT_EQ(data.markerStrokeWidths[0], (std::vector<int>{30, 30, 30, 7}));
}

TEST_F(MarkerFixture, AStrokeOnTheHiddenLayerDrawsAndRecordsNothing)
{
    item.displayMarkers(false);
    line({20, 50}, {180, 50});
    EXPECT_TRUE(sameColour(layer(), 100, 50, kTransparent));
    EXPECT_TRUE(data.markerStrokes[0].empty());
    EXPECT_EQ(stack(0).count(), 0);
    // Showing the layer again must not bring up the stroke made while it was hidden.
    item.displayMarkers(true);
    EXPECT_TRUE(sameColour(layer(), 100, 50, kTransparent));
}

TEST_F(MarkerFixture, ClearMarkersEmptiesTheRecordsTheLayerAndTheStack)
{
    line({20, 50}, {180, 50});
    line({20, 90}, {180, 90});
    item.clearMarkers();
    EXPECT_TRUE(data.markerStrokes[0].empty());
    EXPECT_TRUE(visible(0).empty());
    EXPECT_EQ(stack(0).count(), 0);
    // With the stack empty this undo does nothing. A command left behind would refer to a record
    // that no longer exists.
    stack(0).undo();
    EXPECT_TRUE(sameColour(layer(), 100, 50, kTransparent));
    line({20, 120}, {180, 120});
    EXPECT_EQ(data.markerStrokes[0].size(), 1u);
    // Numbering starts again at 0 after a clear: the new stroke is the only entry and is active.
    EXPECT_EQ(visible(0), std::vector<unsigned char>{1});
}

TEST_F(MarkerFixture, ResettingTheRecordsClearsEveryStack)
{
    line({20, 50}, {180, 50});
    item.loadImage(1);
    line({20, 50}, {180, 50});
    ASSERT_EQ(stack(0).count(), 1);
    ASSERT_EQ(stack(1).count(), 1);
    // Commands name their strokes by index, so throwing the records away has to empty the stacks
    // of all images, not just that of the image on screen.
    item.initializeMarkerDataset(2);
    EXPECT_EQ(stack(0).count(), 0);
    EXPECT_EQ(stack(1).count(), 0);
    EXPECT_TRUE(data.markerStrokes[0].empty());
    EXPECT_TRUE(data.markerStrokes[1].empty());
    EXPECT_TRUE(sameColour(layer(), 100, 50, kTransparent));
    EXPECT_EQ(data.reservedListC, (std::vector<int>{1, 1}));
    ASSERT_EQ(data.foregroundRects.size(), 2u);
    // 95 % of 200 x 150 is 190 x 142.5, cut to 142. The margins are 2.5 % on each side, 5 and
    // 3.75, the latter rounded to 4.
    EXPECT_EQ(data.foregroundRects[0], cv::Rect(5, 4, 190, 142)) << "the central 95 %";
}

TEST_F(MarkerFixture, ACommandRunsOnlyOnItsOwnImageAndStroke)
{
    line({20, 50}, {180, 50});
    item.loadImage(1);
    const QImage before = layer();
    struct Case {
        int image;
        int stroke;
    };
    // The stroke of image 0 while image 1 is shown, then strokes that image 1 does not have.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, -1}, Case{5, 0}}) {
        // The command is made by hand and kept off the stack, so it can be given an image and a
        // stroke that do not match what is shown.
        MarkerUndo command(&item, &data.markerStrokeActive, &shared.foregroundColor, &shared.backgroundColor, c.image);
        command.setStroke({{20, 100}, {180, 100}}, 2, c.stroke, 30);
        command.redo();
        // Undo is tried as well as redo, since both repaint the layer and both look up the
        // stroke's flag.
        command.undo();
        EXPECT_EQ(layer(), before) << "image " << c.image << " stroke " << c.stroke;
    }
    // Case {0, 0} names a real stroke, and its undo would have cleared this flag if the command
    // had run while image 1 was shown.
    EXPECT_EQ(visible(0), std::vector<unsigned char>{1});
}

TEST_F(MarkerFixture, SwitchingImagesKeepsEachImagesStrokes)
{
    line({20, 50}, {180, 50});
    item.loadImage(1);
    EXPECT_EQ(item.imageIndex(), 1);
    // The item's undo stack changes with the image, so undo always concerns the image on screen.
    EXPECT_EQ(item.undoStack(), &stack(1));
    EXPECT_EQ(item.shownImage().pixelColor(10, 10), QColor(30, 60, 90));
    EXPECT_TRUE(sameColour(layer(), 100, 50, kTransparent));
    // This vertical stroke on image 1 passes through (100, 100), which image 0 must still show as
    // clear after the switch back.
    line({100, 20}, {100, 130});
    item.loadImage(0);
    EXPECT_EQ(item.undoStack(), &stack(0));
    EXPECT_TRUE(sameColour(layer(), 60, 50, QColor(255, 173, 36, 127)));
    EXPECT_TRUE(sameColour(layer(), 100, 100, kTransparent));

    // A load with an index out of range is ignored and the current image stays.
    for (int c : {-1, 2, 100}) {
        item.loadImage(c);
        EXPECT_EQ(item.imageIndex(), 0) << "camera " << c << " does not exist";
    }
}

TEST_F(MarkerFixture, BoxDragsAreClampedAndNormalised)
{
    shared.markerMode = 4;
    // The drag ends at (260, -30), which is clamped to (199, 1). With the start at (150, 100) this
    // gives left 150, top 1, width 199 - 150 = 49 and height 100 - 1 = 99.
    drag({{150, 100}, {170, 50}, {260, -30}});
    EXPECT_EQ(shared.boxRect, QRectF(150, 1, 49, 99)) << "clamped to [1, w - 1] x [1, h - 1]";
    EXPECT_EQ(data.foregroundRects[0], cv::Rect(150, 1, 49, 99));
    EXPECT_TRUE(shared.boxDrawn);
    EXPECT_TRUE(data.markerStrokes[0].empty()) << "a box is no stroke";

    drag({{50, 40}, {150, 120}});
    const QRectF forward = shared.boxRect;
    // The same corners in the opposite order must give the same rectangle, never one with negative
    // width or height.
    drag({{150, 120}, {50, 40}});
    EXPECT_EQ(shared.boxRect, forward);
    EXPECT_EQ(forward, QRectF(50, 40, 100, 80));
    EXPECT_EQ(data.foregroundRects[0], cv::Rect(50, 40, 100, 80));
    // Boxes bypass the undo stack; a new drag simply replaces the rectangle.
    EXPECT_EQ(stack(0).count(), 0);
}

// Grey level of a pixel as the eye weighs it.
int luminance(QRgb p)
{
    // The weights add up to 1000, so white gives 255 and a grey gives its own level.
    return (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000;
}

// The largest difference from the photograph's own grey along a line of
// pixels of the view as drawn.
int contrastAlong(const QImage& shown, QPoint from, QPoint to, int photoGrey)
{
    int best = 0;
    // One sample for each pixel along the longer axis. When both ends are the same point, steps is
    // 0; the divisor is then 1 and that one pixel is read.
    const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
    for (int i = 0; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / std::max(steps, 1);
        best = std::max(best, std::abs(luminance(shown.pixel(p)) - photoGrey));
    }
    return best;
}

// A background stroke (dark grey by default) and the box rectangle stand out
// from a black photograph as from a white one, as drawn by the view.
TEST_F(MarkerFixture, MarksStayVisibleOnDarkAndLightPhotographs)
{
    for (const QColor& photoColour : {QColor(Qt::black), QColor(Qt::white)}) {
        QImage photo(kWidth, kHeight, QImage::Format_RGB32);
        photo.fill(photoColour);
        // The new photograph replaces the file that loadImage(0) reads, so the fixture's setup
        // serves both colours.
        ASSERT_TRUE(photo.save(dir.filePath(QStringLiteral("CalibratedImage0.png"))));
        item.loadImage(0);
        // Strokes survive a reload of the image, so those of the first round are removed before
        // the second.
        item.clearMarkers();
        item.enableBackgroundMarker();
        shared.markerMode = 1;
        line({20, 60}, {180, 60});
        shared.markerMode = 4;
        drag({{50, 90}, {150, 140}});
        // Pending repaints are handled first, so that the grab shows the stroke and the box.
        QApplication::processEvents();
        const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int grey = luminance(photoColour.rgb());
        const std::string on = photoColour == Qt::black ? "on black" : "on white";
        // The line of samples crosses the whole stroke, rows 45..75. Dark grey 51 at alpha 127
        // reaches only about 25 on black, so the required 80 must come from something lighter
        // drawn with the stroke.
        EXPECT_GE(contrastAlong(shown, view.mapFromScene(100, 45), view.mapFromScene(100, 75), grey), 80)
            << "background stroke " << on;
        // These samples cross the box's left edge at x = 50.
        EXPECT_GE(contrastAlong(shown, view.mapFromScene(44, 115), view.mapFromScene(56, 115), grey), 80)
            << "box edge " << on;
    }
}

TEST_F(MarkerFixture, StrokesStartOnlyInsideTheImageAndWhileEnabled)
{
    // The outermost row and column and the outside start nothing.
    for (const QPointF start : {QPointF(0, 50), QPointF(50, 0), QPointF(-10, 50), QPointF(220, 50)})
        drag({start, {100, 75}, {120, 80}});
    EXPECT_TRUE(data.markerStrokes[0].empty());

    // Only the start has to be inside. The last point lies outside and is recorded as it is,
    // whereas a box would be clamped.
    drag({{100, 75}, {150, 75}, {250, 75}});
    ASSERT_EQ(data.markerStrokes[0].size(), 1u);
    EXPECT_EQ(data.markerStrokes[0][0].back(), QPointF(250, 75)) << "a stroke may leave the image";

    scene.disableMarker();
    drag({{50, 100}, {150, 100}});
    EXPECT_EQ(data.markerStrokes[0].size(), 1u);
    EXPECT_TRUE(sameColour(layer(), 100, 100, kTransparent));
    scene.enableMarker();
    drag({{50, 100}, {150, 100}});
    EXPECT_EQ(data.markerStrokes[0].size(), 2u);

    // Marking switched off during a drag: the release still ends the drag, so
    // later mouse moves draw nothing.
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 130));
    // The release arrives while marking is off. If it were ignored, the scene would go on drawing
    // without a button held.
    scene.disableMarker();
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 130));
    EXPECT_FALSE(scene.isDrawing());
    EXPECT_EQ(data.markerStrokes[0].size(), 2u);
}

TEST_F(MarkerFixture, PainterAndDisabledMarkerModes)
{
    // The eraser goes on first, so that the painter has to switch it off.
    item.enableEraser();
    item.enablePainter();
    EXPECT_FALSE(item.isEraser());
    EXPECT_EQ(item.penColor(), QColor(0, 255, 0, 127));
    // Only the item goes to mode 0; shared.markerMode is still 2. The line below must therefore be
    // refused on account of the item's own mode.
    item.disableMarker();
    EXPECT_EQ(item.markerMode(), 0);
    EXPECT_FALSE(item.isEraser());
    // A stroke of mode 0 has no kind to replay it by: none is drawn or recorded.
    line({20, 50}, {180, 50});
    EXPECT_TRUE(data.markerStrokes[0].empty());
    EXPECT_TRUE(sameColour(layer(), 100, 50, kTransparent));
}

TEST_F(MarkerFixture, PenWidthFollowsTheSliderAndTheLongerSide)
{
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    // Very wide and only 8 high, so a width taken from the shorter side would miss the expected
    // values clearly.
    QImage(4000, 8, QImage::Format_RGB32).save(wide);
    item.loadImageFile(wide);
    struct Case {
        int slider;
        int width;
    };
    // The widths fit 1 + slider / 1000 x 30 % of the longer side. On 4000 pixels, 500 gives 1 +
    // 600 = 601. On the fixture's 200 pixels, slider 100 gives 1 + 6 = 7.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{500, 601}, Case{1000, 1201}}) {
        item.setPenWidthFromSlider(c.slider);
        EXPECT_EQ(item.penWidth(), c.width) << "slider " << c.slider;
    }
    item.removeDisplayImage();
    item.setPenWidthFromSlider(0);
    // Without an image there is no side to measure, so the width of the last case above is kept.
    EXPECT_EQ(item.penWidth(), 1201) << "nothing without an image";
}

TEST_F(MarkerFixture, SaveMarkerWritesTheLayerOnlyWhereAPathIsGiven)
{
    line({20, 50}, {180, 50});
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    item.saveMarker();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before) << "no path, no file";

    const QString path = dir.filePath(QStringLiteral("markers.png"));
    item.setMarkerFilePath(path);
    item.saveMarker();
    // IMREAD_COLOR yields three channels in the order blue, green, red, so any alpha in the file
    // is dropped before the comparison.
    const cv::Mat written = cv::imread(path.toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(written.cols, kWidth);
    ASSERT_EQ(written.rows, kHeight);
    const QImage expected = layer().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(100, 50), QPoint(100, 100), QPoint(5, 5)}) {
        // OpenCV addresses a pixel by row and then column, so y comes first, and the channels are
        // turned round for QColor.
        const cv::Vec3b bgr = written.at<cv::Vec3b>(p.y(), p.x());
        const QColor e = expected.pixelColor(p);
        EXPECT_EQ(QColor(bgr[2], bgr[1], bgr[0]), e) << p.x() << ", " << p.y();
    }
    // Clear parts of the layer come out black. Comparing with the layer alone would also pass if
    // both were empty.
    EXPECT_NE(written.at<cv::Vec3b>(50, 100), cv::Vec3b(0, 0, 0)) << "the stroke is in the file";
    // Exactly one new file may appear.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), before.size() + 1) << "no temporary file is left";
}

TEST_F(MarkerFixture, LayerSlotsSwitchWhatIsPainted)
{
    // Calls the item's paint directly, without scene or view, on a black sheet. White or grey in
    // the result can only come from the item.
    const auto rendered = [this] {
        QImage out(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter painter(&out);
        item.paint(&painter, nullptr, nullptr);
        return out;
    };
    line({20, 50}, {180, 50});
    item.displayImage(false);
    EXPECT_EQ(rendered().pixelColor(100, 100), QColor(Qt::white)) << "the blank sheet replaces the photograph";
    // Showing the image by itself also takes the marker layer off, so the stroke at (100, 50)
    // gives way to the photograph's grey.
    item.displayImage();
    EXPECT_TRUE(item.isImageLayerShown());
    EXPECT_FALSE(item.isMarkerLayerShown());
    EXPECT_EQ(rendered().pixelColor(100, 50), QColor(90, 90, 90));
    item.displayMarkers();
    EXPECT_NE(rendered().pixelColor(100, 50), QColor(90, 90, 90));
    // One call shows mask and markers together. The mask can then be switched off separately.
    item.displayMarkersWithMask();
    EXPECT_TRUE(item.isMarkersWithMask());
    EXPECT_TRUE(item.isMaskLayerShown());
    EXPECT_TRUE(item.isMarkerLayerShown());
    item.displayMask(false);
    EXPECT_FALSE(item.isMaskLayerShown());
    // The fixture never sets shared.boxRect. The value is the default box of image 0, copied there
    // when the marker layer was painted.
    EXPECT_EQ(shared.boxRect, QRectF(5, 4, 190, 142)) << "painting the markers publishes the image's box";
}

// The mask overlay of a silhouette with two holes, an island in the second
// hole, at full and at half scale.
struct MaskFixture : MarkerFixture {
    // Object 20..179 x 20..129, holes 40..69 x 40..79 and 110..159 x 40..109,
    // island 125..144 x 60..89, all in image pixels.
    static cv::Mat shape(double s)
    {
        cv::Mat grey(static_cast<int>(kHeight * s), static_cast<int>(kWidth * s), CV_8UC1, cv::Scalar(0));
        // Filled rectangles include both corners, and the corners are scaled from image pixels to
        // the size of the mask.
        const auto box = [&](int x0, int y0, int x1, int y1, int value) {
            cv::rectangle(grey, cv::Point(int(x0 * s), int(y0 * s)), cv::Point(int(x1 * s), int(y1 * s)),
                          cv::Scalar(value), cv::FILLED);
        };
        // Later boxes paint over earlier ones, so the island comes last. Drawn before the second
        // hole, it would vanish in it.
        box(20, 20, 179, 129, 255);
        box(40, 40, 69, 79, 0);
        box(110, 40, 159, 109, 0);
        box(125, 60, 144, 89, 255);
        return grey;
    }
    void giveSilhouette(int c, float scale)
    {
        hv::Silhoutte& sil = data.silhouettes[static_cast<size_t>(c)];
        sil.set_scale(scale);
        cv::Mat grey = shape(scale);
        // The mask is given at the silhouette's scale, 100 x 75 for 0.5, with 255 as the object
        // and 0 as the background.
        ASSERT_TRUE(sil.set_mask_from_grey_image(grey, calibration.get_image_path(c), 255, 0));
        // The flag tells that this image now has a silhouette.
        data.imageSilhouetteFlags[static_cast<size_t>(c)] = 1;
    }
};

TEST_F(MaskFixture, WithoutASilhouetteTheWholeImageIsTinted)
{
    item.displayMask();
    EXPECT_TRUE(item.isMaskBuilt());
    for (const QPoint p : {QPoint(1, 1), QPoint(100, 75), QPoint(198, 148)})
        EXPECT_TRUE(sameColour(item.maskOverlayImage(), p.x(), p.y(), QColor(255, 173, 36, 127)));
}

TEST_F(MaskFixture, EveryRegionIsFilledByItsNestingDepthAtAnyScale)
{
    const QColor object(255, 173, 36, 127);
    const QColor background(51, 51, 51, 186);
    struct Probe {
        QPoint at;
        bool object;
        const char* region;
    };
    // Regions alternate with depth: outside 0, object 1, holes 2, island 3, and odd depths are
    // object. The probes are in image pixels and at least 7 pixels from the nearest edge, so
    // rounding at half scale cannot move them into another region.
    const Probe probes[] = {{{5, 5}, false, "outside"},        {{190, 140}, false, "outside"},
                            {{90, 100}, true, "object"},       {{30, 30}, true, "object"},
                            {{55, 60}, false, "first hole"},   {{117, 100}, false, "second hole"},
                            {{152, 50}, false, "second hole"}, {{135, 75}, true, "island"}};
    giveSilhouette(0, 1.0f);
    giveSilhouette(1, 0.5f);
    for (int c : {0, 1}) {
        item.loadImage(c);
        // The silhouettes were set behind the item's back; this makes it read the current one and
        // show the mask.
        item.reloadSilhouette();
        ASSERT_TRUE(item.isMaskLayerShown());
        const QImage overlay = item.maskOverlayImage();
        // The same points serve both scales because the overlay has the size of the image even
        // when the mask is half as large.
        for (const Probe& p : probes)
            EXPECT_TRUE(sameColour(overlay, p.at.x(), p.at.y(), p.object ? object : background))
                << "camera " << c << ", " << p.region;
    }
}

TEST_F(MaskFixture, ALoadRebuildsTheShownMaskForTheNewImage)
{
    giveSilhouette(1, 1.0f);
    item.displayMask(true);
    // Image 0 has no silhouette, so the whole overlay is orange, this point included.
    EXPECT_TRUE(sameColour(item.maskOverlayImage(), 55, 60, QColor(255, 173, 36, 127)));
    item.loadImage(1);
    EXPECT_TRUE(item.isMaskBuilt());
    // In image 1 the point lies in the first hole, 40..69 x 40..79. An overlay kept from image 0
    // would still be orange here.
    EXPECT_TRUE(sameColour(item.maskOverlayImage(), 55, 60, QColor(51, 51, 51, 186)));
}

// Executed, the mask comes under the marks: a background stroke on the
// object's orange keeps the look it had on the photograph, apart from the
// foreground strokes, instead of turning their pale beige.
TEST_F(MaskFixture, MarksLookAsBeforeOverTheMask)
{
    giveSilhouette(0, 1.0f);
    // Both strokes run through the object, below the holes.
    line({25, 120}, {100, 120});
    item.enableBackgroundMarker();
    shared.markerMode = 1;
    line({110, 120}, {175, 120});
    // One probe on each stroke: x = 60 on the first, which runs from 25 to 100, and x = 140 on the
    // second, from 110 to 175.
    const QPoint foreground = view.mapFromScene(60, 120);
    const QPoint background = view.mapFromScene(140, 120);
    const auto shown = [this] {
        QApplication::processEvents();
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage before = shown();
    item.displayMarkersWithMask();
    ASSERT_TRUE(item.isMaskLayerShown());
    const QImage after = shown();
    // (10, 10) is outside the object and has no stroke, so a change there can only be the mask's.
    // Without this check, a mask that was never drawn would pass the comparison below.
    EXPECT_FALSE(sameColour(after, view.mapFromScene(10, 10).x(), view.mapFromScene(10, 10).y(),
                            before.pixelColor(view.mapFromScene(10, 10))))
        << "the mask is shown";
    for (const QPoint& p : {foreground, background}) {
        const QColor was = before.pixelColor(p);
        const QColor is = after.pixelColor(p);
        // The largest change of a single channel counts, so a shift in hue is noticed even when
        // the brightness stays.
        const int change = std::max(
            {std::abs(was.red() - is.red()), std::abs(was.green() - is.green()), std::abs(was.blue() - is.blue())});
        EXPECT_LE(change, 12) << (p == foreground ? "foreground" : "background") << " stroke was "
                              << was.name().toStdString() << ", is " << is.name().toStdString();
    }
    // Small changes are not enough: the two kinds must also stay apart. Plain blending on grey 90
    // gives about 135 for the foreground and 70 for the background.
    EXPECT_GE(std::abs(luminance(after.pixel(foreground)) - luminance(after.pixel(background))), 50);
}

TEST_F(MarkerFixture, SuperPixelBordersAreMarkedOnlyWithSuperPixels)
{
    // Two labels split down the middle: at full scale for camera 0, at half
    // scale for camera 1; both borders lie at image column 100.
    info.labelImageFileNames = {QStringLiteral("labels0.dat"), QStringLiteral("labels1.dat")};
    info.silhouetteScales = {1.0f, 0.5f};
    for (int c = 0; c < 2; ++c) {
        // The label image has the size that silhouetteScales gives for its camera. Column 50 of
        // 100 at half scale is column 100 of the image.
        const int cols = c == 0 ? kWidth : kWidth / 2;
        const int rows = c == 0 ? kHeight : kHeight / 2;
        cv::Mat labels(rows, cols, CV_32S, cv::Scalar(0));
        labels.colRange(cols / 2, cols).setTo(1);
        ASSERT_TRUE(writeSuperPixelLabels(info.labelImagePath(c), labels));
    }
    // Looks for a border pixel by its full opacity in one row, both end columns included.
    const auto blackNear = [](const QImage& overlay, int x0, int x1, int y) {
        for (int x = x0; x <= x1; ++x)
            if (overlay.pixelColor(x, y).alpha() == 255)
                return true;
        return false;
    };

    // The label files are already on disk, so it is the project's flag that keeps the borders
    // hidden.
    item.displaySuperPixels();
    EXPECT_FALSE(item.isSuperPixelShown()) << "the project has no super-pixels";
    EXPECT_FALSE(blackNear(item.superPixelOverlayImage(), 0, kWidth - 1, 75));

    info.superPixelsGenerated = true;
    for (int c : {0, 1}) {
        item.loadImage(c);
        // The markers are switched on first, to show that the super-pixels take them off again.
        item.displayMarkers(true);
        item.displaySuperPixels();
        EXPECT_TRUE(item.isSuperPixelShown());
        EXPECT_FALSE(item.isMarkerLayerShown());
        const QImage overlay = item.superPixelOverlayImage();
        // The window of 96..104 leaves room for the line's width and for the doubled pixels of the
        // half-scale labels. The ranges below must be clear, so a border at the image's edge would
        // fail.
        EXPECT_TRUE(blackNear(overlay, 96, 104, 75)) << "camera " << c;
        EXPECT_FALSE(blackNear(overlay, 0, 90, 75)) << "camera " << c;
        EXPECT_FALSE(blackNear(overlay, 110, kWidth - 1, 75)) << "camera " << c;
    }
}

TEST(GraphicsPixmapItem, WithoutAnImageNothingIsDrawnOrRecorded)
{
    // There are records for one image but no picture, no shared data and no project info.
    hv::ProjectData data;
    data.markerStrokes.resize(1);
    data.markerStrokeKinds.resize(1);
    data.markerStrokeActive.resize(1);
    data.markerStrokeWidths.resize(1);
    data.foregroundRects.resize(1);
    GraphicsPixmapItem item;
    item.setProjectData(&data);
    // With a valid index and records to write to, only the lack of an image can stop the calls
    // that follow.
    item.setImageIndex(0);
    item.enableForegroundMarker();
    item.displayMarkers(true);
    item.displayMask(true);
    EXPECT_FALSE(item.isMarkerLayerShown());
    EXPECT_FALSE(item.isMaskLayerShown());
    // Each of these calls must return without effect: the stroke record stays empty, the box stays
    // an empty rectangle and the width stays at -1, the value for no image.
    item.drawSegment({1, 1}, {20, 20});
    item.commitStroke({{1, 1}, {20, 20}});
    item.setBoxRect(QRectF(1, 2, 3, 4));
    item.clearMarkers();
    item.loadImage(0);
    EXPECT_TRUE(data.markerStrokes[0].empty());
    EXPECT_EQ(data.foregroundRects[0], cv::Rect());
    EXPECT_EQ(item.imageWidth(), -1);

    QGraphicsScene plain;
    MarkerScene empty;
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setScenePos({5, 5});
    press.setButton(Qt::LeftButton);
    // The event goes straight to the scene, which has neither an item nor shared data.
    QApplication::sendEvent(&empty, &press);
    EXPECT_FALSE(empty.isDrawing()) << "a scene without a painting item ignores the mouse";
}

TEST(HvImageItem, TheClosedCurveBecomesTheSilhouette)
{
    QImage photo(100, 80, QImage::Format_RGB32);
    photo.fill(QColor(0, 0, 200));
    QGraphicsScene scene;
    // Made with new because the scene takes ownership in addItem and deletes it at the end.
    auto* item = new HvImageItem;
    scene.addItem(item);
    item->setImage(photo);
    // There is no view here to translate positions, so the scene and item positions are both set.
    // They are equal because the item sits at the scene's origin.
    const auto mouse = [&scene](QEvent::Type type, QPointF at) {
        QGraphicsSceneMouseEvent event(type);
        event.setScenePos(at);
        event.setPos(at);
        event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
        // buttons() lists what is still held after the event: the left one during press and move,
        // none after the release.
        event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
        QApplication::sendEvent(&scene, &event);
    };
    const auto click = [&](QPointF at) {
        mouse(QEvent::GraphicsSceneMousePress, at);
        mouse(QEvent::GraphicsSceneMouseRelease, at);
    };

    click({10, 10});
    EXPECT_TRUE(item->points().isEmpty()) << "both modes are off at first";
    item->setPaintModePoint(true);
    click({10, 10});
    click({20, 30});
    EXPECT_EQ(item->points(), QPolygonF(QVector<QPointF>{{10, 10}, {20, 30}}));
    // Point mode goes off before the curve is drawn, so that the press at its start does not add a
    // point.
    item->setPaintModePoint(false);

    item->computeSilhouette();
    EXPECT_TRUE(item->silhouette().isNull()) << "no curve, no silhouette";
    item->setPaintModeCurve(true);
    mouse(QEvent::GraphicsSceneMousePress, {20, 20});
    for (const QPointF p : {QPointF(80, 20), QPointF(80, 60), QPointF(20, 60)})
        mouse(QEvent::GraphicsSceneMouseMove, p);
    mouse(QEvent::GraphicsSceneMouseRelease, {20, 60});
    // The press and the three moves make four points. The release, at the place of the last move,
    // adds none.
    EXPECT_EQ(item->curve().size(), 4);
    item->computeSilhouette();
    const QImage mask = item->silhouette();
    ASSERT_EQ(mask.size(), QSize(100, 80));
    // The curve closes from its last point to its first, giving the rectangle 20..80 x 20..60.
    // (50, 40) is inside, (10, 40) to the left and (50, 70) below.
    EXPECT_EQ(qGray(mask.pixel(50, 40)), 255);
    EXPECT_EQ(qGray(mask.pixel(10, 40)), 0);
    EXPECT_EQ(qGray(mask.pixel(50, 70)), 0);

    EXPECT_EQ(item->renderedImage().pixelColor(50, 40), QColor(0, 0, 200));
    item->displayWorkingImage(true);
    EXPECT_TRUE(item->isWorkingImageShown());
    // The photograph has no red at all, so red above 100 can only come from the tint, which the
    // point outside must not show.
    EXPECT_GT(item->renderedImage().pixelColor(50, 40).red(), 100) << "the silhouette is tinted";
    EXPECT_EQ(item->renderedImage().pixelColor(10, 40), QColor(0, 0, 200));
}

} // namespace
