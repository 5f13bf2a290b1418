#ifndef GRAPHICSPIXMAPITEM_H
#define GRAPHICSPIXMAPITEM_H

#include <QGraphicsItem>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

#include <memory>

class Calibration_Info;
class QUndoStack;

namespace hv
{
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// The item of the 2D workspace that shows one aligned photograph, in image
// pixel coordinates: (0, 0) is the photograph's top-left pixel. Once the
// project is aligned, a status badge is drawn into the lower-right corner of
// the photograph: a cross when the image is left out of masking in the image
// masking stage, a tick otherwise. The marker and mask layers over it are
// allocated with each photograph and drawn when their flags are on.
//
// Bad input: a file that cannot be read gives an empty item of size 0 x 0;
// without a photograph the item paints nothing and reports -1 as its size.
// Photographs are read without applying their EXIF orientation. GUI thread
// only; the shared objects are borrowed.
class GraphicsPixmapItem : public QObject, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    explicit GraphicsPixmapItem(QGraphicsItem* parent = nullptr);
    ~GraphicsPixmapItem() override;

    void setSharedData2D(hv::SharedData2D* data);
    void setCalibration(Calibration_Info* calibration);
    void setProjectData(hv::ProjectData* data);
    void setProjectInfo(hv::ProjectInfo* info);
    void setUndoStack(QUndoStack* stack);
    QUndoStack* undoStack() const { return stack; }
    // The aligned image shown next; call before loadImageFile.
    void setImageIndex(int index);
    int imageIndex() const { return currentIndex; }

    void loadImageFile(const QString& path);
    int imageWidth() const;
    int imageHeight() const;
    // The photograph as shown, badge included; null without one.
    QImage shownImage() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public Q_SLOTS:
    // Drops the photograph; the item then shows nothing.
    void removeDisplayImage();
    void displayImage(bool on);

private:
    void drawBadge();

    std::unique_ptr<QImage> image;
    QImage markerLayer;
    QImage maskOverlay;
    QImage blankSheet;
    QImage tickImage;
    QImage crossImage;
    QRectF bounds;
    QUndoStack* stack;
    hv::SharedData2D* sharedData;
    Calibration_Info* calibration;
    hv::ProjectData* projectData;
    hv::ProjectInfo* projectInfo;
    int currentIndex;
    bool imageLayer;
    bool markerLayerShown;
    bool maskLayerShown;
};

#endif
