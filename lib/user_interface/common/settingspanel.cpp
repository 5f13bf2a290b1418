/*
 * Builds the settings dialog and its pages, and turns changes of their controls into direct writes
 * to objects that the caller attaches by pointer. The dialog hands these pointers on to its pages;
 * a control's change signal then runs a slot that writes its field, or skips the write while the
 * pointer is null. Signals also run inwards: some of the dialog's own signals set controls on the
 * pages, and the resulting change takes the same path as a user's click. Pages left out of the
 * tabs are still built, and the dialog deletes them itself.
 */
#include "settingspanel.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "modelpublisher.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/worker_threads/imagecreatorthread.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QShowEvent>
#include <QDir>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iostream>

// ---------------------------------------------------------------- CalibrationTab

CalibrationTab::CalibrationTab(QWidget* parent) : QWidget(parent), projectInfo(nullptr), contextData(nullptr)
{
    // Created without a parent; adding it to the page's layout below makes the page its owner.
    auto* features = new QGroupBox(tr("Image Features"));
    slow = new QRadioButton(tr("High ( Slow and more robust )"));
    fast = new QRadioButton(tr("Low ( Fast )"));
    // Checked before the connections below exist, so the default choice writes nothing to a
    // project.
    slow->setChecked(true);
    auto* speed = new QVBoxLayout(features);
    speed->addWidget(slow);
    speed->addWidget(fast);
    speed->addStretch(1);

    // The pattern calibration's controls: built and disabled, never placed.
    patternLine = new QLineEdit(this);
    patternLine->hide();
    patternLabel = new QLabel(tr("&Choose Base Pattern:"), this);
    patternLabel->setBuddy(patternLine);
    patternLabel->hide();
    browseButton = new QPushButton(tr("&Browse..."), this);
    browseButton->hide();
    // Touches all three pattern widgets, so it must come after the last of them is built.
    setPatternControlsEnabled(false);
    connect(browseButton, &QPushButton::clicked, this, &CalibrationTab::browse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(features);
    layout->addStretch(1);

    // Slots run in the order of connection. With true while slow is chosen, fast becomes checked,
    // its toggled signal runs enableFastCalibration, and only then does checkSignal print. If fast
    // is already checked, nothing toggles and only checkSignal runs.
    connect(this, &CalibrationTab::switchToFastCalibrationSignal, fast, &QRadioButton::setChecked);
    connect(this, &CalibrationTab::switchToFastCalibrationSignal, this, &CalibrationTab::checkSignal);
    // The two buttons exclude each other, so choosing slow toggles fast off. This one connection
    // therefore reports both choices: true for fast, false for slow.
    connect(fast, &QRadioButton::toggled, this, &CalibrationTab::enableFastCalibration);
}

void CalibrationTab::setProjectInfo(hv::ProjectInfo* info)
{
    // Keeps the pointer without owning the object, which must stay alive until it is replaced here
    // or detached with null. The buttons are not set from its fields.
    projectInfo = info;
}

void CalibrationTab::setContextData(ContextData* context)
{
    contextData = context;
}

void CalibrationTab::setPatternControlsEnabled(bool on)
{
    patternLabel->setEnabled(on);
    patternLine->setEnabled(on);
    browseButton->setEnabled(on);
}

void CalibrationTab::browse()
{
    const QString chosen =
        hv::gui::ui().openFile(this, tr("Select Pattern Image"), QString(), ImageCreatorThread::photographFilter());
    // An empty path means that nothing was chosen: the line and the project keep their earlier
    // values.
    if (chosen.isEmpty())
        return;
    patternLine->setText(chosen);
    if (!projectInfo)
        return;
    // Path and flag are set together. Whether pattern calibration is on is a separate field, left
    // as it is here.
    projectInfo->patternImagePath = chosen;
    projectInfo->patternImageChosen = true;
}

void CalibrationTab::disablePatternBasedCalibration()
{
    // The controls follow even with no project attached; only the flag needs one.
    setPatternControlsEnabled(false);
    if (projectInfo)
        projectInfo->patternCalibration = false;
}

void CalibrationTab::enablePatternBasedCalibration()
{
    setPatternControlsEnabled(true);
    if (projectInfo)
        projectInfo->patternCalibration = true;
}

void CalibrationTab::enableFastCalibration(bool on)
{
    std::cout << (on ? " enable fast calibration " : " enable slow calibration ") << std::endl;
    if (projectInfo)
        projectInfo->fastCalibration = on;
}

void CalibrationTab::checkSignal()
{
    std::cout << " signal emitted " << std::endl;
}

// ---------------------------------------------------------------- ReconstructionTab

ReconstructionTab::ReconstructionTab(QWidget* parent) : QWidget(parent), contextData(nullptr), iterations(nullptr)
{
    initialize = new QCheckBox(tr("Initialize From Visual Hull."));
    denseMesh = new QCheckBox(tr("Build Dense Mesh."));
    recompute = new QCheckBox(tr("Recompute Point Cloud"));
    auto* smoothing = new QGroupBox(tr("Smoothing Filters"));
    laplacian = new QRadioButton(tr("Laplacian"));
    windowSync = new QRadioButton(tr("Window Sync"));
    auto* filters = new QVBoxLayout(smoothing);
    filters->addWidget(laplacian);
    filters->addWidget(windowSync);
    filters->addStretch(1);
    // Checked before the connections below, so smoothingFilter is not written until a button
    // changes later.
    windowSync->setChecked(true);

    // Built, never placed: nothing reads the iteration count.
    auto* iterationsLabel = new QLabel(tr("Optimization Iterations:"), this);
    iterationsLabel->hide();
    iterations = new QLineEdit(this);
    // The validator limits what can be typed to 2 to 20; text set from code is not checked by it.
    // The line edit owns it.
    iterations->setValidator(new QIntValidator(2, 20, iterations));
    iterations->hide();

    auto* grid = new QGridLayout(this);
    grid->addWidget(initialize, 0, 0);
    grid->addWidget(denseMesh, 1, 0);
    grid->addWidget(recompute, 2, 0);
    grid->addWidget(smoothing, 3, 0);

    // Switching filters toggles both buttons, so setSmoothing runs twice for one choice. That does
    // no harm, because it reads the button's state instead of using the signal's argument.
    connect(laplacian, &QRadioButton::toggled, this, &ReconstructionTab::setSmoothing);
    connect(windowSync, &QRadioButton::toggled, this, &ReconstructionTab::setSmoothing);
    connect(initialize, &QCheckBox::toggled, this, &ReconstructionTab::updateMeshInitialization);
    connect(recompute, &QCheckBox::toggled, this, &ReconstructionTab::updatePointCloudInitialization);
}

void ReconstructionTab::setContextData(ContextData* context)
{
    // The boxes' present states are not copied into the new object; a field is written when its
    // box next toggles.
    contextData = context;
}

void ReconstructionTab::updateMeshInitialization()
{
    if (contextData)
        contextData->refinementSettings.initializeFromVisualHull = initialize->isChecked();
}

void ReconstructionTab::updatePointCloudInitialization()
{
    if (contextData)
        contextData->refinementSettings.recomputePointCloud = recompute->isChecked();
}

void ReconstructionTab::setSmoothing()
{
    // 0 stands for Laplacian and 1 for Window Sync; the mesh refinement settings hold the number,
    // not the button.
    if (contextData)
        contextData->refinementSettings.smoothingFilter = laplacian->isChecked() ? 0 : 1;
}

void ReconstructionTab::skipInitialization()
{
    // Goes through the checkbox so that display and setting stay together: toggled then runs
    // updateMeshInitialization, which stores false. A box that is already clear sends no signal
    // and writes nothing.
    initialize->setChecked(false);
}

// ---------------------------------------------------------------- ObjectSegmentationTab

ObjectSegmentationTab::ObjectSegmentationTab(QWidget* parent) : QWidget(parent), contextData(nullptr)
{
    auto* method = new QGroupBox(tr("Segmentation Method"));
    selectAll = new QRadioButton(tr("Select all images"));
    unselectAll = new QRadioButton(tr("Unselect all images"));
    auto* choices = new QVBoxLayout(method);
    choices->addWidget(selectAll);
    choices->addWidget(unselectAll);
    selectAll->setChecked(true);
    // Disabling stops the user, not the code: setChecked still works on these buttons and still
    // sends toggled, which leads to handleMasks.
    method->setEnabled(false);
    selectAll->setEnabled(false);
    unselectAll->setEnabled(false);

    // Built, never placed: nothing reads these.
    auto* hullType = new QGroupBox(tr("Visual Hull Type"), this);
    auto* hullChoices = new QVBoxLayout(hullType);
    hullChoices->addWidget(new QRadioButton(tr("Volumetric Visual Hull")));
    hullChoices->addWidget(new QRadioButton(tr("Polyhedral Visual Hull")));
    hullType->hide();
    auto* superPixelsLabel = new QLabel(tr("SuperPixels per Image"), this);
    superPixelsLabel->hide();
    auto* superPixels = new QLineEdit(QStringLiteral("2000"), this);
    superPixels->setValidator(new QIntValidator(2000, 20000, superPixels));
    superPixels->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(method);
}

void ObjectSegmentationTab::setContextData(ContextData* context)
{
    contextData = context;
}

void ObjectSegmentationTab::handleMasks()
{
    // Reads the button's state instead of taking an argument, so one connection to selectAll's
    // toggled serves both directions: checked asks for all images, unchecked for none.
    if (selectAll->isChecked()) {
        qDebug() << " select all masks ";
        Q_EMIT selectAllImagesForMasksSignal();
        return;
    }
    Q_EMIT unselectAllImagesForMasksSignal();
}

// ---------------------------------------------------------------- MeshTab

FlashTab::FlashTab(QWidget* parent) : QWidget(parent), publishSettings(nullptr)
{
    auto* grid = new QGridLayout(this);
    folderLine = new QLineEdit(this);
    auto* browseButton = new QPushButton(tr("&Browse..."), this);
    grid->addWidget(new QLabel(tr("Compiler Path"), this), 0, 0);
    grid->addWidget(folderLine, 0, 1);
    grid->addWidget(browseButton, 0, 2);
    connect(browseButton, &QPushButton::clicked, this, &FlashTab::browse);
}

void FlashTab::setPublishSettings(PublishSettings* settings)
{
    publishSettings = settings;
}

void FlashTab::browse()
{
    const QString chosen = hv::gui::ui().directory(this, tr("Select the compiler directory"), QDir::currentPath());
    if (chosen.isEmpty())
        return;
    folderLine->setText(chosen);
    // The record holds 8-bit strings; toStdString encodes the path as UTF-8.
    if (publishSettings)
        publishSettings->viewerFolder = chosen.toStdString();
}

MeshTab::MeshTab(QWidget* parent) : QWidget(parent) {}

// ---------------------------------------------------------------- ResizeFilter

ResizeFilter::ResizeFilter(QTabWidget* target) : QObject(target), tabs(target) {}

bool ResizeFilter::eventFilter(QObject* watched, QEvent* event)
{
    // The widget already has its new width when the resize event arrives. A width of 370 with two
    // tabs gives 185 pixels each; division drops any remainder. The count test prevents division
    // by zero while there are no tabs.
    if (watched == tabs && event->type() == QEvent::Resize && tabs->count() > 0)
        tabs->setStyleSheet(QStringLiteral("QTabBar::tab { width: %1px; } ").arg(tabs->width() / tabs->count()));
    // The event is passed on, so the tab widget still does its own resizing.
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- TabDialog

TabDialog::TabDialog(const QString&, QWidget* parent) : QDialog(parent)
{
    tabWidget = new QTabWidget;
    // The dialog filters its own events, so eventFilter below sees them before the usual handlers
    // do.
    installEventFilter(this);
    setFixedSize(390, 250);
    // The filter is a child of the tab widget and is deleted with it.
    tabWidget->installEventFilter(new ResizeFilter(tabWidget));

    flashTab = new FlashTab;
    calibrationTab = new CalibrationTab;
    segmentationTab = new ObjectSegmentationTab;
    // Only selectAll is connected: it toggles on either choice, so connecting unselectAll as well
    // would send each request twice.
    connect(segmentationTab->selectAllButton(), &QRadioButton::toggled, segmentationTab,
            &ObjectSegmentationTab::handleMasks);
    reconstructionTab = new ReconstructionTab;
    meshTab = new MeshTab;
    // addTab makes the tab widget the owner of these two pages; the other three stay without a
    // parent.
    tabWidget->addTab(calibrationTab, tr("Image Alignment"));
    tabWidget->addTab(reconstructionTab, tr("Surface Refinement"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(segmentationTab, &ObjectSegmentationTab::selectAllImagesForMasksSignal, this,
            &TabDialog::selectAllImagesForMasksSignal);
    connect(segmentationTab, &ObjectSegmentationTab::unselectAllImagesForMasksSignal, this,
            &TabDialog::unselectAllImagesForMasksSignal);
    connect(this, &TabDialog::skipVHInitializationSignal, reconstructionTab, &ReconstructionTab::skipInitialization);
    // A signal joined to a signal: the page's own connections then do the switching.
    connect(this, &TabDialog::switchToFastCalibrationSignal, calibrationTab,
            &CalibrationTab::switchToFastCalibrationSignal);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabWidget);
    layout->addWidget(buttons);
    setWindowTitle(tr("Settings"));
    setModal(true);
}

TabDialog::~TabDialog()
{
    // These pages have no parent to delete them. The two tab pages must not be added here, since
    // the tab widget deletes them.
    delete segmentationTab;
    delete meshTab;
    delete flashTab;
}

void TabDialog::setContextData(ContextData* context)
{
    calibrationTab->setContextData(context);
    segmentationTab->setContextData(context);
    reconstructionTab->setContextData(context);
}

void TabDialog::setProjectInfo(hv::ProjectInfo* info)
{
    calibrationTab->setProjectInfo(info);
}

void TabDialog::setPublishSettings(PublishSettings* settings)
{
    flashTab->setPublishSettings(settings);
}

void TabDialog::disableTabs()
{
    // Disables the pages with their controls, but leaves OK and Cancel usable.
    tabWidget->setEnabled(false);
}

void TabDialog::enableTabs()
{
    tabWidget->setEnabled(true);
}

QSize TabDialog::sizeHint() const
{
    return QSize(390, 250);
}

bool TabDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Only the dialog's own enter and leave events are handled; everything else takes the normal
    // path.
    if (watched != this || (event->type() != QEvent::Enter && event->type() != QEvent::Leave))
        return QDialog::eventFilter(watched, event);
    // Returning true afterwards ends the handling of the event, so the dialog's ordinary enter and
    // leave handlers do not see it.
    move(hv::gui::keptOnArea(pos(), size(), hv::gui::ui().availableGeometry(), 15, 35));
    return true;
}

// expandedTo takes the larger value in each direction: a layout hint of 360 x 310 gives a dialog
// of 390 x 310.
void TabDialog::showEvent(QShowEvent* event)
{
    // 390 x 250 is the least size, not the size: the refinement page's five
    // rows need more height than that under most fonts and the window's style
    // sheet, and squeezed they show their texts cut in half. The style is
    // known only now that the dialog is polished.
    setFixedSize(QSize(390, 250).expandedTo(layout()->totalSizeHint()));
    QDialog::showEvent(event);
}

void TabDialog::closeEvent(QCloseEvent* event)
{
    // The base class handles the close first, so directly connected receivers of setIsFakeEvent
    // run after that.
    QDialog::closeEvent(event);
    Q_EMIT setIsFakeEvent();
}
