// Export and publishing through the main window: the entries follow the mesh
// the 3D view shows, the option dialogs and the file dialogs are answered by
// the scripted desktop, and the written files are read back.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/quadrantcube.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/modelexportsettings.h"
#include "user_interface/common/settingspanel.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"
#include "user_interface/workers/workerport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkOBJReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

using morvex::test::ScopedUiServices;
using morvex::test::ScriptedUi;
using morvex::testkit::quadrantCube;
using morvex::testkit::quadrantTexture;
using morvex::testkit::texturedSphereMesh;

namespace
{

// The filter strings the scripted save dialogs are set up with, one for the model exports and one
// for publishing.
const QString objFilter = QStringLiteral("Wavefront OBJ (*.obj)");
const QString pageFilter = QStringLiteral("Web page (*.html)");

// Reads a written model back with VTK's own reader, so the checks do not rest on the exporter's
// view of its output. The returned smart pointer takes its reference before the reader is
// destroyed, which keeps the mesh alive.
vtkSmartPointer<vtkPolyData> readObj(const QString& path)
{
    auto reader = vtkSmartPointer<vtkOBJReader>::New();
    reader->SetFileName(path.toLocal8Bit().constData());
    reader->Update();
    return reader->GetOutput();
}

// A file that cannot be opened reads as empty. A check that some text is present then fails, but a
// check that it is absent passes, so the file's existence has to be shown separately.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture holds a main window, a scripted desktop, a temporary folder for the written files
// and two reference meshes. The meshes are handed to the project data and later compared with what
// is read back from disk. Each test scripts the dialogs it expects in the order they will open,
// starts the export, and then calls ui.verify() before it looks at the files.
struct ExportFixture : ::testing::Test {
    ExportFixture() : scope(ui), window(workers) {}

    // The hull surface into the project data; the view shows it on the signal.
    void showHullMesh()
    {
        window.projectDataObject()->setVisualHullSurface(hull);
        // Checked with no event processing in between, so the view has to react within the setter.
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::HullMesh));
    }
    // The hull's textured copy and its texture, announced as the texturing does.
    void showTexturedHull()
    {
        // The signal is emitted last because the view reacts to it: by then the mesh, the stored
        // texture and the texture update must all be in place. The picture is stored in two forms,
        // as a VTK image and as a QImage.
        hv::ProjectData* data = window.projectDataObject();
        data->setVisualHullParameterizedMesh(cube);
        const QImage picture = quadrantTexture(256);
        data->storeTexture(0, morvex::testkit::textureImageOf(picture), picture);
        data->updateVisualHullTexture();
        Q_EMIT data->has_new_data_visual_hull_surface_texture();
        ASSERT_TRUE(window.display3D->tools()->isShown(hv::Display3DTools::HullTexture));
    }
    bool exportEnabled() const { return window.exportSurfaceAction->isEnabled(); }
    bool texturedEnabled() const { return window.exportTexturedModelAction->isEnabled(); }
    bool publishEnabled() const { return window.publishModelAction->isEnabled(); }
    // Only plain files are listed, sorted by name, so lists can be compared directly and a
    // subfolder does not appear in them.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

    // The declaration order is the construction order: ui before the scope that takes it, and
    // workers before the window that takes them.
    ScriptedUi ui;
    ScopedUiServices scope;
    hv::gui::ProductionWorkers workers;
    HvReconstruct3DGui window;
    QTemporaryDir dir;
    vtkSmartPointer<vtkPolyData> hull = texturedSphereMesh(4000);
    vtkSmartPointer<vtkPolyData> cube = quadrantCube();
};

