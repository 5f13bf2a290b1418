/*
 * Draws one thumbnail in up to four looks and lets its menu switch the image in or out of two
 * project lists. setImage prepares all four pixmaps once; setToHighlighted, setToNormal and
 * refreshToNormal then only pick one, using the borrowed project and shared data. A press becomes
 * a signal, and the right-click signal is wired back to the icon's own menu, whose ticks are
 * written to the project lists by the two handlers. Give the icon its index and enable the menu
 * before passing the project data, because the ticks are loaded only at that moment.
 */
#include "hvimageicon.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "user_interface/services/uiservices.h"

#include <QAction>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPen>

namespace
{

// An icon that was never given an index still holds -1, fails here, and so neither reads nor
// writes a project list.
template <typename T> bool validIndex(const std::vector<T>& list, int i)
{
    return i >= 0 && static_cast<std::size_t>(i) < list.size();
}

// Stretches the cross into the corner of a copy. For a 100 x 80 base, left is 75, top is 60 and
// width is 25, so the cross fills x 75 to 99 and y 60 to 79.
QPixmap withCross(const QPixmap& base)
{
    // The copy shares its pixels with base until the painter opens on it and detaches it, so base
    // keeps its plain look.
    QPixmap result = base;
    const int w = base.width();
    const int h = base.height();
    const int left = static_cast<int>(0.75 * w);
    const int top = static_cast<int>(0.75 * h);
    const int width = static_cast<int>(0.25 * w);
    QPainter painter(&result);
    // The badge covers the lower-right quarter, corners inclusive.
    painter.drawPixmap(QRect(QPoint(left, top), QPoint(left + width - 1, h - 1)),
                       QPixmap(QStringLiteral(":/cross.png")));
    return result;
}

} // namespace

