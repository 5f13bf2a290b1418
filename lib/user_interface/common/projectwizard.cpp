/*
 * Runs a one-page wizard that gathers a project name, a folder and a list of photographs, then
 * creates the project and starts the import. Each edit passes through one validation slot, which
 * decides what the user may press next, and the page turns the Create button on and off through
 * two signals. The image list, the thumbnail buttons and their check boxes are matched by index,
 * so a change to the image list must be followed by a rebuild of the thumbnails. On Create the
 * wizard checks for an existing project, waits for the import thread, fills the shared project
 * record, makes the folders and only then hands over the images.
 */
#include "projectwizard.h"

#include "common_libs/SharedData/projectinfo.h"
#include "user_interface/services/uiservices.h"
#include "user_interface/worker_threads/imagecreatorthread.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalMapper>
#include <QVariant>

#include <algorithm>

namespace
{
const char* minimumNote = "* Minimum two images are required.";
} // namespace

ProjectInfoPage::ProjectInfoPage(hv::ProjectInfo* info, ImageCreatorThread* importer)
    : QWizardPage(nullptr), projectInfo(info), imageCreator(importer), invalidName(false)
{
    setTitle(tr("Project Information"));
    setSubTitle(tr("Specify basic information about the project."));
    setPixmap(QWizard::LogoPixmap, QPixmap(QStringLiteral(":/images/logo1.png")));

    nameLineEdit = new QLineEdit;
    nameLabel = new QLabel(tr("&Project name:"));
    nameLabel->setBuddy(nameLineEdit);
    extensionLabel = new QLabel(QStringLiteral(".hvp"));
    directoryLineEdit = new QLineEdit;
    // Not typed into by the user: browse() fills it, and its textChanged signal still runs the
    // validation.
    directoryLineEdit->setEnabled(false);
    directoryLabel = new QLabel(tr("&Project Directory:"));
    directoryLabel->setBuddy(directoryLineEdit);
    browseBtn = new QPushButton(tr("&Browse..."));
    browseBtn->setEnabled(false);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    scene = new QGraphicsScene(this);
    view = new QGraphicsView(scene);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setDragMode(QGraphicsView::ScrollHandDrag);
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    addBtn = new QPushButton(tr("Add Images"));
    addBtn->setEnabled(false);
    removeBtn = new QPushButton(tr("Remove Images"));
    removeBtn->setEnabled(false);
    message = new QLabel(tr(minimumNote));
    message->hide();

    auto* grid = new QGridLayout;
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(nameLineEdit, 0, 1);
    grid->addWidget(extensionLabel, 0, 2);
    grid->addWidget(directoryLabel, 1, 0);
    grid->addWidget(directoryLineEdit, 1, 1);
    grid->addWidget(browseBtn, 1, 2);
    grid->addWidget(line, 2, 0, 1, 3);
    grid->addWidget(view, 3, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addBtn);
    buttons->addWidget(removeBtn);
    grid->addLayout(buttons, 4, 0);
    grid->addWidget(message, 4, 1);
    setLayout(grid);

    registerField(QStringLiteral("projectName*"), nameLineEdit);
    registerField(QStringLiteral("workingDirectory*"), directoryLineEdit);
    // The asterisk makes a field mandatory, which QWizard judges by a change from its initial
    // value. For a button that value is "checked", and this one is not checkable, so the page
    // never counts as complete by itself. That is why Create is driven by enableCreateButton and
    // disableCreateButton.
    registerField(QStringLiteral("mAddImages*"), addBtn);

    connect(nameLineEdit, &QLineEdit::textChanged, this, &ProjectInfoPage::projectDirNamecomplete);
    connect(nameLineEdit, &QLineEdit::editingFinished, this, &ProjectInfoPage::projectDirNamecomplete);
    connect(directoryLineEdit, &QLineEdit::textChanged, this, &ProjectInfoPage::projectDirNamecomplete);
    connect(directoryLineEdit, &QLineEdit::editingFinished, this, &ProjectInfoPage::projectDirNamecomplete);
    connect(addBtn, &QPushButton::clicked, this, &ProjectInfoPage::addImages);
    connect(removeBtn, &QPushButton::clicked, this, &ProjectInfoPage::removeImages);
    connect(browseBtn, &QPushButton::clicked, this, &ProjectInfoPage::browse);
}

