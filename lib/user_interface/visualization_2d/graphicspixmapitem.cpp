/*
 * Shows one camera photograph with a mask, marker strokes and a box over it, and records the
 * strokes made on it. loadImageFile() creates the photograph and transparent layers of the same
 * size, and paint() stacks them according to the display flags. One QPainter stays open on
 * markerLayer between calls, tracked by painterActive, and must be ended before that layer is
 * replaced. The stroke lists in the project data are the lasting record; redrawMarkers() rebuilds
 * the marker picture from them. loadImage() switches index, picture and undo stack together.
 */
#include "graphicspixmapitem.h"

#include "markerundo.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{

QImage readPhotograph(const QString& path)
{
    QImageReader reader(path);
    // The aligned copies are in the cameras' frame: never turn them by their EXIF tag.
    reader.setAutoTransform(false);
    return reader.read();
}

// A null image has size 0 x 0, so its layer is null as well; loadImageFile() tests for that before
// opening the painter.
QImage transparentLike(const QImage& image)
{
    QImage layer(image.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    return layer;
}

template <class T> bool hasEntry(const std::vector<T>& lists, int i)
{
    return i >= 0 && static_cast<size_t>(i) < lists.size();
}

QPolygonF polygonOf(const std::vector<cv::Point2f>& contour)
{
    QPolygonF polygon;
    polygon.reserve(static_cast<int>(contour.size()));
    for (const cv::Point2f& p : contour)
        polygon << QPointF(p.x, p.y);
    return polygon;
}

// Nesting depth of every contour from its parent links; a parent outside the
// list ends the climb, and a climb longer than the list (a loop) stops there.
std::vector<int> nestingDepths(const std::vector<cv::Vec4i>& hierarchy)
{
    const int n = static_cast<int>(hierarchy.size());
    std::vector<int> depth(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        // Entry 3 of an OpenCV hierarchy record is the index of the parent contour, negative for
        // an outermost one. Parents -1, 0, 1 give the depths 0, 1, 2.
        int parent = hierarchy[static_cast<size_t>(i)][3];
        int d = 0;
        while (parent >= 0 && parent < n && d < n) {
            ++d;
            parent = hierarchy[static_cast<size_t>(parent)][3];
        }
        depth[static_cast<size_t>(i)] = d;
    }
    return depth;
}

} // namespace

