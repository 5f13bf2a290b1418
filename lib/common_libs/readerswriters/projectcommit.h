#ifndef HV_PROJECTCOMMIT_H
#define HV_PROJECTCOMMIT_H

#include "readerswriters_export.h"

#include <QString>

#include <functional>

namespace hv
{

class ProjectData;
class ProjectInfo;
struct GeometryMark;

// Saves and finds the pair of files of a project, the project file (".hvp")
// and the geometry file (".hvgeom"), so that a save interrupted at any moment
// (a crash, a kill, a power cut) leaves a project that loads in its previous
// state or its new one.
//
// Each file is committed atomically on its own. The project file names the
// geometry file it belongs to by the checksum of its bytes (GeometryMark). A
// save commits the geometry file first, then the project file naming it;
// until the project file has committed, the geometry file the previous
// project file names is kept beside it under a name of its own
// ("vase.hvgeom.<16 hex digits>", or "vase.hvgeom.unmarked" for a project file
// without a mark), and removed afterwards. A load takes the geometry file
// whose checksum the project file names. A project file without a mark (saved
// before marks existed) loads its geometry file as before.
//
// Saves of one process run one at a time (one lock for all of them); loads
// must not overlap a save of the same project.
class HVREADERSWRITERS_EXPORT ProjectCommit
{
public:
    // Writes the geometry file of data, then the project file of info naming
    // it. On failure the files on disk keep their previous state.
    static bool saveProject(ProjectInfo* info, ProjectData* data, QString& error);

    // Tells that a saveProject has been asked for and will run: until it has,
    // saveProjectInfo leaves the project file to it, so that a project file
    // never commits ahead of the geometry file of the same stage. A stage
    // that changed the geometry asks for the geometry save first.
    static void announceProjectSave();

    // Writes the project file of info alone, naming the geometry file that is
    // committed now. When a saveProject was announced and has not run yet, or
    // info's aligned images differ from those that geometry was written for
    // (the project file would not match it), nothing is written (the
    // geometry save of the stage writes both) and deferred is set.
    static bool saveProjectInfo(ProjectInfo* info, QString& error, bool* deferred = nullptr);

    // Returns once every saveProject announced before the call has run
    // (whether it succeeded or not), or as soon as stop() is true (asked
    // every few milliseconds). Files that belong to the saved state, such
    // as the aligned images of new cameras, are written after it, so that a
    // run cut short never leaves them beside the state before.
    static void waitForAnnouncedSaves(const std::function<bool()>& stop);

    // The geometry file that the committed project file of info belongs to:
    // path is empty when it names none. False (with error) when the project
    // file names a geometry file that is not there.
    static bool geometryFileToLoad(const ProjectInfo& info, QString& path, QString& error);

    // The aligned image ids of info as a mark writes them ("" when the
    // project is not aligned).
    static QString alignedImagesText(const ProjectInfo& info);
};

} // namespace hv

#endif
