#pragma once

#include "hvstereo_export.h"

#include "three-D-module/texture-3d/texture/meshcameravisibility.h"

#include <QObject>

#include <vtkSmartPointer.h>

#include <vector>

class Calibration_Info;
class vtkPolyData;

namespace hv
{

class ProjectData;
class ProjectInfo;

// Holds the inputs of a photo-consistency refinement of the surface: the
// calibration, the project model and a mesh container with its camera
// visibility. The refinement thread fills it alongside the stereo refiner;
// no operation runs on it, and its signals are never emitted.
//
// Threading: the setters are called from the owning thread before a run.
class HVSTEREO_EXPORT IterativeMeshRefiner : public QObject
{
    Q_OBJECT
public:
    // The mesh with the project pointers it belongs to.
    struct MeshRecord {
        MeshRecord();
        ~MeshRecord();
        vtkSmartPointer<vtkPolyData> mesh;
        vtkSmartPointer<vtkPolyData> refinedMesh;
        std::vector<std::vector<int>> vertexCameras;
        std::vector<std::vector<int>> vertexPoints;
        std::vector<int> chosenCameras;
        std::vector<double> vertexWeights;
        std::vector<int> fixedVertices;
        ProjectData* projectData = nullptr;
        ProjectInfo* projectInfo = nullptr;
    };

    IterativeMeshRefiner();
    ~IterativeMeshRefiner() override;

    void setCalibration(Calibration_Info* calibration);
    void setSharedData(ProjectData* data);
    void setProjectData(ProjectData* data);
    void setProjectInfo(ProjectInfo* info);

    Calibration_Info* calibration() const { return calibration_; }
    bool calibrationSet() const { return calibrationSet_; }
    ProjectData* sharedData() const { return sharedData_; }
    ProjectData* projectData() const { return projectData_; }
    ProjectInfo* projectInfo() const { return projectInfo_; }
    const MeshRecord& meshRecord() const { return record_; }

Q_SIGNALS:
    void displayRefinedMesh();
    void percentageCompleted(int);
    void displayProcessInfoSignal(int, int);

private:
    Calibration_Info* calibration_ = nullptr;
    bool calibrationSet_ = true;
    ProjectData* sharedData_ = nullptr;
    ProjectData* projectData_ = nullptr;
    ProjectInfo* projectInfo_ = nullptr;
    // Carried for the photo-consistency refinement; nothing calls it here.
    MeshCameraVisibility visibility_;
    MeshRecord record_;
    vtkSmartPointer<vtkPolyData> sourceMesh_;
    vtkSmartPointer<vtkPolyData> targetMesh_;
    std::vector<std::vector<int>> vertexNeighbours_;
    std::vector<double> vertexScores_;
};

} // namespace hv
