#ifndef HVIMAGESCENE_H
#define HVIMAGESCENE_H

#include <QGraphicsScene>
#include <QList>
#include <QPointF>

class QGraphicsSceneMouseEvent;
class QGraphicsSceneWheelEvent;

// The scene that shows a photograph without markers. Its point and curve
// painting modes are off unless switched on; with both off the mouse handlers
// only track whether a button is down. A scene without an item ignores the
// mouse. GUI thread only.
class HvImageScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit HvImageScene(QObject* parent = nullptr);

    bool isPressed() const { return pressed; }

Q_SIGNALS:
    void change();

public Q_SLOTS:
    void setPaintModePoint(bool on);
    void setPaintModeCurve(bool on);
    void clearSelectionData();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;

private:
    bool pressed;
    bool pointMode;
    bool curveMode;
    QList<QList<QPointF>> pointLists;
    QList<QList<QPointF>> curveLists;
    QList<QList<QPointF>> selectionLists;
    QPointF anchor;
    int pointModeValue;
    int curveModeValue;
};

#endif
