#ifndef MODELPUBLISHER_H
#define MODELPUBLISHER_H

#include "publishsettings.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

// Publishes a model as one self-contained web page, <modelFileName>.html in
// outputFolder, with <modelFileName>.obj, .mtl and (textured) .jpg beside it
// for download. The page draws the model by itself in a current browser
// (see hv::gui::publishPage); nothing is compiled or started.
//
// Every file goes through QSaveFile: a failed write leaves no partial file,
// and publish() stops at the first failure and says which file it was.
// An empty model file name writes nothing. GUI thread or any one thread.
class ModelPublisher
{
public:
    ModelPublisher();
    ~ModelPublisher();

    // Copies the eight fields.
    void setSettings(const PublishSettings& settings);
    // The model to publish: a triangle mesh in any frame and a texture
    // picture (top row first) for its texture coordinates; a null picture
    // or a mesh without texture coordinates publishes a grey model. The mesh
    // is shared, not copied: keep it unchanged until publish() returns.
    void setModel(vtkSmartPointer<vtkPolyData> mesh, const QImage& texture);
    // Writes the files; false with errorString() on the first failure.
    bool publish();
    QString errorString() const { return error_; }
    // The files the last publish() wrote.
    QStringList writtenFiles() const { return written_; }

    // The folder and the name (without folder and extension) of a chosen
    // path: "/models/cup.html" and "/models/cup" give "/models" and "cup";
    // a dot in a folder name is no extension.
    struct Target {
        QString folder;
        QString name;
    };
    static Target splitTarget(const QString& chosen);

private:
    PublishSettings settings_;
    // The folder separator of the record's paths, "/" on every platform Qt
    // serves; the files' paths are joined by QDir, which needs no other.
    std::string separator_;
    vtkSmartPointer<vtkPolyData> mesh_;
    QImage texture_;
    QString error_;
    QStringList written_;
};

#endif
