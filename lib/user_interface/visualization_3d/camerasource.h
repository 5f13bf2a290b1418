#ifndef HV_CAMERASOURCE_H
#define HV_CAMERASOURCE_H

#include <opencv2/core/mat.hpp>
#include <vtkSmartPointer.h>

class vtkPolyData;

namespace hv
{

// The glyph of one aligned camera in the 3D workspace: a pyramid with its apex
// at the camera centre and a square base (side 2s) across the viewing axis at
// distance 4s in front of it. World frame of the camera model: a point X maps
// to camera coordinates R X + T; the camera's third axis is its viewing
// direction. Cell data "colors": a white base and yellow sides.
//
// Use: setCamera, update once, getOutput (a deep copy that outlives the
// source). A singular R gives a centre of non-finite coordinates; the cells
// are still built. Not thread-safe; one source per camera.
class CameraSource
{
public:
    CameraSource();
    virtual ~CameraSource();

    // R: 3 x 3 and T: 3 x 1, double precision; the headers share the caller's data.
    void setCamera(const cv::Mat& R, const cv::Mat& T, double s);
    void update();
    void getOutput(vtkSmartPointer<vtkPolyData> target);

private:
    cv::Mat rotation;
    cv::Mat translation;
    vtkSmartPointer<vtkPolyData> glyph;
    double size;
};

} // namespace hv

#endif