// One rule: a mesh kind on screen enables both export entries and
// "Publish Model"; the textured entry also needs that mesh's texture.
TEST_F(ExportFixture, TheEntriesFollowTheShownMesh)
{
    const QList<QAction*> file = window.fileMenu->actions();
    ASSERT_TRUE(file.contains(window.publishModelAction));
    // Publishing sits directly above importing in the menu.
    EXPECT_EQ(file.indexOf(window.publishModelAction), file.indexOf(window.importModelAction) - 1);
    EXPECT_EQ(window.publishModelAction->shortcut(), QKeySequence(QStringLiteral("Alt+P")));

    // One row of the table: an action to run, then the state expected of the mesh entries and of
    // the textured entry once it has run.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool surface;
        bool textured;
    };
    hv::ProjectData* data = window.projectDataObject();
    // The rows build on each other and must stay in this order. The untextured view, for example,
    // follows the textured hull: drawing the mesh without its texture leaves the textured entry
    // enabled, since the texture still exists. An empty refined mesh counts as no mesh, so it
    // disables all three entries again.
    const Step steps[] = {
        {"nothing shown", [] {}, false, false},
        {"sparse points shown", [&] { window.display3D->render_sparse_points(); }, false, false},
        {"hull mesh shown", [&] { showHullMesh(); }, true, false},
        {"textured hull shown", [&] { showTexturedHull(); }, true, true},
        {"untextured view of the textured hull", [&] { window.display3D->renderSurface(); }, true, true},
        {"texturing enabled again", [&] { window.enableTextureGenerator(); }, true, true},
        {"points shown again", [&] { window.display3D->render_sparse_points(); }, false, false},
        {"refined mesh without texture", [&] { data->setOptimizedMesh(hull); }, true, false},
        {"an empty refined mesh", [&] { data->setOptimizedMesh(vtkSmartPointer<vtkPolyData>::New()); }, false, false},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(exportEnabled(), s.surface) << s.what;
        EXPECT_EQ(publishEnabled(), s.surface) << s.what;
        EXPECT_EQ(texturedEnabled(), s.textured) << s.what;
        // Importing stays disabled in every row, whatever is shown.
        EXPECT_FALSE(window.importModelAction->isEnabled()) << s.what;
    }

    // Enabled, "Alt+P" asks for the page; Cancel writes nothing.
    showHullMesh();
    // Key events reach a shortcut only in an active window, so the window is shown and activated
    // before the key sequence is sent. The hull was shown again just above because the last row of
    // the table had left the entry disabled.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ui.expectSaveFile(QStringLiteral("Publish Model"), QString(), pageFilter, QString());
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Alt+P")));
    ui.verify();
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ExportFixture, PublishingWritesThePageAndTheModelFilesOfTheShownMesh)
{
    showHullMesh();
    // Untextured: a grey model, no picture.
    ui.expectSaveFile(QStringLiteral("Publish Model"), QString(), pageFilter,
                      dir.filePath(QStringLiteral("grey.html")));
    // It says where the files went and offers the page; No opens nothing.
    const QString published =
        QStringLiteral("The model was published to:\n%1\n\nOpen the page in the web browser?")
            .arg(QStringList({dir.filePath(QStringLiteral("grey.obj")), dir.filePath(QStringLiteral("grey.mtl")),
                              dir.filePath(QStringLiteral("grey.html"))})
                     .join(QLatin1Char('\n')));
    // The paths are listed one to a line in the order obj, mtl, html, which is not the
    // alphabetical order of the file list checked further down.
    ui.expectBox(QStringLiteral("Information"), published, QMessageBox::No);
    window.publishModelAction->trigger();
    ui.verify();
    ASSERT_FALSE(ui.calls().empty());
    // Answering No opens nothing, so the box is the last call recorded. Other boxes in these tests
    // are scripted with only a fragment of their text, so the whole wording is compared here,
    // along with the buttons.
    const auto& asked = ui.calls().back();
    EXPECT_EQ(asked.text, published);
    EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    // With No as the default, pressing Enter does not start a browser.
    EXPECT_EQ(asked.defaultButton, QMessageBox::No);
    // Comparing the whole list also shows that no picture was written for the untextured mesh.
    EXPECT_EQ(files(),
              QStringList({QStringLiteral("grey.html"), QStringLiteral("grey.mtl"), QStringLiteral("grey.obj")}));
    // The page has an element with this id only when the model has texture coordinates; the
    // textured page below must contain it.
    EXPECT_FALSE(readAll(dir.filePath(QStringLiteral("grey.html"))).contains("id=\"uvs\""));
    auto read = readObj(dir.filePath(QStringLiteral("grey.obj")));
    EXPECT_EQ(read->GetNumberOfPoints(), hull->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), hull->GetNumberOfPolys());
    // The record keeps the chosen path in two parts: for grey.html in the temporary folder, the
    // name is grey without its extension, and the folder is the path before it.
    EXPECT_EQ(window.publishRecord().modelName, "grey");
    EXPECT_EQ(window.publishRecord().outputFolder, dir.path().toStdString());

    // Textured: the parameterised mesh and its texture.
    showTexturedHull();
    // The answer has no extension. The base name serves for all the outputs, so cup becomes
    // cup.html, cup.obj, cup.mtl and cup.jpg.
    ui.expectSaveFile(QStringLiteral("Publish Model"), QString(), pageFilter, dir.filePath(QStringLiteral("cup")));
    // Yes opens the written page in the browser.
    ui.expectBox(QStringLiteral("Information"), QStringLiteral("Open the page in the web browser?"), QMessageBox::Yes);
    ui.expectOpenUrl(QUrl::fromLocalFile(dir.filePath(QStringLiteral("cup.html"))).toString());
    window.publishModel();
    ui.verify();
    // A browser that cannot be started is reported with the page to open.
    ui.expectSaveFile(QStringLiteral("Publish Model"), QString(), pageFilter, dir.filePath(QStringLiteral("cup")));
    ui.expectBox(QStringLiteral("Information"), QStringLiteral("Open the page in the web browser?"), QMessageBox::Yes);
    // The last argument makes the scripted desktop report that the address could not be opened,
    // which leads to the warning expected next.
    ui.expectOpenUrl(QUrl::fromLocalFile(dir.filePath(QStringLiteral("cup.html"))).toString(), false);
    ui.expectWarning(QStringLiteral("could not be started. Open the page yourself: ") +
                     QDir::toNativeSeparators(dir.filePath(QStringLiteral("cup.html"))));
    window.publishModel();
    ui.verify();
    for (const char* name : {"cup.html", "cup.obj", "cup.mtl", "cup.jpg"})
        EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(name)))) << name;
    read = readObj(dir.filePath(QStringLiteral("cup.obj")));
    // The counts are now those of the cube and no longer those of the hull, so the parameterised
    // mesh was the one written.
    EXPECT_EQ(read->GetNumberOfPoints(), cube->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), cube->GetNumberOfPolys());
    EXPECT_NE(read->GetPointData()->GetTCoords(), nullptr);
    EXPECT_TRUE(readAll(dir.filePath(QStringLiteral("cup.html"))).contains("id=\"uvs\""));

    // Cancel writes nothing; a page that cannot be written is reported.
    const QStringList before = files();
    ui.expectSaveFile(QStringLiteral("Publish Model"), QString(), pageFilter, QString());
    window.publishModel();
    ui.verify();
    EXPECT_EQ(files(), before);
    // A folder already holding the page's name keeps a file from being created there, whatever
    // rights the test runs with.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.html")));
    ui.expectSaveFile(QStringLiteral("Publish Model"), QString(), pageFilter,
                      dir.filePath(QStringLiteral("taken.html")));
    // Only a warning is scripted after the file dialog: a failed publish must not also announce
    // success or offer to open the page.
    ui.expectWarning(QStringLiteral("taken.html"));
    window.publishModel();
    ui.verify();
}

