// Draws the program's own icons and pictures with QPainter and writes them
// into a folder (default: the resources folder beside this tool's source).
// Run by scripts/make-icons.sh; the pictures it writes are committed, so a
// build never runs it.
//
// Every picture is a simple vector drawing in a 32-unit square scaled to its
// size; a name ending in "_A" is the active (blue) state of its plain twin.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>

#include <climits>
#include <cmath>
#include <functional>
#include <iostream>

#ifndef MORVEX_RESOURCES_DIR
// Fallback when the build does not define the folder: pictures then land in the directory the tool
// is started from, unless an argument names another.
#define MORVEX_RESOURCES_DIR "."
#endif

namespace
{

// These four are the shared tints: main passes one to drawGlyph as the colour of a picture, so
// changing one here recolours every picture drawn with it on the next run.
const QColor plain(190, 190, 190);
const QColor active(4, 163, 235);
const QColor muted(110, 110, 110);
const QColor flow(224, 78, 16);

using Glyph = std::function<void(QPainter&, const QColor&)>;

// Widths are in the 32-unit square, not pixels, because drawGlyph scales the painter: the default
// 2.5 becomes 5 pixels in a 64-pixel picture and 1.25 in a 16-pixel one. Round caps reach half a
// width past the end points, so leave that margin near the border.
QPen pen(const QColor& c, qreal w = 2.5)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void picture(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 7, 24, 18), 2, 2);
    p.setBrush(c);
    p.drawEllipse(QPointF(11, 13), 2.5, 2.5);
    p.drawPolygon(QPolygonF({QPointF(7, 23), QPointF(15, 15), QPointF(20, 20), QPointF(23, 17), QPointF(26, 23)}));
}

// Sets only the pen, since lines take no brush. With the arms 4 long and a cap of 1.5, a centre at
// (26, 26) reaches 31.5 and just stays inside the square.
void plus(QPainter& p, const QColor& c, QPointF at)
{
    p.setPen(pen(c, 3));
    p.drawLine(at + QPointF(-4, 0), at + QPointF(4, 0));
    p.drawLine(at + QPointF(0, -4), at + QPointF(0, 4));
}

void folder(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(4, 8);
    path.lineTo(12, 8);
    path.lineTo(15, 11);
    path.lineTo(28, 11);
    path.lineTo(28, 26);
    path.lineTo(4, 26);
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(4, 15), QPointF(28, 15));
}

// Open and closed differ only in the length of the right leg of the shackle; the body is drawn
// afterwards and covers the leg ends that reach it.
void padlock(QPainter& p, const QColor& c, bool closed)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(10, 15);
    shackle.lineTo(10, 10);
    // The arc starts at 180 degrees, which is (10, 10), exactly where the left leg ended, and the
    // negative sweep runs clockwise over the top to (22, 10). Moving the rectangle without the
    // legs would add a joining line.
    shackle.arcTo(QRectF(10, 4, 12, 12), 180, -180);
    // Open, the leg stops at y 11; with its cap it ends at 12.25, while the outline of the body
    // begins at 13.75, so a gap stays visible.
    shackle.lineTo(22, closed ? 15 : 11);
    p.drawPath(shackle);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(7, 15, 18, 13), 2, 2);
}

// Dash lengths are multiples of the pen width, so the thinner pen of 2 also gives shorter dashes
// than the default width would.
void dashedRect(QPainter& p, const QColor& c, const QRectF& r)
{
    QPen dashed = pen(c, 2);
    dashed.setStyle(Qt::DashLine);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

void penTool(QPainter& p, const QColor& c, const QColor& tip)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({QPointF(22, 4), QPointF(28, 10), QPointF(12, 26), QPointF(6, 26), QPointF(6, 20)}));
    // The tip goes on last and without an outline, so it covers the corner of the pen shape at (6,
    // 26) with its own colour. Callers that want a one-colour pen pass the same colour twice.
    p.setPen(Qt::NoPen);
    p.setBrush(tip);
    p.drawEllipse(QPointF(7, 25), 3.5, 3.5);
}

void curvedArrow(QPainter& p, const QColor& c, bool mirrored)
{
    // Saving and restoring keeps the mirroring, pen and brush set here from leaking into whatever
    // the caller draws next.
    p.save();
    if (mirrored) {
        // Together these two calls map x to 32 - x, so the arrow tail at 24 lands at 8. The order
        // matters: scaling first would make the shift run the other way and push the drawing off
        // the canvas.
        p.translate(32, 0);
        p.scale(-1, 1);
    }
    p.setPen(pen(c, 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(8, 12);
    path.cubicTo(QPointF(20, 6), QPointF(30, 14), QPointF(24, 26));
    p.drawPath(path);
    p.setBrush(c);
    // The head is a filled triangle without outline; with the 3-wide pen still set it would grow
    // by 1.5 units on each side.
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(3, 13), QPointF(12, 5), QPointF(13, 17)}));
    p.restore();
}

void dots(QPainter& p, const QColor& c, int n, qreal r)
{
    // A fixed pseudo-random spread, the same on every run.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The seed fixes the whole picture: changing it, or the number of draws per dot, moves the
    // dots and so changes the committed files. Unsigned arithmetic is used because it wraps on
    // overflow by definition.
    unsigned state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        // The low eight bits are dropped because they repeat quickly in this kind of generator.
        // The first draw leaves 438 after the remainder, giving 0.438 of a full turn, about 2.75
        // radians.
        const qreal a = ((state >> 8) % 1000) / 1000.0 * 6.2832;
        state = state * 1103515245u + 12345u;
        // The square root spreads the dots evenly over the area; a plain fraction would crowd them
        // at the centre. The distance stays below 12.
        const qreal d = std::sqrt(((state >> 8) % 1000) / 1000.0) * 12;
        // The 0.8 flattens the disc into an ellipse, so dot centres stay within 12 units of the
        // middle sideways and 9.6 up and down.
        p.drawEllipse(QPointF(16 + d * std::cos(a), 16 + d * std::sin(a) * 0.8), r, r);
    }
}