bool ProjectInfoPage::isAllowedNameCharacter(QChar c)
{
    // Compared as plain code values, so accented letters and digits of other scripts are refused,
    // as is a space.
    const ushort u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    // The two ranges are # to ) and + to full stop. They leave out the asterisk at 0x2A and end
    // before the slash at 0x2F, which would split the name into two folders.
    if ((u >= 0x23 && u <= 0x29) || (u >= 0x2B && u <= 0x2E))
        return true;
    // The bound must be tested before the cast: U+015F cut down to one byte would be 0x5F, the
    // underscore, and would pass.
    return u < 0x80 && QByteArray("_!~`{}[]@^;=").contains(static_cast<char>(u));
}

void ProjectInfoPage::projectDirNamecomplete()
{
    const QString name = nameLineEdit->text();
    // Stops at the first refused character. Good characters before it may have enabled Browse and
    // hidden the message already; the check of invalidName after the loop has the last word on
    // both.
    for (const QChar c : name) {
        if (!isAllowedNameCharacter(c)) {
            invalidName = true;
            break;
        }
        browseBtn->setEnabled(true);
        message->clear();
        message->hide();
        invalidName = false;
    }
    // "." and ".." are folder names of their own: the project would land in
    // the chosen folder or its parent.
    if (!name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.'); }))
        invalidName = true;
    if (invalidName) {
        browseBtn->setEnabled(false);
        message->setText(tr("Invalid project name!!"));
        message->show();
    }
    // Every edit of the name or folder turns Create off, even with enough images listed.
    // addImages() is what turns it on again.
    Q_EMIT disableCreateButton();
    // Images can be added only once both name and folder are there and the name is valid, so
    // reaching two images implies a usable project path.
    addBtn->setEnabled(!name.isEmpty() && !directoryLineEdit->text().isEmpty() && !invalidName);
}

void ProjectInfoPage::browse()
{
    const QString folder =
        hv::gui::ui().directory(this, tr("Select a directory to store the project"), QDir::currentPath());
    // An empty answer leaves the earlier folder in place. A new one triggers
    // projectDirNamecomplete() through textChanged, which may enable Add Images.
    if (!folder.isEmpty())
        directoryLineEdit->setText(folder);
}

void ProjectInfoPage::addImages()
{
    const QStringList chosen =
        hv::gui::ui().openFiles(this, tr("Open Images"), QString(), ImageCreatorThread::photographFilter());
    // New choices go behind the earlier ones, so several rounds of one image each also reach the
    // minimum of two.
    imageList.append(chosen);
    if (imageList.size() >= 2) {
        message->hide();
        Q_EMIT enableCreateButton();
    } else {
        message->setText(tr(minimumNote));
        message->show();
    }
    rebuildThumbnails();
    // The rebuilt thumbnails all start unticked, so there is nothing to remove yet.
    removeBtn->setEnabled(false);
}

void ProjectInfoPage::rebuildThumbnails()
{
    // The pointer lists are emptied before the scene deletes the widgets they point to, so no slot
    // can find a dead button or box in them.
    thumbButtons.clear();
    thumbChecks.clear();
    scene->clear();
    auto* mapper = new QSignalMapper(this);
    auto* container = new QWidget;
    auto* grid = new QGridLayout(container);
    // Tight enough that five columns fit beside a vertical scroll bar in the
    // wizard's width.
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(4);
    for (int i = 0; i < imageList.size(); ++i) {
        auto* button = new QPushButton;
        button->setFixedSize(100, 100);
        button->setFlat(true);
        button->setIcon(QIcon(imageList[i]));
        button->setIconSize(QSize(100, 100));
        auto* box = new QCheckBox(button);
        box->setGeometry(-1, -4, 20, 20);
        // This connection must come before the one to enableRemoveImages() below. Qt calls slots
        // in the order of connection, so CheckedImages() has already changed the box when
        // enableRemoveImages() reads it.
        connect(button, &QPushButton::clicked, mapper, qOverload<>(&QSignalMapper::map));
        // The number is the image's position in imageList, valid until the next rebuild.
        mapper->setMapping(button, i);
        thumbButtons.append(button);
        thumbChecks.append(box);
        // Five to a row: image 7 goes to row 1, column 2.
        grid->addWidget(button, i / 5, i % 5);
        connect(box, &QCheckBox::clicked, this, &ProjectInfoPage::enableRemoveImages);
        connect(button, &QPushButton::clicked, this, &ProjectInfoPage::enableRemoveImages);
    }
    connect(mapper, &QSignalMapper::mappedInt, this, &ProjectInfoPage::CheckedImages);
    // As large as the grid and no larger: a container as wide as the view
    // would put its last column under the scroll bar that a fourth row
    // brings; the view scrolls over what it cannot show.
    container->resize(grid->sizeHint());
    // The scene takes ownership of the container and with it the buttons and boxes, so
    // scene->clear() is enough to free them.
    scene->addWidget(container);
    scene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(container->size())));
}