TEST_F(ExportFixture, ExportThroughTheOptionDialogs)
{
    showHullMesh();
    // The count of the full mesh, against which both the reduced and the complete export are
    // measured.
    const vtkIdType faces = hull->GetNumberOfPolys();
    // Half the faces, with normals.
    ui.expectExec([](QDialog& dialog) {
        auto* options = qobject_cast<ModelExportSettings*>(&dialog);
        // An unexpected dialog is rejected, so the window gets control back and the test can
        // report the failure instead of using a null pointer.
        EXPECT_NE(options, nullptr);
        if (!options)
            return static_cast<int>(QDialog::Rejected);
        QTest::keyClicks(options->resolutionEdit(), QStringLiteral("50"));
        // A click toggles the box. It switches the normals on here, and the same click in the next
        // dialog switches them off, because the settings carry over from one export to the next.
        options->normalsBox()->click();
        return static_cast<int>(QDialog::Accepted);
    });
    ui.expectSaveFile(QStringLiteral("Export Model Surface"), QString(), objFilter,
                      dir.filePath(QStringLiteral("half.obj")));
    ui.expectBox(QStringLiteral("Information"),
                 QStringLiteral("The model was exported to:\n%1").arg(dir.filePath(QStringLiteral("half.obj"))),
                 QMessageBox::Ok);
    window.exportSurfaceAction->trigger();
    ui.verify();
    auto read = readObj(dir.filePath(QStringLiteral("half.obj")));
    // Reduction need not hit the target exactly, so two percent of the full count is allowed
    // either way. A mesh of 4000 faces would have to come out between 1920 and 2080.
    EXPECT_NEAR(static_cast<double>(read->GetNumberOfPolys()), faces * 0.5, faces * 0.02);
    EXPECT_NE(read->GetPointData()->GetNormals(), nullptr);

    // All faces, without normals; the dialog shows the mesh's count.
    ui.expectExec([faces](QDialog& dialog) {
        auto* options = qobject_cast<ModelExportSettings*>(&dialog);
        // The dialog opens with the 50 percent of the previous export, so the label starts at half
        // the faces, rounded down by the integer division. Entering 100 must update it at once,
        // while the dialog is still open.
        EXPECT_EQ(options->polygonLabel()->text(), QStringLiteral(" Number of polygons : %1").arg(faces / 2));
        options->resolutionEdit()->setText(QStringLiteral("100"));
        EXPECT_EQ(options->polygonLabel()->text(), QStringLiteral(" Number of polygons : %1").arg(faces));
        options->normalsBox()->click();
        return static_cast<int>(QDialog::Accepted);
    });
    ui.expectSaveFile(QStringLiteral("Export Model Surface"), QString(), objFilter,
                      dir.filePath(QStringLiteral("full")));
    // The answer full had no extension, and the material file named in the message shows that one
    // was added for each output.
    ui.expectBox(QStringLiteral("Information"), dir.filePath(QStringLiteral("full.mtl")), QMessageBox::Ok);
    window.saveModel();
    ui.verify();
    read = readObj(dir.filePath(QStringLiteral("full.obj")));
    // At 100 percent the mesh is written unchanged: no points are merged and no faces are lost.
    EXPECT_EQ(read->GetNumberOfPoints(), hull->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), faces);
    EXPECT_EQ(read->GetPointData()->GetNormals(), nullptr);

    // Cancel in the option dialog, then in the file dialog: nothing written.
    const QStringList before = files();
    // No file dialog is scripted for this first attempt, so rejecting the options has to end the
    // export there. The second attempt accepts the options and cancels one step later.
    ui.expectExec([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    window.saveModel();
    ui.expectExec([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    ui.expectSaveFile(QStringLiteral("Export Model Surface"), QString(), objFilter, QString());
    window.saveModel();
    ui.verify();
    EXPECT_EQ(files(), before);

    // With the texture: its coordinates, the material, a 512 x 512 picture and the normal map.
    showTexturedHull();
    // Its 32 pixel side differs from the 512 asked for the texture, so the sizes of the written
    // pictures tell the two apart.
    QImage normalMap(32, 32, QImage::Format_ARGB32);
    normalMap.fill(QColor(128, 128, 255));
    window.projectDataObject()->setNormalMap(normalMap);
    ui.expectExec([](QDialog& dialog) {
        auto* options = qobject_cast<TexturedModelExportSettings*>(&dialog);
        EXPECT_NE(options, nullptr);
        if (!options)
            return static_cast<int>(QDialog::Rejected);
        // The count is the cube's and not the hull's: this dialog describes the mesh that carries
        // the texture.
        EXPECT_EQ(options->polygonLabel()->text(), QStringLiteral(" Number of polygons : 12"));
        // Picks the size of the written picture, which is checked as 512 x 512 below. The normal
        // map is not resized with it and stays 32 x 32.
        options->textureButton(2)->click();
        // Shown as it is stored: chosen at first.
        EXPECT_TRUE(options->normalMapBox()->isChecked());
        return static_cast<int>(QDialog::Accepted);
    });
    ui.expectSaveFile(QStringLiteral("Export Model with Texture"), QString(), objFilter,
                      dir.filePath(QStringLiteral("textured.obj")));
    ui.expectBox(QStringLiteral("Information"), dir.filePath(QStringLiteral("textured_normal.png")), QMessageBox::Ok);
    window.exportTexturedModelAction->trigger();
    ui.verify();
    read = readObj(dir.filePath(QStringLiteral("textured.obj")));
    // This has to stop the test on failure, because the loop below uses one index for both
    // coordinate arrays and would run past the end of the shorter one.
    ASSERT_EQ(read->GetNumberOfPoints(), cube->GetNumberOfPoints());
    EXPECT_EQ(read->GetNumberOfPolys(), cube->GetNumberOfPolys());
    vtkDataArray* tc = read->GetPointData()->GetTCoords();
    ASSERT_NE(tc, nullptr);
    vtkDataArray* truth = cube->GetPointData()->GetTCoords();
    // Tuples are compared index by index, so the export must keep the order of the points and must
    // not flip or rescale the coordinates. The values have been through a text file, hence the
    // comparison with float tolerance.
    for (vtkIdType i = 0; i < tc->GetNumberOfTuples(); ++i)
        for (int c = 0; c < 2; ++c) {
            EXPECT_FLOAT_EQ(tc->GetComponent(i, c), truth->GetComponent(i, c));
            EXPECT_GE(tc->GetComponent(i, c), 0.0);
            EXPECT_LE(tc->GetComponent(i, c), 1.0);
        }
    const QByteArray mtl = readAll(dir.filePath(QStringLiteral("textured.mtl")));
    // The material names its pictures without a folder, so the exported files can be moved
    // together. The newline in the searched text makes sure that nothing follows the name.
    EXPECT_TRUE(mtl.contains("map_Kd textured.jpg\n")) << mtl.toStdString();
    EXPECT_TRUE(mtl.contains("norm textured_normal.png\n")) << mtl.toStdString();
    // A picture that is missing or unreadable loads as a null QImage with size 0 x 0, so this
    // check also proves that the file exists.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("textured.jpg"))).size(), QSize(512, 512));
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("textured_normal.png"))).size(), QSize(32, 32));

    // The normal map unchosen: none written.
    ui.expectExec([](QDialog& dialog) {
        // The box starts out chosen, so a single click clears it.
        qobject_cast<TexturedModelExportSettings*>(&dialog)->normalMapBox()->click();
        return static_cast<int>(QDialog::Accepted);
    });
    ui.expectSaveFile(QStringLiteral("Export Model with Texture"), QString(), objFilter,
                      dir.filePath(QStringLiteral("plain.obj")));
    ui.expectBox(QStringLiteral("Information"), dir.filePath(QStringLiteral("plain.jpg")), QMessageBox::Ok);
    // Calls the slot directly where the export above went through the menu action; both open the
    // same dialogs.
    window.saveModelWithTexture();
    ui.verify();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("plain.jpg"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("plain_normal.png"))));
    EXPECT_FALSE(readAll(dir.filePath(QStringLiteral("plain.mtl"))).contains("norm "));
}