// Mode 0 means that no marker is chosen, so drawSegment() and commitStroke() do nothing until an
// enable method sets another mode. The 500 x 500 bounds hold only until an image is loaded.
GraphicsPixmapItem::GraphicsPixmapItem(QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsItem(parent), tickImage(QStringLiteral(":/tick.png")),
      crossImage(QStringLiteral(":/cross.png")), painter(std::make_unique<QPainter>()), painterActive(false),
      penWidthPixels(30), pen(0, 255, 0, 127), defaultPen(0, 255, 0, 127), foregroundStroke(227, 83, 39, 127),
      backgroundStroke(0, 0, 0, 127), maskObject(255, 173, 36, 127), maskBackground(51, 51, 51, 186), eraser(false),
      maskBuilt(false), superPixelBuilt(false), bounds(0, 0, 500, 500), stack(nullptr), sharedData(nullptr),
      calibration(nullptr), projectData(nullptr), projectInfo(nullptr), segmenterThread(nullptr), currentIndex(0),
      imageLayer(true), markerLayerShown(false), maskLayerShown(false), markersWithMask(false), superPixelShown(false),
      mode(0)
{
    setAcceptHoverEvents(true);
}

GraphicsPixmapItem::~GraphicsPixmapItem()
{
    // The painter has to let go of markerLayer before the layer is destroyed, because a paint
    // device must outlive the painting on it.
    if (painterActive)
        painter->end();
}

void GraphicsPixmapItem::setSharedData2D(hv::SharedData2D* data)
{
    sharedData = data;
    // The swatch announces its first colours before anyone listens: take them here.
    if (sharedData) {
        takeSharedColour(foregroundStroke, sharedData->foregroundColor);
        takeSharedColour(backgroundStroke, sharedData->backgroundColor);
    }
}

void GraphicsPixmapItem::setCalibration(Calibration_Info* info)
{
    calibration = info;
}

void GraphicsPixmapItem::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void GraphicsPixmapItem::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void GraphicsPixmapItem::setMultiViewSegmenterThread(hv::MultiViewObjectSegmenterThread* thread)
{
    segmenterThread = thread;
}

void GraphicsPixmapItem::setUndoStack(QUndoStack* undoStack)
{
    stack = undoStack;
}

// Changes only which records and which box are used; the picture and the undo stack stay as they
// are until loadImage() or their own setters change them.
void GraphicsPixmapItem::setImageIndex(int index)
{
    currentIndex = index;
}

void GraphicsPixmapItem::setMarkerFilePath(const QString& path)
{
    markerFilePath = path;
}

void GraphicsPixmapItem::loadImageFile(const QString& path)
{
    // The painter is still open on the old markerLayer, which is replaced below, so it has to be
    // ended first.
    if (painterActive) {
        painter->end();
        painterActive = false;
    }
    const QImage loaded = readPhotograph(path);
    // The scene must be told before bounds changes, or its index would keep the item under the old
    // rectangle.
    prepareGeometryChange();
    auto shown = std::make_unique<QImage>(loaded.size(), QImage::Format_ARGB32_Premultiplied);
    shown->fill(Qt::transparent);
    // A photograph that cannot be read leaves a 0 x 0 image: the pointer is set, but the layers
    // are null and the marker painter is not opened. A test of the pointer alone does not prove
    // that there are pixels.
    if (!loaded.isNull()) {
        QPainter copy(shown.get());
        copy.setCompositionMode(QPainter::CompositionMode_SourceOver);
        copy.drawImage(0, 0, loaded);
    }
    image = std::move(shown);
    markerLayer = transparentLike(*image);
    markerHalo = transparentLike(*image);
    maskOverlay = transparentLike(*image);
    superPixelOverlay = transparentLike(*image);
    blankSheet = QImage(image->size(), QImage::Format_ARGB32_Premultiplied);
    blankSheet.fill(Qt::white);
    // The new overlay is empty: the super-pixel borders of this image are still to be drawn.
    superPixelBuilt = false;
    if (!markerLayer.isNull())
        painterActive = painter->begin(&markerLayer);
    applyPen();
    bounds = QRectF(0, 0, image->width(), image->height());

    // The strokes replayed are those of currentIndex, so the index must be set before this method
    // is called.
    redrawMarkers(strokeCount());
    // The mask overlay was just emptied for the new image. It is rebuilt at once only when shown;
    // otherwise displayMask() builds it on demand.
    maskBuilt = false;
    if (maskLayerShown)
        buildMaskOverlay();
    if (projectInfo && projectInfo->calibrated)
        drawBadge();
    update();
}

// Paints a tick or a cross into the lower right corner of the photograph in memory, so
// shownImage() contains it too. The cross needs both an excluded camera and workflow stage 2;
// otherwise the tick is drawn. The camera is the shared current one, and an index outside the list
// counts as not excluded.
void GraphicsPixmapItem::drawBadge()
{
    const int w = image->width();
    const int h = image->height();
    if (w <= 0 || h <= 0)
        return;
    const int left = static_cast<int>(0.95 * w);
    const int top = static_cast<int>(0.95 * h);
    const int width = static_cast<int>(0.05 * w);
    const int shown = sharedData ? sharedData->currentCamera : -1;
    const bool excluded = hasEntry(projectInfo->silhouetteIgnored, shown) &&
                          projectInfo->silhouetteIgnored[static_cast<size_t>(shown)] != 0;
    const bool masking = projectData && projectData->workflowStage == 2;
    QPainter badge(image.get());
    // A QRect made from two points includes both corners, hence the - 1. A 1000 x 800 image gets
    // the badge from (950, 760) to (999, 799).
    badge.drawImage(QRect(QPoint(left, top), QPoint(left + width - 1, h - 1)),
                    excluded && masking ? crossImage : tickImage);
}

// Gives -1 when no image is held, but 0 after a file that could not be read.
int GraphicsPixmapItem::imageWidth() const
{
    return image ? image->width() : -1;
}

int GraphicsPixmapItem::imageHeight() const
{
    return image ? image->height() : -1;
}

QImage GraphicsPixmapItem::shownImage() const
{
    return image ? *image : QImage();
}

QRectF GraphicsPixmapItem::boundingRect() const
{
    return bounds;
}

void GraphicsPixmapItem::paint(QPainter* view, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!image)
        return;
    view->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // With the photograph switched off, a white sheet of the same size takes its place, so the
    // layers above keep a plain ground.
    view->drawImage(0, 0, imageLayer ? *image : blankSheet);
    // The mask lies under the marks: over them, its orange tints a dark
    // background stroke on its light band to the beige of a foreground
    // stroke, and the two kinds of mark could no longer be told apart.
    if (maskLayerShown)
        view->drawImage(0, 0, maskOverlay);
    if (markerLayerShown) {
        view->drawImage(0, 0, markerHalo);
        view->drawImage(0, 0, markerLayer);
        if (projectData && hasEntry(projectData->foregroundRects, currentIndex)) {
            const cv::Rect& box = projectData->foregroundRects[static_cast<size_t>(currentIndex)];
            const QRectF rect(box.x, box.y, box.width, box.height);
            // Painting also publishes the box to the shared data. This happens only while the
            // marker layer is shown and the image has a box entry.
            if (sharedData)
                sharedData->boxRect = rect;
            // A dark line in a light band reads on dark and light photographs
            // alike; cosmetic pens keep it the same on screen at every zoom.
            view->setBrush(Qt::NoBrush);
            QPen band(QColor(255, 255, 255, 220), 4);
            band.setCosmetic(true);
            view->setPen(band);
            view->drawRect(rect);
            QPen line(Qt::black, 2);
            line.setCosmetic(true);
            view->setPen(line);
            view->drawRect(rect);
        }
    }
}

