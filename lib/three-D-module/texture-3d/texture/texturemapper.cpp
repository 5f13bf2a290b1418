/*
 * Holds the inputs of a texture mapper and turns per-vertex camera lists into a table of which
 * camera sees which face. The setters keep copies, so the caller may change or drop its own data
 * afterwards. computeFaceVisibility() joins the lists, the calibration's camera count and the
 * corners from collectFaces(), so the lists must be in the point order of the mesh held here.
 */
#include "texturemapper.h"

#include "hvcamera/calibrationinfo.h"

#include <opencv2/core.hpp>
#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cstdint>

namespace hv
{

TextureMapper::TextureMapper() : QObject(nullptr), calibration_(nullptr), mesh_(vtkSmartPointer<vtkPolyData>::New()) {}

TextureMapper::~TextureMapper() = default;

void TextureMapper::setCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
}

void TextureMapper::setInputMesh(vtkSmartPointer<vtkPolyData> mesh, const std::vector<bool>& borderPoints,
                                 const std::vector<char>& faceFlags)
{
    // A null mesh leaves an empty one in place, so the mapper does not keep the mesh of an earlier
    // call.
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    if (mesh)
        copy->DeepCopy(mesh);
    mesh_ = copy;
    borderPoints_ = borderPoints;
    faceFlags_ = faceFlags;
}

void TextureMapper::setVertexCameraLists(const std::vector<std::vector<int>>& lists)
{
    vertexCameras_ = lists;
}

void TextureMapper::setChosenCameras(const std::vector<int>& cameras)
{
    chosenCameras_ = cameras;
}

void TextureMapper::computeFaceVisibility(cv::Mat& visibility) const
{
    const int m = calibration_ ? calibration_->get_cam_count() : 0;
    const vtkIdType points = mesh_ ? mesh_->GetNumberOfPoints() : 0;
    const vtkIdType faces = mesh_ ? mesh_->GetNumberOfCells() : 0;
    if (visibility.rows != faces || visibility.cols != m || visibility.type() != CV_8UC1)
        visibility.create(static_cast<int>(faces), m, CV_8UC1);
    // Cleared even when the matrix is reused, because faces skipped below are not written and have
    // to read as unseen.
    visibility.setTo(0);
    if (faces == 0 || m == 0)
        return;

    cv::Mat pointSeen = cv::Mat::zeros(static_cast<int>(points), m, CV_8UC1);
    // Points beyond the end of the lists count as seen by no camera, and surplus lists are
    // ignored.
    const vtkIdType listed = std::min<vtkIdType>(points, static_cast<vtkIdType>(vertexCameras_.size()));
    for (vtkIdType p = 0; p < listed; ++p) {
        std::uint8_t* row = pointSeen.ptr<std::uint8_t>(static_cast<int>(p));
        for (int c : vertexCameras_[static_cast<size_t>(p)]) {
            if (c >= 0 && c < m)
                row[c] = 1;
        }
    }

    const std::vector<FaceCorners> corners = collectFaces(mesh_);
    // A camera sees a face only if it sees all of its first three corners: with the lists {0, 2},
    // {2} and {1, 2}, only column 2 becomes 1. Further corners of a larger polygon are not looked
    // at.
    for (vtkIdType f = 0; f < faces && f < static_cast<vtkIdType>(corners.size()); ++f) {
        const FaceCorners& face = corners[static_cast<size_t>(f)];
        if (face.count < 3)
            continue;
        const vtkIdType a = face.ids[0];
        const vtkIdType b = face.ids[1];
        const vtkIdType c = face.ids[2];
        if (a < 0 || b < 0 || c < 0 || a >= points || b >= points || c >= points)
            continue;
        const std::uint8_t* ra = pointSeen.ptr<std::uint8_t>(static_cast<int>(a));
        const std::uint8_t* rb = pointSeen.ptr<std::uint8_t>(static_cast<int>(b));
        const std::uint8_t* rc = pointSeen.ptr<std::uint8_t>(static_cast<int>(c));
        std::uint8_t* out = visibility.ptr<std::uint8_t>(static_cast<int>(f));
        for (int k = 0; k < m; ++k)
            out[k] = (ra[k] && rb[k] && rc[k]) ? 1 : 0;
    }
}

std::vector<TextureMapper::FaceCorners> TextureMapper::collectFaces(vtkPolyData* mesh)
{
    std::vector<FaceCorners> faces;
    if (!mesh)
        return faces;
    faces.reserve(static_cast<size_t>(mesh->GetNumberOfCells()));
    auto ids = vtkSmartPointer<vtkIdList>::New();
    // Cell ids of a polydata run over its vertex, line, polygon and strip
    // arrays in this order.
    for (vtkCellArray* cells : {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()}) {
        if (!cells)
            continue;
        const vtkIdType n = cells->GetNumberOfCells();
        for (vtkIdType i = 0; i < n; ++i) {
            cells->GetCellAtId(i, ids);
            // The count is the cell's true size although at most three ids are kept: a line gives
            // (a, b, -1) with count 2, a quad its first three points with count 4.
            FaceCorners face{{-1, -1, -1}, ids->GetNumberOfIds()};
            for (vtkIdType k = 0; k < 3 && k < face.count; ++k)
                face.ids[k] = ids->GetId(k);
            // Cells with too few corners are kept as well, since the position in this list is the
            // cell id; dropping one would shift every later face.
            faces.push_back(face);
        }
    }
    return faces;
}

void TextureMapper::copyMeshTo(vtkSmartPointer<vtkPolyData> mesh) const
{
    if (mesh && mesh_)
        mesh->DeepCopy(mesh_);
}

} // namespace hv