void ProjectInfoPage::CheckedImages(int index)
{
    // Both lists are filled in the same loop and have the same length, so one range check covers
    // the two lookups.
    if (index < 0 || index >= thumbChecks.size())
        return;
    QCheckBox* box = thumbChecks[index];
    QPushButton* button = thumbButtons[index];
    // The button's default state remembers whether a click on the picture ticked the box.
    if (box->isChecked()) {
        box->setChecked(false);
        button->setDefault(false);
    } else if (button->isDefault()) {
        button->setDefault(false);
    } else {
        // setChecked() does not emit clicked, so the box's own connection stays silent and the Add
        // and Remove buttons are updated by the picture's click alone.
        box->setChecked(true);
        button->setDefault(true);
    }
}

void ProjectInfoPage::enableRemoveImages(bool)
{
    const bool any = std::any_of(thumbChecks.begin(), thumbChecks.end(), [](QCheckBox* b) { return b->isChecked(); });
    // Add and Remove exclude each other. Adding rebuilds the thumbnails, which would drop the
    // ticks the user has just set.
    removeBtn->setEnabled(any);
    addBtn->setEnabled(!any);
}

void ProjectInfoPage::removeImages()
{
    // Runs from the end so that a removal does not shift the images still to be checked. With 1
    // and 3 ticked, 3 goes first and 1 keeps its place; going forward, removing 1 would move image
    // 3 to index 2, away from its box.
    for (int i = imageList.size() - 1; i >= 0; --i) {
        if (i < thumbChecks.size() && thumbChecks[i]->isChecked())
            imageList.removeAt(i);
    }
    removeBtn->setEnabled(false);
    addBtn->setEnabled(true);
    // The reminder is shown for a single remaining image but not for an empty list, which looks
    // like a fresh page.
    if (imageList.size() == 1) {
        message->setText(tr(minimumNote));
        message->show();
    } else if (imageList.isEmpty()) {
        message->hide();
    }
    if (imageList.size() < 2)
        Q_EMIT disableCreateButton();
    // Needed after each removal, since the boxes still follow the old numbering.
    rebuildThumbnails();
}

void ProjectInfoPage::clear()
{
    // Clearing a field that held text runs projectDirNamecomplete(), which turns off Create and,
    // the name being empty, Add Images as well.
    nameLineEdit->clear();
    directoryLineEdit->clear();
    thumbButtons.clear();
    thumbChecks.clear();
    scene->clear();
    imageList.clear();
    removeBtn->setEnabled(false);
}

// The import thread must be idle here; accept() waits for it before calling this.
void ProjectInfoPage::startImageImport()
{
    if (imageList.isEmpty())
        return;
    std::vector<QString> toImport;
    for (const QString& path : imageList) {
        const auto& known = projectInfo->referenceImagePaths;
        // Paths the project already holds are skipped, so they are not imported twice.
        if (std::find(known.begin(), known.end(), path) != known.end())
            continue;
        qDebug() << "Image Filename: " << path;
        toImport.push_back(path);
    }
    imageCreator->setImagePaths(toImport);
    imageCreator->setPercentageLimits(0, 80);
    projectInfo->imagesPresent = true;
    projectInfo->imagesShown = false;
    // The list, the limits and the flags are set first, because from this call on the thread runs
    // alongside this code.
    imageCreator->start(QThread::InheritPriority);
    qDebug() << "Total Num of Image in ProjectWizard: " << imageList.size();
    // Frees the thumbnails but keeps imageList, so getImageCount() still answers after the wizard
    // has closed. clear() empties the list.
    thumbButtons.clear();
    thumbChecks.clear();
    scene->clear();
    removeBtn->setEnabled(false);
}

