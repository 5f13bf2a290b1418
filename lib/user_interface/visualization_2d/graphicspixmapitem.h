#ifndef GRAPHICSPIXMAPITEM_H
#define GRAPHICSPIXMAPITEM_H

#include <QColor>
#include <QGraphicsItem>
#include <QImage>
#include <QPolygonF>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class Calibration_Info;
class QPainter;
class QUndoStack;

namespace hv
{
class MultiViewObjectSegmenterThread;
class ProjectData;
class ProjectInfo;
class SharedData2D;
} // namespace hv

// The item of the 2D workspace that shows one aligned photograph and what the
// user paints or sees on it while masking: the marker strokes (foreground,
// background, eraser), the image's box and the object-mask overlay.
//
// Frame: image pixel coordinates, (0, 0) is the photograph's top-left pixel;
// the item's scene coordinates are image pixels. Pen widths are pixels.
//
// Layers, drawn in this order: the photograph (or a white sheet when the image
// layer is off), the marker layer with the image's box, the mask overlay. Once
// the project is aligned a status badge is drawn into the lower-right corner of
// the photograph: a cross when the image is left out of masking in the image
// masking stage, a tick otherwise.
//
// Marker records: every finished stroke is appended to the current image's
// records in hv::ProjectData (points, kind, visible flag, width) and pushed as
// one MarkerUndo command onto the current undo stack. Strokes are recorded only
// while the marker layer is shown; while it is hidden drawSegment draws
// nothing, so the layer never holds a stroke that is not in the records.
//
// Stroke colours start from the marker colours of hv::SharedData2D (read by
// setSharedData2D and by the colour slots), with alpha 127.
//
// Bad input: a file that cannot be read gives an empty item of size 0 x 0;
// without a photograph the item paints nothing, reports -1 as its size and its
// display and drawing operations do nothing. Image indices outside the
// calibration's cameras or the marker records leave everything unchanged.
// Photographs are read without applying their EXIF orientation.
//
// Threading: GUI thread only; the shared objects are borrowed.
class GraphicsPixmapItem : public QObject, public QGraphicsItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    enum { Type = UserType + 106 };

    explicit GraphicsPixmapItem(QGraphicsItem* parent = nullptr);
    ~GraphicsPixmapItem() override;

    int type() const override { return Type; }

    // Also takes the marker colours of the shared data as stroke colours.
    void setSharedData2D(hv::SharedData2D* data);
    void setCalibration(Calibration_Info* calibration);
    void setProjectData(hv::ProjectData* data);
    void setProjectInfo(hv::ProjectInfo* info);
    // Kept for the multi-view segmentation; the item never calls it.
    void setMultiViewSegmenterThread(hv::MultiViewObjectSegmenterThread* thread);
    // The stack that receives the marker edits of the current image.
    void setUndoStack(QUndoStack* stack);
    QUndoStack* undoStack() const { return stack; }
    // The aligned image shown next; call before loadImageFile.
    void setImageIndex(int index);
    int imageIndex() const { return currentIndex; }

    void loadImageFile(const QString& path);
    int imageWidth() const;
    int imageHeight() const;
    int penWidth() const { return penWidthPixels; }

    // One live segment of a stroke, drawn on the marker layer with the current
    // pen; nothing while the marker layer is hidden or without a photograph.
    void drawSegment(const QPointF& from, const QPointF& to);
    // The current image's box, truncated to whole pixels.
    void setBoxRect(const QRectF& rect);
    // Records a finished stroke and pushes its undo command.
    void commitStroke(const std::vector<QPointF>& points);

    // Redraw primitives of the undo command. drawStroke and eraseStroke draw
    // the lines between consecutive points (one point draws nothing) and keep
    // the item's pen; redrawMarkers clears the layer and redraws the visible
    // strokes before the given count (nothing when count exceeds the records).
    void drawStroke(int width, const QColor& colour, const std::vector<QPointF>& points);
    void eraseStroke(int width, const std::vector<QPointF>& points);
    void redrawMarkers(int count);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Where saveMarker writes; nothing in the program sets it, so saveMarker
    // writes nothing there.
    void setMarkerFilePath(const QString& path);

    // State, for the views and for tests.
    // The photograph as shown, badge included; null without one.
    QImage shownImage() const;
    QImage markerLayerImage() const { return markerLayer; }
    QImage maskOverlayImage() const { return maskOverlay; }
    QImage superPixelOverlayImage() const { return superPixelOverlay; }
    bool isImageLayerShown() const { return imageLayer; }
    bool isMarkerLayerShown() const { return markerLayerShown; }
    bool isMaskLayerShown() const { return maskLayerShown; }
    bool isMaskBuilt() const { return maskBuilt; }
    bool isSuperPixelShown() const { return superPixelShown; }
    bool isMarkersWithMask() const { return markersWithMask; }
    bool isEraser() const { return eraser; }
    int markerMode() const { return mode; }
    QColor penColor() const { return pen; }
    QColor foregroundStrokeColor() const { return foregroundStroke; }
    QColor backgroundStrokeColor() const { return backgroundStroke; }
    hv::MultiViewObjectSegmenterThread* multiViewSegmenterThread() const { return segmenterThread; }

