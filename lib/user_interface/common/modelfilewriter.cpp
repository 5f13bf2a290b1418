/*
 * Turns a VTK mesh and its pictures into a Wavefront OBJ model on disk. writeModelFiles runs the
 * whole path: exportTriangles triangulates and optionally thins the mesh, normals are computed on
 * the result, objText and mtlText build the texts in memory, and the files go out in the order
 * obj, mtl, jpg, normal map. The first failure ends the run with its reason in the result. Points,
 * texture coordinates and normals share one index per corner, so an attribute array is used only
 * if it has exactly one tuple per point.
 */
#include "modelfilewriter.h"

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkQuadricDecimation.h>
#include <vtkTriangle.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace hv
{
namespace gui
{

namespace
{

// Appends a float in its shortest exact form: a reader gets the same float
// back, and no locale can turn the point into a comma.
void appendNumber(std::string& out, float value)
{
    // The shortest form of a float fits easily in 32 characters, so the error code of to_chars is
    // not checked.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendIndex(std::string& out, vtkIdType value)
{
    // A 64-bit integer takes at most 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    out.append(buffer, result.ptr);
}

// The texture coordinates of mesh when it has two or more components per
// point; null otherwise.
vtkDataArray* textureCoordinates(vtkPolyData* mesh)
{
    vtkDataArray* tc = mesh->GetPointData() ? mesh->GetPointData()->GetTCoords() : nullptr;
    // The tuple count must match as well, since objText reads one tuple for each point.
    if (!tc || tc->GetNumberOfComponents() < 2 || tc->GetNumberOfTuples() != mesh->GetNumberOfPoints())
        return nullptr;
    return tc;
}

std::string objText(vtkPolyData* mesh, const QString& materialFile, vtkDataArray* tcoords, vtkDataArray* normals)
{
    const vtkIdType points = mesh->GetNumberOfPoints();
    const vtkIdType cells = mesh->GetNumberOfPolys();
    std::string out;
    // The sizes per line are estimates that only spare reallocations; the string still grows if
    // they fall short. 1000 points and 2000 cells without attributes reserve 40000 + 80000 + 256 =
    // 120256 bytes.
    out.reserve(static_cast<size_t>(points) * (40 + (tcoords ? 24 : 0) + (normals ? 40 : 0)) +
                static_cast<size_t>(cells) * 40 + 256);
    out += "# Morvex 3D Pro\nmtllib ";
    // Only the bare file name is written, so the material must stay in the same folder as the OBJ
    // file. toStdString gives UTF-8, the same encoding mtlText uses for the picture names.
    out += materialFile.toStdString();
    out += '\n';
    double p[3];
    for (vtkIdType i = 0; i < points; ++i) {
        mesh->GetPoint(i, p);
        out += "v ";
        // VTK hands out doubles. Narrowing first keeps the text short: a coordinate stored as the
        // float 0.1 is written as "0.1", not with the long tail of digits its double form has.
        appendNumber(out, static_cast<float>(p[0]));
        out += ' ';
        appendNumber(out, static_cast<float>(p[1]));
        out += ' ';
        appendNumber(out, static_cast<float>(p[2]));
        out += '\n';
    }
    for (vtkIdType i = 0; tcoords && i < points; ++i) {
        out += "vt ";
        appendNumber(out, static_cast<float>(tcoords->GetComponent(i, 0)));
        out += ' ';
        appendNumber(out, static_cast<float>(tcoords->GetComponent(i, 1)));
        out += '\n';
    }
    for (vtkIdType i = 0; normals && i < points; ++i) {
        out += "vn ";
        for (int c = 0; c < 3; ++c) {
            if (c)
                out += ' ';
            appendNumber(out, static_cast<float>(normals->GetComponent(i, c)));
        }
        out += '\n';
    }
    // The name must equal the one after newmtl in mtlText, or readers find no material for the
    // faces.
    out += "usemtl model\n";
    vtkCellArray* polys = mesh->GetPolys();
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    // The traversal position lives inside the cell array, so two loops of this kind over the same
    // array must not overlap.
    for (polys->InitTraversal(); polys->GetNextCell(n, ids);) {
        out += 'f';
        for (vtkIdType k = 0; k < n; ++k) {
            // OBJ counts from 1, VTK from 0.
            const vtkIdType index = ids[k] + 1;
            out += ' ';
            appendIndex(out, index);
            // Point 0 becomes "1" alone, "1/1" with texture coordinates, "1//1" with normals only
            // and "1/1/1" with both. The empty middle field keeps a normal index from being read
            // as a texture index.
            if (tcoords || normals) {
                out += '/';
                if (tcoords)
                    appendIndex(out, index);
                if (normals) {
                    out += '/';
                    appendIndex(out, index);
                }
            }
        }
        out += '\n';
    }
    return out;
}

QByteArray mtlText(const QString& textureFile, const QString& normalFile)
{
    QByteArray out = "# Morvex 3D Pro\nnewmtl model\nKa 1 1 1\nKs 0 0 0\nillum 1\n";
    if (textureFile.isEmpty()) {
        out += "Kd 0.7 0.7 0.7\n";
    } else {
        // Readers multiply the picture by Kd, so 1 1 1 leaves its colours unchanged.
        out += "Kd 1 1 1\nmap_Kd " + textureFile.toUtf8() + '\n';
    }
    if (!normalFile.isEmpty())
        out += "norm " + normalFile.toUtf8() + '\n';
    return out;
}

// Unlike in saveFileAtomically, error must not be null here.
bool writePicture(const QString& path, const QImage& picture, const char* format, int quality, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    if (!writer.write(picture)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), writer.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

// The triangles of mesh that span an area. Quadric decimation collapses
// nothing at all once a triangle without area (two points at one place, as
// at a pole or a pinched hull) is in its queue; such a triangle shows nothing.
vtkSmartPointer<vtkPolyData> withoutDegenerateTriangles(vtkPolyData* mesh)
{
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    double a[3], b[3], c[3];
    for (mesh->GetPolys()->InitTraversal(); mesh->GetPolys()->GetNextCell(n, ids);) {
        // The ids below are read as exactly three corners; the caller passes the output of
        // vtkTriangleFilter.
        if (n != 3)
            continue;
        mesh->GetPoint(ids[0], a);
        mesh->GetPoint(ids[1], b);
        mesh->GetPoint(ids[2], c);
        if (vtkTriangle::TriangleArea(a, b, c) > 0.0)
            polys->InsertNextCell(3, ids);
    }
    // If nothing was dropped the input mesh itself is returned, not a copy.
    if (polys->GetNumberOfCells() == mesh->GetNumberOfPolys())
        return mesh;
    auto kept = vtkSmartPointer<vtkPolyData>::New();
    // No point is removed, even if no triangle uses it any more, so the copied ids and the shared
    // point data still fit.
    kept->SetPoints(mesh->GetPoints());
    kept->SetPolys(polys);
    kept->GetPointData()->ShallowCopy(mesh->GetPointData());
    return kept;
}

} // namespace

bool saveFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    // A short write counts as a failure too. Empty data passes, as 0 bytes written equals its
    // size, and gives an empty file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

vtkSmartPointer<vtkPolyData> exportTriangles(vtkPolyData* mesh, double faceShare)
{
    auto empty = vtkSmartPointer<vtkPolyData>::New();
    // Strips count as well, because the triangle filter below turns them into triangles.
    if (!mesh || mesh->GetNumberOfPolys() + mesh->GetNumberOfStrips() == 0)
        return empty;
    auto triangles = vtkSmartPointer<vtkTriangleFilter>::New();
    triangles->SetInputData(mesh);
    triangles->PassVertsOff();
    triangles->PassLinesOff();
    triangles->Update();
    vtkSmartPointer<vtkPolyData> result = triangles->GetOutput();
    // The negated comparisons also catch NaN. A share of 0 or less therefore returns all
    // triangles, not an empty mesh.
    if (!(faceShare < 1.0) || !(faceShare > 0.0) || result->GetNumberOfPolys() < 2)
        return result;
    auto decimation = vtkSmartPointer<vtkQuadricDecimation>::New();
    const vtkSmartPointer<vtkPolyData> input = withoutDegenerateTriangles(result);
    // The share is of the mesh's faces, the dropped ones included.
    const double kept = faceShare * static_cast<double>(result->GetNumberOfPolys());
    decimation->SetInputData(input);
    // The reduction is relative to the filtered input. With 1000 triangles, 100 of them without
    // area, and a share of 0.5, 500 are to stay out of 900, a reduction of about 0.44. With 600
    // dropped, 1 - 500 / 400 is negative and the clamp makes it 0. The max avoids a division by
    // zero when no triangle is left.
    decimation->SetTargetReduction(
        std::clamp(1.0 - kept / static_cast<double>(std::max<vtkIdType>(input->GetNumberOfPolys(), 1)), 0.0, 1.0));
    // The texture coordinates take part in the error, so that a collapse does
    // not drag a point across a chart and the surviving points get
    // coordinates interpolated on their own chart.
    const bool textured = textureCoordinates(result) != nullptr;
    decimation->SetAttributeErrorMetric(textured);
    decimation->TCoordsAttributeOn();
    // Normals need no say in the collapses: writeModelFiles computes them afterwards on the
    // reduced mesh.
    decimation->ScalarsAttributeOff();
    decimation->VectorsAttributeOff();
    decimation->NormalsAttributeOff();
    decimation->TensorsAttributeOff();
    decimation->VolumePreservationOn();
    decimation->Update();
    vtkSmartPointer<vtkPolyData> reduced = decimation->GetOutput();
    if (vtkDataArray* tc = textureCoordinates(reduced)) {
        // Interpolation may step a hair outside the unit square.
        for (vtkIdType i = 0; i < tc->GetNumberOfTuples(); ++i)
            for (int c = 0; c < 2; ++c)
                tc->SetComponent(i, c, std::clamp(tc->GetComponent(i, c), 0.0, 1.0));
    }
    return reduced;
}

ModelFileResult writeModelFiles(const QString& folder, const QString& name, vtkPolyData* mesh, const QImage& texture,
                                const ModelFileOptions& options)
{
    ModelFileResult result;
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const vtkSmartPointer<vtkPolyData> triangles = exportTriangles(mesh, options.faceShare);

    // Without a texture picture the coordinates are ignored, and with them go the "vt" lines, the
    // JPG and the normal map.
    vtkDataArray* tcoords = texture.isNull() ? nullptr : textureCoordinates(triangles);
    // Declared outside the block because it owns the array that normals points to, which objText
    // reads later.
    vtkSmartPointer<vtkPolyData> withNormals;
    vtkDataArray* normals = nullptr;
    if (options.withNormals && triangles->GetNumberOfPoints() > 0) {
        auto filter = vtkSmartPointer<vtkPolyDataNormals>::New();
        filter->SetInputData(triangles);
        // Neither splitting nor reordering: the normals line up with the points.
        filter->SplittingOff();
        filter->ConsistencyOff();
        filter->ComputePointNormalsOn();
        filter->ComputeCellNormalsOff();
        filter->Update();
        withNormals = filter->GetOutput();
        normals = withNormals->GetPointData()->GetNormals();
        // A count that differs from the points would pair normals with the wrong corners, so the
        // model is then written without them.
        if (normals && normals->GetNumberOfTuples() != triangles->GetNumberOfPoints())
            normals = nullptr;
    }

    const QString objFile = name + QStringLiteral(".obj");
    const QString mtlFile = name + QStringLiteral(".mtl");
    // An empty name doubles as the flag for "no such file", both in mtlText and in the writing
    // steps below.
    const QString jpgFile = tcoords ? name + QStringLiteral(".jpg") : QString();
    const QString normalFile =
        tcoords && !options.normalMap.isNull() ? name + QStringLiteral("_normal.png") : QString();

    const std::string obj = objText(triangles, mtlFile, tcoords, normals);
    const auto write = [&](const QString& file, const QByteArray& data) {
        if (!saveFileAtomically(dir.filePath(file), data, &result.error))
            return false;
        result.files << dir.filePath(file);
        return true;
    };
    // fromRawData does not copy the text, so obj has to stay alive and unchanged during the write.
    if (!write(objFile, QByteArray::fromRawData(obj.data(), static_cast<int>(obj.size()))))
        return result;
    // The material goes out before the pictures it names. If a picture then fails, the OBJ and MTL
    // files stay on disk and in result.files while ok remains false.
    if (!write(mtlFile, mtlText(jpgFile, normalFile)))
        return result;
    if (!jpgFile.isEmpty()) {
        // JPEG stores no alpha channel, so it is dropped here.
        QImage picture = texture.convertToFormat(QImage::Format_RGB888);
        // Ignoring the aspect ratio does not shift the mapping, since texture coordinates are
        // fractions of the width and height: a 4096x2048 picture with side 1024 becomes 1024x1024.
        if (options.textureSide > 0 &&
            (picture.width() != options.textureSide || picture.height() != options.textureSide))
            picture = picture.scaled(options.textureSide, options.textureSide, Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
        if (!writePicture(dir.filePath(jpgFile), picture, "JPG", options.jpegQuality, &result.error))
            return result;
        result.files << dir.filePath(jpgFile);
    }
    if (!normalFile.isEmpty()) {
        // The normal map keeps its own size, as textureSide applies to the texture only. A quality
        // of -1 selects the writer's default.
        if (!writePicture(dir.filePath(normalFile), options.normalMap, "PNG", -1, &result.error))
            return result;
        result.files << dir.filePath(normalFile);
    }
    result.ok = true;
    return result;
}

} // namespace gui
} // namespace hv
