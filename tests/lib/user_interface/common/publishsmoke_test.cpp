// Publishing and exporting the textured temple left by the texturing smoke
// test: loaded through Load Project, published as a page that headless
// chromium draws with the texture's colours, exported with its texture and
// read back.
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/headlessbrowser.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/modelexportsettings.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/workers/workerport.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRadioButton>
#include <QTemporaryDir>

#include <vtkDataArray.h>
#include <vtkOBJReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;
using morvex::test::waitFor;

namespace
{

// Takes one textured project through the main window, from loading to a published page and an
// exported model, and compares both with the mesh and picture held in memory. The scripted ui
// answers the dialogs, so its expectations are queued before the action that opens them. The
// textured mesh is fetched once after loading and serves as the truth for the page's pixels and
// for both OBJ files.
const char* projectFile = MORVEX_WINDOW_FIXTURES "/temple/temple.hvp";

// The returned smart pointer holds its own reference, so the mesh outlives the local reader.
vtkSmartPointer<vtkPolyData> readObj(const QString& path)
{
    auto reader = vtkSmartPointer<vtkOBJReader>::New();
    reader->SetFileName(path.toLocal8Bit().constData());
    reader->Update();
    return reader->GetOutput();
}

// Each channel's share of the sum of a colour.
std::array<double, 3> shares(double r, double g, double b)
{
    // Dividing by the sum removes brightness: (100, 60, 40) and (50, 30, 20) both give 0.5, 0.3
    // and 0.2. The lower limit keeps black from dividing by zero and gives it three zero shares.
    const double sum = std::max(r + g + b, 1e-9);
    return {r / sum, g / sum, b / sum};
}

TEST(PublishSmoke, TheTexturedTempleIsPublishedAndExported)
{
    ScriptedUi ui;
    ScopedUiServices scope(ui);
    // Declared before the window that is given it, and so destroyed after it, as are ui and scope.
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window(workers);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QFileInfo::exists(QString::fromLatin1(projectFile))) << "the project of the texturing smoke test";
    ui.expectOpenFile(QStringLiteral("Open Project"), QString::fromLatin1(projectFile));
    window.loadProjectAction->trigger();
    // Loading goes on after trigger() returns; the first aligned image icon is the sign that it
    // has got far enough.
    ASSERT_TRUE(waitFor([&] { return !window.alignedImageIcons().empty(); }));
    // Waits for a project write that may be running, so that the data is not read in the middle of
    // it.
    window.projectInfoWriter()->wait();
    hv::ProjectData& data = *window.projectDataObject();
    ASSERT_TRUE(data.optimizedTextureValid) << "the textured temple";
    window.optimizedMeshTextureAction->trigger();
    ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::RefinedTexture));
    ASSERT_TRUE(window.publishModelAction->isEnabled());
    ASSERT_TRUE(window.exportTexturedModelAction->isEnabled());
    // The same index, 1, is picked again in the export dialog below, so the page and the export
    // are both compared with this mesh.
    const hv::ProjectData::TexturedMesh textured = data.texturedMesh(1);

    QTemporaryDir dir;
    // The save dialogs are expected to start in the project's own directory, but the answers point
    // into the temporary one, where the results then go.
    const QString folder = window.projectInfoObject()->workingDirectory;
    ui.expectSaveFile(QStringLiteral("Publish Model"), folder, QStringLiteral("Web page (*.html)"),
                      dir.filePath(QStringLiteral("temple.html")));
    // It says where the page went and offers to open it; No here, the
    // headless browser below opens it.
    ui.expectBox(QStringLiteral("Information"), dir.filePath(QStringLiteral("temple.html")), QMessageBox::No);
    window.publishModelAction->trigger();
    ui.verify();
    // The model is written beside the page under the same base name, temple.obj for temple.html.
    auto read = readObj(dir.filePath(QStringLiteral("temple.obj")));
    EXPECT_EQ(read->GetNumberOfPoints(), textured.mesh->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), textured.mesh->GetNumberOfPolys());

    const QString page = dir.filePath(QStringLiteral("temple.html"));
    EXPECT_EQ(morvex::test::pageStatus(morvex::test::chromiumDom(page)), QStringLiteral("ok"));
    const QImage shot =
        morvex::test::chromiumScreenshot(page, dir.filePath(QStringLiteral("shot.png")), QStringLiteral("still"));
    ASSERT_EQ(shot.size(), QSize(780, 420));
    // The model at the centre: no pixel of a 20 x 20 square is the background.
    const QColor background(35, 35, 35);
    double sum[3] = {0, 0, 0};
    // The square runs from 380 to 399 and from 200 to 219, around the centre at (390, 210). The
    // sums are not averaged, because shares() cancels the number of pixels.
    for (int y = 200; y < 220; ++y)
        for (int x = 380; x < 400; ++x) {
            const QColor c = shot.pixelColor(x, y);
            EXPECT_NE(c, background) << x << "," << y;
            sum[0] += c.red();
            sum[1] += c.green();
            sum[2] += c.blue();
        }
    // The texture's colours: its non-black texels' mean colour, by channel share.
    double texel[3] = {0, 0, 0};
    const QImage picture = textured.picture;
    // Every fourth texel each way is enough for a mean: a 1024 x 1024 picture gives 256 x 256
    // samples.
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4) {
            const QColor c = picture.pixelColor(x, y);
            // The limit is on the sum of the channels: (9, 10, 10) is skipped and (10, 10, 10)
            // counts.
            if (c.red() + c.green() + c.blue() < 30)
                continue;
            texel[0] += c.red();
            texel[1] += c.green();
            texel[2] += c.blue();
        }
    const auto shown = shares(sum[0], sum[1], sum[2]);
    const auto texture = shares(texel[0], texel[1], texel[2]);
    // Only the balance of the channels is compared, as the drawn brightness need not equal the
    // texture's. A texture share of 0.40 allows 0.34 to 0.46 on the page.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(shown[k], texture[k], 0.06) << k;

    // Exported with the texture: the OBJ, its texture coordinates and the JPG.
    ui.expectExec([](QDialog& dialog) {
        // Runs in place of the dialog's own event loop: it makes the user's choice and returns the
        // result that exec() would have given.
        qobject_cast<TexturedModelExportSettings*>(&dialog)->textureButton(1)->click();
        return static_cast<int>(QDialog::Accepted);
    });
    ui.expectSaveFile(QStringLiteral("Export Model with Texture"), folder, QStringLiteral("Wavefront OBJ (*.obj)"),
                      dir.filePath(QStringLiteral("export.obj")));
    // The normal map came back with the project, and goes with the export.
    ui.expectBox(QStringLiteral("Information"), dir.filePath(QStringLiteral("export_normal.png")), QMessageBox::Ok);
    window.exportTexturedModelAction->trigger();
    ui.verify();
    QFile material(dir.filePath(QStringLiteral("export.mtl")));
    ASSERT_TRUE(material.open(QIODevice::ReadOnly));
    // The material names the normal map by file name alone, without a folder. The newline in the
    // pattern makes sure that the name ends there.
    EXPECT_TRUE(material.readAll().contains("norm export_normal.png\n"));
    EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("export_normal.png"))).isNull());
    read = readObj(dir.filePath(QStringLiteral("export.obj")));
    // Fatal on a mismatch, because the texture coordinates are compared point by point at the same
    // index.
    ASSERT_EQ(read->GetNumberOfPoints(), textured.mesh->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), textured.mesh->GetNumberOfPolys());
    vtkDataArray* tc = read->GetPointData()->GetTCoords();
    vtkDataArray* truth = textured.mesh->GetPointData()->GetTCoords();
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(truth, nullptr);
    // The coordinates have been through a text file, so they are compared as floats within a few
    // units in the last place instead of exactly.
    for (vtkIdType i = 0; i < tc->GetNumberOfTuples(); ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_FLOAT_EQ(tc->GetComponent(i, c), truth->GetComponent(i, c)) << i;
    // A missing or unreadable picture has size 0 x 0, so this also shows that the JPG loads.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("export.jpg"))).size(), QSize(1024, 1024));
}

} // namespace
