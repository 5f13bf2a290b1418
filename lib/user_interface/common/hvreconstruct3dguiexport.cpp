// The main window's export and publishing of the model the 3D view shows.
#include "hvreconstruct3dgui.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "modelexportsettings.h"
#include "modelfilewriter.h"
#include "modelpublisher.h"
#include "settingspanel.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/visualization_3d/display3dtools.h"
#include "user_interface/visualization_3d/display3dwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QUrl>

#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkTexture.h>

#include <algorithm>
#include <functional>
#include <iostream>

namespace
{

// The mesh family the 3D view shows (0 the visual hull's, 1 the refined
// one, -1 none) and what of it can be written.
struct ShownModel {
    // Below zero means there is nothing to export or publish. Callers test this field first,
    // because the snapshot taken for a family may turn out to be empty.
    int meshType = -1;
    vtkSmartPointer<vtkPolyData> surface;
    hv::ProjectData::TexturedMesh textured;
    // True when the family's texture is flagged valid, its mesh has cells and its picture is not
    // null. One of these missing makes the model count as untextured.
    bool hasTexture = false;
};

// A null mesh counts as empty. Polygons and strips are what is counted, so a mesh holding just
// points or lines has no cells here and is not offered for export.
bool hasCells(vtkPolyData* mesh)
{
    return mesh && mesh->GetNumberOfPolys() + mesh->GetNumberOfStrips() > 0;
}

// Works out the shown model afresh on each call and keeps nothing between calls. The menu rule and
// the export and publish slots share it, so an entry is enabled by the same test that its slot
// repeats when it runs.
ShownModel shownModel(Display3DWindow* display, hv::ProjectData* data)
{
    using Kind = hv::Display3DTools::Kind;
    const hv::Display3DTools* tools = display->tools();
    ShownModel model;
    // The hull is tested first, so it wins if both families are shown at once. Either form of a
    // family, plain or textured, is enough to select it.
    if (tools->isShown(Kind::HullMesh) || tools->isShown(Kind::HullTexture))
        model.meshType = 0;
    else if (tools->isShown(Kind::Refined) || tools->isShown(Kind::RefinedTexture))
        model.meshType = 1;
    if (model.meshType < 0)
        return model;
    model.textured = data->texturedMesh(model.meshType);
    // The valid flags are kept per family: family 0 reads the hull's flag and family 1 the
    // optimized one.
    const bool textureValid =
        model.meshType == 0 ? data->visualHullTextureValid.load() : data->optimizedTextureValid.load();
    model.hasTexture = textureValid && hasCells(model.textured.mesh) && !model.textured.picture.isNull();
    model.surface = model.meshType == 0 ? data->visualHullSurfaceSnapshot() : data->optimizedMeshSnapshot();
    // A project may hold only the textured copy of a surface.
    if (!hasCells(model.surface) && model.hasTexture)
        model.surface = model.textured.mesh;
    // A family that is shown but holds no polygons is reported as none. The texture flag is false
    // by then, since a valid texture would have supplied its own mesh as the surface just above.
    if (!hasCells(model.surface))
        model.meshType = -1;
    return model;
}

// One file per line, as the desktop writes paths.
QString nativeList(const QStringList& files)
{
    QStringList shown;
    for (const QString& f : files)
        shown << QDir::toNativeSeparators(f);
    return shown.join(QLatin1Char('\n'));
}

void warnWriteFailure(QWidget* window, const QString& text)
{
    hv::gui::ui().message(window, QMessageBox::Warning, QObject::tr("Warning"), text, QMessageBox::Ok, QMessageBox::Ok);
}

// The share of faces and the normals as the option dialogs stored them.
hv::gui::ModelFileOptions chosenOptions(const ContextData& context)
{
    // The texture side and the normal map keep their defaults here. The textured export adds them
    // on top of this result.
    hv::gui::ModelFileOptions options;
    options.faceShare = context.meshResolution;
    options.withNormals = context.saveWithNormals != 0;
    return options;
}

// An export entry's run: its option dialog, then the file dialog titled
// with the entry's text; Cancel in either, or an empty name, writes nothing.
// The options are read once the option dialog has closed.
void exportThroughDialogs(QWidget* window, QDialog& optionDialog, const QString& caption, const QString& folder,
                          vtkPolyData* mesh, const QImage& texture,
                          const std::function<hv::gui::ModelFileOptions()>& chosen)
{
    // The call blocks until the option dialog closes. Anything but Accepted ends the run before a
    // file name is asked for.
    if (hv::gui::ui().exec(optionDialog) != QDialog::Accepted)
        return;
    const QString path = hv::gui::ui().saveFile(window, caption, folder, QObject::tr("Wavefront OBJ (*.obj)"));
    // A cancelled file dialog and a path without a usable name both end up as an empty name, so
    // one test covers the two.
    const ModelPublisher::Target target = ModelPublisher::splitTarget(path);
    if (target.name.isEmpty())
        return;
    // Override cursors stack up, so this one needs its matching restore. The restore comes before
    // the result is looked at, so neither message box appears under a wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The options are fetched inside this call's arguments, after both dialogs have closed, so
    // they hold what the user has just chosen rather than what was set when the entry was
    // triggered.
    const hv::gui::ModelFileResult result =
        hv::gui::writeModelFiles(target.folder, target.name, mesh, texture, chosen());
    QApplication::restoreOverrideCursor();
    if (!result.ok) {
        warnWriteFailure(window, QObject::tr("The model could not be exported. %1").arg(result.error));
        return;
    }
    hv::gui::ui().message(window, QMessageBox::Information, QObject::tr("Information"),
                          QObject::tr("The model was exported to:\n%1").arg(nativeList(result.files)), QMessageBox::Ok,
                          QMessageBox::Ok);
}

} // namespace