// The settings dialog's hidden compiler page writes the publish record's
// compiler folder; Cancel keeps it.
TEST_F(ExportFixture, TheCompilerPageWritesThePublishRecord)
{
    // The record holds its folders as native text, so the expected path is converted in the same
    // way. The default viewer folder is that path with /flash added: /work would give /work/flash.
    const std::string current = QDir::toNativeSeparators(QDir::currentPath()).toStdString();
    EXPECT_EQ(window.publishRecord().currentFolder, current);
    EXPECT_EQ(window.publishRecord().viewerFolder, current + "/flash");
    FlashTab* page = window.settingsDialog->flashPage();
    ASSERT_NE(page, nullptr);
    // The page exists and works, but the tab widget does not contain it, so indexOf returns -1.
    EXPECT_EQ(window.settingsDialog->tabs()->indexOf(page), -1) << "never shown";
    // The button is looked up by type alone, which takes the first push button found on the page.
    auto* browse = page->findChild<QPushButton*>();
    ASSERT_NE(browse, nullptr);
    ui.expectDirectory(QStringLiteral("Select the compiler directory"), QStringLiteral("/opt/compiler"));
    browse->click();
    // The record changes as soon as a folder is picked, without the settings dialog being
    // accepted, and the page's edit field shows the same path.
    EXPECT_EQ(window.publishRecord().viewerFolder, "/opt/compiler");
    EXPECT_EQ(page->folderEdit()->text(), QStringLiteral("/opt/compiler"));
    ui.expectDirectory(QStringLiteral("Select the compiler directory"), QString());
    browse->click();
    ui.verify();
    EXPECT_EQ(window.publishRecord().viewerFolder, "/opt/compiler");
}

} // namespace
