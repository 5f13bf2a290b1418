#ifndef HV_PROJECTINFOIO_H
#define HV_PROJECTINFOIO_H

#include "readerswriters_export.h"

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

namespace hv
{

class ProjectInfo;

// Reads and writes the XML project file (".hvp") of a ProjectInfo: the
// photographs and their initial focal lengths, the aligned images, the
// calibration file, the superpixel label files, the silhouettes and the 3D
// box. Built on the stack around the shared project information.
//
// Saving writes beside the file and renames it into place, so a failed save
// leaves the previous file whole. Loading treats the file as outside input:
// every file name it joins to the project folder must be a plain name; the
// first XML error or unsafe name ends the load with a failure. What was read
// before a failure stays in the project information.
class HVREADERSWRITERS_EXPORT ProjectInfoIO
{
public:
    explicit ProjectInfoIO(ProjectInfo* info);

    // Writes to / reads from the project information's projectFilePath.
    bool save();
    bool load();

    bool writeFile(const QString& path);
    bool readFile(const QString& path);

    // Why the last save or load failed.
    QString errorString() const;

    // True when name can be joined to a project folder without leaving it:
    // no separator, no drive, not "." or "..". An empty name is accepted.
    static bool isPlainFileName(const QString& name);

private:
    void writeSections(QXmlStreamWriter& writer);

    bool readProjectData(QXmlStreamReader& reader);
    bool readReferenceImages(QXmlStreamReader& reader);
    bool readAllImages(QXmlStreamReader& reader);
    bool readCalibratedImagePaths(QXmlStreamReader& reader);
    bool readCalibratedImageIds(QXmlStreamReader& reader);
    bool readCalibrationPath(QXmlStreamReader& reader);
    bool readMarkerDataSet(QXmlStreamReader& reader);
    bool readSuperPixelImages(QXmlStreamReader& reader);
    bool readSilhouettes(QXmlStreamReader& reader);
    bool readBoundingBox3D(QXmlStreamReader& reader);

    bool takeFileName(QXmlStreamReader& reader, QString& name);

    ProjectInfo* projectInfo;
    QString lastError;
};

} // namespace hv

#endif
