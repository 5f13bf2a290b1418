#ifndef HV_GUI_STATUSLINE_H
#define HV_GUI_STATUSLINE_H

#include <QString>

namespace hv
{
namespace gui
{

// The words the status line shows for a text of the status table. The table
// pads its texts with blanks and line breaks, and some hints carry an older,
// shorter wording after a run of blank lines; shown as stored, a hint would
// need several lines more than the status line has. The line shows the first
// part only, its white space folded to single blanks. Total: any text gives a
// result (an empty one for blank input).
QString statusLineText(const QString& tableText);

} // namespace gui
} // namespace hv

#endif
