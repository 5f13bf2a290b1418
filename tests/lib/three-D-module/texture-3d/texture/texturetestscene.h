#pragma once

// Meshes, cameras and photographs for the texturing tests: a TexturedScene
// (procedural albedo, known ring cameras) with its photographs written to a
// temporary folder and loaded into a calibration, a tessellated sphere that
// matches the scene's sphere, and the truth the texture is judged against.

#include "testkit/texturedscene.h"

#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <vtkSmartPointer.h>

#include <memory>
#include <string>
#include <vector>

class Calibration_Info;
class vtkImageData;
class vtkPolyData;

namespace hv
{
class Silhoutte;
class TextureMapper;
} // namespace hv

namespace morvex::texturetest
{

// A calibration over a TexturedScene and its photographs on disk.
struct SceneCameras {
    explicit SceneCameras(const testkit::TexturedScene::Options& options);
    ~SceneCameras();
    // Writes the scene's renders (or the given photos, one per camera) and
    // loads the calibration; false when a file cannot be written.
    bool prepare();
    bool prepare(const std::vector<cv::Mat>& photos);

    testkit::TexturedScene scene;
    QTemporaryDir folder;
    std::vector<std::string> photoPaths;
    std::vector<unsigned char> silhouetteFlags;
    std::vector<hv::Silhoutte>* silhouettes;
    std::unique_ptr<Calibration_Info> calibration;
};

// A UV sphere of the scene's radius (theta x phi resolution), triangles only.
vtkSmartPointer<vtkPolyData> sphereMesh(double radius, int theta, int phi);

// Per point, the cameras of the scene that see it (ascending).
std::vector<std::vector<int>> truthCameraLists(const testkit::TexturedScene& scene, vtkPolyData* mesh);

// Longitude-latitude texture coordinates of a sphere mesh of that radius,
// squeezed into [margin, 1 - margin].
std::vector<cv::Point2f> longitudeLatitude(vtkPolyData* mesh, double radius, double margin);

// The mesh parameterised by the mesh layer's atlas (charts, "TCoords").
vtkSmartPointer<vtkPolyData> atlasMesh(vtkPolyData* mesh);

// Gives the mesh a "TCoords" point array of 2 floats per point.
void setTextureCoordinates(vtkPolyData* mesh, const std::vector<cv::Point2f>& uv);

// Texels (rows = v * 2048, as stored) of the faces that the mapper's camera
// lists make visible in some camera and whose texture triangle spans less than
// maxSpan in u and v (255 there).
cv::Mat seenTexels(vtkPolyData* mesh, const std::vector<cv::Point2f>& uv, const hv::TextureMapper& mapper,
                   float maxSpan);

// The texture as RGB rows (row 0 = v near 0) from a 3-component image data.
cv::Mat textureFromImageData(vtkSmartPointer<vtkImageData> image);

} // namespace morvex::texturetest
