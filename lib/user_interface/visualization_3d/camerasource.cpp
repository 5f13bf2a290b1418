/*
 * Builds the coloured pyramid mesh that stands for one camera pose. setCamera stores the pose and
 * size without touching the mesh, update rebuilds all five points and five cells from them, and
 * getOutput deep-copies the last mesh built, which is empty before the first update.
 */
#include "camerasource.h"

#include <opencv2/core.hpp>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

namespace hv
{

CameraSource::CameraSource() : glyph(vtkSmartPointer<vtkPolyData>::New()), size(0.0) {}

CameraSource::~CameraSource() = default;

void CameraSource::setCamera(const cv::Mat& R, const cv::Mat& T, double s)
{
    rotation = R;
    translation = T;
    size = s;
}

void CameraSource::update()
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->Allocate(5, 1000);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    polys->AllocateEstimate(5, 4);
    auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours->SetName("colors");
    colours->SetNumberOfComponents(3);

    cv::Mat R;
    cv::Mat T;
    rotation.convertTo(R, CV_64F);
    translation.convertTo(T, CV_64F);
    // Solves R X + T = 0 for X; the reshape lets T be a row or a column.
    const cv::Mat centre = -(R.inv(cv::DECOMP_LU) * T.reshape(1, 3));
    const cv::Vec3d o(centre.at<double>(0), centre.at<double>(1), centre.at<double>(2));
    // The rows of R are the camera's axes in world coordinates.
    const auto row = [&R](int r) { return cv::Vec3d(R.at<double>(r, 0), R.at<double>(r, 1), R.at<double>(r, 2)); };
    const cv::Vec3d x = row(0) * size;
    const cv::Vec3d y = row(1) * size;
    const cv::Vec3d z = row(2) * (4.0 * size);
    for (const cv::Vec3d& p : {o + x + y + z, o - x + y + z, o - x - y + z, o + x - y + z, o})
        points->InsertNextPoint(p[0], p[1], p[2]);

    // Wound against the sides, so each shared edge runs in opposite directions and the faces are
    // oriented alike. The base goes in first: as cell 0, it precedes side cells 1 to 4.
    const vtkIdType base[4] = {0, 3, 2, 1};
    polys->InsertNextCell(4, base);
    colours->InsertNextTuple3(255, 255, 255);
    const vtkIdType sides[4][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    for (const auto& side : sides) {
        polys->InsertNextCell(3, side);
        colours->InsertNextTuple3(255, 255, 0);
    }
    glyph->Initialize();
    glyph->SetPoints(points);
    glyph->SetPolys(polys);
    glyph->GetCellData()->SetScalars(colours);
}

void CameraSource::getOutput(vtkSmartPointer<vtkPolyData> target)
{
    if (target)
        target->DeepCopy(glyph);
}

} // namespace hv
