#ifndef HV_GLOBALLOCKS_H
#define HV_GLOBALLOCKS_H

#include "hvmodelglobal.h"

#include <QReadWriteLock>

#include <cstdint>
#include <memory>
#include <vector>

class Calibration_Info;

namespace hv
{

// Read-write locks around the silhouettes of the project: one for the whole
// set and one per camera. Lock order: projectLock (read) first, then one image
// lock (write).
class HVMODEL_EXPORT GlobalLocks
{
public:
    GlobalLocks();
    virtual ~GlobalLocks();
    GlobalLocks(const GlobalLocks&) = delete;
    GlobalLocks& operator=(const GlobalLocks&) = delete;

    // One lock per camera of the calibration; kept as they are when the camera
    // count has not changed. No task may hold an image lock while the count
    // changes.
    void createImageLocks(const Calibration_Info* calibration);
    void freeImageLocks();

    std::int32_t imageLockCount;
    QReadWriteLock projectLock;
    std::vector<std::unique_ptr<QReadWriteLock>> imageLocks;
};

} // namespace hv

#endif
