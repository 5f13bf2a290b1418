/*
 * Stores a mesh, a picture and settings, then turns them into files in one folder. publish()
 * writes the model files first, reads the JPEG back from disk, and builds the page from the same
 * mesh. The error text and the list of written files are reset at its start, so they describe the
 * latest run.
 */
#include "modelpublisher.h"

#include "modelfilewriter.h"
#include "publishpage.h"

#include <QDir>
#include <QFile>

#include <vtkPolyData.h>

#include <iostream>

PublishSettings::PublishSettings() = default;
PublishSettings::~PublishSettings() = default;

ModelPublisher::ModelPublisher() : separator_("/") {}

ModelPublisher::~ModelPublisher() = default;

void ModelPublisher::setSettings(const PublishSettings& settings)
{
    settings_ = settings;
}

void ModelPublisher::setModel(vtkSmartPointer<vtkPolyData> mesh, const QImage& texture)
{
    mesh_ = std::move(mesh);
    texture_ = texture;
}

ModelPublisher::Target ModelPublisher::splitTarget(const QString& chosen)
{
    const int slash = chosen.lastIndexOf(QLatin1Char('/'));
    int dot = chosen.lastIndexOf(QLatin1Char('.'));
    // Covers both a path without a dot and a dot in a folder name. In "/a.b/cup" the slash is at 4
    // and the dot at 2, so the name runs to the end: mid(5, 3) gives "cup".
    if (dot <= slash)
        dot = chosen.size();
    Target target;
    target.folder = slash >= 0 ? chosen.left(slash) : QString();
    target.name = chosen.mid(slash + 1, dot - slash - 1);
    return target;
}

bool ModelPublisher::publish()
{
    error_.clear();
    written_.clear();
    const QString name = QString::fromStdString(settings_.modelFileName);
    if (name.isEmpty()) {
        error_ = QStringLiteral("No file name was given.");
        return false;
    }
    // Relative to nothing but the chosen folder: an empty folder is the
    // current one, never the root of a drive.
    const QString folder =
        settings_.outputFolder.empty() ? QStringLiteral(".") : QString::fromStdString(settings_.outputFolder);
    const QImage texture = texture_.convertToFormat(QImage::Format_RGB888);
    // The texture the page embeds is the one written beside it.
    hv::gui::ModelFileOptions options;
    const hv::gui::ModelFileResult files = hv::gui::writeModelFiles(folder, name, mesh_, texture, options);
    // Taken before the result is checked, so writtenFiles() also reports what the writer listed in
    // a failed run.
    written_ = files.files;
    if (!files.ok) {
        error_ = files.error;
        return false;
    }
    // The page embeds the very picture written beside it.
    QByteArray jpeg;
    const QString jpgPath = QDir(folder).filePath(name + QStringLiteral(".jpg"));
    // Only a picture listed by this run is embedded; a .jpg left by an earlier one is ignored and
    // the page stays untextured.
    if (written_.contains(jpgPath)) {
        QFile file(jpgPath);
        if (!file.open(QIODevice::ReadOnly)) {
            error_ = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(jpgPath), file.errorString());
            return false;
        }
        jpeg = file.readAll();
    }
    const auto triangles = hv::gui::exportTriangles(mesh_, 1.0);
    const QByteArray page = hv::gui::publishPage(hv::gui::pageModelOf(triangles, jpeg), name);
    const QString pagePath = QDir(folder).filePath(name + QStringLiteral(".html"));
    // The page goes last, so it is not written when the files it links to have failed.
    if (!hv::gui::saveFileAtomically(pagePath, page, &error_))
        return false;
    written_ << pagePath;
    std::cout << "published page : " << pagePath.toStdString() << std::endl;
    return true;
}
