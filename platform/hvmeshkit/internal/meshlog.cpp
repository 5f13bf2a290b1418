/*
 * Counts every warning but prints only the first maxWarnings; the destructor reports the rest, so
 * 13 warnings end with a line saying 3.
 */
#include "meshlog.h"

#include <QtGlobal>

namespace hv
{
namespace internal
{

namespace
{
constexpr int maxWarnings = 10;
}

MeshLog::~MeshLog()
{
    if (count_ > maxWarnings)
        qWarning("hvmeshkit: %s: %d further warnings not shown", operation_, count_ - maxWarnings);
}

void MeshLog::warn(const std::string& text)
{
    if (++count_ <= maxWarnings)
        qWarning("hvmeshkit: %s: %s", operation_, text.c_str());
}

} // namespace internal
} // namespace hv