void mesh(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.8));
    p.setBrush(Qt::NoBrush);
    const QPointF v[] = {{16, 4}, {5, 12}, {27, 12}, {9, 27}, {23, 27}, {16, 17}};
    // Pairs of indices into v. The first five edges close the outline, the last five join each
    // outer corner to the inner point, number 5; a reordered v needs new pairs.
    const int e[][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 4}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
    for (const auto& edge : e)
        p.drawLine(v[edge[0]], v[edge[1]]);
}

// The front face is a 16-unit square and the other two faces lean from it by 6 units right and up.
// checkerCube relies on the position of the front face, so the two must be changed together.
void cube(QPainter& p, const QColor& c, bool filled, bool dashed)
{
    QPen outline = pen(c, 2);
    if (dashed)
        outline.setStyle(Qt::DashLine);
    p.setPen(outline);
    const QPolygonF front({QPointF(5, 11), QPointF(21, 11), QPointF(21, 27), QPointF(5, 27)});
    const QPolygonF top({QPointF(5, 11), QPointF(11, 5), QPointF(27, 5), QPointF(21, 11)});
    const QPolygonF side({QPointF(21, 11), QPointF(27, 5), QPointF(27, 21), QPointF(21, 27)});
    p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
    p.drawPolygon(front);
    p.setBrush(filled ? QBrush(c.lighter(130)) : Qt::NoBrush);
    p.drawPolygon(top);
    p.setBrush(filled ? QBrush(c.darker(130)) : Qt::NoBrush);
    p.drawPolygon(side);
}

void checkerCube(QPainter& p, const QColor& c)
{
    // The outline comes first because cube sets its own pen and brush, which are replaced below
    // for the squares.
    cube(p, c, false, false);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if ((i + j) % 2 == 0)
                p.drawRect(QRectF(5 + 4 * i, 11 + 4 * j, 4, 4));
}

void shadedBall(QPainter& p, const QColor& c)
{
    // The highlight sits up and left of the ball's centre at (16, 16), which gives the round look.
    // The far rim is about 17.7 units from it, beyond the radius of 16, and there the gradient
    // simply keeps its dark end colour.
    QRadialGradient g(QPointF(12, 12), 16);
    g.setColorAt(0, c.lighter(150));
    g.setColorAt(1, c.darker(200));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(16, 16), 12, 12);
}

void camera(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 10, 24, 16), 3, 3);
    p.drawRect(QRectF(11, 6, 10, 4));
    p.drawEllipse(QPointF(16, 18), 5, 5);
}

// The four ticks cross the ring and stop 5 units short of the centre, which leaves the middle
// open.
void crosshair(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 9, 9);
    p.drawLine(QPointF(16, 3), QPointF(16, 11));
    p.drawLine(QPointF(16, 21), QPointF(16, 29));
    p.drawLine(QPointF(3, 16), QPointF(11, 16));
    p.drawLine(QPointF(21, 16), QPointF(29, 16));
}

void funnel(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(c);
    p.drawPolygon(
        QPolygonF({QPointF(4, 6), QPointF(28, 6), QPointF(19, 17), QPointF(19, 27), QPointF(13, 24), QPointF(13, 17)}));
}

void eye(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath lid;
    lid.moveTo(3, 16);
    // A quadratic curve reaches only halfway to its control point, so the 3 here puts the top of
    // the lid at y 9.5 and the 29 below puts the bottom at 22.5. The pupil, from 12 to 20, fits
    // between them.
    lid.quadTo(16, 3, 29, 16);
    lid.quadTo(16, 29, 3, 16);
    p.drawPath(lid);
    p.setBrush(c);
    p.drawEllipse(QPointF(16, 16), 4, 4);
}

void thumb(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(4, 14, 5, 13));
    QPainterPath hand;
    hand.moveTo(11, 15);
    hand.lineTo(16, 5);
    hand.quadTo(20, 5, 19, 12);
    hand.lineTo(26, 12);
    hand.quadTo(29, 13, 27, 17);
    hand.lineTo(24, 26);
    hand.lineTo(11, 26);
    hand.closeSubpath();
    p.drawPath(hand);
}

// Also used by upToDateBadge, which works in the same 32-unit square, so a change here shows in
// both the tool icon and the badge.
void tick(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
}

void pauseBars(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(8, 6, 6, 20), 1.5, 1.5);
    p.drawRoundedRect(QRectF(18, 6, 6, 20), 1.5, 1.5);
}

// The width is a parameter because the close button wants a thin cross and the stand-alone picture
// a heavy one. Only the pen is touched; the brush stays as the caller left it.
void cross(QPainter& p, const QColor& c, qreal width)
{
    p.setPen(pen(c, width));
    p.drawLine(QPointF(7, 7), QPointF(25, 25));
    p.drawLine(QPointF(25, 7), QPointF(7, 25));
}

void penWidths(QPainter& p, const QColor& c)
{
    for (int i = 0; i < 3; ++i) {
        // Gives widths of 1.5, 3.5 and 5.5 on the lines at y 8, 16 and 24.
        p.setPen(QPen(c, 1.5 + 2 * i, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 8 + 8 * i), QPointF(27, 8 + 8 * i));
    }
}

