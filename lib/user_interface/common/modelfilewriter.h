#ifndef HV_GUI_MODELFILEWRITER_H
#define HV_GUI_MODELFILEWRITER_H

#include <QImage>
#include <QString>
#include <QStringList>

#include <vtkSmartPointer.h>

class vtkPolyData;

namespace hv
{
namespace gui
{

// How a model is written as Wavefront files.
struct ModelFileOptions {
    // Share of the faces kept; below 1 the mesh is reduced by quadric
    // decimation, which carries the texture coordinates along.
    double faceShare = 1.0;
    // Writes per-point normals ("vn").
    bool withNormals = false;
    // The texture picture is scaled to this square side; 0 keeps its size.
    int textureSide = 0;
    // Written as <name>_normal.png and named in the material ("norm") when not null.
    QImage normalMap;
    int jpegQuality = 92;
};

// The files of one written model, each committed through QSaveFile: a file
// that cannot be written leaves nothing behind (a file of the same name that
// was there stays as it was).
struct ModelFileResult {
    bool ok = false;
    QString error;     // the first failure, for the user
    QStringList files; // the files written, in order
};

// The triangles of mesh (other cells dropped), reduced to faceShare of its
// faces when faceShare < 1. Texture coordinates (point data TCoords) are kept
// and stay in [0, 1]. A null or empty mesh gives an empty mesh.
vtkSmartPointer<vtkPolyData> exportTriangles(vtkPolyData* mesh, double faceShare);

// Writes <folder>/<name>.obj and <name>.mtl; with a texture picture and
// texture coordinates on the mesh also "vt" and <name>.jpg ("map_Kd"), else
// a grey material. Points are written in the mesh's frame and units; "vt"
// are the texture coordinates as they are (v up: v = 0 is the picture's
// bottom row, as OBJ readers expect). Number formatting ignores the locale. The name is used as it is: the caller has
// chosen it. Thread-safe for distinct meshes; the mesh is only read.
ModelFileResult writeModelFiles(const QString& folder, const QString& name, vtkPolyData* mesh, const QImage& texture,
                                const ModelFileOptions& options);

// Writes data to path through QSaveFile; false with the reason in error.
bool saveFileAtomically(const QString& path, const QByteArray& data, QString* error);

} // namespace gui
} // namespace hv

#endif
