/*
 * Builds the input of the texturing tests and the references their results are compared with. A
 * SceneCameras turns a synthetic scene into photographs on disk and a calibration; the calibration
 * stays null until prepare() has got past writing the files, so the result of prepare() must be
 * checked first. A sphere mesh gets texture coordinates either from atlasMesh() or from
 * longitudeLatitude() followed by setTextureCoordinates(). seenTexels() scales such coordinates to
 * a 2048 x 2048 texture and marks the texels on which a result can be judged.
 */
#include "texturetestscene.h"

#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "hvmeshkit/graphiteatlasgenerator.h"
#include "common_libs/utility-2d/polygonraster.h"
#include "three-D-module/texture-3d/texture/texturemapper.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <QByteArray>
#include <QSaveFile>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

namespace morvex::texturetest
{

SceneCameras::SceneCameras(const testkit::TexturedScene::Options& options)
    : scene(options), silhouettes(new std::vector<hv::Silhoutte>())
{
}

SceneCameras::~SceneCameras()
{
    // The calibration was built over *silhouettes. Without this reset it would be destroyed after
    // the destructor body, when the vector is already gone.
    calibration.reset();
    delete silhouettes;
}

bool SceneCameras::prepare()
{
    if (!folder.isValid() || !scene.writePhotos(folder.path().toStdString(), photoPaths))
        return false;
    silhouettes->assign(scene.cameras.size(), hv::Silhoutte());
    silhouetteFlags.assign(scene.cameras.size(), 0);
    calibration = std::make_unique<Calibration_Info>(*silhouettes, silhouetteFlags);
    return scene.load(*calibration, {}, photoPaths);
}

bool SceneCameras::prepare(const std::vector<cv::Mat>& photos)
{
    if (!folder.isValid() || photos.size() != scene.cameras.size())
        return false;
    // A second call must not append to the paths of the first: path c belongs to camera c.
    photoPaths.clear();
    for (size_t c = 0; c < photos.size(); ++c) {
        const std::string path = folder.path().toStdString() + "/photo" + std::to_string(c) + ".png";
        std::vector<unsigned char> bytes;
        if (!cv::imencode(".png", photos[c], bytes))
            return false;
        QSaveFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The result of write() is not needed here: QSaveFile remembers a failed write and
        // commit() then returns false, leaving no partial photograph at the path.
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        if (!file.commit())
            return false;
        photoPaths.push_back(path);
    }
    silhouettes->assign(scene.cameras.size(), hv::Silhoutte());
    silhouetteFlags.assign(scene.cameras.size(), 0);
    calibration = std::make_unique<Calibration_Info>(*silhouettes, silhouetteFlags);
    return scene.load(*calibration, {}, photoPaths);
}

// A resolution of 100 x 100 gives 100 * 98 + 2 = 9802 points and 2 * 100 * 98 = 19600 triangles.
vtkSmartPointer<vtkPolyData> sphereMesh(double radius, int theta, int phi)
{
    auto source = vtkSmartPointer<vtkSphereSource>::New();
    source->SetRadius(radius);
    source->SetThetaResolution(theta);
    source->SetPhiResolution(phi);
    source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputConnection(source->GetOutputPort());
    triangles->Update();
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // Taking over points and polygons alone drops the normals of the sphere source, so the mesh
    // starts without point data.
    mesh->SetPoints(triangles->GetOutput()->GetPoints());
    mesh->SetPolys(triangles->GetOutput()->GetPolys());
    return mesh;
}

std::vector<std::vector<int>> truthCameraLists(const testkit::TexturedScene& scene, vtkPolyData* mesh)
{
    // A point that no camera sees keeps its empty list, so the result can be indexed by point id.
    std::vector<std::vector<int>> lists(static_cast<size_t>(mesh->GetNumberOfPoints()));
    for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p) {
        double x[3];
        mesh->GetPoint(p, x);
        const Eigen::Vector3d X(x[0], x[1], x[2]);
        for (int c = 0; c < static_cast<int>(scene.cameras.size()); ++c) {
            if (scene.sees(c, X, 2.0))
                lists[static_cast<size_t>(p)].push_back(c);
        }
    }
    return lists;
}

