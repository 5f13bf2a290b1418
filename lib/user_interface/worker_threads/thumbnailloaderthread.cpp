/*
 * Reads image files on a worker thread and hands each one to placeIcon() as a queued call, which
 * builds the icon in the thread this object belongs to. That must be the GUI thread, since pixmaps
 * and scene items are made there. Queued calls run in the order they were posted, so icons follow
 * the order of the paths.
 */
#include "thumbnailloaderthread.h"

#include "user_interface/visualization_2d/hvimageicon.h"

#include <QGraphicsScene>
#include <QImageReader>
#include <QMetaObject>
#include <QPixmap>

ThumbnailLoaderThread::ThumbnailLoaderThread(int first, int last)
    : firstPercentage(first), lastPercentage(last), scene(nullptr), iconList(nullptr)
{
}

ThumbnailLoaderThread::~ThumbnailLoaderThread()
{
    wait();
}

void ThumbnailLoaderThread::setScene(QGraphicsScene* s)
{
    scene = s;
}

void ThumbnailLoaderThread::setIconList(std::vector<HvImageIcon*>* icons)
{
    iconList = icons;
}

void ThumbnailLoaderThread::setPaths(const std::vector<QString>& p)
{
    paths = p;
}

void ThumbnailLoaderThread::placeIcon(const QString& path, const QImage& image)
{
    if (!iconList)
        return;
    auto* icon = new HvImageIcon();
    iconList->push_back(icon);
    icon->setImagePath(path.toStdString());
    icon->setPixmap(QPixmap::fromImage(image).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    if (scene)
        scene->addItem(icon);
    const std::size_t i = iconList->size() - 1;
    // Each icon sits 74 to the right of the previous one, its 64 pixel width plus a gap of 10; the
    // first keeps its own position.
    if (i > 0) {
        const HvImageIcon* previous = (*iconList)[i - 1];
        icon->setPos(previous->x() + 74, previous->y());
    }
}

void ThumbnailLoaderThread::run()
{
    const int c = static_cast<int>(paths.size());
    for (int k = 0; k < c; ++k) {
        const QString path = paths[static_cast<std::size_t>(k)];
        QImageReader reader(path);
        reader.setAutoTransform(false);
        // An unreadable file gives a null image, which is still queued.
        const QImage image = reader.read();
        QMetaObject::invokeMethod(
            this, [this, path, image]() { placeIcon(path, image); }, Qt::QueuedConnection);
        // With 4 paths and the range 0 to 50 the reports are 12, 25, 37 and 50.
        const float share = static_cast<float>(k + 1) / static_cast<float>(c);
        Q_EMIT percentageCompleted(firstPercentage +
                                   static_cast<int>(share * static_cast<float>(lastPercentage - firstPercentage)));
    }
    Q_EMIT percentageCompleted(lastPercentage);
}

void ImageLoaderThread::setProgressRange(int first, int last)
{
    firstPercentage = first;
    lastPercentage = last;
}
