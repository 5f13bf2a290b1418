/*
 * Skips leading blank lines, then joins the lines up to the next blank one.
 */
#include "statusline.h"

#include <QStringList>

namespace hv
{
namespace gui
{

QString statusLineText(const QString& tableText)
{
    // For example, "\n a  b\nc\n\nd" gives "a b c".
    QStringList firstPart;
    for (const QString& line : tableText.split(QLatin1Char('\n'))) {
        const QString words = line.simplified();
        if (!words.isEmpty())
            firstPart << words;
        else if (!firstPart.isEmpty())
            break;
    }
    return firstPart.join(QLatin1Char(' '));
}

} // namespace gui
} // namespace hv