std::vector<cv::Point2f> longitudeLatitude(vtkPolyData* mesh, double radius, double margin)
{
    std::vector<cv::Point2f> uv;
    for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p) {
        double x[3];
        mesh->GetPoint(p, x);
        const double u = (std::atan2(x[1], x[0]) + CV_PI) / (2 * CV_PI);
        // Rounding can push the quotient just past 1, where acos gives NaN, hence the clamp. The
        // point (radius, 0, 0) gives u = v = 0.5, and the squeeze below leaves that value in place
        // for any margin.
        const double v = std::acos(std::max(-1.0, std::min(1.0, x[2] / radius))) / CV_PI;
        uv.emplace_back(static_cast<float>(margin + (1.0 - 2.0 * margin) * u),
                        static_cast<float>(margin + (1.0 - 2.0 * margin) * v));
    }
    return uv;
}

vtkSmartPointer<vtkPolyData> atlasMesh(vtkPolyData* mesh)
{
    hv::GraphiteAtlasGenerator generator;
    generator.set_input_mesh(mesh);
    // Returned without points when the atlas cannot be computed.
    auto parameterized = vtkSmartPointer<vtkPolyData>::New();
    if (!generator.compute())
        return parameterized;
    std::vector<bool> border;
    std::vector<char> flags;
    generator.get_output_mesh(parameterized, border, flags);
    return parameterized;
}

void setTextureCoordinates(vtkPolyData* mesh, const std::vector<cv::Point2f>& uv)
{
    auto tcoords = vtkSmartPointer<vtkFloatArray>::New();
    tcoords->SetName("TCoords");
    tcoords->SetNumberOfComponents(2);
    tcoords->SetNumberOfTuples(static_cast<vtkIdType>(uv.size()));
    for (size_t i = 0; i < uv.size(); ++i)
        tcoords->SetTuple2(static_cast<vtkIdType>(i), uv[i].x, uv[i].y);
    mesh->GetPointData()->SetTCoords(tcoords);
}

cv::Mat seenTexels(vtkPolyData* mesh, const std::vector<cv::Point2f>& uv, const hv::TextureMapper& mapper,
                   float maxSpan)
{
    constexpr int T = 2048;
    cv::Mat visibility;
    mapper.computeFaceVisibility(visibility);
    cv::Mat texels = cv::Mat::zeros(T, T, CV_8UC1);
    const std::vector<hv::TextureMapper::FaceCorners> faces = hv::TextureMapper::collectFaces(mesh);
    std::vector<cv::Point2f> triangle(3);
    std::vector<cv::Point2f> spans;
    for (size_t f = 0; f < faces.size(); ++f) {
        // The test for an empty matrix must come before row(), which would fail on one.
        if (faces[f].count < 3 || visibility.empty() || cv::countNonZero(visibility.row(static_cast<int>(f))) == 0)
            continue;
        // The start values lie beyond [0, 1] on the far side, so the first corner replaces them.
        float lo[2] = {2.0f, 2.0f};
        float hi[2] = {-1.0f, -1.0f};
        for (int k = 0; k < 3; ++k) {
            const cv::Point2f& t = uv[static_cast<size_t>(faces[f].ids[k])];
            triangle[static_cast<size_t>(k)] = t * static_cast<float>(T);
            lo[0] = std::min(lo[0], t.x);
            lo[1] = std::min(lo[1], t.y);
            hi[0] = std::max(hi[0], t.x);
            hi[1] = std::max(hi[1], t.y);
        }
        // With longitude-latitude coordinates a face across the seam can have u = 0.98, 0.99 and
        // 0.01. Its span of 0.98 would paint a strip over nearly the whole width, although the
        // face itself is small.
        if (hi[0] - lo[0] >= maxSpan || hi[1] - lo[1] >= maxSpan)
            continue;
        spans.clear();
        rasterizeTriangleSpans(texels, triangle, spans);
        for (const cv::Point2f& s : spans)
            texels.at<uchar>(static_cast<int>(s.y), static_cast<int>(s.x)) = 255;
    }
    return texels;
}

cv::Mat textureFromImageData(vtkSmartPointer<vtkImageData> image)
{
    int dims[3] = {0, 0, 0};
    image->GetDimensions(dims);
    if (dims[0] <= 0 || dims[1] <= 0 || image->GetNumberOfScalarComponents() != 3)
        return cv::Mat();
    // This matrix shares the image's memory and reads the scalars as bytes; clone() gives the
    // caller pixels that outlive the image.
    cv::Mat rows(dims[1], dims[0], CV_8UC3, image->GetScalarPointer());
    return rows.clone();
}

} // namespace morvex::texturetest
