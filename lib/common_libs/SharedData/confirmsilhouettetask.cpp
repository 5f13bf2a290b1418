/*
 * Marks one image's silhouette as confirmed in both the project data and the project info, then
 * refreshes the foreground marks that depend on it and writes it to disk. One process-wide mutex
 * is held from the camera check to the final signal.
 */
#include "confirmsilhouettetask.h"

#include "hvcamera/calibrationinfo.h"
#include "projectdata.h"
#include "projectinfo.h"
#include "shareddata2d.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <iostream>

namespace
{

QMutex& confirmationMutex()
{
    static QMutex mutex;
    return mutex;
}

// Grows the list when needed and keeps its entries: size 2 and i = 4 give size 5, with zeros at 2
// and 3.
template <typename T> void setFlag(std::vector<T>& list, int i)
{
    if (list.size() <= static_cast<size_t>(i))
        list.resize(static_cast<size_t>(i) + 1, 0);
    list[static_cast<size_t>(i)] = 1;
}

} // namespace

bool confirmSilhouetteTask(int index, hv::ProjectInfo* info, hv::ProjectData* data, hv::SharedData2D* shared)
{
    if (!info || !data || !data->calibration)
        return false;
    QMutexLocker lock(&confirmationMutex());
    if (index < 0 || index >= data->calibration->get_cam_count())
        return false;

    setFlag(data->silhouetteFixed, index);
    // Must precede markForegroundSegmentationPoints, which returns at once while this flag is
    // unset.
    setFlag(data->imageSilhouetteFlags, index);
    setFlag(info->silhouetteFixed, index);

    info->computeForegroundVoxels(data);
    data->markForegroundSparsePoints(index);
    data->markForegroundSegmentationPoints(index);

    bool saved = false;
    if (static_cast<size_t>(index) < data->silhouettes.size()) {
        const QString path = info->silhouettePath(index);
        saved = !path.isEmpty() && data->silhouettes[static_cast<size_t>(index)].save_to_file(path.toStdString());
    }
    if (!saved)
        std::cerr << " could not save the silhouette of image " << index << " " << std::endl;
    // Emitted even when saving failed, and with the mutex still held.
    if (shared)
        Q_EMIT shared->segmentationProgress.silhouetteConfirmedSignal();
    return saved;
}
