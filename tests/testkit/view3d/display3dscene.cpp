/*
 * Wires the window to the scene's own empty data before showing it.
 */
#include "testkit/view3d/display3dscene.h"

#include "user_interface/visualization_3d/display3dtools.h"

#include <QTest>

namespace morvex::testkit
{

// The vectors are declared before calibration, so they exist when it is constructed.
Display3DScene::Display3DScene() : calibration(silhouettes, flags)
{
    data.setCalibrationInfo(&calibration);
    window.setCalibration(&calibration);
    window.setProjectData(&data);
    window.setSharedData2D(&shared);
    window.resize(640, 480);
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window);
}

} // namespace morvex::testkit
