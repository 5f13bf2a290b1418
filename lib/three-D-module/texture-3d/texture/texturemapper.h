#ifndef HV_TEXTUREMAPPER_H
#define HV_TEXTUREMAPPER_H

#include "hvtexture_export.h"

#include <QObject>
#include <vtkSmartPointer.h>

#include <vector>

class Calibration_Info;
class vtkPolyData;

namespace cv
{
class Mat;
}

namespace hv
{

// Inputs shared by the texture mappers: the cameras, a parameterised mesh
// (points with texture coordinates) and, per point, the cameras that see it;
// and the per-face visibility derived from them.
//
// The per-point chosen cameras and the two side lists of the atlas are kept
// for whoever needs them; painting does not read them.
//
// Threading: one thread at a time (the texture thread).
class HVTEXTURE_EXPORT TextureMapper : public QObject
{
    Q_OBJECT
public:
    TextureMapper();
    ~TextureMapper() override;

    void setCalibration(Calibration_Info* calibration);
    // Deep-copies the mesh and keeps the atlas's side lists (per point: on a
    // chart border; per face: chart kind).
    void setInputMesh(vtkSmartPointer<vtkPolyData> mesh, const std::vector<bool>& borderPoints,
                      const std::vector<char>& faceFlags);
    void setVertexCameraLists(const std::vector<std::vector<int>>& lists);
    void setChosenCameras(const std::vector<int>& cameras);

    // F x m bytes (F cells of the mesh, m cameras of the calibration): 1 where
    // the first three points of the cell all list the camera. Cells with fewer
    // than three points, points without a list and camera numbers outside
    // 0..m-1 count as not seen. The output is recreated when its size or type
    // differs.
    void computeFaceVisibility(cv::Mat& visibility) const;

    // Deep-copies the mapper's mesh into mesh.
    void copyMeshTo(vtkSmartPointer<vtkPolyData> mesh) const;

    const std::vector<int>& chosenCameras() const { return chosenCameras_; }
    const std::vector<bool>& borderPoints() const { return borderPoints_; }
    const std::vector<char>& faceFlags() const { return faceFlags_; }

    // The first three point ids of every cell, in cell order; count is the
    // cell's point count. Read straight from the cell arrays, so the mesh (which
    // may be the one the 3D view draws) is not changed.
    struct FaceCorners {
        vtkIdType ids[3];
        vtkIdType count;
    };
    static std::vector<FaceCorners> collectFaces(vtkPolyData* mesh);

Q_SIGNALS:
    void percentageCompleted(int percent);

protected:
    Calibration_Info* calibration_;
    vtkSmartPointer<vtkPolyData> mesh_;
    std::vector<std::vector<int>> vertexCameras_;
    std::vector<int> chosenCameras_;
    std::vector<bool> borderPoints_;
    std::vector<char> faceFlags_;
};

} // namespace hv

#endif
