// The cube mesh: closed, outward-wound, of the right size and place.
#include "common_libs/utility-2d/cubemesh.h"

#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <map>
#include <utility>

TEST(CubeMesh, ClosedOutwardCube)
{
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // The corner is the one with the smallest coordinates: the cube reaches from it by a along
    // each axis, so x runs from -1 to -1 + 2.5 = 1.5.
    const double corner[3] = {-1.0, 2.0, 0.5};
    const double a = 2.5;
    buildCubePolyData(corner, a, mesh);
    ASSERT_EQ(mesh->GetNumberOfPoints(), 8);
    // Six square faces of two triangles each.
    ASSERT_EQ(mesh->GetNumberOfCells(), 12);
    double bounds[6];
    mesh->GetBounds(bounds);
    EXPECT_DOUBLE_EQ(bounds[0], -1.0);
    EXPECT_DOUBLE_EQ(bounds[1], 1.5);
    EXPECT_DOUBLE_EQ(bounds[2], 2.0);
    EXPECT_DOUBLE_EQ(bounds[3], 4.5);
    EXPECT_DOUBLE_EQ(bounds[4], 0.5);
    EXPECT_DOUBLE_EQ(bounds[5], 3.0);

    // Every directed edge appears once and its reverse once: closed and
    // consistently wound. The signed volume is +a^3: normals point out.
    std::map<std::pair<vtkIdType, vtkIdType>, int> directed;
    double volume = 0.0;
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
        mesh->GetCellPoints(c, ids);
        ASSERT_EQ(ids->GetNumberOfIds(), 3);
        double p[3][3];
        for (int k = 0; k < 3; ++k) {
            // Taking k + 1 modulo 3 closes the triangle, so its third edge runs from the last
            // corner back to the first.
            directed[{ids->GetId(k), ids->GetId((k + 1) % 3)}]++;
            mesh->GetPoint(ids->GetId(k), p[k]);
        }
        // Signed volume of the tetrahedron from the origin to this triangle, a determinant over 6.
        // The origin lies outside the cube, so some terms are negative, and only the sum over the
        // closed surface gives the volume, 2.5^3 = 15.625. Inward winding would flip its sign.
        volume +=
            (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
             p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
            6.0;
    }
    // 12 triangles with 3 edges each give 36 different keys only if no directed edge repeats.
    EXPECT_EQ(directed.size(), 36u);
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
    }
    EXPECT_NEAR(volume, a * a * a, 1e-12);
}

TEST(CubeMesh, InsertTriangleCellKeepsOrder)
{
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // vtkPolyData needs its cell storage allocated before cells are inserted one by one.
    mesh->Allocate(2);
    auto ids = vtkSmartPointer<vtkIdList>::New();
    ids->InsertNextId(42); // stale content is discarded
    insertTriangleCell(ids, mesh, 2, 0, 1);
    insertTriangleCell(ids, mesh, 3, 4, 5);
    ASSERT_EQ(mesh->GetNumberOfCells(), 2);
    auto cell = vtkSmartPointer<vtkIdList>::New();
    // The second cell is read because ids left over from the first call would show up here as
    // extra or wrong corners.
    mesh->GetCellPoints(1, cell);
    ASSERT_EQ(cell->GetNumberOfIds(), 3);
    EXPECT_EQ(cell->GetId(0), 3);
    EXPECT_EQ(cell->GetId(1), 4);
    EXPECT_EQ(cell->GetId(2), 5);
    EXPECT_EQ(mesh->GetCellType(0), VTK_TRIANGLE);
}
