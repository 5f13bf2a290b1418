#ifndef THUMBNAILLOADERTHREAD_H
#define THUMBNAILLOADERTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/workerthread.h"

#include <QImage>
#include <QString>

#include <vector>

class HvImageIcon;
class QGraphicsScene;

// Turns a list of image files into 64 x 64 thumbnail icons appended to an icon
// list and placed in one row of a scene, 74 units apart, after the icons
// already there. The files are decoded on the loader's thread; each icon is
// made and put into the scene on the thread the loader object lives in (the
// GUI thread), because pixmaps and scenes belong there. A file that cannot be
// read gives an icon without picture.
//
// Progress: first + (k + 1) / c x (last - first) after file k of c, then last.
// The scene and the icon list are not owned; the icons belong to the list's
// owner. Paths are set only while the loader is not running.
class HVWORKERS_EXPORT ThumbnailLoaderThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ThumbnailLoaderThread(int first, int last);
    ~ThumbnailLoaderThread() override;

    void setScene(QGraphicsScene* scene);
    void setIconList(std::vector<HvImageIcon*>* icons);
    // Nothing in the program hands a loader its files; tests do.
    void setPaths(const std::vector<QString>& paths);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    void run() override;
    int firstPercentage;
    int lastPercentage;

private:
    void placeIcon(const QString& path, const QImage& image);

    QGraphicsScene* scene;
    std::vector<QString> paths;
    std::vector<HvImageIcon*>* iconList;
};

// The loader of a project's images.
class HVWORKERS_EXPORT ImageLoaderThread : public ThumbnailLoaderThread
{
    Q_OBJECT
public:
    ImageLoaderThread() : ThumbnailLoaderThread(0, 100) {}
    void setProgressRange(int first, int last);
};

#endif
