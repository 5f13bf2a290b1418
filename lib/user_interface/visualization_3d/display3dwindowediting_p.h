#ifndef DISPLAY3DWINDOWEDITING_P_H
#define DISPLAY3DWINDOWEDITING_P_H

#include "display3dwindow.h"
#include "three-D-module/render-3d/rubberbandselectinteractorstyle.h"
#include "three-D-module/render-3d/vtkmask3dselectioninteractorstyle.h"
#include "three-D-module/render-3d/vtkvolumetricselectioninteractorstyle.h"

#include <vtkCamera.h>
#include <vtkSmartPointer.h>

// The 3D window's editing part: the selection styles and the visibility
// pass's camera. Private to the window's sources.
struct Display3DWindow::Editing {
    vtkSmartPointer<RubberBandSelectInteractorStyle> rubberBandStyle;
    vtkSmartPointer<vtkVolumetricSelectionInteractorStyle> volumetricStyle;
    vtkSmartPointer<vtkMask3DSelectionInteractorStyle> maskStyle;
    // Keeps the renderer's default view angle: the pass sets only its pose.
    vtkSmartPointer<vtkCamera> spareCamera;
};

#endif