void eraser(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({QPointF(18, 4), QPointF(28, 14), QPointF(16, 26), QPointF(6, 16)}));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(11, 21), QPointF(16, 26), QPointF(6, 26), QPointF(6, 16)}));
    p.drawLine(QPointF(16, 27), QPointF(28, 27));
}

void circularArrow(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 3));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. Starting at 60
    // and sweeping 290 leaves a gap of 70 degrees, and the arrowhead below covers the starting end
    // near (21, 7).
    p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 290 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(18, 2), QPointF(26, 8), QPointF(17, 12)}));
}

// The two triangles are mirror images about x 16 (9 becomes 23, 26 becomes 6); keep them so, or
// the forward and backward buttons stop matching.
void arrow(QPainter& p, const QColor& c, bool forward)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    if (forward)
        p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(26, 16), QPointF(9, 27)}));
    else
        p.drawPolygon(QPolygonF({QPointF(23, 5), QPointF(6, 16), QPointF(23, 27)}));
}

void chevrons(QPainter& p, const QColor& c, bool right)
{
    p.setPen(pen(c, 3));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
        // The two strokes start at x 10 and 18. Each is 7 wide, so the right-hand one ends at 25
        // and one unit separates them.
        const qreal x = 10 + 8 * i;
        if (right)
            p.drawPolyline(QPolygonF({QPointF(x, 8), QPointF(x + 7, 16), QPointF(x, 24)}));
        else
            p.drawPolyline(QPolygonF({QPointF(x + 7, 8), QPointF(x, 16), QPointF(x + 7, 24)}));
    }
}

// Drawing text needs the QGuiApplication that main creates. The font is the application's default,
// so the shape of the letter can differ between machines.
void letter(QPainter& p, const QColor& c, const QString& text)
{
    p.setPen(pen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 13, 13);
    QFont font;
    // The size is in units of the scaled square, so it grows with the picture: at 48 pixels the
    // letter is set 24 pixels high.
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, text);
}

void silhouette(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(16, 10), 6, 6);
    // The corner radius of 6 is half the height, which turns the shoulders into a pill; the head
    // ends at y 16 and leaves a gap of one unit above them.
    p.drawRoundedRect(QRectF(7, 17, 18, 12), 6, 6);
}

void bulb(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 12), 8, 8);
    p.drawRect(QRectF(12, 21, 8, 6));
}

void mouse(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    // The radius is half the width of 14, so both ends come out as full half circles.
    p.drawRoundedRect(QRectF(9, 4, 14, 24), 7, 7);
    p.drawLine(QPointF(16, 4), QPointF(16, 12));
}

void topPlane(QPainter& p, const QColor& c)
{
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({QPointF(4, 10), QPointF(20, 10), QPointF(28, 4), QPointF(12, 4)}));
    p.drawLine(QPointF(16, 28), QPointF(16, 13));
    p.drawPolyline(QPolygonF({QPointF(11, 18), QPointF(16, 13), QPointF(21, 18)}));
}

void grid(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.5));
    p.setBrush(Qt::NoBrush);
    // Five lines each way make four cells of 5.5 units, from 5 to 27; the loop has to include 4 or
    // the far border is lost.
    for (int i = 0; i <= 4; ++i) {
        p.drawLine(QPointF(5 + 5.5 * i, 5), QPointF(5 + 5.5 * i, 27));
        p.drawLine(QPointF(5, 5 + 5.5 * i), QPointF(27, 5 + 5.5 * i));
    }
}

void twoCameras(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3, 6, 10, 7));
    p.drawRect(QRectF(19, 6, 10, 7));
    p.drawLine(QPointF(8, 13), QPointF(16, 26));
    p.drawLine(QPointF(24, 13), QPointF(16, 26));
    // The dot comes last so that it covers the point where the two sight lines meet.
    p.setBrush(c);
    p.drawEllipse(QPointF(16, 26), 2.5, 2.5);
}

// Kinds 0 to 2 have their own case and any other number draws the restore button, so a new kind
// needs a case before the default.
void windowButton(QPainter& p, const QColor& c, int kind)
{
    p.setPen(pen(c, 2.5));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0: // close
        cross(p, c, 2.5);
        break;
    case 1: // minimise
        p.drawLine(QPointF(8, 22), QPointF(24, 22));
        break;
    case 2: // maximise
        p.drawRect(QRectF(8, 8, 16, 16));
        break;
    default: // restore
        p.drawRect(QRectF(7, 12, 13, 13));
        // The rear window is an open line that starts on the top edge of the front one and ends on
        // its right edge, so the hidden corner is never drawn.
        p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(12, 7), QPointF(25, 7), QPointF(25, 20), QPointF(20, 20)}));
        break;
    }
}

// The colours are fixed and the colour argument is ignored; it is there only so that the function
// fits Glyph. Passing another colour from main changes nothing.
void logo(QPainter& p, const QColor&)
{
    QLinearGradient g(0, 0, 32, 32);
    g.setColorAt(0, QColor(40, 190, 250));
    g.setColorAt(1, QColor(10, 90, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.setPen(pen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(7, 24), QPointF(7, 8), QPointF(16, 18), QPointF(25, 8), QPointF(25, 24)}));
}

// A new QImage holds undefined pixels, so the fill is needed before painting: glyphs cover only
// part of the square and the rest must be transparent.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Every glyph passes through here: it gets a fresh transparent square and a painter with default
// pen and brush, already scaled. A glyph must therefore draw between 0 and 32 and set each pen and
// brush it needs.
QImage drawGlyph(const Glyph& glyph, const QColor& c, int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A 64-pixel picture scales by 2, a 13-pixel one by about 0.41, where a stroke of 2.5 is only
    // one pixel wide.
    p.scale(size / 32.0, size / 32.0);
    glyph(p, c);
    return image;
}

