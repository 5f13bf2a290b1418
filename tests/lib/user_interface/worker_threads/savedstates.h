#ifndef MORVEX_TEST_SAVEDSTATES_H
#define MORVEX_TEST_SAVEDSTATES_H

// Numbered states of one project, for tests that save a project again and
// again and check that what loads afterwards is one whole state. State k has
// 3 + k % 3 aligned cameras, focal lengths 1000 + k + i and a dense point
// cloud whose first point lies at x = k, so a project file of one state
// beside the geometry file of another does not pass for either.

#include "hvcamera/calibrationinfo.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"

#include <QString>

#include <string>
#include <vector>

namespace morvex::test
{

// The shared objects of one open project, as the main window holds them.
struct Session {
    hv::ProjectInfo info;
    hv::ProjectData data;
    hv::SharedData2D shared;
    Calibration_Info cal{data.silhouettes, data.imageSilhouetteFlags};
    Session()
    {
        data.setCalibrationInfo(&cal);
        data.setSharedData2D(&shared);
        data.projectInfo = &info;
    }
    ~Session() { data.resetUndoStacks(0); }
};

namespace savedstates
{

constexpr int kImages = 8;
constexpr int kDensePoints = 40000;

int cameraCount(int k);

// Writes the photographs and aligned images every state refers to.
void writePhotos(const QString& workingDirectory);

// Fills a fresh session with state k of the project "vase" in workingDirectory.
void build(Session& s, const QString& workingDirectory, int k);

// Saves s as a finished stage does: the geometry writer and the project-file
// writer started one after the other. Empty on success, else the reason.
QString save(Session& s);

// Loads the project "vase" from workingDirectory into s with the load
// threads. Empty on success, else the reason. The images the data loader
// found missing or damaged go to damaged when given.
QString load(Session& s, const QString& workingDirectory, std::vector<QString>* damaged = nullptr);

// Loads the project of projectFile into s as load() does.
QString loadFile(Session& s, const QString& projectFile, std::vector<QString>* damaged = nullptr);

// The state s holds, or -1 (with why) when it is not one whole state.
int stateOf(const Session& s, std::string& why);

} // namespace savedstates
} // namespace morvex::test

#endif
