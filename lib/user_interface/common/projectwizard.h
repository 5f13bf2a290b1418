#ifndef PROJECTWIZARD_H
#define PROJECTWIZARD_H

#include <QStringList>
#include <QWizard>
#include <QWizardPage>

#include <string>

class ImageCreatorThread;
class QCheckBox;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QLineEdit;
class QPushButton;

namespace hv
{
class ProjectInfo;
}

// The only page of the new-project wizard: project name, folder and the
// photographs (at least two), shown as a grid of 100 x 100 thumbnails with
// check boxes for removal.
//
// A project name may hold ASCII letters and digits and the characters
// #$%&'()+,-._!~`{}[]@^;= ; a name made only of full stops is refused too,
// since "." and ".." name existing folders. GUI thread only.
class ProjectInfoPage : public QWizardPage
{
    Q_OBJECT
public:
    ProjectInfoPage(hv::ProjectInfo* info, ImageCreatorThread* importer);

    // Hands the listed photographs that the project does not hold yet to the
    // import thread and starts it (progress window 0 to 80).
    void startImageImport();
    int imageCount() const { return imageList.size(); }
    const QStringList& images() const { return imageList; }

    static bool isAllowedNameCharacter(QChar c);

    // Widgets, for the wizard and for tests.
    QLineEdit* nameEdit() const { return nameLineEdit; }
    QLineEdit* directoryEdit() const { return directoryLineEdit; }
    QPushButton* browseButton() const { return browseBtn; }
    QPushButton* addImagesButton() const { return addBtn; }
    QPushButton* removeImagesButton() const { return removeBtn; }
    QLabel* messageLabel() const { return message; }
    const QList<QPushButton*>& thumbnailButtons() const { return thumbButtons; }
    const QList<QCheckBox*>& thumbnailChecks() const { return thumbChecks; }
    QGraphicsScene* thumbnailScene() const { return scene; }

Q_SIGNALS:
    void enableCreateButton();
    void disableCreateButton();

public Q_SLOTS:
    void clear();

private Q_SLOTS:
    void browse();
    void addImages();
    void projectDirNamecomplete();
    void removeImages();
    void CheckedImages(int index);
    void enableRemoveImages(bool);

private:
    void rebuildThumbnails();

    hv::ProjectInfo* projectInfo;
    ImageCreatorThread* imageCreator;
    QStringList imageList;
    bool invalidName;
    QList<QPushButton*> thumbButtons;
    QList<QCheckBox*> thumbChecks;
    QLabel* nameLabel;
    QLineEdit* nameLineEdit;
    QLabel* extensionLabel;
    QLabel* directoryLabel;
    QLineEdit* directoryLineEdit;
    QPushButton* browseBtn;
    QLabel* message;
    QGraphicsView* view;
    QGraphicsScene* scene;
    QPushButton* addBtn;
    QPushButton* removeBtn;
};

// The new-project wizard, made once and shown for every new project. Create
// fills the project information with the name, folder and paths, creates the
// project folders and starts the import of the chosen photographs.
//
// Create is refused, with a "Warning" box and the wizard left open, when the
// chosen folder already holds a project of that name or its folders cannot be
// made. An import still running from before is waited for first, so the
// import thread never receives a new list while it runs. GUI thread only.
class ProjectWizard : public QWizard
{
    Q_OBJECT
public:
    ProjectWizard(QWidget* parent, hv::ProjectInfo* info, ImageCreatorThread* importer);

    bool isAccepted() const { return accepted; }
    int getImageCount() const;
    ProjectInfoPage* page() const { return infoPage; }
    const std::string& projectNameText() const { return projectName; }
    const std::string& workingDirectoryText() const { return workingDirectory; }

Q_SIGNALS:
    void clearDataSignal();

public Q_SLOTS:
    void setCreateBtnEnable();
    void setCreateBtnDisable();
    void mouseReleaseEvent(QMouseEvent* event) override;

public:
    void accept() override;
    void reject() override;

private:
    bool accepted;
    std::string projectName;
    std::string workingDirectory;
    hv::ProjectInfo* projectInfo;
    ImageCreatorThread* imageCreator;
    ProjectInfoPage* infoPage;
};

#endif
