#pragma once

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <vector>

namespace hv
{
class Display3DTools;
}

namespace morvex::testkit
{

// A 3D window over an empty project, wired as the main window wires it: the
// calibration, the project data (which holds the calibration) and the shared
// 2D data; 640 x 480 and shown on the display of the test run. exposed tells
// whether the window system showed it in time; tests that draw or pick should
// check it. GUI thread only.
class Display3DScene
{
public:
    Display3DScene();

    hv::Display3DTools& tools() { return *window.tools(); }

    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration;
    hv::ProjectData data;
    hv::SharedData2D shared;
    Display3DWindow window;
    bool exposed = false;
};

} // namespace morvex::testkit
