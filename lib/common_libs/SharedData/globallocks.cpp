/*
 * Keeps one read-write lock per camera, rebuilding the whole list when the camera count changes.
 */
#include "globallocks.h"

#include "hvcamera/calibrationinfo.h"

namespace hv
{

GlobalLocks::GlobalLocks() : imageLockCount(0), projectLock(QReadWriteLock::NonRecursive) {}

GlobalLocks::~GlobalLocks()
{
    freeImageLocks();
}

// A null calibration counts as zero cameras, so it frees the locks.
void GlobalLocks::createImageLocks(const Calibration_Info* calibration)
{
    const int n = calibration ? calibration->get_cam_count() : 0;
    if (n == imageLockCount)
        return;
    // The old locks are destroyed here, so pointers to them must not be kept across this call.
    freeImageLocks();
    imageLockCount = n;
    imageLocks.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        imageLocks.push_back(std::make_unique<QReadWriteLock>(QReadWriteLock::NonRecursive));
}

void GlobalLocks::freeImageLocks()
{
    imageLocks.clear();
    imageLocks.shrink_to_fit();
    imageLockCount = 0;
}

} // namespace hv