// Expects the context, the project data, the 3D view, the settings dialog, the file menu and its
// actions to exist already, since it hands them on or connects to them at once.
void HvReconstruct3DGui::createExportParts()
{
    using W = HvReconstruct3DGui;
    modelExportSettings = new ModelExportSettings(this);
    texturedModelExportSettings = new TexturedModelExportSettings(this);
    texturedModelExportSettings->setContextData(contextData);
    texturedModelExportSettings->setProjectData(projectData);
    modelExportSettings->setContextData(contextData);
    modelExportSettings->setProjectData(projectData);

    // The publishing defaults start from the process's current directory. With /home/work as that
    // directory, the viewer folder becomes /home/work/flash. The output folder is filled in later,
    // when a model is published.
    publishSettings.currentFolder = QDir::toNativeSeparators(QDir::currentPath()).toStdString();
    publishSettings.viewerFolder =
        publishSettings.currentFolder + QString(QDir::separator()).toStdString() + std::string("flash");
    // The dialog receives the address of the window's own settings and not a copy, so that member
    // has to stay valid for as long as the dialog may use it.
    settingsDialog->setPublishSettings(&publishSettings);

    fileMenu->insertAction(importModelAction, publishModelAction);
    connect(exportSurfaceAction, &QAction::triggered, this, &W::saveModel);
    connect(exportTexturedModelAction, &QAction::triggered, this, &W::saveModelWithTexture);
    connect(publishModelAction, &QAction::triggered, this, &W::publishModel);
    // The rule follows what the view shows and the meshes and textures it
    // shows; connected after the view's own slots, so it reads their result.
    connect(display3D->tools(), &hv::Display3DTools::shownChanged, this, &W::updateExportActions);
    // The pointers can share one braced list because the four signals have the same signature. A
    // signal with other parameters would need its own connect.
    for (auto signal :
         {&hv::ProjectData::has_new_data_visual_hull_surface,
          &hv::ProjectData::has_new_data_visual_hull_surface_texture, &hv::ProjectData::has_new_data_optimized_surface,
          &hv::ProjectData::has_new_data_optimized_surface_texture})
        connect(projectData, signal, this, &W::updateExportActions);
    // Checked once more as the menu opens, which catches a change that none of the signals above
    // announced.
    connect(fileMenu, &QMenu::aboutToShow, this, &W::updateExportActions);
    // No signal has fired yet at this point, so the first state of the entries has to be set by
    // hand.
    updateExportActions();
}

void HvReconstruct3DGui::updateExportActions()
{
    const ShownModel model = shownModel(display3D, projectData);
    // The plain export needs a family with cells; the textured export needs a texture as well. An
    // untextured hull therefore enables the first and not the second.
    toolState.enable(hv::gui::Tool::ExportSurfaceAction, model.meshType >= 0);
    toolState.enable(hv::gui::Tool::ExportTexturedModelAction, model.meshType >= 0 && model.hasTexture);
    publishModelAction->setEnabled(model.meshType >= 0);
}

