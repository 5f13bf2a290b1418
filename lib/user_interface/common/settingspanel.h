#ifndef SETTINGSPANEL_H
#define SETTINGSPANEL_H

#include <QDialog>
#include <QObject>
#include <QWidget>

class ContextData;
class PublishSettings;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace hv
{
class ProjectInfo;
}

// The "Image Alignment" page: the speed of feature detection, and the
// pattern-calibration controls (built, never shown). Each control writes its
// value into the project information at once; nothing is written while no
// project information is attached.
class CalibrationTab : public QWidget
{
    Q_OBJECT
public:
    explicit CalibrationTab(QWidget* parent = nullptr);

    void setProjectInfo(hv::ProjectInfo* info);
    void setContextData(ContextData* context);

    QRadioButton* slowButton() const { return slow; }
    QRadioButton* fastButton() const { return fast; }
    QLineEdit* patternEdit() const { return patternLine; }
    QPushButton* patternBrowseButton() const { return browseButton; }

Q_SIGNALS:
    void switchToFastCalibrationSignal(bool);

public Q_SLOTS:
    void browse();
    void disablePatternBasedCalibration();
    void enablePatternBasedCalibration();
    void enableFastCalibration(bool on);
    void checkSignal();

private:
    void setPatternControlsEnabled(bool on);

    hv::ProjectInfo* projectInfo;
    // Kept for the settings that the alignment may read later; unused so far.
    ContextData* contextData;
    QRadioButton* slow;
    QRadioButton* fast;
    QLabel* patternLabel;
    QLineEdit* patternLine;
    QPushButton* browseButton;
};

// The "Surface Refinement" page: how the mesh refiner starts and smooths.
// Each control writes into the context data at once; nothing is written while
// no context data is attached.
class ReconstructionTab : public QWidget
{
    Q_OBJECT
public:
    explicit ReconstructionTab(QWidget* parent = nullptr);

    void setContextData(ContextData* context);

    QCheckBox* initializeBox() const { return initialize; }
    QCheckBox* denseMeshBox() const { return denseMesh; }
    QCheckBox* recomputeBox() const { return recompute; }
    QRadioButton* laplacianButton() const { return laplacian; }
    QRadioButton* windowSyncButton() const { return windowSync; }
    // Built, never placed: the iteration count nothing reads.
    QLineEdit* iterationsEdit() const { return iterations; }

public Q_SLOTS:
    void updateMeshInitialization();
    void updatePointCloudInitialization();
    void setSmoothing();
    void skipInitialization();

private:
    ContextData* contextData;
    QCheckBox* initialize;
    QCheckBox* denseMesh;
    QCheckBox* recompute;
    QRadioButton* laplacian;
    QRadioButton* windowSync;
    QLineEdit* iterations;
};

// Built by the dialog, never shown: the choice of images for the masks.
class ObjectSegmentationTab : public QWidget
{
    Q_OBJECT
public:
    explicit ObjectSegmentationTab(QWidget* parent = nullptr);

    void setContextData(ContextData* context);
    QRadioButton* selectAllButton() const { return selectAll; }
    QRadioButton* unselectAllButton() const { return unselectAll; }

Q_SIGNALS:
    void selectAllImagesForMasksSignal();
    void unselectAllImagesForMasksSignal();

public Q_SLOTS:
    void handleMasks();

private:
    // Not read by this page.
    ContextData* contextData;
    QRadioButton* selectAll;
    QRadioButton* unselectAll;
};

// Built by the dialog, never shown: the folder of the viewer compiler, kept
// in the window's publish record. Nothing is written while no record is
// attached; a cancelled folder dialog changes nothing.
class FlashTab : public QWidget
{
    Q_OBJECT
public:
    explicit FlashTab(QWidget* parent = nullptr);

    void setPublishSettings(PublishSettings* settings);
    QLineEdit* folderEdit() const { return folderLine; }

private Q_SLOTS:
    void browse();

private:
    PublishSettings* publishSettings;
    QLineEdit* folderLine;
};

// Built by the dialog, never shown: an empty page.
class MeshTab : public QWidget
{
    Q_OBJECT
public:
    explicit MeshTab(QWidget* parent = nullptr);
};

// Gives every tab of a tab widget the same width after each resize.
class ResizeFilter : public QObject
{
public:
    explicit ResizeFilter(QTabWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTabWidget* tabs;
};

// The settings dialog: the alignment and refinement pages. There is no apply
// step: each control writes into the shared objects when it changes, so OK
// and Cancel only close. The dialog keeps itself on the screen's free area
// when the mouse enters or leaves it, and relays signals between the window
// and its pages. GUI thread only.
class TabDialog : public QDialog
{
    Q_OBJECT
public:
    TabDialog(const QString& fileName, QWidget* parent);
    ~TabDialog() override;

    void setContextData(ContextData* context);
    void setProjectInfo(hv::ProjectInfo* info);
    void setPublishSettings(PublishSettings* settings);
    void disableTabs();
    void enableTabs();

    QTabWidget* tabs() const { return tabWidget; }
    CalibrationTab* calibrationPage() const { return calibrationTab; }
    ReconstructionTab* reconstructionPage() const { return reconstructionTab; }
    ObjectSegmentationTab* segmentationPage() const { return segmentationTab; }
    MeshTab* meshPage() const { return meshTab; }
    FlashTab* flashPage() const { return flashTab; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void selectAllImagesForMasksSignal();
    void unselectAllImagesForMasksSignal();
    void skipVHInitializationSignal();
    void switchToFastCalibrationSignal(bool);
    void setIsFakeEvent();

public Q_SLOTS:
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QTabWidget* tabWidget;
    CalibrationTab* calibrationTab;
    ReconstructionTab* reconstructionTab;
    // Never shown, so without a parent: owned here.
    ObjectSegmentationTab* segmentationTab;
    MeshTab* meshTab;
    // Never shown either.
    FlashTab* flashTab;
};

#endif
