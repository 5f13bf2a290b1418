/*
 * Writes a mesh and its texture as three files that refer to each other by name. All three are
 * first built in memory and then committed one after another, so a mesh without usable texture
 * coordinates or a texture that cannot be encoded leaves the disk untouched. The faces use one
 * index for position, texture coordinate and normal, which is why these lists must follow the
 * mesh's point order.
 */
#include "texturedobj.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

namespace morvex::testkit
{

namespace
{

// QSaveFile writes to a temporary file and renames it on commit, so a failure leaves an existing
// file at path as it was.
bool commit(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = path + ": " + file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool writeTexturedObj(const QString& base, vtkPolyData* mesh, const QImage& texture, QString* error)
{
    vtkDataArray* tcoords = mesh ? mesh->GetPointData()->GetTCoords() : nullptr;
    // A tuple count that differs from the point count would make the shared face index point at
    // the wrong coordinate.
    if (!tcoords || tcoords->GetNumberOfComponents() < 2 || tcoords->GetNumberOfTuples() != mesh->GetNumberOfPoints()) {
        if (error)
            *error = "the mesh has no texture coordinates";
        return false;
    }
    // The references hold the bare file name, so the three files can be moved together.
    const QString name = QFileInfo(base).fileName();
    vtkDataArray* normals = mesh->GetPointData()->GetNormals();

    QByteArray obj;
    QTextStream out(&obj);
    // Nine significant digits are enough to restore a 32-bit float exactly.
    out.setRealNumberPrecision(9);
    out << "mtllib " << name << ".mtl\nusemtl textured\n";
    for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p) {
        const double* x = mesh->GetPoint(p);
        out << "v " << x[0] << ' ' << x[1] << ' ' << x[2] << '\n';
    }
    for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p)
        out << "vt " << tcoords->GetComponent(p, 0) << ' ' << tcoords->GetComponent(p, 1) << '\n';
    if (normals) {
        for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p) {
            const double* n = normals->GetTuple3(p);
            out << "vn " << n[0] << ' ' << n[1] << ' ' << n[2] << '\n';
        }
    }
    auto ids = vtkSmartPointer<vtkIdList>::New();
    vtkCellArray* polys = mesh->GetPolys();
    for (vtkIdType c = 0; polys && c < polys->GetNumberOfCells(); ++c) {
        polys->GetCellAtId(c, ids);
        // The points of a skipped cell are still written, so the numbering stays intact.
        if (ids->GetNumberOfIds() != 3)
            continue;
        out << 'f';
        for (int k = 0; k < 3; ++k) {
            // OBJ counts from 1: point 0 with a normal becomes 1/1/1.
            const vtkIdType i = ids->GetId(k) + 1;
            out << ' ' << i << '/' << i;
            if (normals)
                out << '/' << i;
        }
        out << '\n';
    }
    // The stream buffers its text; obj is complete only after the flush.
    out.flush();

    QByteArray mtl;
    QTextStream material(&mtl);
    material << "newmtl textured\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nillum 1\nmap_Kd " << name << ".png\n";
    material.flush();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!texture.save(&buffer, "PNG")) {
        if (error)
            *error = "the texture cannot be encoded";
        return false;
    }
    // Stops at the first failure; files committed before it remain.
    return commit(base + ".obj", obj, error) && commit(base + ".mtl", mtl, error) && commit(base + ".png", png, error);
}

} // namespace morvex::testkit