// Reports a failure and returns false instead of stopping, so main can go on with the other
// pictures. With no format given, Qt chooses it from the file extension.
bool write(const QDir& dir, const QString& name, const QImage& image, const char* format = nullptr)
{
    const QString path = dir.filePath(name);
    // The name may carry a subfolder, such as images/logo1.png, and save does not create folders.
    // A failure here is not checked because the save below then fails and is reported.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, format)) {
        std::cerr << "cannot write " << path.toStdString() << std::endl;
        return false;
    }
    return true;
}

// Works in real pixels, unlike the glyphs. The image is opaque and the gradient fills all of it,
// so no earlier fill is needed; equal colours give a flat background.
QImage banner(int w, int h, const QColor& from, const QColor& to, const QString& text, int pixels)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    // Without text the pixel size is not used, which lets the caller pass 0, a size that QFont
    // would refuse.
    if (!text.isEmpty()) {
        QFont font;
        font.setPixelSize(pixels);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(image.rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    return image;
}

// Qt reads GIF but has no GIF writer, so the loading animation is encoded
// here. The encoder never compresses: every pixel is its own LZW code and a
// clear code comes before the table would need 10-bit codes, which keeps the
// stream valid for every reader at the cost of size (tiny for a spinner).
// Pixels map to the nearest palette colour; alpha below half is transparent.
bool writeGif(const QDir& dir, const QString& name, const std::vector<QImage>& frames, const QVector<QRgb>& colours,
              int delayCentiseconds)
{
    // Index 0 is kept for transparent pixels, so 255 colours are the most that fit in a table of
    // 256. The empty check must come before front() is used below.
    if (frames.empty() || colours.size() > 255)
        return false;
    // The first frame sets the size for all: every later frame must be at least this large, as the
    // pixel loop reads w by h from each.
    const int w = frames.front().width();
    const int h = frames.front().height();
    QByteArray gif("GIF89a");
    // GIF stores numbers with the low byte first: 300 is written as 0x2c, 0x01.
    const auto put16 = [&gif](int v) {
        gif.append(char(v & 0xff));
        gif.append(char((v >> 8) & 0xff));
    };
    put16(w);
    put16(h);
    gif.append(char(0xf7)); // global table of 256 entries
    // These two bytes are the background index, which is the transparent entry 0, and the pixel
    // aspect ratio, left unspecified.
    gif.append('\0');
    gif.append('\0');
    // Palette colour k goes to entry k + 1, matching the i + 1 in the search below. Unused entries
    // are written as black because the header promises all 256.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i >= 1 && i <= colours.size() ? colours[i - 1] : qRgb(0, 0, 0);
        gif.append(char(qRed(c)));
        gif.append(char(qGreen(c)));
        gif.append(char(qBlue(c)));
    }
    // The length is given because the literal contains zero bytes; without it the array would end
    // at the first one.
    gif.append(QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19)); // loop for ever
    for (const QImage& frame : frames) {
        // Gives plain channels that are not multiplied by alpha, so the colour of a soft edge
        // pixel is compared at its full strength.
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        // Clearing between frames matters because transparent pixels would otherwise show the dots
        // of the frame before.
        gif.append(QByteArray("\x21\xf9\x04\x09", 4)); // restore to background, index 0 transparent
        put16(delayCentiseconds);
        // First the transparent index, 0, then the zero that ends this block.
        gif.append('\0');
        gif.append('\0');
        gif.append(char(0x2c));
        // Each frame covers the whole picture: offset 0, 0 and full size. The zero after the size
        // means no colour table of its own and rows in plain order.
        put16(0);
        put16(0);
        put16(w);
        put16(h);
        gif.append('\0');
        // Eight bits make the first codes 9 bits wide and reserve 256 for clear and 257 for end,
        // the two numbers used below.
        gif.append(char(8)); // minimum code size

        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs 9-bit codes into bytes, lowest bit first, carrying the leftover bits from call to
        // call. At most 7 are left over, so 16 is the most ever held. The opening clear code 256
        // gives byte 0x00 and leaves one bit set; a following code 1 then gives 0x03 and leaves
        // two bits.
        const auto code = [&](int c) {
            bits |= quint32(c) << count;
            count += 9;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        int run = 0;
        // The stream has to open with a clear code so that the reader starts with an empty table.
        code(256);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A reader adds a table entry for each code after the first since a clear. After
                // 250 codes it has filled 258 to 506, short of 512, where it would start to expect
                // 10-bit codes. Raising the limit past that point would garble the picture.
                if (run == 250) {
                    code(256);
                    run = 0;
                }
                const QRgb px = argb.pixel(x, y);
                // Stays 0, the transparent entry, when the pixel is less than half opaque, so soft
                // edges become hard ones.
                int best = 0;
                if (qAlpha(px) >= 128) {
                    int bestDistance = INT_MAX;
                    for (int i = 0; i < colours.size(); ++i) {
                        const int dr = qRed(px) - qRed(colours[i]);
                        const int dg = qGreen(px) - qGreen(colours[i]);
                        const int db = qBlue(px) - qBlue(colours[i]);
                        const int d = dr * dr + dg * dg + db * db;
                        // The strict comparison lets the earlier colour win a tie. The first
                        // colour is always taken, as the largest possible distance, 195075, is far
                        // below INT_MAX.
                        if (d < bestDistance) {
                            bestDistance = d;
                            best = i + 1;
                        }
                    }
                }
                code(best);
                ++run;
            }
        }
        code(257);
        // Writes the last partial byte, padded with zero bits; without it the end code could be
        // cut off.
        if (count > 0)
            data.append(char(bits & 0xff));
        // Data travels in blocks of at most 255 bytes, each behind its length. A 48 x 48 frame has
        // 2304 pixels, 10 clears and an end code: 2315 codes of 9 bits make 2605 bytes, which is
        // ten full blocks and one of 55.
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        // A block of length zero tells the reader that the frame's data is over.
        gif.append('\0');
    }
    gif.append(char(0x3b));

    const QString path = dir.filePath(name);
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier file as it
    // was. The folder must already exist; in main the earlier calls to write have created it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gif) != gif.size() || !file.commit()) {
        std::cerr << "cannot write " << path.toStdString() << std::endl;
        return false;
    }
    return true;
}

