/*
 * Clamps a window into a given area, handling x and y separately and testing the far edge before
 * the near one.
 */
#include "keeponscreen.h"

#include <QRect>
#include <QWidget>

namespace hv
{
namespace gui
{

void keepOnScreen(QWidget& window, const QRect& area, int rightMargin, int bottomMargin)
{
    if (area.isEmpty())
        return;
    int x = window.x();
    int y = window.y();
    // QRect::right() is left + width - 1, hence the + 1.
    if (x + window.width() > area.right() + 1)
        x = area.right() + 1 - window.width() - rightMargin;
    else if (x < 0)
        x = 0;
    if (y + window.height() > area.bottom() + 1)
        y = area.bottom() + 1 - window.height() - bottomMargin;
    else if (y < 0)
        y = 0;
    window.move(x, y);
}

} // namespace gui
} // namespace hv
