/*
 * Sets the 2D workspace's starting state and turns requests for another camera into a signal.
 * currentCamera is not changed here, so a repeated request emits again until a receiver updates
 * it.
 */
#include "shareddata2d.h"

namespace hv
{

SharedData2D::SharedData2D()
    : QObject(nullptr), foregroundColor(255, 173, 36, 255), backgroundColor(51, 51, 51, 255), imageLocked(false),
      boxLeft(0.0), boxTop(0.0), boxRight(0.0), boxBottom(0.0), boxRect(0.0, 0.0, 0.0, 0.0), boxDrawn(false),
      currentCamera(-1), markerMode(0), segmentationMethod(0), thumbnailView(0)
{
}

SharedData2D::~SharedData2D() = default;

void SharedData2D::displayCamera(int n)
{
    if (n != currentCamera)
        Q_EMIT displayCameraSignal(n);
}

} // namespace hv
