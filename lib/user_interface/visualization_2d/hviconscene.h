#ifndef HVICONSCENE_H
#define HVICONSCENE_H

#include <QGraphicsScene>

class QKeyEvent;
class QGraphicsSceneWheelEvent;
class QTimeLine;

// A thumbnail strip: icons in one row, 74 scene units apart, scrolled sideways
// by whole icon steps; animated (one 350 ms time line per wheel event) for the
// mouse wheel, immediate for the arrow keys. A strip never scrolls past the
// point where its first icon lies right of the view's centre or its last icon
// left of it. The centre is that of the first view's visible area (0 without a
// view). GUI thread only.
class HvIconScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit HvIconScene(QObject* parent = nullptr);

    void setIconRange(int firstX, int lastX);
    int pendingSteps() const { return pending; }

public Q_SLOTS:
    void moveForward();
    void moveBackward();

private Q_SLOTS:
    void scalingTime(qreal value);
    void animFinished();

protected:
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int centre() const;
    void shiftIcons(int dx);

    int pending;
    int firstIconX;
    int lastIconX;
};

#endif
