/*
 * Slides a row of icons sideways under a fixed view, by wheel animation or arrow key, moving the
 * items themselves in 74-unit steps. Before a shift, the end positions are reread from the first
 * and last entries of items(), which lists the topmost item first, and compared with the view's
 * centre so the row stops there.
 */
#include "hviconscene.h"

#include <QGraphicsItem>
#include <QGraphicsSceneWheelEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QTimeLine>

namespace
{
constexpr int iconStep = 74;
}

HvIconScene::HvIconScene(QObject* parent) : QGraphicsScene(parent), pending(0), firstIconX(0), lastIconX(0) {}

void HvIconScene::setIconRange(int firstX, int lastX)
{
    firstIconX = firstX;
    lastIconX = lastX;
}

int HvIconScene::centre() const
{
    const QList<QGraphicsView*> list = views();
    if (list.isEmpty())
        return 0;
    const QGraphicsView* view = list.first();
    const QRectF visible = view->mapToScene(view->viewport()->rect()).boundingRect();
    // The middle of the visible area, also once the view has scrolled.
    return static_cast<int>(visible.left() + visible.width() * 0.5);
}

void HvIconScene::shiftIcons(int dx)
{
    for (QGraphicsItem* item : items())
        item->moveBy(dx, 0);
}

void HvIconScene::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    QGraphicsScene::wheelEvent(event);
    // A delta of 120 gives 60 / 15 = 4 steps.
    const int steps = (event->delta() / 2) / 15;
    pending += steps;
    // Turning the wheel back drops what is left of the old direction: -10 plus 4 is -6, which
    // opposes 4, so pending becomes 4.
    if (pending * steps < 0)
        pending = steps;
    auto* timeLine = new QTimeLine(350, this);
    timeLine->setUpdateInterval(200);
    connect(timeLine, &QTimeLine::valueChanged, this, &HvIconScene::scalingTime);
    connect(timeLine, &QTimeLine::finished, this, &HvIconScene::animFinished);
    timeLine->start();
}

void HvIconScene::scalingTime(qreal)
{
    const QList<QGraphicsItem*> icons = items();
    if (icons.isEmpty())
        return;
    const int step = pending > 0 ? iconStep : -iconStep;
    const int topX = static_cast<int>(icons.first()->x());
    const int bottomX = static_cast<int>(icons.last()->x());
    lastIconX = icons.size() % 2 == 0 ? topX : topX - step;
    // Moving right this is bottomX itself; moving left it is bottomX - 148, but only the
    // right-hand limit tests it.
    firstIconX = (bottomX + step) - iconStep;
    const int c = centre();
    if ((firstIconX > c && step > 0) || (lastIconX < c && step < 0))
        return;
    shiftIcons(step);
}

void HvIconScene::animFinished()
{
    pending = pending > 0 ? pending - 1 : pending + 1;
    // Deletion is deferred because the time line is still emitting the signal that led here.
    if (QObject* timeLine = sender())
        timeLine->deleteLater();
}

void HvIconScene::moveForward()
{
    const QList<QGraphicsItem*> icons = items();
    if (icons.isEmpty())
        return;
    const int topX = static_cast<int>(icons.first()->x());
    lastIconX = icons.size() % 2 == 0 ? topX : topX + iconStep;
    firstIconX = static_cast<int>(icons.last()->x()) - iconStep;
    // Icons move left here, so the limit is the last icon passing the centre.
    if (lastIconX < centre())
        return;
    shiftIcons(-iconStep);
}

void HvIconScene::moveBackward()
{
    const QList<QGraphicsItem*> icons = items();
    if (icons.isEmpty())
        return;
    lastIconX = static_cast<int>(icons.first()->x()) + iconStep;
    firstIconX = (static_cast<int>(icons.last()->x()) + iconStep) - iconStep;
    if (firstIconX > centre())
        return;
    shiftIcons(iconStep);
}

// Other keys stop here, since the base handler is not called.
void HvIconScene::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left)
        moveBackward();
    else if (event->key() == Qt::Key_Right)
        moveForward();
}
