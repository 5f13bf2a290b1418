#pragma once

#include "testkit/ringscene.h"
#include "testkit/texturedsphere.h"

#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "hvcamera/calibrationinfo.h"

#include <QTemporaryDir>

#include <memory>

namespace morvex::testkit
{

// A project as the multi-view segmenters find it: ring cameras (640 x 480)
// around a textured sphere of radius 0.5 at the origin, its photographs as
// the aligned and the undistorted images, a box of 1.1 around the sphere
// with the given divisions per axis, a lock set, and the working folder (a
// temporary folder) for label files. Strokes are sized, empty.
//
// Bad input: open returns false when the scene or a photograph cannot be
// made.
class SphereMultiViewProject
{
public:
    bool open(int cameras, int divisions);

    QTemporaryDir dir;
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    hv::GlobalLocks locks;
    std::unique_ptr<Calibration_Info> calibration;
    std::unique_ptr<RingScene> scene;
    TexturedSphere sphere{Eigen::Vector3d::Zero(), 0.5};
};

} // namespace morvex::testkit
