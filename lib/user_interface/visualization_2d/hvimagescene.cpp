/*
 * Passes mouse and wheel events to the base scene, so that its items receive them, and records
 * whether a button is held. The flag changes only while the scene holds at least one item.
 */
#include "hvimagescene.h"

#include <QGraphicsSceneMouseEvent>

HvImageScene::HvImageScene(QObject* parent)
    : QGraphicsScene(parent), pressed(false), pointMode(false), curveMode(false), pointModeValue(0), curveModeValue(0)
{
}

void HvImageScene::setPaintModePoint(bool on)
{
    pointMode = on;
}

void HvImageScene::setPaintModeCurve(bool on)
{
    curveMode = on;
}

void HvImageScene::clearSelectionData()
{
    pointLists.clear();
    curveLists.clear();
    selectionLists.clear();
}

// The base call comes first, so items have already handled the press when the flag is set. Any
// mouse button sets it.
void HvImageScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mousePressEvent(event);
    // The handlers work on the scene's photograph; without it there is nothing to track.
    if (items().isEmpty())
        return;
    pressed = true;
}

void HvImageScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseReleaseEvent(event);
    if (items().isEmpty())
        return;
    pressed = false;
}

void HvImageScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsScene::mouseMoveEvent(event);
}

void HvImageScene::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    QGraphicsScene::wheelEvent(event);
}
