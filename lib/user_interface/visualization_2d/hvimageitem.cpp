/*
 * Collects mouse positions over a photograph and turns a drawn curve into a mask that can be
 * blended over it. Presses and moves fill the point lists while a mode is on, computeSilhouette
 * rasterises the curve, and paint shows the result through renderedImage. Loading another
 * photograph drops the mask and both lists, which keeps the mask the same size as the photograph.
 */
#include "hvimageitem.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

HvImageItem::HvImageItem(QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsItem(parent), pointMode(false), curveMode(false), workingImageShown(false)
{
}

HvImageItem::~HvImageItem() = default;

void HvImageItem::setImage(const QImage& photograph)
{
    // Must come before photo changes, since boundingRect is computed from its size and the scene
    // has to learn of the old area first.
    prepareGeometryChange();
    photo = photograph.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    mask = QImage();
    clickedPoints.clear();
    curvePoints.clear();
    update();
}

QRectF HvImageItem::boundingRect() const
{
    return QRectF(0, 0, photo.width(), photo.height());
}

QImage HvImageItem::renderedImage() const
{
    // A shared copy; the painter below detaches it, so the stored photograph is never tinted.
    QImage shown = photo;
    if (!workingImageShown || mask.isNull() || shown.isNull())
        return shown;
    QImage tint(shown.size(), QImage::Format_ARGB32_Premultiplied);
    tint.fill(Qt::transparent);
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* in = mask.constScanLine(y);
        QRgb* out = reinterpret_cast<QRgb*>(tint.scanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            if (in[x])
                out[x] = qPremultiply(qRgba(255, 173, 36, 127));
    }
    QPainter painter(&shown);
    painter.drawImage(0, 0, tint);
    return shown;
}

void HvImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!photo.isNull())
        painter->drawImage(0, 0, renderedImage());
}

void HvImageItem::setPaintModePoint(bool on)
{
    pointMode = on;
}

void HvImageItem::setPaintModeCurve(bool on)
{
    curveMode = on;
}

void HvImageItem::displayWorkingImage(bool on)
{
    workingImageShown = on;
    update();
}

// Without a pen the outline adds no width, and without antialiasing the mask holds only 0 and 255.
// The default odd-even rule leaves areas that a self-crossing curve encloses twice at 0.
void HvImageItem::computeSilhouette()
{
    if (photo.isNull() || curvePoints.size() < 3) {
        mask = QImage();
        return;
    }
    mask = QImage(photo.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    // The curve is closed from its last point back to its first.
    painter.drawPolygon(curvePoints);
    painter.end();
    update();
}

void HvImageItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!pointMode && !curveMode) {
        QGraphicsItem::mousePressEvent(event);
        return;
    }
    // Accepting the press makes the item the mouse grabber, so the moves of the drag reach it.
    event->accept();
    if (pointMode)
        clickedPoints << event->pos();
    if (curveMode) {
        // Each press starts a new curve, whereas clicked points add up until the next setImage.
        curvePoints.clear();
        curvePoints << event->pos();
    }
}

void HvImageItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (curveMode)
        curvePoints << event->pos();
    else
        QGraphicsItem::mouseMoveEvent(event);
}
