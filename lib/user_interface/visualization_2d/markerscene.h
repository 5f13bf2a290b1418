#ifndef MARKERSCENE_H
#define MARKERSCENE_H

#include <QGraphicsScene>
#include <QPointF>

#include <vector>

class GraphicsPixmapItem;
class QGraphicsSceneMouseEvent;

namespace hv
{
class SharedData2D;
}

// The scene of the 2D workspace that holds one marker painting item and turns
// mouse drags into marker strokes or into the selection box, by the marker
// tool mode of hv::SharedData2D (1 background, 2 foreground, 3 eraser: a
// stroke; 4: the box; 0: nothing).
//
// Frame: scene coordinates are the item's image pixels. A drag starts only
// strictly inside the image (0 < x < w, 0 < y < h); a stroke may leave the
// image afterwards and keeps its outside points. A box is clamped to
// [1, w - 1] x [1, h - 1] and normalised, whatever the drag's direction.
//
// Bad input: a scene without a painting item, or whose item shows no image,
// ignores the mouse. GUI thread only; the shared data is borrowed.
class MarkerScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit MarkerScene(QObject* parent = nullptr);

    void setSharedData2D(hv::SharedData2D* data);

    bool isMarkerEnabled() const { return markerEnabled; }
    bool isDrawing() const { return drawing; }
    const std::vector<QPointF>& strokePoints() const { return stroke; }

public Q_SLOTS:
    // Let mouse input start strokes again / no longer.
    void enableMarker();
    void disableMarker();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    GraphicsPixmapItem* paintingItem() const;
    void dragBox(GraphicsPixmapItem& item, const QPointF& position);

    bool drawing;
    QPointF previousPoint;
    QPointF lastPoint;
    std::vector<QPointF> stroke;
    bool markerEnabled;
    hv::SharedData2D* sharedData;
};

#endif
