#ifndef OGF_LIBRARY_H
#define OGF_LIBRARY_H

#include "hvmeshkit/hvmeshkit_export.h"

namespace OGF
{

// Start-up and shut-down hooks of the mesh kit. The kit needs no global set-up, so
// both are optional; they are idempotent and safe to call from any thread.
class HVMESHKIT_EXPORT Library
{
public:
    static void initialize();
    static void terminate();
    static bool is_initialized();
};

} // namespace OGF

#endif
