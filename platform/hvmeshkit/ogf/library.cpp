/*
 * Holds one atomic flag for the whole process; the hooks only store or load it.
 */
#include "library.h"

#include <atomic>

namespace OGF
{

namespace
{
std::atomic<bool> initialized{false};
}

void Library::initialize()
{
    initialized.store(true);
}

void Library::terminate()
{
    initialized.store(false);
}

bool Library::is_initialized()
{
    return initialized.load();
}

} // namespace OGF
