#ifndef HVIMAGEITEM_H
#define HVIMAGEITEM_H

#include <QGraphicsItem>
#include <QImage>
#include <QObject>
#include <QPolygonF>
#include <QRectF>

class QGraphicsSceneMouseEvent;

// A graphics item that shows a photograph and lets the user mark it in one of
// two painting modes: point mode collects single clicked points, curve mode
// collects the points of a drag as one curve. computeSilhouette fills the
// closed curve into a mask (255 inside, 0 outside); the working-image display
// shows that mask tinted over the photograph.
//
// Frame: image pixel coordinates; the item's local coordinates are image
// pixels. Points outside the image are kept in the point lists and clipped by
// the mask.
//
// Bad input: without an image, or with a curve of fewer than three points,
// computeSilhouette gives an empty mask. GUI thread only.
class HvImageItem : public QObject, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    explicit HvImageItem(QGraphicsItem* parent = nullptr);
    ~HvImageItem() override;

    void setImage(const QImage& photograph);

    const QPolygonF& points() const { return clickedPoints; }
    const QPolygonF& curve() const { return curvePoints; }
    // 8-bit, image-sized; null until computed.
    const QImage& silhouette() const { return mask; }
    bool isWorkingImageShown() const { return workingImageShown; }
    // What paint draws: the photograph, with the tinted mask when the working
    // image is shown.
    QImage renderedImage() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public Q_SLOTS:
    void setPaintModePoint(bool on);
    void setPaintModeCurve(bool on);
    void displayWorkingImage(bool on);
    void computeSilhouette();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QImage photo;
    QImage mask;
    QPolygonF clickedPoints;
    QPolygonF curvePoints;
    bool pointMode;
    bool curveMode;
    bool workingImageShown;
};

#endif
