#pragma once

#include <QImage>
#include <QString>

class vtkPolyData;

namespace morvex::testkit
{

// Writes a textured triangle mesh as Wavefront OBJ with its material file and
// texture picture: <base>.obj (v, vt per point, vn when the mesh has point
// normals, f with v/vt[/vn]), <base>.mtl (material "textured", map_Kd) and
// <base>.png, each committed through QSaveFile. The mesh's texture
// coordinates (first two components) are written as they are (v up, as OBJ
// wants). Cells that are not triangles are left out. false, with the reason
// in error, when the mesh has no texture coordinates or a file cannot be
// written.
bool writeTexturedObj(const QString& base, vtkPolyData* mesh, const QImage& texture, QString* error = nullptr);

} // namespace morvex::testkit
