#ifndef VTKMASK3DSELECTIONINTERACTORSTYLE_H
#define VTKMASK3DSELECTIONINTERACTORSTYLE_H

#include "vtkvolumetricselectioninteractorstyle.h"

#include <vector>

namespace hv
{
class ProjectData;
}

// The box observer of the mask selection: colours like the volumetric
// callback, vertex cells (a point cloud) included, and after each event
// replaces the project data's mask-box polydata by the box (its 8 corners
// and 6 faces, world coordinates). Without a mesh it only writes the box;
// without project data it only colours. GUI thread only.
class vtkMask3DSelectionCallback : public vtkVolumetricSelectionCallback
{
public:
    static vtkMask3DSelectionCallback* New();
    vtkTypeMacro(vtkMask3DSelectionCallback, vtkVolumetricSelectionCallback);

    void setProjectData(hv::ProjectData* data) { projectData = data; }
    void Execute(vtkObject* caller, unsigned long eventId, void* callData) override;

protected:
    vtkMask3DSelectionCallback();
    ~vtkMask3DSelectionCallback() override;

private:
    hv::ProjectData* projectData;
};

// The box twin of the volumetric selection that writes the box into the
// project data. The 3D workspace creates it and hands it the project data
// but never installs it; it has no mesh or box operations of its own, so its
// colour buffer stays empty unless a caller drives its callback. Each mouse
// button release first whitens the colour buffer (when there is one), then
// navigates as the trackball camera. GUI thread only.
class vtkMask3DSelectionInteractorStyle : public vtkInteractorStyleTrackballCamera
{
public:
    static vtkMask3DSelectionInteractorStyle* New();
    vtkTypeMacro(vtkMask3DSelectionInteractorStyle, vtkInteractorStyleTrackballCamera);

    void setProjectData(hv::ProjectData* data);

    vtkBoxWidget2* boxWidget() const;
    vtkMask3DSelectionCallback* callback() const;

    void OnLeftButtonUp() override;
    void OnMiddleButtonUp() override;
    void OnRightButtonUp() override;

protected:
    vtkMask3DSelectionInteractorStyle();
    ~vtkMask3DSelectionInteractorStyle() override;

private:
    vtkMask3DSelectionInteractorStyle(const vtkMask3DSelectionInteractorStyle&) = delete;
    void operator=(const vtkMask3DSelectionInteractorStyle&) = delete;

    void whitenColours();

    vtkSmartPointer<vtkBoxWidget2> box;
    vtkSmartPointer<vtkMask3DSelectionCallback> boxCallback;
    vtkSmartPointer<vtkUnsignedCharArray> colours;
    // Stays empty: the style offers no mesh to colour (see above).
    std::vector<unsigned char> colourBuffer;
    hv::ProjectData* projectData;
};

#endif