void HvReconstruct3DGui::saveModel()
{
    // The model is looked up again instead of relying on the enabled entry, since the view or the
    // data may have changed since the rule last ran. The smart pointer then holds the mesh while
    // the dialogs are open.
    const ShownModel model = shownModel(display3D, projectData);
    if (model.meshType < 0)
        return;
    // The family is set before the polygon count is updated, because the same dialog object serves
    // both families from one export to the next.
    modelExportSettings->setMeshType(model.meshType);
    modelExportSettings->updatePolygonCount();
    // The null image marks an export without texture. The lambda may capture the window because it
    // is called before this function returns.
    exportThroughDialogs(this, *modelExportSettings, exportSurfaceAction->text(), projectInfo->workingDirectory,
                         model.surface, QImage(), [this] { return chosenOptions(*contextData); });
}

void HvReconstruct3DGui::saveModelWithTexture()
{
    const ShownModel model = shownModel(display3D, projectData);
    if (model.meshType < 0 || !model.hasTexture)
        return;
    texturedModelExportSettings->setMeshType(model.meshType);
    texturedModelExportSettings->updatePolygonCount();
    // The mesh and the picture come from the same textured copy. The plain surface is a separate
    // snapshot and is not paired with this picture.
    exportThroughDialogs(this, *texturedModelExportSettings, exportTexturedModelAction->text(),
                         projectInfo->workingDirectory, model.textured.mesh, model.textured.picture, [this] {
                             hv::gui::ModelFileOptions options = chosenOptions(*contextData);
                             // Halves the side once per step: 0 gives 2048, 1 gives 1024 and 2
                             // gives 512. The cap keeps a larger setting at 512.
                             options.textureSide = 2048 >> std::min<int>(contextData->textureResolution, 2);
                             if (contextData->saveNormalMap)
                                 options.normalMap = projectData->normalMap();
                             return options;
                         });
}

void HvReconstruct3DGui::publishModel()
{
    const ShownModel model = shownModel(display3D, projectData);
    if (model.meshType < 0)
        return;
    const QString path =
        hv::gui::ui().saveFile(this, tr("Publish Model"), projectInfo->workingDirectory, tr("Web page (*.html)"));
    // A cancelled dialog, or a name that is all extension, publishes nothing.
    const ModelPublisher::Target target = ModelPublisher::splitTarget(path);
    if (target.name.isEmpty())
        return;
    // One chosen path fills both folder fields and both name fields, so the output and the page
    // share a folder and a base name.
    publishSettings.outputFolder = target.folder.toStdString();
    publishSettings.publishFolder = target.folder.toStdString();
    publishSettings.modelName = target.name.toStdString();
    publishSettings.modelFileName = target.name.toStdString();
    std::cout << "model publish name : " << publishSettings.modelName << std::endl;
    ModelPublisher publisher;
    publisher.setSettings(publishSettings);
    // With a texture the textured copy goes out together with its picture, otherwise the plain
    // surface with a null image. Mixing the two would pair a picture with a mesh it was not stored
    // with.
    if (model.hasTexture)
        publisher.setModel(model.textured.mesh, model.textured.picture);
    else
        publisher.setModel(model.surface, QImage());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool published = publisher.publish();
    QApplication::restoreOverrideCursor();
    if (!published) {
        warnWriteFailure(this, tr("The model could not be published. %1").arg(publisher.errorString()));
        return;
    }
    // The path of the page is built again from the target. Folder /out and name statue give
    // /out/statue.html.
    const QString page = QDir(target.folder).filePath(target.name + QStringLiteral(".html"));
    const auto answer = hv::gui::ui().message(this, QMessageBox::Question, tr("Information"),
                                              tr("The model was published to:\n%1\n\nOpen the page in the web browser?")
                                                  .arg(nativeList(publisher.writtenFiles())),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The browser is tried just after a Yes, as the right-hand side is skipped otherwise. A
    // failure to start it leaves the written files in place, so the warning gives the path of the
    // page.
    if (answer == QMessageBox::Yes && !hv::gui::ui().openUrl(QUrl::fromLocalFile(page)))
        warnWriteFailure(
            this,
            tr("The web browser could not be started. Open the page yourself: %1").arg(QDir::toNativeSeparators(page)));
}
