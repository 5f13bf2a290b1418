#pragma once

#include "hvcamera/calibrationinfo.h"
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <QString>

// A project model with its own camera model, over a temporary folder, and the
// geometry file reader and writer over it.
struct GeometryProject {
    hv::ProjectData data;
    hv::ProjectInfo info;
    Calibration_Info calibration{data.silhouettes, data.imageSilhouetteFlags};

    explicit GeometryProject(const QString& folder)
    {
        data.setCalibrationInfo(&calibration);
        data.projectInfo = &info;
        info.projectFolder = folder;
        info.projectName = QStringLiteral("vase");
    }

    hv::GeometryIO io()
    {
        hv::GeometryIO g;
        g.setProjectData(&data);
        g.setProjectInfo(&info);
        return g;
    }
};
