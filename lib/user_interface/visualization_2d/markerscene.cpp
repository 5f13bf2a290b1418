/*
 * Follows a mouse drag from press to release and feeds it to the painting item as a stroke or as a
 * box, by the mode in the shared data. A press inside the image opens the drag, moves draw
 * segments or reshape the box, and the release hands the whole stroke to the item. The drawing
 * flag ties the three handlers together.
 */
#include "markerscene.h"

#include "graphicspixmapitem.h"

#include "common_libs/SharedData/shareddata2d.h"

#include <QGraphicsSceneMouseEvent>

#include <algorithm>

MarkerScene::MarkerScene(QObject* parent)
    : QGraphicsScene(parent), drawing(false), markerEnabled(true), sharedData(nullptr)
{
}

void MarkerScene::setSharedData2D(hv::SharedData2D* data)
{
    sharedData = data;
}

void MarkerScene::enableMarker()
{
    markerEnabled = true;
}

void MarkerScene::disableMarker()
{
    markerEnabled = false;
}

// Looked up afresh for each event, so no pointer goes stale when items come or go. Items come
// topmost first, so the uppermost painting item wins.
GraphicsPixmapItem* MarkerScene::paintingItem() const
{
    for (QGraphicsItem* item : items())
        if (auto* painting = qgraphicsitem_cast<GraphicsPixmapItem*>(item))
            return painting;
    return nullptr;
}

void MarkerScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mousePressEvent(event);
    GraphicsPixmapItem* item = paintingItem();
    if (!item)
        return;
    const int w = item->imageWidth();
    const int h = item->imageHeight();
    const QPointF p = event->scenePos();
    if (!markerEnabled || w <= 0 || h <= 0 || !(p.x() > 0 && p.x() < w && p.y() > 0 && p.y() < h))
        return;
    drawing = true;
    previousPoint = p;
    // A box press leaves the previous stroke's points alone and keeps its anchor in previousPoint,
    // which dragBox reads on every move.
    if (sharedData && sharedData->markerMode == 4) {
        sharedData->boxLeft = p.x();
        sharedData->boxTop = p.y();
        return;
    }
    lastPoint = p;
    stroke.clear();
    stroke.push_back(p);
}

// Needs sharedData to be set, which mouseMoveEvent checks. In a 100 x 100 image, a press at (80,
// 50) dragged to (-5, 20) clamps to (1, 20) and gives left 1, top 20, right 80, bottom 50, so a
// rectangle 79 wide and 30 high.
void MarkerScene::dragBox(GraphicsPixmapItem& item, const QPointF& position)
{
    const float w = static_cast<float>(item.imageWidth());
    const float h = static_cast<float>(item.imageHeight());
    float x = static_cast<float>(position.x()) > 1.0f ? static_cast<float>(position.x()) : 1.0f;
    x = w - 1.0f > x ? x : w - 1.0f;
    float y = static_cast<float>(position.y()) > 1.0f ? static_cast<float>(position.y()) : 1.0f;
    y = h - 1.0f > y ? y : h - 1.0f;
    sharedData->boxRight = x;
    sharedData->boxBottom = y;
    // The press position is the drag's anchor: the shared start point is
    // rewritten below with the normalised corner.
    const float startX = static_cast<float>(previousPoint.x());
    const float startY = static_cast<float>(previousPoint.y());
    const int left = static_cast<int>(std::min(startX, x));
    const int right = static_cast<int>(std::max(startX, x));
    const int top = static_cast<int>(std::min(startY, y));
    const int bottom = static_cast<int>(std::max(startY, y));
    sharedData->boxLeft = left;
    sharedData->boxTop = top;
    sharedData->boxRight = right;
    sharedData->boxBottom = bottom;
    sharedData->boxRect = QRectF(left, top, right - left, bottom - top);
    item.setBoxRect(sharedData->boxRect);
    item.update();
    sharedData->boxDrawn = true;
}

void MarkerScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseMoveEvent(event);
    if (!drawing || !sharedData)
        return;
    GraphicsPixmapItem* item = paintingItem();
    if (!item)
        return;
    const int mode = sharedData->markerMode;
    if (mode == 4) {
        if (item->imageWidth() > 0 && item->imageHeight() > 0)
            dragBox(*item, event->scenePos());
    } else if (mode >= 1 && mode <= 3) {
        // Each segment starts where the last one ended, so the drawn line has no gaps however far
        // apart the moves are.
        previousPoint = lastPoint;
        lastPoint = event->scenePos();
        item->drawSegment(previousPoint, lastPoint);
        stroke.push_back(lastPoint);
    }
}

// The segments drawn so far are only recorded here, through commitStroke. A click without a move
// commits a stroke of one point.
void MarkerScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseReleaseEvent(event);
    const int mode = sharedData ? sharedData->markerMode : 0;
    GraphicsPixmapItem* item = paintingItem();
    if (mode >= 1 && mode <= 3 && markerEnabled && drawing && item)
        item->commitStroke(stroke);
    // Every release ends the drag: a drag left open would keep drawing
    // unrecorded segments on the next mouse moves.
    drawing = false;
}

// The second press of a double click arrives here instead of in mousePressEvent, so it starts no
// stroke or box.
void MarkerScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseDoubleClickEvent(event);
}
