#include "markerundo.h"

#include "graphicspixmapitem.h"

MarkerUndo::MarkerUndo(GraphicsPixmapItem* paintingItem, std::vector<std::vector<unsigned char>>* flags,
                       const QColor* foregroundColour, const QColor* backgroundColour, int imageIndex)
    : QUndoCommand(nullptr), item(paintingItem), visibleFlags(flags), foreground(foregroundColour),
      background(backgroundColour), width(0), kind(0), index(-1), image(imageIndex)
{
}

MarkerUndo::~MarkerUndo() = default;

void MarkerUndo::setStroke(const std::vector<QPointF>& strokePoints, unsigned char strokeKind, int strokeIndex,
                           int penWidth)
{
    points = strokePoints;
    kind = strokeKind;
    index = strokeIndex;
    width = penWidth;
}

// Both operations draw through the item's current image and switch the flag of
// the command's own image: run for another image they would paint this stroke
// onto the wrong photograph.
bool MarkerUndo::applies() const
{
    if (!item || !visibleFlags || item->imageIndex() != image)
        return false;
    if (image < 0 || static_cast<size_t>(image) >= visibleFlags->size())
        return false;
    return index >= 0 && static_cast<size_t>(index) < (*visibleFlags)[static_cast<size_t>(image)].size();
}

void MarkerUndo::setVisible(unsigned char value)
{
    (*visibleFlags)[static_cast<size_t>(image)][static_cast<size_t>(index)] = value;
}

void MarkerUndo::redo()
{
    if (!applies())
        return;
    switch (kind) {
    case 1:
        item->drawStroke(width, background ? *background : QColor(), points);
        break;
    case 2:
        item->drawStroke(width, foreground ? *foreground : QColor(), points);
        break;
    default:
        item->eraseStroke(width, points);
        break;
    }
    setVisible(1);
    item->update();
}

void MarkerUndo::undo()
{
    if (!applies())
        return;
    // Later strokes are already hidden on a linear stack: redrawing the
    // earlier ones is enough.
    item->redrawMarkers(index);
    setVisible(0);
}
