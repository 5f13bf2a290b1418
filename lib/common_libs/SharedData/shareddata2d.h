#ifndef HV_SHAREDDATA2D_H
#define HV_SHAREDDATA2D_H

#include "hvmodelglobal.h"
#include "segmentationprogressinfo.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRectF>

#include <cstdint>
#include <vector>

class QUndoStack;

namespace hv
{

// State of the 2D workspace shared by the views, the thumbnails, the 3D camera
// glyphs and the project data: marker colours, the image lock, the per-camera
// undo stacks of marker edits, thumbnails, the box of box-select mode, the
// current image, the marker tool and the segmentation method. Belongs to the
// GUI thread.
class HVMODEL_EXPORT SharedData2D : public QObject
{
    Q_OBJECT
public:
    SharedData2D();
    // Does not delete the undo stacks; their owners do.
    ~SharedData2D() override;

    // Asks for camera n to be shown, unless it already is. The receiver sets
    // currentCamera when it shows the image.
    void displayCamera(int n);

Q_SIGNALS:
    void displayCameraSignal(int n);
    void highlightCamera3DSignal(int n);
    void unhighlightCamera3DSignal(int n);

public:
    QColor foregroundColor;
    QColor backgroundColor;
    bool imageLocked;
    std::vector<QUndoStack*> undoStacks;
    std::vector<QImage> alignedThumbnails;
    std::vector<QImage> allThumbnails;
    double boxLeft;
    double boxTop;
    double boxRight;
    double boxBottom;
    QRectF boxRect;
    bool boxDrawn;
    std::int32_t currentCamera; // -1: none
    SegmentationProgressInfo segmentationProgress;
    std::int32_t markerMode;         // 0 none, 1 background, 2 foreground, 3 eraser, 4 box select
    std::int32_t segmentationMethod; // 0 superpixel stack, 1 grab-cut, 2 superpixel grab-cut, 3 volumetric graph cut
    std::int32_t thumbnailView;      // 0 all images, 1 aligned images
};

} // namespace hv

#endif
