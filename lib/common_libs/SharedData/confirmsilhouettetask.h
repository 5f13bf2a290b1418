#ifndef HV_CONFIRMSILHOUETTETASK_H
#define HV_CONFIRMSILHOUETTETASK_H

#include "hvmodelglobal.h"

namespace hv
{
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// Confirms the silhouette of image `index`: marks it fixed, recounts the
// foreground voxels of the 3D box, marks the sparse and segmentation points
// inside it, saves the silhouette file and emits silhouetteConfirmedSignal.
// An index outside the cameras does nothing.
//
// Meant to run on the global thread pool. Confirmations run one at a time,
// so two confirmations never write the shared bookkeeping together.
// Returns false when the silhouette file could not be written.
HVMODEL_EXPORT bool confirmSilhouetteTask(int index, hv::ProjectInfo* info, hv::ProjectData* data,
                                          hv::SharedData2D* shared);

#endif
