/*
 * Stores the calibration, project pointers and empty meshes for a surface refinement, and mirrors
 * the project pointers into record_ so that both copies agree.
 */
#include "iterativemeshrefiner.h"

#include <vtkPolyData.h>

namespace hv
{

IterativeMeshRefiner::MeshRecord::MeshRecord()
    : mesh(vtkSmartPointer<vtkPolyData>::New()), refinedMesh(vtkSmartPointer<vtkPolyData>::New())
{
}

IterativeMeshRefiner::MeshRecord::~MeshRecord() = default;

IterativeMeshRefiner::IterativeMeshRefiner()
    : sourceMesh_(vtkSmartPointer<vtkPolyData>::New()), targetMesh_(vtkSmartPointer<vtkPolyData>::New())
{
}

IterativeMeshRefiner::~IterativeMeshRefiner() = default;

void IterativeMeshRefiner::setCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
    calibrationSet_ = true;
}

// Sets the shared pointer and also replaces the project pointer, so of this and setProjectData()
// the later call decides what projectData() returns.
void IterativeMeshRefiner::setSharedData(ProjectData* data)
{
    sharedData_ = data;
    projectData_ = data;
    record_.projectData = data;
}

void IterativeMeshRefiner::setProjectData(ProjectData* data)
{
    projectData_ = data;
    record_.projectData = data;
}

void IterativeMeshRefiner::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
    record_.projectInfo = info;
}

} // namespace hv
