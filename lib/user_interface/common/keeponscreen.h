#ifndef HV_GUI_KEEPONSCREEN_H
#define HV_GUI_KEEPONSCREEN_H

class QRect;
class QWidget;

namespace hv
{
namespace gui
{

// Moves a small window back inside the free desktop area: a window whose
// right edge passes the area's right end moves to the area's right end minus
// its width minus rightMargin, a negative x becomes 0; the same for y with
// bottomMargin. An empty area moves nothing. GUI thread.
void keepOnScreen(QWidget& window, const QRect& area, int rightMargin, int bottomMargin);

} // namespace gui
} // namespace hv

#endif
