/*
 * Hands each overridden event and scroll call to QGraphicsView unchanged, so the strip pans,
 * scrolls and delivers input as a plain view does.
 */
#include "hviconcontainer.h"

void HvIconContainer::dragEnterEvent(QDragEnterEvent* event)
{
    QGraphicsView::dragEnterEvent(event);
}

void HvIconContainer::dragLeaveEvent(QDragLeaveEvent* event)
{
    QGraphicsView::dragLeaveEvent(event);
}

void HvIconContainer::dragMoveEvent(QDragMoveEvent* event)
{
    QGraphicsView::dragMoveEvent(event);
}

void HvIconContainer::mouseDoubleClickEvent(QMouseEvent* event)
{
    QGraphicsView::mouseDoubleClickEvent(event);
}

void HvIconContainer::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
}

void HvIconContainer::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
}

void HvIconContainer::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
}

// The base handler turns this into a scene wheel event, so a scene that reacts to the wheel
// depends on this call.
void HvIconContainer::wheelEvent(QWheelEvent* event)
{
    QGraphicsView::wheelEvent(event);
}

// The base call moves the viewport's contents; without it the scroll bars would change while the
// picture stayed put.
void HvIconContainer::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
}
