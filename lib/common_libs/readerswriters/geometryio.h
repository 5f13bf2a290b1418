#ifndef HV_GEOMETRYIO_H
#define HV_GEOMETRYIO_H

#include "readerswriters_export.h"

#include <QByteArray>
#include <QString>

class QDataStream;
class QIODevice;

namespace hv
{

class ProjectData;
class ProjectInfo;

// Reads and writes the geometry file (".hvgeom") of a project: the camera
// calibration and the 3D results of the project data (superpixel tables, the
// visual-hull surface and its textured copy, the refined surface and its
// textured copy, the dense point cloud).
//
// The file is one QByteArray (stream version 7) holding the qCompress'ed
// payload. The payload is a big-endian stream (Qt 4.8 stream version) of
// tagged sections; numbers inside byte blocks are little-endian:
//   0 calibration block, 1 superpixel tables, 2 hull surface, 3 textured hull,
//   4 refined surface, 5 textured refined surface, 6 dense points.
// Each section is written when its own flag is set.
//
// Saving writes beside the file and renames it into place, so a failed save
// leaves the previous file whole. Loading treats the file as outside input:
// the payload is inflated only as far as the sections read it, every count
// and block length is checked against the length the file claims for the
// payload before anything is allocated, and an unknown or repeated tag, a
// non-finite point or a damaged section ends the load with a failure.
// Sections read before the failure stay loaded; a damaged
// section leaves nothing of itself behind.
//
// Built on the stack of a worker thread for one write or one read. Reading
// builds every surface and texture on that thread and hands it over through
// the project data's mesh and texture hand-over, so the 3D view may go on
// drawing the previous objects meanwhile; the other members are written
// directly, as the workflow keeps their readers away during a load.
class HVREADERSWRITERS_EXPORT GeometryIO
{
public:
    GeometryIO();
    virtual ~GeometryIO();

    void setProjectData(ProjectData* data);
    void setProjectInfo(ProjectInfo* info);

    // Writes the project's geometry file (ProjectInfo::geometryFilePath).
    bool write();
    // Clears the project data's geometry and reads the geometry file into it.
    // A missing file is fine for a project that is not aligned yet.
    bool read();

    bool writeFile(const QString& path);
    bool readFile(const QString& path);

    // The uncompressed payload of the current project data, and its reader.
    bool buildPayload(QByteArray& payload);
    bool readPayload(const QByteArray& payload);

    // Why the last write or read failed.
    QString errorString() const;

    // SHA-256 (hex) of the bytes of the file the last successful writeFile
    // committed; a project file names its geometry file by it.
    QString writtenChecksum() const;
    // SHA-256 (hex) of the bytes of the file at path; false when it cannot be
    // read.
    static bool fileChecksum(const QString& path, QString& checksum);

    // Payload tags.
    enum Tag {
        TagCalibration = 0,
        TagSuperpixels = 1,
        TagHullMesh = 2,
        TagHullTexture = 3,
        TagOptimizedMesh = 4,
        TagOptimizedTexture = 5,
        TagDensePoints = 6,
        // The normal map baked with the last texture, written with it.
        TagNormalMap = 7
    };

private:
    bool writeSuperpixelTables(QDataStream& out);
    bool writeHullMesh(QDataStream& out);
    bool writeHullTexture(QDataStream& out);
    bool writeOptimizedMesh(QDataStream& out);
    bool writeOptimizedTexture(QDataStream& out);
    bool writeDensePoints(QDataStream& out);
    bool writeNormalMap(QDataStream& out);

    bool readSuperpixelTables(QDataStream& in);
    bool readHullMesh(QDataStream& in);
    bool readHullTexture(QDataStream& in);
    bool readOptimizedMesh(QDataStream& in);
    bool readOptimizedTexture(QDataStream& in);
    bool readDensePoints(QDataStream& in);
    bool readNormalMap(QDataStream& in);
    bool readSections(QIODevice& payload);

    void clearGeometry();

    bool fail(const QString& why);

    ProjectData* projectData;
    ProjectInfo* projectInfo;
    QString lastError;
    QString checksum;
};

} // namespace hv

#endif
