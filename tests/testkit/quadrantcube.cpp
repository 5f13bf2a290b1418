/*
 * Builds textured test geometry whose right appearance is known in advance: a four-colour picture,
 * a cube whose faces each show one of its colours, a sphere with a chosen triangle count, and the
 * conversion of a picture to a VTK image. The cube's texture coordinates rely on the quadrant
 * order of the picture and on the vertical flip made in the conversion. Changing one of these
 * without the others puts wrong colours on the faces.
 */
#include "quadrantcube.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>

namespace morvex::testkit
{

const std::array<QColor, 4>& quadrantColours()
{
    static const std::array<QColor, 4> colours = {QColor(220, 40, 40), QColor(40, 200, 60), QColor(40, 80, 220),
                                                  QColor(230, 210, 40)};
    return colours;
}

QImage quadrantTexture(int side)
{
    QImage picture(side, side, QImage::Format_RGB32);
    // For an odd side the right and bottom quadrants get the extra pixel: side 5 gives columns 0
    // to 1 on the left and 2 to 4 on the right.
    const int half = side / 2;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixel(x, y, quadrantColours()[(y >= half ? 2 : 0) + (x >= half ? 1 : 0)].rgb());
    return picture;
}

vtkSmartPointer<vtkPolyData> quadrantCube(const std::array<double, 3>& centre)
{
    // Per face: the outward axis, its sign, and the quadrant (0 red .. 3 yellow).
    struct Face {
        int axis;
        double sign;
        int quadrant;
    };
    // Opposite faces on x and on z differ in colour, so a view from the wrong side shows; the two
    // y faces are both red.
    const Face faces[] = {{2, 1, 0}, {2, -1, 1}, {0, 1, 2}, {0, -1, 3}, {1, 1, 0}, {1, -1, 0}};
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    auto tcoords = vtkSmartPointer<vtkFloatArray>::New();
    tcoords->SetName("TCoords");
    tcoords->SetNumberOfComponents(2);
    for (const Face& f : faces) {
        // Two in-face axes a, b with a x b along the outward normal.
        const int a = (f.axis + 1) % 3;
        // The cyclic step keeps the axes right-handed: axis 2 gives a = 0, b = 1 (x cross y is z),
        // axis 1 gives a = 2, b = 0 (z cross x is y).
        const int b = (f.axis + 2) % 3;
        // Quadrant in texture coordinates (v up): top row of the picture is v in [0.5, 1].
        const double u0 = (f.quadrant % 2) * 0.5 + 0.1;
        // Quadrant 3 starts at u0 = 0.6, v0 = 0.1, and the corners add 0 or 0.3, so it spans u 0.6
        // to 0.9 and v 0.1 to 0.4. The margin of 0.1 keeps texture filtering from mixing in a
        // neighbouring colour.
        const double v0 = (f.quadrant < 2 ? 0.5 : 0.0) + 0.1;
        const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        // Every face adds four points of its own, because a cube corner needs different texture
        // coordinates on each face that meets there.
        const vtkIdType first = points->GetNumberOfPoints();
        for (const auto& c : corners) {
            double p[3];
            p[f.axis] = centre[f.axis] + f.sign;
            // Mirrored on the negative side, so the winding stays outward.
            p[a] = centre[a] + c[0] * f.sign;
            p[b] = centre[b] + c[1];
            points->InsertNextPoint(p);
            tcoords->InsertNextTuple2(u0 + (c[0] + 1) * 0.15, v0 + (c[1] + 1) * 0.15);
        }
        const vtkIdType t1[3] = {first, first + 1, first + 2};
        const vtkIdType t2[3] = {first, first + 2, first + 3};
        polys->InsertNextCell(3, t1);
        polys->InsertNextCell(3, t2);
    }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    mesh->GetPointData()->SetTCoords(tcoords);
    return mesh;
}

vtkSmartPointer<vtkPolyData> texturedSphereMesh(int triangles, double radius)
{
    // rings x segments quads, two triangles each, about triangles in all.
    const int segments = std::max(4, static_cast<int>(std::sqrt(triangles)));
    const int rings = std::max(2, triangles / (2 * segments));
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    auto tcoords = vtkSmartPointer<vtkFloatArray>::New();
    tcoords->SetName("TCoords");
    tcoords->SetNumberOfComponents(2);
    const double pi = std::acos(-1.0);
    for (int r = 0; r <= rings; ++r) {
        const double v = static_cast<double>(r) / rings;
        // v = 0 is the pole at y = -radius and v = 1 the one at +radius, so v grows upwards like
        // the texture's rows.
        const double polar = pi * (1.0 - v);
        // The extra column repeats the first one's positions with u = 1 instead of 0. Without it
        // the last quads would run the whole texture backwards.
        for (int s = 0; s <= segments; ++s) {
            const double u = static_cast<double>(s) / segments;
            const double azimuth = 2 * pi * u;
            points->InsertNextPoint(radius * std::sin(polar) * std::cos(azimuth), radius * std::cos(polar),
                                    radius * std::sin(polar) * std::sin(azimuth));
            tcoords->InsertNextTuple2(u, v);
        }
    }
    // A ring holds segments + 1 points, counting the doubled one.
    const auto id = [segments](int r, int s) { return static_cast<vtkIdType>(r * (segments + 1) + s); };
    // At each pole one triangle of every quad has two coinciding corners and so no area, yet it
    // counts towards the total.
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Outward winding: (up) x (around) points out of the sphere.
            const vtkIdType a[3] = {id(r, s), id(r + 1, s), id(r + 1, s + 1)};
            const vtkIdType b[3] = {id(r, s), id(r + 1, s + 1), id(r, s + 1)};
            polys->InsertNextCell(3, a);
            polys->InsertNextCell(3, b);
        }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    mesh->GetPointData()->SetTCoords(tcoords);
    return mesh;
}

vtkSmartPointer<vtkImageData> textureImageOf(const QImage& picture)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    // RGB888 matches the three unsigned-char components allocated below, with no alpha byte.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    image->SetDimensions(rgb.width(), rgb.height(), 1);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
    auto* out = static_cast<unsigned char*>(image->GetScalarPointer());
    for (int row = 0; row < rgb.height(); ++row) {
        // QImage stores the top row first and VTK the bottom one, so output row 0 takes the last
        // line. Lines are copied singly because QImage pads them to 4 bytes: 5 pixels are 15 bytes
        // in a line of 16.
        const uchar* line = rgb.constScanLine(rgb.height() - 1 - row);
        std::copy(line, line + 3 * rgb.width(), out + static_cast<size_t>(row) * 3 * rgb.width());
    }
    return image;
}

} // namespace morvex::testkit
