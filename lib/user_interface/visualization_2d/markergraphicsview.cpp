/*
 * Zooms the view by wheel, testing the resulting scale before applying it.
 */
#include "markergraphicsview.h"

#include <QWheelEvent>

#include <cmath>

MarkerGraphicsView::MarkerGraphicsView(QWidget* parent) : QGraphicsView(parent)
{
    setRenderHint(QPainter::Antialiasing, true);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

void MarkerGraphicsView::wheelEvent(QWheelEvent* event)
{
    // A 120-unit wheel notch gives 1.001^120, about 1.127. A step that would leave the range is
    // dropped whole, not clamped to the limit.
    const float factor = static_cast<float>(std::pow(1.001, static_cast<double>(event->angleDelta().y())));
    const qreal scaled = transform().scale(factor, factor).mapRect(QRectF(0, 0, 1, 1)).width();
    if (scaled < 0.07 || scaled > 100.0)
        return;
    scale(factor, factor);
}

void MarkerGraphicsView::paintEvent(QPaintEvent* event)
{
    QGraphicsView::paintEvent(event);
}
