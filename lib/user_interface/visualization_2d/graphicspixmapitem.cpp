#include "graphicspixmapitem.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"

#include <QImageReader>
#include <QPainter>

namespace
{

QImage readPhotograph(const QString& path)
{
    QImageReader reader(path);
    // The aligned copies are in the cameras' frame: never turn them by their EXIF tag.
    reader.setAutoTransform(false);
    return reader.read();
}

QImage transparentLike(const QImage& image)
{
    QImage layer(image.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    return layer;
}

} // namespace

GraphicsPixmapItem::GraphicsPixmapItem(QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsItem(parent), tickImage(QStringLiteral(":/tick.png")),
      crossImage(QStringLiteral(":/cross.png")), bounds(0, 0, 500, 500), stack(nullptr), sharedData(nullptr),
      calibration(nullptr), projectData(nullptr), projectInfo(nullptr), currentIndex(0), imageLayer(true),
      markerLayerShown(false), maskLayerShown(false)
{
    setAcceptHoverEvents(true);
}

GraphicsPixmapItem::~GraphicsPixmapItem() = default;

void GraphicsPixmapItem::setSharedData2D(hv::SharedData2D* data)
{
    sharedData = data;
}

void GraphicsPixmapItem::setCalibration(Calibration_Info* info)
{
    calibration = info;
}

void GraphicsPixmapItem::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void GraphicsPixmapItem::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void GraphicsPixmapItem::setUndoStack(QUndoStack* undoStack)
{
    stack = undoStack;
}

void GraphicsPixmapItem::setImageIndex(int index)
{
    currentIndex = index;
}

void GraphicsPixmapItem::loadImageFile(const QString& path)
{
    const QImage loaded = readPhotograph(path);
    prepareGeometryChange();
    auto shown = std::make_unique<QImage>(loaded.size(), QImage::Format_ARGB32_Premultiplied);
    shown->fill(Qt::transparent);
    if (!loaded.isNull()) {
        QPainter painter(shown.get());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, loaded);
    }
    image = std::move(shown);
    markerLayer = transparentLike(*image);
    maskOverlay = transparentLike(*image);
    blankSheet = QImage(image->size(), QImage::Format_ARGB32_Premultiplied);
    blankSheet.fill(Qt::white);
    bounds = QRectF(0, 0, image->width(), image->height());
    if (projectInfo && projectInfo->calibrated)
        drawBadge();
    update();
}

void GraphicsPixmapItem::drawBadge()
{
    const int w = image->width();
    const int h = image->height();
    if (w <= 0 || h <= 0)
        return;
    const int left = static_cast<int>(0.95 * w);
    const int top = static_cast<int>(0.95 * h);
    const int width = static_cast<int>(0.05 * w);
    const int shown = sharedData ? sharedData->currentCamera : -1;
    const bool excluded = shown >= 0 && static_cast<std::size_t>(shown) < projectInfo->silhouetteIgnored.size() &&
                          projectInfo->silhouetteIgnored[static_cast<std::size_t>(shown)] != 0;
    const bool masking = projectData && projectData->workflowStage == 2;
    QPainter painter(image.get());
    painter.drawImage(QRect(QPoint(left, top), QPoint(left + width - 1, h - 1)),
                      excluded && masking ? crossImage : tickImage);
}

int GraphicsPixmapItem::imageWidth() const
{
    return image ? image->width() : -1;
}

int GraphicsPixmapItem::imageHeight() const
{
    return image ? image->height() : -1;
}

QImage GraphicsPixmapItem::shownImage() const
{
    return image ? *image : QImage();
}

QRectF GraphicsPixmapItem::boundingRect() const
{
    return bounds;
}

void GraphicsPixmapItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!image)
        return;
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(0, 0, imageLayer ? *image : blankSheet);
    if (markerLayerShown)
        painter->drawImage(0, 0, markerLayer);
    if (maskLayerShown)
        painter->drawImage(0, 0, maskOverlay);
}

void GraphicsPixmapItem::removeDisplayImage()
{
    prepareGeometryChange();
    image.reset();
    update();
}

void GraphicsPixmapItem::displayImage(bool on)
{
    if (!image)
        return;
    imageLayer = on;
    update();
}