// Twelve dots round a ring; the bright one moves a step each frame and the
// ones behind it fade towards grey.
std::vector<QImage> spinnerFrames(const QVector<QRgb>& shades, int size)
{
    std::vector<QImage> frames;
    // One frame per shade, so the bright dot makes exactly one turn and the loop joins without a
    // jump.
    const int dots = shades.size();
    for (int f = 0; f < dots; ++f) {
        QImage image = canvas(size, size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves the origin to the centre before scaling, so the ring can be placed round (0, 0);
        // the scale would otherwise multiply the shift as well.
        p.translate(size / 2.0, size / 2.0);
        p.scale(size / 32.0, size / 32.0);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < dots; ++i) {
            const double angle = 2 * M_PI * i / dots;
            // Adding dots keeps the index from going negative when i is larger than f. In frame 2
            // of twelve, dot 2 gets shade 0, dot 1 behind it shade 1, and dot 3 ahead gets 11, the
            // greyest.
            p.setBrush(QColor(shades[(f - i + dots) % dots]));
            // The sine and negated cosine start at the top and go clockwise as i grows. A dot
            // reaches 13.6 units from the centre, inside the limit of 16.
            p.drawEllipse(QPointF(11 * std::sin(angle), -11 * std::cos(angle)), 2.6, 2.6);
        }
        // Ends painting before the image is copied into the list, so the copy is taken from a
        // finished frame.
        p.end();
        frames.push_back(image);
    }
    return frames;
}

// A result badge (up to date, warning) on the window grey: JPEG has no alpha.
QImage badge(const std::function<void(QPainter&)>& draw, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(239, 239, 239));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    return image;
}

// The disc has to come before the tick, which would vanish under it otherwise.
void upToDateBadge(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(46, 160, 67));
    p.drawEllipse(QPointF(16, 16), 14, 14);
    tick(p, Qt::white);
}

void warningBadge(QPainter& p)
{
    p.setPen(pen(QColor(200, 130, 0), 1.5));
    p.setBrush(QColor(250, 180, 20));
    p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)}));
    p.setPen(pen(QColor(40, 40, 40), 3.5));
    p.drawLine(QPointF(16, 11), QPointF(16, 19));
    // With a round cap a point is drawn as a disc as wide as the pen, here 3.5 units, which makes
    // the dot of the exclamation mark.
    p.drawPoint(QPointF(16, 24));
}

// Sample-set covers: a small still life on a soft backdrop, drawn in a
// 100 x 80 frame (the size of the downloader's buttons).
using Cover = std::function<void(QPainter&)>;

// The painter is not scaled here, so a cover draws directly in pixels. The gradient and table are
// painted first and the object on top of them.
QImage cover(const QColor& top, const QColor& bottom, const Cover& draw)
{
    QImage image(100, 80, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 80);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    // A table edge under every object.
    p.fillRect(QRectF(0, 62, 100, 18), bottom.darker(115));
    draw(p);
    return image;
}

// The bite is an ellipse over the right edge of the apple. The shape is filled twice, once without
// the bite in red and once for just the bitten part in cream, so the outline stays whole and the
// flesh shows.
void appleCover(QPainter& p)
{
    QPainterPath apple;
    apple.moveTo(50, 22);
    apple.cubicTo(36, 12, 20, 24, 26, 44);
    apple.cubicTo(30, 58, 40, 66, 50, 62);
    apple.cubicTo(60, 66, 70, 58, 74, 44);
    apple.cubicTo(80, 24, 64, 12, 50, 22);
    QPainterPath bite;
    bite.addEllipse(QPointF(77, 38), 9, 10);
    QRadialGradient g(QPointF(42, 32), 30);
    g.setColorAt(0, QColor(240, 80, 70));
    g.setColorAt(1, QColor(150, 20, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(apple.subtracted(bite));
    p.setBrush(QColor(250, 240, 200));
    p.drawPath(apple.intersected(bite));
    p.setPen(pen(QColor(90, 60, 30), 2.5));
    p.drawLine(QPointF(50, 22), QPointF(52, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 150, 60));
    p.drawEllipse(QRectF(53, 10, 12, 6));
}

// Painted from back to front: the head goes over the inner edges of the ears and the top of the
// body, and the trunk over the head.
void statuetteCover(QPainter& p)
{
    const QColor gold(205, 160, 60);
    p.setPen(pen(gold.darker(140), 1.2));
    p.setBrush(gold.darker(120));
    p.drawRect(QRectF(34, 56, 32, 8));
    p.setBrush(gold);
    p.drawEllipse(QRectF(36, 34, 28, 24)); // body
    p.drawEllipse(QRectF(24, 16, 16, 18)); // ear
    p.drawEllipse(QRectF(60, 16, 16, 18)); // ear
    p.drawEllipse(QRectF(38, 12, 24, 24)); // head
    p.setBrush(gold.lighter(115));
    p.drawPolygon(QPolygonF({QPointF(44, 12), QPointF(50, 3), QPointF(56, 12)})); // crown
    p.setPen(pen(gold.darker(140), 4.5));
    QPainterPath trunk;
    trunk.moveTo(50, 30);
    trunk.cubicTo(50, 42, 44, 44, 42, 40);
    // Without this the open curve would be filled as if its ends were joined.
    p.setBrush(Qt::NoBrush);
    p.drawPath(trunk);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 20));
    p.drawEllipse(QPointF(45, 23), 1.5, 1.5);
    p.drawEllipse(QPointF(55, 23), 1.5, 1.5);
}