ProjectWizard::ProjectWizard(QWidget* parent, hv::ProjectInfo* info, ImageCreatorThread* importer)
    : QWizard(parent), accepted(false), projectInfo(info), imageCreator(importer)
{
    infoPage = new ProjectInfoPage(info, importer);
    addPage(infoPage);
    resize(600, 500);
    setPixmap(QWizard::BannerPixmap, QPixmap(QStringLiteral(":/images/banner.png")));
    setPixmap(QWizard::BackgroundPixmap, QPixmap(QStringLiteral(":/images/background.png")));
    setButtonText(QWizard::FinishButton, tr("Create"));
    setWindowTitle(tr("Project Wizard"));
    setWindowIcon(QIcon());
    setCreateBtnDisable();
    connect(infoPage, &ProjectInfoPage::enableCreateButton, this, &ProjectWizard::setCreateBtnEnable);
    connect(infoPage, &ProjectInfoPage::disableCreateButton, this, &ProjectWizard::setCreateBtnDisable);
    connect(this, &ProjectWizard::clearDataSignal, infoPage, &ProjectInfoPage::clear);
}

int ProjectWizard::getImageCount() const
{
    return infoPage->imageCount();
}

void ProjectWizard::setCreateBtnEnable()
{
    button(QWizard::FinishButton)->setEnabled(true);
}

void ProjectWizard::setCreateBtnDisable()
{
    button(QWizard::FinishButton)->setEnabled(false);
}

void ProjectWizard::accept()
{
    const QString name = field(QStringLiteral("projectName")).toString();
    const QString folder = field(QStringLiteral("workingDirectory")).toString();
    const QChar sep = QDir::separator();
    // For folder "/data" and name "cup" this is "/data/cup/cup.hvp". The test comes before the
    // project record is touched, so a refusal here leaves the current project as it was.
    const QString projectFile = folder + sep + name + sep + name + QStringLiteral(".hvp");
    if (QFileInfo::exists(projectFile)) {
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("A project named %1 already exists in %2.").arg(name, folder), QMessageBox::Ok,
                              QMessageBox::Ok);
        return;
    }
    // The import thread must not receive a new list while an earlier import runs.
    imageCreator->wait();

    projectInfo->workingDirectory = folder;
    projectInfo->projectName = name;
    projectInfo->projectFilePath = projectFile;
    // The paths are derived from the three values above, so those must be set first, and the
    // folders can be made only once the paths exist.
    projectInfo->buildProjectPaths();
    projectInfo->createProjectFolders();
    // Success is judged by the images folder being there afterwards.
    if (!QFileInfo(projectInfo->imagesFolder).isDir()) {
        hv::gui::ui().message(this, QMessageBox::Warning, tr("Warning"),
                              tr("The project folders could not be created in %1.").arg(folder), QMessageBox::Ok,
                              QMessageBox::Ok);
        return;
    }
    QWizard::accept();
    accepted = true;
    // Copies in the local 8-bit encoding for projectNameText() and workingDirectoryText(). They
    // change only on success, so after a refusal or a cancel they still name the project created
    // before.
    projectName = name.toLocal8Bit().toStdString();
    workingDirectory = folder.toLocal8Bit().toStdString();
    infoPage->startImageImport();
}

void ProjectWizard::reject()
{
    QWizard::reject();
    // The wizard is used again for later projects, so an earlier success must not show through
    // after a cancel.
    accepted = false;
}

void ProjectWizard::mouseReleaseEvent(QMouseEvent*)
{
    const QRect area = hv::gui::ui().availableGeometry();
    // The limits come before the move: setting a maximum shrinks a window that is too large at
    // once, so size() below is the size that has to fit.
    setMaximumHeight(area.height());
    setMaximumWidth(area.width());
    move(hv::gui::keptOnArea(pos(), size(), area, 15, 10));
}
