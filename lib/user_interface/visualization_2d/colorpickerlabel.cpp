/*
 * Draws a two-colour swatch into one image and turns mouse presses into colour changes. A table
 * filled once in the constructor maps each pixel to a zone; mousePressEvent() looks the zone up
 * and either runs a dialog through pick() or exchanges the colours. Both ways end in the two show
 * methods, which write through the bound pointer, repaint their part, refresh the label's pixmap
 * and emit the signal. setColors() must have bound a colour before its show method may run.
 */
#include "colorpickerlabel.h"

#include "user_interface/services/uiservices.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace
{
constexpr int kQuarter = ColorPickerLabel::kSize / 4;           // 16
constexpr int kThreeQuarters = 3 * ColorPickerLabel::kSize / 4; // 48
// NoZone is -1, which an unsigned char cannot hold, so the table stores this value instead.
constexpr unsigned char kNone = 255;
} // namespace

ColorPickerLabel::ColorPickerLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags), swatchImage(kSize, kSize, QImage::Format_ARGB32_Premultiplied), foreground(nullptr),
      background(nullptr), foregroundPicker(std::make_unique<QColorDialog>()),
      backgroundPicker(std::make_unique<QColorDialog>())
{
    swatchImage.fill(Qt::transparent);
    for (int x = 0; x < kSize; ++x) {
        for (int y = 0; y < kSize; ++y) {
            unsigned char zone = kNone;
            // The order settles the overlap: (20, 20) lies in both squares and goes to the
            // foreground, tested first; (50, 5) fails both tests and lands in the swap corner.
            if (x < kThreeQuarters && y < kThreeQuarters)
                zone = ForegroundZone;
            else if (x >= kQuarter && y >= kQuarter)
                zone = BackgroundZone;
            else if (x >= kThreeQuarters && y < kQuarter)
                zone = SwapZone;
            zones[static_cast<size_t>(x * kSize + y)] = zone;
        }
    }
    foregroundPicker->setWindowTitle(tr("Select Foreground Color"));
    backgroundPicker->setWindowTitle(tr("Select Background Color"));
    setPixmap(QPixmap::fromImage(swatchImage));
}

ColorPickerLabel::~ColorPickerLabel() = default;

ColorPickerLabel::Zone ColorPickerLabel::zoneAt(int x, int y) const
{
    // The bounds are checked before the lookup because a wrong coordinate can still give a valid
    // index: (0, 64) would read the entry of (1, 0).
    if (x < 0 || y < 0 || x >= kSize || y >= kSize)
        return NoZone;
    const unsigned char zone = zones[static_cast<size_t>(x * kSize + y)];
    return zone == kNone ? NoZone : static_cast<Zone>(zone);
}

void ColorPickerLabel::setColors(QColor* foregroundColour, QColor* backgroundColour)
{
    foreground = foregroundColour;
    background = backgroundColour;
    // The show method gets a reference to the very colour it writes, so its assignment changes
    // nothing here and only the drawing and the signal remain.
    if (foreground)
        showForegroundColor(*foreground);
    if (background)
        showBackgroundColor(*background);
}

void ColorPickerLabel::setSwapImage(const QImage& picture)
{
    swapPicture = picture;
    {
        QPainter painter(&swatchImage);
        painter.drawImage(QRect(kThreeQuarters, 0, kQuarter, kQuarter), swapPicture);
    }
    setPixmap(QPixmap::fromImage(swatchImage));
}

void ColorPickerLabel::showForegroundColor(const QColor& colour)
{
    *foreground = colour;
    {
        QPainter painter(&swatchImage);
        // Source mode replaces the old pixels; blending would mix a translucent colour with the
        // one shown before.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, kThreeQuarters, kThreeQuarters), colour);
    }
    setPixmap(QPixmap::fromImage(swatchImage));
    update();
    Q_EMIT foregroundColorChanged();
}

void ColorPickerLabel::showBackgroundColor(const QColor& colour)
{
    *background = colour;
    {
        QPainter painter(&swatchImage);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The part of the background square that the foreground square leaves visible.
        painter.fillRect(QRect(kQuarter, kThreeQuarters, kThreeQuarters, kQuarter), colour);
        // This strip covers x 48 to 63 and y 16 to 47; with the bottom strip, x 16 to 63 and y 48
        // to 63, it forms an L.
        painter.fillRect(QRect(kThreeQuarters, kQuarter, kQuarter, 2 * kQuarter), colour);
    }
    setPixmap(QPixmap::fromImage(swatchImage));
    update();
    Q_EMIT backgroundColorChanged();
}

// The member pointer lets both squares share this flow. The dialog is reset to the bound colour
// first, so a choice abandoned earlier does not reappear.
void ColorPickerLabel::pick(QColorDialog& dialog, const QColor& current, void (ColorPickerLabel::*show)(const QColor&))
{
    dialog.setCurrentColor(current);
    if (hv::gui::ui().exec(dialog) != QDialog::Accepted)
        return;
    const QColor chosen = dialog.currentColor();
    if (chosen.isValid())
        (this->*show)(chosen);
}

void ColorPickerLabel::mousePressEvent(QMouseEvent* event)
{
    // The press is the swatch's own: QLabel gets none.
    event->accept();
    if (!foreground || !background)
        return;
    switch (zoneAt(event->pos().x(), event->pos().y())) {
    case ForegroundZone:
        pick(*foregroundPicker, *foreground, &ColorPickerLabel::showForegroundColor);
        break;
    case BackgroundZone:
        pick(*backgroundPicker, *background, &ColorPickerLabel::showBackgroundColor);
        break;
    case SwapZone: {
        // Both values are copied first, since showForegroundColor() overwrites *foreground before
        // its old value is used.
        const QColor oldForeground = *foreground;
        const QColor oldBackground = *background;
        showForegroundColor(oldBackground);
        showBackgroundColor(oldForeground);
        break;
    }
    case NoZone:
        break;
    }
}