// Three shrinking ellipses on one centre leave rims of 5 units of crust and 3 of sauce. The cuts
// come last and span the full crust, 27 units up and down and 32 to each side of (50, 42).
void pizzaCover(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(205, 150, 80));
    p.drawEllipse(QPointF(50, 42), 32, 27);
    p.setBrush(QColor(200, 60, 35));
    p.drawEllipse(QPointF(50, 42), 27, 22);
    p.setBrush(QColor(250, 215, 110));
    p.drawEllipse(QPointF(50, 42), 24, 19);
    p.setBrush(QColor(170, 35, 35));
    for (const QPointF& at : {QPointF(40, 34), QPointF(58, 33), QPointF(50, 45), QPointF(38, 50), QPointF(62, 50)})
        p.drawEllipse(at, 4.5, 3.8);
    p.setBrush(QColor(60, 130, 50));
    for (const QPointF& at : {QPointF(47, 30), QPointF(66, 42), QPointF(33, 42), QPointF(52, 55)})
        p.drawEllipse(at, 1.8, 1.2);
    p.setPen(pen(QColor(205, 150, 80), 1));
    p.drawLine(QPointF(50, 15), QPointF(50, 69));
    p.drawLine(QPointF(18, 42), QPointF(82, 42));
}

void shipCover(QPainter& p)
{
    const QColor wood(120, 75, 40);
    p.setPen(pen(wood.darker(130), 1.2));
    p.setBrush(wood);
    p.drawPolygon(QPolygonF({QPointF(20, 46), QPointF(80, 46), QPointF(70, 58), QPointF(28, 58)}));
    p.setBrush(wood.darker(120));
    p.drawRect(QRectF(44, 58, 12, 6));
    // The masts start at the top edge of the hull and are drawn before the sails, so sail outlines
    // lie over them where they touch.
    p.setPen(pen(wood.darker(150), 2));
    p.drawLine(QPointF(40, 46), QPointF(40, 10));
    p.drawLine(QPointF(60, 46), QPointF(60, 16));
    p.setPen(pen(QColor(200, 190, 170), 1));
    p.setBrush(QColor(245, 240, 225));
    p.drawPolygon(QPolygonF({QPointF(41, 12), QPointF(56, 16), QPointF(56, 40), QPointF(41, 42)}));
    p.drawPolygon(QPolygonF({QPointF(61, 18), QPointF(74, 22), QPointF(74, 40), QPointF(61, 42)}));
    p.drawPolygon(QPolygonF({QPointF(39, 14), QPointF(39, 42), QPointF(24, 42)}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 40, 40));
    p.drawPolygon(QPolygonF({QPointF(40, 10), QPointF(48, 8), QPointF(40, 6)}));
}

void breadCover(QPainter& p)
{
    for (int i = 0; i < 3; ++i) {
        // Each slice has its own shift and turn; without the restore at the end they would add up
        // from slice to slice.
        p.save();
        // Places the slices at (26, 44), (50, 41) and (74, 38). They are wider than the step of
        // 24, so each overlaps the one before it.
        p.translate(26 + 24 * i, 44 - 3 * i);
        p.rotate(-18);
        p.setPen(pen(QColor(150, 95, 40), 1.5));
        p.setBrush(QColor(215, 160, 80));
        p.drawRoundedRect(QRectF(-13, -16, 26, 32), 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 220, 130));
        p.drawRoundedRect(QRectF(-10, -13, 20, 26), 7, 7);
        p.setBrush(QColor(80, 140, 50));
        for (const QPointF& at : {QPointF(-4, -6), QPointF(3, -2), QPointF(-2, 5), QPointF(5, 8)})
            p.drawEllipse(at, 1.4, 1);
        p.restore();
    }
}

