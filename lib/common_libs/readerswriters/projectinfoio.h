#ifndef HV_PROJECTINFOIO_H
#define HV_PROJECTINFOIO_H

#include "readerswriters_export.h"

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

namespace hv
{

class ProjectInfo;

// Which geometry file a project file belongs to: the SHA-256 (hex) of the
// geometry file's bytes (empty: the project has no geometry file) and the
// aligned image ids the geometry was written for. Written in the project
// header as <Geometry checksum="..." images="0 2 4"/>; a project file written
// before the mark existed has none (present is false).
struct GeometryMark {
    bool present = false;
    QString checksum;
    QString images;
};

// Reads and writes the XML project file (".hvp") of a ProjectInfo: the
// photographs and their initial focal lengths, the aligned images, the
// calibration file, the superpixel label files, the silhouettes and the 3D
// box. Built on the stack around the shared project information.
//
// Saving writes beside the file and renames it into place, so a failed save
// leaves the previous file whole. Loading treats the file as outside input:
// every file name it joins to the project folder must be a plain name, every
// reference path a full path without "." or ".." parts, every number must
// read as one, and image numbers, camera numbers, flags, box divisions, focal
// lengths, silhouette scales and box widths must lie in their ranges (those
// of projectlimits.h for the real numbers; NaN and infinities never do); the
// first XML error, unsafe name, text that is not a number or number out of
// range ends the load with a failure.
// What was read before a failure stays in the project information.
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

    // The geometry mark written by the next save, and the one the last load
    // read. Nothing is written while none is set.
    void setGeometryMark(const GeometryMark& mark);
    GeometryMark geometryMark() const;
    // Reads only the geometry mark of the project file at path. False (with
    // why) when the file cannot be opened or its header is damaged; a file
    // without a mark gives a mark that is not present.
    static bool readGeometryMark(const QString& path, GeometryMark& mark, QString& why);

    // True when name can be joined to a project folder without leaving it:
    // no separator, no drive, not "." or "..". An empty name is accepted.
    static bool isPlainFileName(const QString& name);
    // True when path is a full path ("/..." or a drive "X:/...", "X:\...")
    // with no "." or ".." part and no control character.
    static bool isSafeReferencePath(const QString& path);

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
    // The number of the current element; false (with the reason) when its
    // text is not a number or the number lies outside [lowest, highest].
    bool takeInteger(QXmlStreamReader& reader, long long lowest, long long highest, int& value);
    bool takeFlag(QXmlStreamReader& reader, unsigned char& value);
    bool takeReal(QXmlStreamReader& reader, double lowest, double highest, double& value);
    bool takeReal(QXmlStreamReader& reader, double lowest, double highest, float& value);
    template <typename T> bool takeReal(QXmlStreamReader& reader, double lowest, double highest, T& value);
    bool refuseNumber(const QString& element, const QString& text, const QString& lowest, const QString& highest,
                      bool parsed);

    // The mark element the reader is on; false when it is malformed.
    static bool takeGeometryMark(QXmlStreamReader& reader, GeometryMark& mark);

    ProjectInfo* projectInfo;
    QString lastError;
    GeometryMark mark;
};

} // namespace hv

#endif
