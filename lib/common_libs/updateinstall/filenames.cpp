#include "filenames.h"

namespace hv::update
{

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name.size() > maximumFileNameLength || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // ':' names a drive or an alternate data stream on Windows.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
            c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace hv::update
