// The two export option dialogs: the polygon count and the stored share for
// typed resolutions, and the choices each control stores.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "user_interface/common/modelexportsettings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <functional>

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace
{

// A mesh of n triangles over three points.
vtkSmartPointer<vtkPolyData> meshOf(int n)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->InsertNextPoint(0, 0, 0);
    points->InsertNextPoint(1, 0, 0);
    points->InsertNextPoint(0, 1, 0);
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    for (int i = 0; i < n; ++i) {
        const vtkIdType ids[3] = {0, 1, 2};
        polys->InsertNextCell(3, ids);
    }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    return mesh;
}

// Both dialogs count their own mesh: the surface one the refined surface (or
// the hull surface), the textured one the parameterised copy.
TEST(ExportSettings, PolygonCountAndStoredShare)
{
    struct Case {
        int cells;
        const char* typed;
        const char* shown;
        double stored;
    };
    const Case cases[] = {
        {1000, "50", " Number of polygons : 500", 0.5},
        {1000, "100", " Number of polygons : 1000", 1.0},
        {25000, "40", " Number of polygons : 10000", 0.4},
        {25000, "", " Number of polygons : 25000", 1.0},
        {25000, "3.125", " Number of polygons : 781", 0.03125},
        // Below 100 cells the integer threshold keeps the whole mesh.
        {80, "50", " Number of polygons : 80", 1.0},
        {80, "3", " Number of polygons : 80", 1.0},
        // An empty mesh: no division, nothing to reduce.
        {0, "50", " Number of polygons : 0", 1.0},
    };
    for (const Case& c : cases) {
        ContextData context;
        hv::ProjectData data;
        data.setOptimizedMesh(meshOf(c.cells));
        data.setVisualHullSurface(meshOf(c.cells));
        data.setOptimizedParameterizedMesh(meshOf(c.cells));
        ModelExportSettings surface;
        TexturedModelExportSettings textured;
        for (int type : {0, 1}) {
            surface.setMeshType(type);
            surface.setContextData(&context);
            surface.setProjectData(&data);
            surface.resolutionEdit()->clear();
            context.meshResolution = -1;
            QTest::keyClicks(surface.resolutionEdit(), QString::fromLatin1(c.typed));
            surface.updatePolygonCount();
            EXPECT_EQ(surface.polygonLabel()->text(), QString::fromLatin1(c.shown)) << c.cells << " " << c.typed;
            EXPECT_DOUBLE_EQ(context.meshResolution, c.stored) << c.cells << " " << c.typed;
        }
        textured.setContextData(&context);
        textured.setProjectData(&data);
        context.meshResolution = -1;
        QTest::keyClicks(textured.resolutionEdit(), QString::fromLatin1(c.typed));
        textured.updatePolygonCount();
        EXPECT_EQ(textured.polygonLabel()->text(), QString::fromLatin1(c.shown)) << c.cells << " " << c.typed;
        EXPECT_DOUBLE_EQ(context.meshResolution, c.stored) << c.cells << " " << c.typed;
        // An empty field shows the value it stands for: every face.
        for (QLineEdit* edit : {surface.resolutionEdit(), textured.resolutionEdit()})
            EXPECT_EQ(edit->placeholderText(), QStringLiteral("100"));
    }
}

TEST(ExportSettings, ChoicesAreStoredAsTheyChange)
{
    ContextData context;
    hv::ProjectData data;
    TexturedModelExportSettings textured;
    ModelExportSettings surface;
    EXPECT_TRUE(textured.textureButton(0)->isChecked());
    EXPECT_FALSE(textured.normalMapBox()->isChecked());
    EXPECT_FALSE(textured.normalsBox()->isChecked());
    EXPECT_FALSE(surface.normalsBox()->isChecked());
    // The validator takes three decimals.
    QTest::keyClicks(surface.resolutionEdit(), QStringLiteral("3.1234"));
    EXPECT_EQ(surface.resolutionEdit()->text(), QStringLiteral("3.123"));

    // Without the shared objects nothing is stored and the count says " return ".
    textured.textureButton(1)->click();
    testing::internal::CaptureStdout();
    textured.updatePolygonCount();
    surface.updatePolygonCount();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" return "), std::string::npos);
    EXPECT_EQ(textured.polygonLabel()->text(), QStringLiteral(" Number of polygons : "));
    EXPECT_EQ(context.textureResolution, 0);

    textured.setContextData(&context);
    textured.setProjectData(&data);
    surface.setContextData(&context);
    surface.setProjectData(&data);
    // Attached, the controls show the stored choices: the normal map is chosen at first.
    EXPECT_TRUE(textured.normalMapBox()->isChecked());
    EXPECT_TRUE(textured.textureButton(0)->isChecked());
    EXPECT_EQ(context.textureResolution, 0);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> stored;
    };
    const Step steps[] = {
        {"512x512", [&] { textured.textureButton(2)->click(); }, [&] { return context.textureResolution == 2; }},
        {"1024x1024", [&] { textured.textureButton(1)->click(); }, [&] { return context.textureResolution == 1; }},
        {"2048x2048", [&] { textured.textureButton(0)->click(); }, [&] { return context.textureResolution == 0; }},
        {"normal map off", [&] { textured.normalMapBox()->click(); }, [&] { return !context.saveNormalMap; }},
        {"normal map on", [&] { textured.normalMapBox()->click(); }, [&] { return context.saveNormalMap; }},
        {"normals on (textured)", [&] { textured.normalsBox()->click(); },
         [&] { return context.saveWithNormals == 1; }},
        {"normals off (surface)",
         [&] {
             surface.normalsBox()->click();
             surface.normalsBox()->click();
         },
         [&] { return context.saveWithNormals == 0; }},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_TRUE(s.stored()) << s.what;
    }
}

} // namespace
