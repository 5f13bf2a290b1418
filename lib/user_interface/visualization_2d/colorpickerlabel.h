#ifndef COLORPICKERLABEL_H
#define COLORPICKERLABEL_H

#include <QImage>
#include <QLabel>

#include <array>
#include <memory>

class QColorDialog;
class QMouseEvent;

// The marker colour swatch: the foreground colour as a square in the upper
// left, the background colour as a square behind it in the lower right, and a
// swap corner in the upper right. A press on a square opens a colour dialog
// for that colour; a press on the swap corner exchanges the two. After each
// change the bound colour is written, drawn and its signal emitted.
//
// Frame: label pixels of the 64 x 64 swatch, (0, 0) top left. Zones: the
// foreground square [0, 48)^2, the rest of the background square [16, 64)^2,
// the swap corner [48, 64) x [0, 16); the lower-left corner [0, 16) x [48, 64)
// and everything outside the swatch belong to no zone and stay transparent.
//
// Bad input: a press in no zone, a cancelled dialog or a press before colours
// are bound changes nothing. GUI thread only; the colours are borrowed.
class ColorPickerLabel : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kSize = 64;
    enum Zone { NoZone = -1, ForegroundZone = 0, BackgroundZone = 1, SwapZone = 2 };

    explicit ColorPickerLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ColorPickerLabel() override;

    // Binds the two colours and draws both, foreground first; each drawing
    // emits its signal.
    void setColors(QColor* foreground, QColor* background);
    // Draws the picture scaled into the swap corner.
    void setSwapImage(const QImage& picture);

    Zone zoneAt(int x, int y) const;
    const QImage& swatch() const { return swatchImage; }
    QColorDialog& foregroundDialog() const { return *foregroundPicker; }
    QColorDialog& backgroundDialog() const { return *backgroundPicker; }

Q_SIGNALS:
    void foregroundColorChanged();
    void backgroundColorChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void showForegroundColor(const QColor& colour);
    void showBackgroundColor(const QColor& colour);
    void pick(QColorDialog& dialog, const QColor& current, void (ColorPickerLabel::*show)(const QColor&));

    QImage swatchImage;
    QImage swapPicture;
    std::array<unsigned char, kSize * kSize> zones; // index x * kSize + y
    QColor* foreground;
    QColor* background;
    std::unique_ptr<QColorDialog> foregroundPicker;
    std::unique_ptr<QColorDialog> backgroundPicker;
};

#endif
