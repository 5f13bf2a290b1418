#ifndef CALIBRATIONHANDOVER_H
#define CALIBRATIONHANDOVER_H

#include "baseapp.h"
#include "hvsfmglobal.h"
#include "matrix.h"

#include <opencv2/core/types.hpp>

#include <array>
#include <string>
#include <vector>

class Calibration_Info;
struct CameraParams;

namespace hv
{

// The conversions between the structure-from-motion engine and the rest of the
// program: photograph pixels to the engine's key positions, a finished
// reconstruction to the arguments of Calibration_Info::load_calibration, and
// a growing reconstruction to the sparse display points of the project data.
//
// Engine frame: centred image coordinates with y up, cameras looking along -z,
// a point X seen at R_b (X - C_b). The hand-over keeps the engine's z-backward
// frame and folds the y flip into the rotation: R = diag(-1, 1, 1) R_b,
// t = diag(-1, 1, 1) t_b with t_b = -R_b C_b, K = [[f, 0, W/2], [0, f, H/2],
// [0, 0, 1]], so K (R X + t) has a negative third coordinate in front of the
// camera (the camera layer turns that into its own z-forward frame).
//
// Half-pixel convention: a key at pixel (x, y) enters the engine at
// (x - W/2 - 0.5, H/2 - y - 0.5) with integer halves W/2 and H/2, and its
// position goes back to the camera layer as (x - 0.5, y + 0.5), while K uses
// the exact halves 0.5 W and 0.5 H. The two shifts have opposite signs in x
// and y; they are kept because stored calibrations depend on them.
class HVSFM_EXPORT CalibrationHandOver
{
public:
    struct ImageSize {
        int width = 0;
        int height = 0;
    };

    // Engine position of a key at pixel (x, y) of an image of size w x h.
    static void engineKeyPosition(float x, float y, int w, int h, float& xe, float& ye);
    // Pixel position handed to the camera layer for an engine position.
    static void handOverPosition(float xe, float ye, int w, int h, double& u, double& v);

    // Progress value of k registered cameras out of n images (60 .. 100).
    static int progressValue(int k, int n);

    // Builds the hand-over of cameras 0 .. numCameras-1 (camera c is image
    // addedOrder[c]) and of every point with at least one view. A camera
    // whose image has no known size is left out, with its views; points left
    // without views are not handed over.
    static CalibrationHandOver build(const std::vector<std::string>& imagePaths, const std::vector<ImageSize>& sizes,
                                     const std::vector<SfmImageRecord>& images, int numCameras, const int* addedOrder,
                                     const CameraParams* cameras, int numPoints, const v3_t* points,
                                     const v3_t* colours, const PointViewList& pointViews);

    // Hands the calibration to the camera layer; false when it refused it.
    bool loadInto(Calibration_Info& calibration);

    // Display points of a growing reconstruction: every point that still has
    // views (a removed point has an empty view list), with its colour blue
    // first, then per camera its centre (marker colour red 255, green 103,
    // blue 0) and the point 0.05 in front of it along its viewing direction
    // (red 255, green 50, blue 0). Colours are three ints per point, blue
    // first, as the project data's builders take them.
    static void sparseDisplayPoints(int numPoints, const v3_t* points, const v3_t* colours,
                                    const PointViewList& pointViews, int numCameras, const CameraParams* cameras,
                                    std::vector<cv::Point3f>& displayPoints, std::vector<int>& displayColours);

    std::vector<std::string> names;
    int cameraCount = 0;
    int pointCount = 0;
    std::vector<std::array<double, 9>> rotations;
    std::vector<std::array<double, 3>> translations;
    std::vector<std::array<double, 9>> intrinsics;
    std::vector<std::array<double, 5>> distortions;
    std::vector<double> objectPoints;
    std::vector<std::vector<double>> imagePositions;
    std::vector<int> viewCounts;
    std::vector<std::vector<int>> cameraLists;
    std::vector<unsigned char> colours;
    // Image index of every handed-over camera, in camera order.
    std::vector<int> imageIds;
    // Cameras left out for want of an image size (as image indices).
    std::vector<int> imagesWithoutSize;
};

} // namespace hv

#endif