Q_SIGNALS:
    // Declared for the mode buttons; never emitted.
    void enableForegroundModeSignal();
    void enableBackgroundModeSignal();

public Q_SLOTS:
    void enableEraser();
    // Back to the default green pen, painting.
    void enablePainter();
    void enableForegroundMarker();
    void enableBackgroundMarker();
    void disableMarker();
    // Shows camera c of the calibration with its undo stack; nothing when c
    // is not a camera.
    void loadImage(int c);
    // Empties the current image's strokes and its undo stack.
    void clearMarkers();
    // Writes the marker layer as a 3-channel image to the marker file path;
    // nothing without a path.
    void saveMarker();
    void setBackgroundColor();
    void setForegroundColor();
    // Drops the photograph; the item then shows nothing.
    void removeDisplayImage();
    // Resets the marker records for n images (unless the project file named a
    // marker data set) and clears every undo stack.
    void initializeMarkerDataset(int n);
    void displayMask();
    void displayMarkers();
    void displayImage();
    void displayMask(bool on);
    void displayMarkers(bool on);
    void displayImage(bool on);
    void displayMarkersWithMask();
    // Marks the super-pixel borders of the current image in the super-pixel
    // overlay (which paint never draws); nothing without super-pixels.
    void displaySuperPixels();
    void reloadSilhouette();
    // Slider 0..1000 to a pen of 1 .. 0.3 x the longer image side + 1 pixels.
    void setPenWidthFromSlider(int value);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void applyPen();
    void drawBadge();
    void buildMaskOverlay();
    void buildSuperPixelOverlay();
    void drawPolyline(int width, const QColor& colour, bool erase, const std::vector<QPointF>& points);
    void clearUndoStacks();
    bool currentImageIsCamera() const;
    bool currentImageHasRecords() const;
    int strokeCount() const;
    void takeSharedColour(QColor& stroke, const QColor& shared);
    void changeStrokeColour(QColor& stroke, const QColor& shared, int strokeMode);

    // Draws the light band that marks on line under the mark (or clears it
    // under an eraser), so a dark mark still reads on a dark photograph.
    void drawHalo(const QPolygonF& line, qreal width, bool erase);

    std::unique_ptr<QImage> image;
    QImage markerLayer;
    // A light band under every mark of the marker layer, drawn beneath it;
    // kept apart from the layer, whose pixels are the marks themselves.
    QImage markerHalo;
    QImage maskOverlay;
    QImage blankSheet;
    QImage superPixelOverlay;
    QImage tickImage;
    QImage crossImage;
    std::unique_ptr<QPainter> painter;
    bool painterActive;
    int penWidthPixels;
    QColor pen;
    QColor defaultPen;
    QColor foregroundStroke;
    QColor backgroundStroke;
    QColor maskObject;
    QColor maskBackground;
    bool eraser;
    bool maskBuilt;
    bool superPixelBuilt;
    QRectF bounds;
    QUndoStack* stack;
    hv::SharedData2D* sharedData;
    Calibration_Info* calibration;
    hv::ProjectData* projectData;
    hv::ProjectInfo* projectInfo;
    hv::MultiViewObjectSegmenterThread* segmenterThread;
    int currentIndex;
    bool imageLayer;
    bool markerLayerShown;
    bool maskLayerShown;
    bool markersWithMask;
    bool superPixelShown;
    int mode;
    QString markerFilePath;
};

#endif