// Gives the open painter the current colour, width and mode. Code that changes one of these, or
// borrows the painter for a replay, calls this afterwards so that the next live segment is drawn
// correctly.
void GraphicsPixmapItem::applyPen()
{
    if (!image || !painterActive)
        return;
    painter->setPen(QPen(QBrush(pen), penWidthPixels, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Strokes replace the pixels under them, so alpha 127 never piles up.
    painter->setCompositionMode(eraser ? QPainter::CompositionMode_Clear : QPainter::CompositionMode_Source);
}

void GraphicsPixmapItem::drawSegment(const QPointF& from, const QPointF& to)
{
    // A stroke drawn on the hidden layer would never be recorded: draw none.
    if (!image || !painterActive || !markerLayerShown || mode == 0)
        return;
    // This only draws; commitStroke() makes the record from the full list of points.
    painter->drawLine(from, to);
    drawHalo(QPolygonF(QVector<QPointF>{from, to}), penWidthPixels, eraser);
    // Only the segment's neighbourhood changed; repainting the whole photograph
    // for every mouse move would stall large images.
    const qreal margin = penWidthPixels * 0.75 + 4.0; // the stroke and its light band
    // At width 30 the stroke and its band reach 15 + 9.5 = 24.5 pixels from the line, and the
    // margin is 26.5. In general the margin exceeds that reach by 2 pixels, so a wider band in
    // drawHalo() needs a wider margin here.
    update(QRectF(from, to).normalized().adjusted(-margin, -margin, margin, margin));
}

void GraphicsPixmapItem::setBoxRect(const QRectF& rect)
{
    if (!image || !projectData || !hasEntry(projectData->foregroundRects, currentIndex))
        return;
    // The casts cut towards zero: an x of 12.9 is stored as 12 and one of -0.5 as 0.
    projectData->foregroundRects[static_cast<size_t>(currentIndex)] =
        cv::Rect(static_cast<int>(rect.x()), static_cast<int>(rect.y()), static_cast<int>(rect.width()),
                 static_cast<int>(rect.height()));
}

// The four lists run in parallel, one entry per image. Code that indexes them with currentIndex
// relies on this test, which also covers missing project data and a negative index.
bool GraphicsPixmapItem::currentImageHasRecords() const
{
    return projectData && hasEntry(projectData->markerStrokes, currentIndex) &&
           hasEntry(projectData->markerStrokeKinds, currentIndex) &&
           hasEntry(projectData->markerStrokeActive, currentIndex) &&
           hasEntry(projectData->markerStrokeWidths, currentIndex);
}

int GraphicsPixmapItem::strokeCount() const
{
    if (!currentImageHasRecords())
        return 0;
    const size_t i = static_cast<size_t>(currentIndex);
    // Records read from a project file may disagree in length; every reader
    // goes by the shortest list.
    return static_cast<int>(
        std::min({projectData->markerStrokes[i].size(), projectData->markerStrokeKinds[i].size(),
                  projectData->markerStrokeActive[i].size(), projectData->markerStrokeWidths[i].size()}));
}

// Also covers a null calibration, so the methods that test this first may use the pointer
// afterwards.
bool GraphicsPixmapItem::currentImageIsCamera() const
{
    return calibration && currentIndex >= 0 && currentIndex < calibration->get_cam_count();
}

void GraphicsPixmapItem::commitStroke(const std::vector<QPointF>& points)
{
    // Mode 0 has no kind: its stroke would be replayed as an eraser stroke.
    if (!image || !markerLayerShown || mode == 0 || !currentImageHasRecords())
        return;
    const size_t i = static_cast<size_t>(currentIndex);
    auto& strokes = projectData->markerStrokes[i];
    auto& kinds = projectData->markerStrokeKinds[i];
    auto& visible = projectData->markerStrokeActive[i];
    auto& widths = projectData->markerStrokeWidths[i];
    // The new stroke goes right after what every reader sees.
    const size_t count = static_cast<size_t>(strokeCount());
    // Cutting the four lists to the common length keeps entry k of each about the same stroke.
    // With lengths 5, 5, 4 and 5 all are cut to 4, and the new stroke gets number 4.
    strokes.resize(count);
    kinds.resize(count);
    visible.resize(count);
    widths.resize(count);
    strokes.push_back(points);
    widths.push_back(penWidthPixels);
    // The mode doubles as the stored kind: 1 background, 2 foreground, 3 eraser. redrawMarkers()
    // switches on these numbers, so changing them would change the meaning of recorded strokes.
    kinds.push_back(static_cast<unsigned char>(mode));
    visible.push_back(1);

    auto command = std::make_unique<MarkerUndo>(this, &projectData->markerStrokeActive, &foregroundStroke,
                                                &backgroundStroke, currentIndex);
    command->setStroke(points, static_cast<unsigned char>(mode), static_cast<int>(count), penWidthPixels);
    // QUndoStack::push() takes ownership and calls redo() itself, so calling redo() on this branch
    // as well would run it twice. On the other branch the command is freed when this method
    // returns.
    if (stack) {
        stack->push(command.release());
    } else {
        // Without a stack the stroke is drawn and recorded but cannot be undone.
        command->redo();
    }
    // The markers-changed flag of the project data.
    projectData->foregroundRectsReady = true;
}

// Draws a whole stroke with its own width and colour on the shared painter. The closing applyPen()
// puts the user's current pen back; without it the next live segment would use the replayed
// stroke's settings. Fewer than two points draw nothing.
void GraphicsPixmapItem::drawPolyline(int width, const QColor& colour, bool erase, const std::vector<QPointF>& points)
{
    if (!painterActive || points.size() < 2)
        return;
    painter->setPen(QPen(QBrush(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setCompositionMode(erase ? QPainter::CompositionMode_Clear : QPainter::CompositionMode_Source);
    QPolygonF line;
    line.reserve(static_cast<int>(points.size()));
    for (const QPointF& p : points)
        line << p;
    painter->drawPolyline(line);
    drawHalo(line, width, erase);
    applyPen();
}

// The light band has a layer of its own, under the marks: drawn in Source mode on markerLayer it
// would overwrite earlier strokes. It also needs its own painter, since the long-lived one is
// bound to markerLayer.
void GraphicsPixmapItem::drawHalo(const QPolygonF& line, qreal width, bool erase)
{
    if (markerHalo.isNull())
        return;
    QPainter halo(&markerHalo);
    halo.setRenderHint(QPainter::Antialiasing);
    // Cleared a little wider than the eraser, so no light rim is left where
    // a mark was rubbed out.
    const qreal band = 2.0 + width / 4.0;
    halo.setCompositionMode(erase ? QPainter::CompositionMode_Clear : QPainter::CompositionMode_Source);
    // At width 30 the band is 2 + 7.5 = 9.5 and this pen is 49 wide, so 9.5 pixels show on either
    // side of the stroke.
    halo.setPen(QPen(QColor(255, 255, 255, 200), width + 2.0 * band, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    halo.drawPolyline(line);
}

void GraphicsPixmapItem::drawStroke(int width, const QColor& colour, const std::vector<QPointF>& points)
{
    drawPolyline(width, colour, false, points);
}

void GraphicsPixmapItem::eraseStroke(int width, const std::vector<QPointF>& points)
{
    // Clear mode empties the pixels whatever the pen colour is, so the colour passed here has no
    // effect.
    drawPolyline(width, QColor(0, 0, 0, 0), true, points);
}

// Rebuilds the marker layer and its band from the first count records, in the order they were
// made; an eraser stroke must clear only what came before it. A count above strokeCount() is
// refused. That also protects the loop from null project data, because strokeCount() is then 0.
void GraphicsPixmapItem::redrawMarkers(int count)
{
    if (count < 0 || count > strokeCount())
        return;
    if (image && painterActive) {
        // In Source mode a transparent fill wipes the layer; blended over the old pixels it would
        // change nothing.
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->fillRect(markerLayer.rect(), Qt::transparent);
        markerHalo.fill(Qt::transparent);
        applyPen();
    }
    for (size_t s = 0; s < static_cast<size_t>(count); ++s) {
        const size_t i = static_cast<size_t>(currentIndex);
        // A stroke whose flag is not 1 keeps its place in the lists, so the numbers of later
        // strokes do not shift, but it is left out of the picture.
        if (projectData->markerStrokeActive[i][s] != 1)
            continue;
        const int width = projectData->markerStrokeWidths[i][s];
        const std::vector<QPointF>& points = projectData->markerStrokes[i][s];
        switch (projectData->markerStrokeKinds[i][s]) {
        case 1:
            drawStroke(width, backgroundStroke, points);
            break;
        case 2:
            drawStroke(width, foregroundStroke, points);
            break;
        // Kind 3, stored for the eraser, is handled here, as is a value from a project file that
        // is neither 1 nor 2.
        default:
            eraseStroke(width, points);
            break;
        }
    }
    update();
}

void GraphicsPixmapItem::enableEraser()
{
    mode = 3;
    eraser = true;
    pen = QColor(0, 0, 0, 0);
    applyPen();
}

void GraphicsPixmapItem::enablePainter()
{
    eraser = false;
    pen = defaultPen;
    applyPen();
}

void GraphicsPixmapItem::enableForegroundMarker()
{
    eraser = false;
    mode = 2;
    pen = foregroundStroke;
    applyPen();
}

void GraphicsPixmapItem::enableBackgroundMarker()
{
    eraser = false;
    mode = 1;
    pen = backgroundStroke;
    applyPen();
}

// Mode 0 makes drawSegment() and commitStroke() return early. Recorded strokes stay in the lists
// and in the picture.
void GraphicsPixmapItem::disableMarker()
{
    mode = 0;
    eraser = false;
    applyPen();
}

void GraphicsPixmapItem::loadImage(int c)
{
    if (!calibration || c < 0 || c >= calibration->get_cam_count())
        return;
    // The index is set before the file is loaded, because loadImageFile() replays the strokes and
    // may build the mask for currentIndex.
    currentIndex = c;
    loadImageFile(QString::fromStdString(calibration->get_image_path(c)));
    // The undo stack is looked up per camera and only borrowed. A camera without an entry gets
    // null, and commitStroke() then records strokes that cannot be undone.
    stack =
        sharedData && hasEntry(sharedData->undoStacks, c) ? sharedData->undoStacks[static_cast<size_t>(c)] : nullptr;
}

void GraphicsPixmapItem::clearMarkers()
{
    if (!currentImageIsCamera())
        return;
    if (currentImageHasRecords()) {
        const size_t i = static_cast<size_t>(currentIndex);
        projectData->markerStrokes[i].clear();
        projectData->markerStrokeKinds[i].clear();
        projectData->markerStrokeActive[i].clear();
        projectData->markerStrokeWidths[i].clear();
    }
    // The commands were given stroke numbers for the lists just emptied, so they have to go
    // together with the records.
    if (stack)
        stack->clear();
    if (image && painterActive) {
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->fillRect(markerLayer.rect(), Qt::transparent);
        markerHalo.fill(Qt::transparent);
        applyPen();
    }
    update();
}

void GraphicsPixmapItem::saveMarker()
{
    if (!image || markerFilePath.isEmpty())
        return;
    // This format has no alpha, so pixels without a mark come out black in the saved picture.
    const QImage rgb = markerLayer.convertToFormat(QImage::Format_RGB32);
    cv::Mat bgr(rgb.height(), rgb.width(), CV_8UC3);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // OpenCV encodes three-channel pixels in the order blue, green, red, hence the order in
        // which they are filled. Going row by row through the scan line pointers respects any
        // padding at the end of a row.
        cv::Vec3b* out = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.width(); ++x)
            out[x] = cv::Vec3b(static_cast<uchar>(qBlue(in[x])), static_cast<uchar>(qGreen(in[x])),
                               static_cast<uchar>(qRed(in[x])));
    }
    // imencode() chooses the format by this suffix, so a path ending in "marks.png" gives ".png".
    // An unsupported suffix leaves encoded false, whether the call returns false or throws.
    const std::string suffix = "." + QFileInfo(markerFilePath).suffix().toStdString();
    std::vector<uchar> bytes;
    bool encoded = false;
    try {
        encoded = !bgr.empty() && cv::imencode(suffix, bgr, bytes);
    } catch (const cv::Exception& e) {
        std::cout << " marker image not encoded: " << e.what() << std::endl;
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // at an earlier step leaves an existing marker file as it was.
    QSaveFile file(markerFilePath);
    if (!encoded || !file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        file.cancelWriting();
        qDebug() << " marker image not written: " << markerFilePath;
    }
}

void GraphicsPixmapItem::takeSharedColour(QColor& stroke, const QColor& shared)
{
    // Only red, green and blue are taken over. The stroke keeps its own alpha, 127 from the
    // constructor, so marks stay translucent whatever the shared alpha is.
    stroke.setRgb(shared.red(), shared.green(), shared.blue(), stroke.alpha());
}

// The new colour is stored even when there are no cameras; only the redrawing is skipped then.
// strokeMode is the mode that draws this kind, so an active eraser, mode 3, keeps its pen.
void GraphicsPixmapItem::changeStrokeColour(QColor& stroke, const QColor& shared, int strokeMode)
{
    takeSharedColour(stroke, shared);
    if (!calibration || calibration->get_cam_count() == 0)
        return;
    // Existing strokes of that kind take the new colour, and so does the pen drawing them.
    redrawMarkers(strokeCount());
    if (mode == strokeMode) {
        pen = stroke;
        applyPen();
    }
}

void GraphicsPixmapItem::setBackgroundColor()
{
    if (sharedData)
        changeStrokeColour(backgroundStroke, sharedData->backgroundColor, 1);
}

void GraphicsPixmapItem::setForegroundColor()
{
    if (sharedData)
        changeStrokeColour(foregroundStroke, sharedData->foregroundColor, 2);
}

// Drops the picture only: the stroke records stay, and the next loadImage() replays them. The
// painter is ended along with it, so nothing can be drawn in between.
void GraphicsPixmapItem::removeDisplayImage()
{
    if (painterActive) {
        painter->end();
        painterActive = false;
    }
    prepareGeometryChange();
    image.reset();
    update();
}

void GraphicsPixmapItem::clearUndoStacks()
{
    if (sharedData)
        for (QUndoStack* s : sharedData->undoStacks)
            if (s)
                s->clear();
    if (stack)
        stack->clear();
}

// Gives the per-image lists n empty entries, which is what makes hasEntry() succeed for images 0
// to n - 1; a negative n counts as 0. With reuseComputedLabels set, the existing records and undo
// stacks are left alone and only the segmentation state is initialised.
void GraphicsPixmapItem::initializeMarkerDataset(int n)
{
    if (!projectData)
        return;
    const bool keepRecords = projectInfo && projectInfo->reuseComputedLabels;
    if (!keepRecords) {
        const size_t count = static_cast<size_t>(std::max(0, n));
        projectData->markerStrokeKinds.assign(count, {});
        projectData->markerStrokes.assign(count, {});
        projectData->markerStrokeActive.assign(count, {});
        projectData->markerStrokeWidths.assign(count, {});
        projectData->foregroundRects.assign(count, cv::Rect());
        // One reset byte per image.
        projectData->reservedListC.assign(count, 1);
        projectData->segmentationInitialized = false;
        // The commands on the stacks refer to strokes that no longer exist.
        clearUndoStacks();
    }
    projectData->initializeSegmentationState(projectInfo);
    // A count of 0 replays nothing, so this just wipes the marker layer and its band.
    if (!keepRecords && image)
        redrawMarkers(0);
}

void GraphicsPixmapItem::displayMask()
{
    displayMask(true);
}

void GraphicsPixmapItem::displayMarkers()
{
    displayMarkers(true);
}

// Shows the photograph alone by switching the other two layers off, unlike displayImage(bool),
// which touches only the photograph's flag.
void GraphicsPixmapItem::displayImage()
{
    if (!image)
        return;
    imageLayer = true;
    maskLayerShown = false;
    markerLayerShown = false;
    update();
}

void GraphicsPixmapItem::displayMask(bool on)
{
    if (!image)
        return;
    // The overlay is built on the first request and reused until loadImageFile() resets maskBuilt.
    // For an index that is not a camera the flag stays false, so a later request tries again.
    if (!maskBuilt)
        buildMaskOverlay();
    maskLayerShown = on;
    update();
}

void GraphicsPixmapItem::displayMarkers(bool on)
{
    if (!image)
        return;
    // Hiding this layer also stops marking, because drawSegment() and commitStroke() return while
    // it is off.
    markerLayerShown = on;
    update();
}

void GraphicsPixmapItem::displayImage(bool on)
{
    if (!image)
        return;
    imageLayer = on;
    update();
}

void GraphicsPixmapItem::displayMarkersWithMask()
{
    if (!image)
        return;
    markerLayerShown = true;
    markersWithMask = true;
    if (!maskBuilt)
        buildMaskOverlay();
    maskLayerShown = true;
    update();
}

void GraphicsPixmapItem::displaySuperPixels()
{
    if (!image || !projectInfo || !projectInfo->superPixelsGenerated)
        return;
    markerLayerShown = false;
    maskLayerShown = false;
    superPixelShown = true;
    if (!superPixelBuilt)
        buildSuperPixelOverlay();
    update();
}

// Rebuilds the overlay whatever maskBuilt says, so contours that changed for the same image are
// picked up.
void GraphicsPixmapItem::reloadSilhouette()
{
    if (!image)
        return;
    maskLayerShown = true;
    buildMaskOverlay();
    update();
}

void GraphicsPixmapItem::setPenWidthFromSlider(int value)
{
    if (!image)
        return;
    const float f = static_cast<float>(value) * 0.1f;
    const double longer = std::max(image->width(), image->height());
    // The width grows with the longer image side, so one slider value covers a similar share of
    // small and large photographs. Value 10 on 4000 x 3000 gives 40 * 1.0 * 0.3 + 1 = 13 pixels;
    // the + 1 keeps the width at 1 for value 0.
    penWidthPixels = static_cast<int>(std::floor(longer * 0.01 * static_cast<double>(f) * 0.3 + 1.0));
    applyPen();
}

void GraphicsPixmapItem::buildMaskOverlay()
{
    if (!image || !currentImageIsCamera())
        return;
    maskOverlay.fill(Qt::transparent);
    QPainter overlay(&maskOverlay);
    // Every region takes exactly its colour, whatever lies under it.
    overlay.setCompositionMode(QPainter::CompositionMode_Source);
    // Without a silhouette for this camera the whole image counts as object.
    if (!calibration->is_silhoutte_provided(currentIndex)) {
        overlay.fillRect(maskOverlay.rect(), maskObject);
        maskBuilt = true;
        update();
        return;
    }
    overlay.fillRect(maskOverlay.rect(), maskBackground);
    std::vector<std::vector<cv::Point2f>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // The contours are in image pixels whatever scale the mask was computed at.
    calibration->silhoutte(currentIndex).get_mask_contours(contours, hierarchy);
    // A hierarchy of another length cannot be matched to the contours. With every parent set to
    // -1, all contours have depth 0 and are filled as object.
    if (hierarchy.size() != contours.size())
        hierarchy.assign(contours.size(), cv::Vec4i(-1, -1, -1, -1));
    // Even-odd by nesting depth: outer boundaries (even depth) are object,
    // holes (odd depth) background, islands in holes object again. Drawing
    // shallow contours first lets every nested one overwrite its parent.
    const std::vector<int> depth = nestingDepths(hierarchy);
    // Indices are sorted rather than the contours, so contours and depth keep matching positions.
    // Depths 1, 0, 2 give the drawing order 1, 0, 2: the outer contour, then its hole, then the
    // island.
    std::vector<size_t> order(contours.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&depth](size_t a, size_t b) { return depth[a] < depth[b]; });
    for (size_t i : order) {
        if (contours[i].empty())
            continue;
        const QColor& colour = depth[i] % 2 == 0 ? maskObject : maskBackground;
        // Outline and fill share the colour, so the pixels on the contour itself belong to the
        // region it encloses.
        overlay.setPen(QPen(QBrush(colour), 1, Qt::SolidLine));
        overlay.setBrush(colour);
        overlay.drawPolygon(polygonOf(contours[i]));
    }
    maskBuilt = true;
    update();
}

void GraphicsPixmapItem::buildSuperPixelOverlay()
{
    if (!image || !projectInfo || !currentImageIsCamera())
        return;
    cv::Mat labels;
    // Returning here leaves superPixelBuilt false, so the next displaySuperPixels() tries to read
    // the labels again.
    if (!readSuperPixelLabelImage(projectInfo->labelImagePath(currentIndex), labels) || labels.empty()) {
        std::cout << " super-pixel labels of image " << currentIndex << " not readable " << std::endl;
        return;
    }
    const float scale = projectInfo->silhouetteScale(currentIndex);
    // Written this way the test also turns away NaN, and it protects the divisions by scale below.
    if (!(scale > 0.0f))
        return;
    superPixelOverlay.fill(Qt::transparent);
    QPainter overlay(&superPixelOverlay);
    overlay.setPen(QPen(Qt::black, 1));
    overlay.setBrush(Qt::NoBrush);
    // The labels are at the reduced scale: a label cell covers 1/scale image pixels.
    const int radius = static_cast<int>(std::floor(1.0f / scale + 1.0f));
    // Leaving out two rows and columns at each edge keeps the 3 x 3 neighbourhood inside the label
    // image. One with fewer than five rows or columns draws nothing.
    for (int y = 2; y < labels.rows - 2; ++y) {
        for (int x = 2; x < labels.cols - 2; ++x) {
            const int label = labels.at<int>(y, x);
            bool border = false;
            // A cell is on a border when one of its eight neighbours has another label; both loops
            // stop at the first one found.
            for (int dy = -1; dy <= 1 && !border; ++dy)
                for (int dx = -1; dx <= 1 && !border; ++dx)
                    border = labels.at<int>(y + dy, x + dx) != label;
            if (!border)
                continue;
            // Label cells are scaled up to image pixels: at scale 0.25, cell (10, 6) gets its
            // centre at (40, 24) and a radius of floor(4 + 1) = 5.
            const QPointF centre(std::floor(static_cast<float>(x) / scale), std::floor(static_cast<float>(y) / scale));
            overlay.drawEllipse(centre, radius, radius);
        }
    }
    superPixelBuilt = true;
}

void GraphicsPixmapItem::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    // Hovering changes nothing on the photograph.
}

void GraphicsPixmapItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    // Hovering changes nothing on the photograph.
}

void GraphicsPixmapItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    QGraphicsItem::hoverMoveEvent(event);
}

void GraphicsPixmapItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Strokes come through the marker scene; the item takes no press itself.
    QGraphicsItem::mousePressEvent(event);
}

void GraphicsPixmapItem::contextMenuEvent(QGraphicsSceneContextMenuEvent*)
{
    // The photograph offers no context menu.
}
