// Feeds arbitrary bytes to the geometry-file reader: as a whole file when the
// first byte is even, else straight to the payload reader (past the
// compression layer).
#include "hvcamera/calibrationinfo.h"
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid() || size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));

    hv::ProjectData project;
    hv::ProjectInfo info;
    Calibration_Info calibration(project.silhouettes, project.imageSilhouetteFlags);
    project.setCalibrationInfo(&calibration);
    project.projectInfo = &info;
    hv::GeometryIO io;
    io.setProjectData(&project);
    io.setProjectInfo(&info);

    if (data[0] % 2 == 0) {
        const QString path = dir.filePath(QStringLiteral("fuzz.hvgeom"));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 0;
            file.write(bytes);
        }
        io.readFile(path);
    } else {
        io.readPayload(bytes);
    }
    return 0;
}
