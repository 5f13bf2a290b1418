#ifndef MARKERUNDO_H
#define MARKERUNDO_H

#include <QColor>
#include <QPointF>
#include <QUndoCommand>

#include <vector>

class GraphicsPixmapItem;

// One committed marker stroke on the undo stack of its image. Redo draws the
// stroke over the marker layer and sets its visible flag; undo clears the
// layer, redraws the visible strokes recorded before it and clears its flag.
// The stroke's colour is read from the item's stroke colours at every redo,
// so a colour change made in between applies.
//
// Kinds: 1 background, 2 foreground, any other value eraser.
//
// Bad input: a command whose image is not the item's current one, or whose
// stroke index is outside that image's records, does nothing. Commands never
// merge. GUI thread only; the item, the flag lists and the colours are
// borrowed and must outlive the command.
class MarkerUndo : public QUndoCommand
{
public:
    MarkerUndo(GraphicsPixmapItem* item, std::vector<std::vector<unsigned char>>* visibleFlags,
               const QColor* foregroundColour, const QColor* backgroundColour, int imageIndex);
    ~MarkerUndo() override;

    // The stroke: its points (copied), kind, index in its image's records and
    // pen width in pixels.
    void setStroke(const std::vector<QPointF>& points, unsigned char kind, int strokeIndex, int width);

    void undo() override;
    void redo() override;

    int imageIndex() const { return image; }
    int strokeIndex() const { return index; }

private:
    bool applies() const;
    void setVisible(unsigned char value);

    GraphicsPixmapItem* item;
    std::vector<QPointF> points;
    std::vector<std::vector<unsigned char>>* visibleFlags;
    const QColor* foreground;
    const QColor* background;
    int width;
    unsigned char kind;
    int index;
    int image;
};

#endif
