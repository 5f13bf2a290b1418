#ifndef HVIMAGEICON_H
#define HVIMAGEICON_H

#include <QGraphicsPixmapItem>
#include <QObject>
#include <QPixmap>

#include <string>

class QAction;
class QGraphicsSceneMouseEvent;
class QGraphicsSceneWheelEvent;
class QImage;
class QPoint;

namespace hv
{
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// One thumbnail of a strip. A left press reports the icon's image index; a
// right press, on strips that offer it, opens a menu that chooses whether the
// image takes part in silhouette computation and in reconstruction. The icon
// shows whether it is the current image (blue frame) and, in the masking stage,
// whether its image is excluded from masking (a cross in the lower-right quarter).
//
// The shared objects are read (and the two selections written) in the GUI
// thread only; an index outside a list is ignored. GUI thread only.
class HvImageIcon : public QObject, public QGraphicsPixmapItem
{
    Q_OBJECT
public:
    explicit HvImageIcon(QGraphicsItem* parent = nullptr);
    ~HvImageIcon() override;

    void setIndex(int index);
    int index() const { return imageIndex; }
    void setImagePath(const std::string& path);
    std::string getImagePath() const;
    void enableContextMenu();
    bool isContextMenuEnabled() const { return contextMenuEnabled; }
    void setProjectInfo(hv::ProjectInfo* info);
    void setSharedData2D(hv::SharedData2D* data);
    void setProjectData(hv::ProjectData* data);
    void setImage(const QImage& image);
    void setMaskingFlag();
    void clearMaskingFlag();

    QAction* silhouetteAction() const { return silhouette; }
    QAction* reconstructionAction() const { return reconstruction; }

Q_SIGNALS:
    void leftClicked(int);
    void rightClicked(QPoint);
    void clicked();
    void clicked(int);
    void change();

public Q_SLOTS:
    void showContextMenu(QPoint globalPosition);
    void enableSelectMode();
    void disableSelectMode();
    void setToHighlighted();
    void setToNormal();
    void refreshToNormal(int n);
    void handleImageForSilhouette();
    void handleImageForReconstruction();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;

private:
    bool isMarked(int image) const;
    bool currentInRange() const;

    std::string imagePath;
    int imageIndex;
    QPixmap normalPixmap;
    QPixmap highlightedPixmap;
    QPixmap normalMarkedPixmap;
    QPixmap highlightedMarkedPixmap;
    QAction* silhouette;
    QAction* reconstruction;
    bool contextMenuEnabled;
    bool highlighted;
    hv::ProjectData* projectData;
    hv::SharedData2D* sharedData;
    hv::ProjectInfo* projectInfo;
    // Set and cleared by the window; kept for the masking stage, read by nothing yet.
    bool maskingFlag;
    bool selectMode;
};

#endif
