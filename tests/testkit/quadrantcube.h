#pragma once

#include <QColor>
#include <QImage>

#include <vtkSmartPointer.h>

#include <array>

class vtkImageData;
class vtkPolyData;

namespace morvex::testkit
{

// A texture of four flat quadrants: red top left, green top right, blue
// bottom left, yellow bottom right (as the picture is seen, top row first).
QImage quadrantTexture(int side);
// The quadrants' colours in that order.
const std::array<QColor, 4>& quadrantColours();

// An axis-aligned cube of edge 2 centred at centre: 6 faces of 4 own points
// (24 points, 12 triangles, outward winding) with texture coordinates; each
// face shows the middle of one quadrant of quadrantTexture(), away from its
// edges. The +z face shows red, -z green, +x blue, -x yellow, +y and -y red.
vtkSmartPointer<vtkPolyData> quadrantCube(const std::array<double, 3>& centre = {0, 0, 0});

// A UV sphere of about the given number of triangles with texture
// coordinates (u around, v up, in [0, 1]; a seam of doubled points).
vtkSmartPointer<vtkPolyData> texturedSphereMesh(int triangles, double radius = 1.0);

// The picture as the project data's texture image: 3 unsigned-char
// components, bottom row first.
vtkSmartPointer<vtkImageData> textureImageOf(const QImage& picture);

} // namespace morvex::testkit
