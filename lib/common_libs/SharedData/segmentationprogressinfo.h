#ifndef SEGMENTATIONPROGRESSINFO_H
#define SEGMENTATIONPROGRESSINFO_H

#include "hvmodelglobal.h"

#include <QObject>

// Announces that the user's mask of an image has been confirmed and saved.
// The signal may be emitted from a pool thread; receivers in the GUI thread
// get it queued.
class HVMODEL_EXPORT SegmentationProgressInfo : public QObject
{
    Q_OBJECT
public:
    SegmentationProgressInfo();
    ~SegmentationProgressInfo() override;

Q_SIGNALS:
    void silhouetteConfirmedSignal();
};

#endif
