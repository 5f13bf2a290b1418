#ifndef HV_UPDATE_FILENAMES_H
#define HV_UPDATE_FILENAMES_H

#include <QString>

namespace hv::update
{

// Longest file name, in UTF-16 code units, that an update may carry.
constexpr int maximumFileNameLength = 255;

// True when name can only ever mean a file directly inside a folder: not
// empty, not "." or "..", no more than maximumFileNameLength units, and free of
// '/', '\\', ':' and control characters (NUL included). Names taken from an
// update are outside input; anything else is refused, never rewritten.
bool isPlainFileName(const QString& name);

} // namespace hv::update

#endif