HvImageIcon::HvImageIcon(QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsPixmapItem(parent), imageIndex(-1), contextMenuEnabled(false), highlighted(false),
      projectData(nullptr), sharedData(nullptr), projectInfo(nullptr), maskingFlag(true), selectMode(false)
{
    // Both actions belong to the icon, so they and their ticks outlive the temporary menu that
    // showContextMenu builds around them.
    silhouette = new QAction(tr("Silhouette"), this);
    silhouette->setCheckable(true);
    reconstruction = new QAction(tr("Reconstruction"), this);
    reconstruction->setCheckable(true);
    connect(this, &HvImageIcon::rightClicked, this, &HvImageIcon::showContextMenu);
    // QAction::changed also fires when code calls setChecked, not just on a user's click; the
    // handlers therefore read the tick from the action itself.
    connect(reconstruction, &QAction::changed, this, &HvImageIcon::handleImageForReconstruction);
    connect(silhouette, &QAction::changed, this, &HvImageIcon::handleImageForSilhouette);
}

HvImageIcon::~HvImageIcon() = default;

void HvImageIcon::setIndex(int index)
{
    imageIndex = index;
}

void HvImageIcon::setImagePath(const std::string& path)
{
    imagePath = path;
}

std::string HvImageIcon::getImagePath() const
{
    return imagePath;
}

void HvImageIcon::enableContextMenu()
{
    contextMenuEnabled = true;
}

void HvImageIcon::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void HvImageIcon::setSharedData2D(hv::SharedData2D* data)
{
    sharedData = data;
}

// Loads the ticks from the lists, any nonzero entry counting as ticked. Without an enabled menu or
// a valid index the pointer is stored but the ticks stay as they were.
void HvImageIcon::setProjectData(hv::ProjectData* data)
{
    projectData = data;
    if (!contextMenuEnabled || !projectData)
        return;
    if (validIndex(projectData->useForReconstruction, imageIndex))
        reconstruction->setChecked(projectData->useForReconstruction[static_cast<std::size_t>(imageIndex)] != 0);
    if (validIndex(projectData->useForSilhouette, imageIndex))
        silhouette->setChecked(projectData->useForSilhouette[static_cast<std::size_t>(imageIndex)] != 0);
}

// Shows the plain pixmap even if the icon was highlighted before; a later highlight or refresh
// call has to bring back the frame or cross.
void HvImageIcon::setImage(const QImage& image)
{
    normalPixmap = QPixmap::fromImage(image);
    highlightedPixmap = QPixmap(normalPixmap.size());
    highlightedPixmap.fill(Qt::transparent);
    {
        // The inner scope closes this painter before withCross copies the framed pixmap further
        // down.
        QPainter painter(&highlightedPixmap);
        painter.drawImage(0, 0, image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(4, 163, 235, 255), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRect(QRect(QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)));
    }
    setPixmap(normalPixmap);
    normalMarkedPixmap = withCross(normalPixmap);
    highlightedMarkedPixmap = withCross(highlightedPixmap);
}

void HvImageIcon::setMaskingFlag()
{
    maskingFlag = true;
}

void HvImageIcon::clearMaskingFlag()
{
    maskingFlag = false;
}

void HvImageIcon::showContextMenu(QPoint globalPosition)
{
    if (!contextMenuEnabled)
        return;
    QMenu menu;
    menu.addAction(silhouette);
    menu.addAction(reconstruction);
    hv::gui::ui().execMenu(menu, globalPosition);
}

void HvImageIcon::enableSelectMode()
{
    selectMode = true;
}

void HvImageIcon::disableSelectMode()
{
    selectMode = false;
}

// Takes the image as an argument because callers ask about the current camera or a given number,
// not about imageIndex. Missing data, an index outside the list or a stage other than 2 all give
// false.
bool HvImageIcon::isMarked(int image) const
{
    return projectInfo && projectData && validIndex(projectInfo->silhouetteIgnored, image) &&
           projectInfo->silhouetteIgnored[static_cast<std::size_t>(image)] != 0 && projectData->workflowStage == 2;
}

// Also protects its callers, which use sharedData without a null check of their own. With five
// calibrated ids, cameras 0 to 4 pass while -1 and 5 fail.
bool HvImageIcon::currentInRange() const
{
    return projectInfo && sharedData && projectInfo->calibrated && sharedData->currentCamera >= 0 &&
           static_cast<std::size_t>(sharedData->currentCamera) < projectInfo->calibratedImageIds.size();
}

// A locked image leaves both the flag and the pixmap untouched. Before calibration the flag is set
// but the pixmap stays as it is.
void HvImageIcon::setToHighlighted()
{
    if (sharedData && sharedData->imageLocked)
        return;
    highlighted = true;
    if (projectInfo && sharedData && projectInfo->calibrated)
        setPixmap(isMarked(sharedData->currentCamera) ? highlightedMarkedPixmap : highlightedPixmap);
}

void HvImageIcon::setToNormal()
{
    highlighted = false;
    if (currentInRange())
        setPixmap(isMarked(sharedData->currentCamera) ? normalMarkedPixmap : normalPixmap);
}

// Differs from setToNormal in that n, not the current camera, decides the cross; the current
// camera must still be in range for the pixmap to change.
void HvImageIcon::refreshToNormal(int n)
{
    highlighted = false;
    if (currentInRange())
        setPixmap(isMarked(n) ? normalMarkedPixmap : normalPixmap);
}

// Writes the tick back as 1 or 0 and raises the flag that tells the rest of the program the
// silhouette selection changed; the reconstruction handler raises no such flag.
void HvImageIcon::handleImageForSilhouette()
{
    if (!contextMenuEnabled || !projectData || !validIndex(projectData->useForSilhouette, imageIndex))
        return;
    projectData->useForSilhouette[static_cast<std::size_t>(imageIndex)] = silhouette->isChecked() ? 1 : 0;
    projectData->silhouetteSelectionChanged = true;
}

void HvImageIcon::handleImageForReconstruction()
{
    if (!contextMenuEnabled || !projectData || !validIndex(projectData->useForReconstruction, imageIndex))
        return;
    projectData->useForReconstruction[static_cast<std::size_t>(imageIndex)] = reconstruction->isChecked() ? 1 : 0;
}

void HvImageIcon::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsPixmapItem::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT leftClicked(imageIndex);
    else if (event->button() == Qt::RightButton)
        Q_EMIT rightClicked(event->screenPos());
}

void HvImageIcon::mouseMoveEvent(QGraphicsSceneMouseEvent*)
{
    // Icons never move with the mouse.
}

// The base handler ignores the event, so the wheel is not used up by the icon and can travel on.
void HvImageIcon::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    QGraphicsPixmapItem::wheelEvent(event);
}
