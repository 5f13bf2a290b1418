#ifndef MESHCAMERAVISIBILITY_H
#define MESHCAMERAVISIBILITY_H

#include "hvtexture_export.h"

#include <vtkSmartPointer.h>

#include <array>
#include <vector>

class Calibration_Info;
class vtkPolyData;

// Which cameras see each vertex of a triangle mesh, and the one camera each
// vertex is best textured from.
//
// The container holds its own deep copy of the mesh; vertex k is point k of
// that copy. Positions are in model units (the calibration's frame), depths
// are Euclidean distances from the camera centre, pixels are those of the
// original photographs (lens distortion applied).
//
// computeVisibility z-buffers every camera: a vertex is seen by a camera when
// it lies less than two mean edge lengths behind the nearest triangle
// centroid covering its pixel. assignCameras keeps, of given per-vertex
// camera lists, the cameras not exactly edge-on to the vertex normal, picks
// one camera per vertex and turns each normal towards its cameras.
//
// Threading: one thread uses an object; computeVisibility spreads the
// cameras over the project's task pool (one depth map per running camera)
// and merges them in camera order, so its result does not depend on the
// thread count. The calibration is only read.
//
// Bad input: an empty mesh gives empty results; without a calibration no
// camera sees anything; cells that are not triangles give no depth; a
// projection outside the image is clamped to the border pixels. assignCameras
// computes missing point normals, and lists whose length is not the point
// count give empty lists, no chosen camera and a warning.
class HVTEXTURE_EXPORT MeshCameraVisibility
{
public:
    MeshCameraVisibility();
    ~MeshCameraVisibility();
    MeshCameraVisibility(const MeshCameraVisibility&) = delete;
    MeshCameraVisibility& operator=(const MeshCameraVisibility&) = delete;

    void setCalibration(Calibration_Info* calibration);
    // Deep copy; a null mesh empties the container's mesh.
    void setMesh(vtkSmartPointer<vtkPolyData> mesh);

    void computeMeanEdgeLength();
    void computeVisibility();
    // lists: per point, camera indices; replaced by the pruned lists.
    void assignCameras(std::vector<std::vector<int>>& lists);

    std::vector<int> chosenCameras() const;
    void copyOut(std::vector<std::array<double, 3>>& positions, std::vector<std::vector<int>>& cameras) const;

    double meanEdgeLength() const { return meanEdgeLength_; }
    // The container's copy (its normals are the ones assignCameras orients).
    vtkPolyData* mesh() const;

private:
    // Points of the mesh that camera c sees, in increasing order.
    std::vector<int> visiblePoints(int c) const;
    int chooseCamera(const std::vector<int>& cameras, int provisional) const;

    Calibration_Info* calibration_ = nullptr;
    vtkSmartPointer<vtkPolyData> mesh_;
    std::vector<std::vector<int>> visibleCameras_;
    std::vector<int> chosenCamera_;
    std::vector<std::array<double, 3>> positions_;
    double meanEdgeLength_ = 0.0;
    // Makes the long operations return without results. Nothing raises it
    // today; it stays so that a caller can cut a mapping step short.
    bool abort_ = false;
};

#endif