// The order builds the overlap: the neck covers the shoulders, the face covers the neck, and the
// hair covers the top of the face.
void faceCover(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 110));
    p.drawRoundedRect(QRectF(26, 56, 48, 24), 12, 12); // shoulders
    p.setBrush(QColor(225, 180, 150));
    p.drawRect(QRectF(44, 46, 12, 12));    // neck
    p.drawEllipse(QRectF(34, 12, 32, 40)); // face
    p.setBrush(QColor(70, 45, 30));
    QPainterPath hair;
    hair.moveTo(33, 30);
    hair.cubicTo(30, 8, 70, 8, 67, 30);
    // The second curve returns to the starting point below the first one, which leaves a crescent
    // of hair and a free forehead.
    hair.cubicTo(62, 20, 40, 18, 33, 30);
    p.drawPath(hair);
    p.setBrush(QColor(50, 40, 35));
    p.drawEllipse(QPointF(44, 31), 2, 2);
    p.drawEllipse(QPointF(56, 31), 2, 2);
    p.setPen(pen(QColor(180, 120, 100), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(50, 33), QPointF(48, 39));
    // Angles are in sixteenths of a degree: from 200 the arc sweeps 140 to 340, the lower part of
    // the ellipse, which reads as a smile.
    p.drawArc(QRectF(44, 38, 12, 6), 200 * 16, 140 * 16);
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is created, since that is when Qt picks its
    // platform. Offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Not used by name, but fonts need it, so it has to outlive every drawing below.
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromUtf8(MORVEX_RESOURCES_DIR));
    // Collects the results with &=, which still runs each call after a failure; one bad picture
    // does not keep the rest from being written.
    bool ok = true;

    // Tools with an active twin: "name_A.png" blue, "name.png" grey.
    const std::vector<std::pair<const char*, Glyph>> twins = {
        {"opentf",
         [](QPainter& p, const QColor& c) {
             picture(p, c);
             plus(p, c, QPointF(26, 26));
         }},
        {"loadProject", folder},
        {"region_select_tool", [](QPainter& p, const QColor& c) { padlock(p, c, true); }},
        {"region_unselect_tool", [](QPainter& p, const QColor& c) { padlock(p, c, false); }},
        {"box_select", [](QPainter& p, const QColor& c) { dashedRect(p, c, QRectF(5, 7, 22, 18)); }},
        {"foreground_pen", [](QPainter& p, const QColor& c) { penTool(p, c, QColor(60, 200, 60)); }},
        {"background_pen", [](QPainter& p, const QColor& c) { penTool(p, c, QColor(220, 50, 50)); }},
        {"pen-width", penWidths},
        {"eraser", eraser},
        {"undo", [](QPainter& p, const QColor& c) { curvedArrow(p, c, false); }},
        {"redo", [](QPainter& p, const QColor& c) { curvedArrow(p, c, true); }},
        {"point_cloud_view", [](QPainter& p, const QColor& c) { dots(p, c, 28, 1.3); }},
        {"generate_mesh_tool", mesh},
        {"surface_view", shadedBall},
        {"apply_texture_tool", checkerCube},
        {"camera", camera},
        {"re-center", crosshair},
        {"scene_mode", [](QPainter& p, const QColor& c) { cube(p, c, false, false); }},
        {"rubberband_select",
         [](QPainter& p, const QColor& c) {
             // Both shapes share the square: the arrow is drawn second and covers the part of the
             // dashed frame it crosses.
             dashedRect(p, c, QRectF(4, 4, 18, 14));
             arrow(p, c, true);
         }},
        {"box3d_select", [](QPainter& p, const QColor& c) { cube(p, c, false, true); }},
        {"execute_filter_3d", funnel},
        {"view_icon_3", eye},
        {"thumbs-up", thumb},
        {"ok_tool", tick},
    };
    // Each entry yields two files from the same glyph, so the twins can differ in colour but not
    // in shape.
    for (const auto& [name, glyph] : twins) {
        ok &= write(out, QString::fromLatin1(name) + QStringLiteral(".png"), drawGlyph(glyph, plain, 64));
        ok &= write(out, QString::fromLatin1(name) + QStringLiteral("_A.png"), drawGlyph(glyph, active, 64));
    }

    // Workflow stages: the coloured button face and its disabled grey twin.
    const std::vector<std::tuple<const char*, const char*, Glyph>> stages = {
        {"calibrate_flow", "Img-00 copy", twoCameras},
        {"select_hull_flow", "3d-masking-04 copy", [](QPainter& p, const QColor& c) { cube(p, c, false, true); }},
        {"2d-Masking-001", "2d-Masking-01 copy", silhouette},
        {"reconstruct_flow", "Surface-Refinement-03 copy", mesh},
        {"computeTexture", "Texturing-03 copy", checkerCube},
    };
    // The two names of a stage are unrelated strings, so the pairing exists only in the table
    // above.
    for (const auto& [name, disabled, glyph] : stages) {
        ok &= write(out, QString::fromLatin1(name) + QStringLiteral(".png"), drawGlyph(glyph, flow, 80));
        ok &= write(out, QString::fromLatin1(disabled) + QStringLiteral(".png"), drawGlyph(glyph, muted, 80));
    }

    // Single pictures.
    const std::vector<std::tuple<const char*, Glyph, QColor, int>> singles = {
        {"select_region_flow", silhouette, flow, 64},
        {"texture_map", grid, plain, 64},
        {"dense_points", [](QPainter& p, const QColor& c) { dots(p, c, 90, 0.9); }, plain, 64},
        {"bulb", bulb, plain, 64},
        {"mouse_drag", mouse, plain, 64},
        {"refresh_tool", circularArrow, plain, 64},
        {"colorbutton_swap", [](QPainter& p, const QColor& c) { curvedArrow(p, c, true); }, plain, 16},
        {"select_top_tool", topPlane, plain, 64},
        {"close", [](QPainter& p, const QColor& c) { windowButton(p, c, 0); }, plain, 32},
        {"min", [](QPainter& p, const QColor& c) { windowButton(p, c, 1); }, plain, 32},
        {"maximize", [](QPainter& p, const QColor& c) { windowButton(p, c, 2); }, plain, 32},
        {"restore", [](QPainter& p, const QColor& c) { windowButton(p, c, 3); }, plain, 32},
        {"collapse_workflow copy", [](QPainter& p, const QColor& c) { chevrons(p, c, false); }, plain, 48},
        {"expand_workflow copy", [](QPainter& p, const QColor& c) { chevrons(p, c, true); }, plain, 48},
        {"image", picture, plain, 48},
        {"marker", [](QPainter& p, const QColor& c) { penTool(p, c, c); }, plain, 48},
        {"view_x", [](QPainter& p, const QColor& c) { letter(p, c, QStringLiteral("X")); }, plain, 48},
        {"view_y", [](QPainter& p, const QColor& c) { letter(p, c, QStringLiteral("Y")); }, plain, 48},
        {"view_z", [](QPainter& p, const QColor& c) { letter(p, c, QStringLiteral("Z")); }, plain, 48},
        {"forwardImage", [](QPainter& p, const QColor& c) { arrow(p, c, true); }, plain, 48},
        {"backwardImage", [](QPainter& p, const QColor& c) { arrow(p, c, false); }, plain, 48},
        {"forward arrow copy", [](QPainter& p, const QColor& c) { arrow(p, c, true); }, muted, 48},
        {"backward arrow copy", [](QPainter& p, const QColor& c) { arrow(p, c, false); }, muted, 48},
        {"mask", silhouette, active, 64},
        {"Mask-Layer-02", silhouette, muted, 64},
        {"cross", [](QPainter& p, const QColor& c) { cross(p, c, 5); }, QColor(230, 30, 30), 32},
        {"tick", tick, QColor(40, 200, 70), 32},
        {"pause", pauseBars, active, 64},
        {"logo", logo, plain, 64},
        {"Selection_radio_icon",
         [](QPainter& p, const QColor& c) {
             // At 13 pixels the ring is about one pixel thick and the inner disc under 6 across,
             // so finer detail would be lost.
             p.setPen(pen(c, 2.5));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(16, 16), 13, 13);
             p.setBrush(c);
             p.drawEllipse(QPointF(16, 16), 7, 7);
         },
         active, 13},
        {"Selection_radio_icon1",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c, 2.5));
             p.setBrush(c.darker(150));
             p.drawEllipse(QPointF(16, 16), 13, 13);
         },
         muted, 13},
        {"deSelect_radio_icon",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c, 2.5));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(16, 16), 13, 13);
         },
         plain, 13},
        {"Box final",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c, 3));
             p.setBrush(c.darker(200));
             p.drawRect(QRectF(3, 3, 26, 26));
         },
         muted, 13},
    };
    // One file per entry, with the tint and pixel size taken from the table instead of a fixed
    // pair.
    for (const auto& [name, glyph, colour, size] : singles)
        ok &= write(out, QString::fromLatin1(name) + QStringLiteral(".png"), drawGlyph(glyph, colour, size));

    // The format is named outright. Qt writes icons through an image plug-in, and where that is
    // not installed the save fails and the tool reports it.
    ok &= write(out, QStringLiteral("Mirl.ico"), drawGlyph(logo, plain, 32), "ico");
    ok &= write(out, QStringLiteral("Morvex3D.png"),
                banner(220, 44, QColor(35, 35, 35), QColor(35, 35, 35), QStringLiteral("Morvex 3D Pro"), 22));
    ok &= write(out, QStringLiteral("images/logo1.png"), drawGlyph(logo, plain, 64));
    ok &= write(out, QStringLiteral("images/banner.png"),
                banner(600, 64, QColor(10, 90, 160), QColor(40, 190, 250), QStringLiteral("Morvex 3D Pro"), 26));
    ok &= write(out, QStringLiteral("images/background.png"),
                banner(160, 400, QColor(10, 90, 160), QColor(20, 20, 30), QString(), 0));
    // The 3D view's backdrop: dark at the top, lighter towards the floor.
    {
        QImage back(768, 653, QImage::Format_RGB32);
        QPainter p(&back);
        QLinearGradient g(0, 0, 0, 653);
        g.setColorAt(0, QColor(28, 30, 38));
        g.setColorAt(1, QColor(92, 98, 112));
        p.fillRect(back.rect(), g);
        // Ends painting so that the image is complete before it is saved.
        p.end();
        ok &= write(out, QStringLiteral("background3d.jpg"), back, "jpg");
    }

    // The update check: a spinner while it works, then its result.
    const QVector<QRgb> spinnerShades = {qRgb(4, 163, 235),   qRgb(40, 172, 232),  qRgb(75, 181, 229),
                                         qRgb(105, 189, 226), qRgb(130, 196, 224), qRgb(150, 201, 222),
                                         qRgb(165, 205, 220), qRgb(178, 208, 219), qRgb(188, 210, 218),
                                         qRgb(195, 211, 218), qRgb(200, 212, 218), qRgb(204, 213, 218)};
    // The same list shades the dots and serves as the palette, so the inside of each dot is
    // matched exactly. Twelve frames of 8 hundredths of a second make a turn of 0.96 seconds.
    ok &= writeGif(out, QStringLiteral("loading.gif"), spinnerFrames(spinnerShades, 48), spinnerShades, 8);
    ok &= write(out, QStringLiteral("uptodate.jpg"), badge(upToDateBadge, 64), "jpg");
    ok &= write(out, QStringLiteral("warning_message.jpg"), badge(warningBadge, 64), "jpg");

    // Covers of the sample sets offered for download.
    const std::vector<std::tuple<const char*, QColor, QColor, Cover>> covers = {
        {"apple_model", QColor(235, 240, 245), QColor(190, 200, 210), appleCover},
        {"ganesha", QColor(80, 40, 40), QColor(150, 90, 70), statuetteCover},
        {"pizza", QColor(245, 235, 215), QColor(170, 120, 80), pizzaCover},
        {"wisdom_ship", QColor(150, 200, 235), QColor(70, 110, 150), shipCover},
        {"garlic_bread", QColor(250, 245, 230), QColor(180, 150, 120), breadCover},
        {"face_image", QColor(210, 220, 225), QColor(140, 150, 160), faceCover},
    };
    for (const auto& [name, top, bottom, draw] : covers)
        ok &= write(out, QString::fromLatin1(name) + QStringLiteral(".jpg"), cover(top, bottom, draw), "jpg");
    // The exit status is 0 only when every picture was written, so a calling script can tell a
    // partial run from a full one.
    return ok ? 0 : 1;
}
