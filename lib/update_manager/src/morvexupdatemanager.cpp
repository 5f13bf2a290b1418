/*
 * Shows the update window and takes an update through its stages: ask the server for its version,
 * download the archive, check it against its signed manifest, unpack it into a private folder and
 * swap the files into the installation. Buttons and the signals of the download and the unpacker
 * move it from stage to stage. archivePath_ and archiveManifest_ carry the download to the install
 * step. staging_ and installLock_ are taken in decomFileData() and released in dwnlProcess() once
 * the swap has ended, or earlier on a failure.
 */
#include "morvexupdatemanager.h"

#include "datadecompressor.h"
#include "updateservices.h"

#include "common_libs/updateinstall/updatemanifest.h"
#include "user_interface/services/uiservices.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

namespace
{

// The version document is a few hundred bytes; more is not one.
constexpr int kMaxVersionDocumentBytes = 64 * 1024;

} // namespace

// An empty installFolder means the folder the program runs from. services_ is built from
// downloads_ and installFolder_, so the class must declare both of them before it.
MorvexUpdateManager::MorvexUpdateManager(const QString& installFolder, const hv::gui::Endpoints& endpoints)
    : QMainWindow(nullptr),
      installFolder_(installFolder.isEmpty() ? QCoreApplication::applicationDirPath() : installFolder),
      endpoints_(endpoints), unpacker_(std::make_unique<DataDecompressor>()),
      services_(std::make_unique<UpdateServices>(endpoints, downloads_.path(),
                                                 QDir(installFolder_).filePath(QStringLiteral("morvvr.bin"))))
{
    setFixedSize(400, 460);
    setStyleSheet(QStringLiteral("background-color:rgb(201,201,201);"));
    // Must come before the connections, which use the widget pointers it sets.
    createWidgets();

    connect(downloadButton_, &QPushButton::clicked, this, &MorvexUpdateManager::downLoadFile);
    connect(updateButton_, &QPushButton::clicked, this, &MorvexUpdateManager::decomFileData);
    connect(checkBox_, &QCheckBox::toggled, this, &MorvexUpdateManager::checkedState);
    connect(services_.get(), &UpdateServices::percentageCompleted, progressBar_, &QProgressBar::setValue);
    // This signal carries a count of chunks, not a percentage. QProgressBar ignores a value
    // outside its range, so from chunk 101 on the bar stays at 100.
    connect(unpacker_.get(), &DataDecompressor::percentageCompleted, progressBar_, &QProgressBar::setValue);
    // Emitted on the unpacker's thread; the automatic connection queues the call to the window's
    // thread, where widgets may be touched.
    connect(unpacker_.get(), &DataDecompressor::startUpdatingUncompFile, this, &MorvexUpdateManager::dwnlProcess);
    connect(services_.get(), &UpdateServices::compFileDwnldCompleted, this, &MorvexUpdateManager::enableDecompressBtn);
    connect(doneButton_, &QPushButton::clicked, this, &QWidget::close);
    connect(services_.get(), &UpdateServices::updateDownloadError, this,
            &MorvexUpdateManager::errorDownloadingUpdateFile);

    requestVersionFile();
}

// Called once, from the constructor. The connections made here serve every retry as well; making
// them a second time would append each received chunk to versionBuffer_ twice.
void MorvexUpdateManager::requestVersionFile()
{
    archiveLabel_->setText(QFileInfo(QUrl(endpoints_.updateArchive).path()).fileName());
    versionRequest_.setMaximumBytes(kMaxVersionDocumentBytes);
    connect(&versionRequest_, &hv::net::Downloader::dataReceived, this,
            [this](const QByteArray& chunk) { versionBuffer_ += chunk; });
    connect(&versionRequest_, &hv::net::Downloader::finished, this, &MorvexUpdateManager::parseVersionFile);
    connect(&versionRequest_, &hv::net::Downloader::failed, this, &MorvexUpdateManager::versionRequestFailed);
    connect(retryButton_, &QPushButton::clicked, this, &MorvexUpdateManager::retryVersionRequest);
    retryVersionRequest();
}

void MorvexUpdateManager::retryVersionRequest()
{
    serverMessage_->hide();
    retryButton_->hide();
    // Bytes left from an earlier attempt would otherwise stand in front of the new answer and
    // spoil its parsing.
    versionBuffer_.clear();
    versionRequest_.start(QUrl(endpoints_.versionDocument));
}

void MorvexUpdateManager::versionRequestFailed(const QString& reason)
{
    qDebug() << "The update server's version is not known:" << reason;
    versionBuffer_.clear();
    // Without this the window would only wait, its buttons disabled, while the
    // reason went to the debug output alone.
    if (versionRequest_.failedTooLarge())
        showServerMessage(QStringLiteral("The update server's answer is too long to be a version document (more "
                                         "than %1 bytes). Click Retry to ask again.")
                              .arg(kMaxVersionDocumentBytes));
    else
        showServerMessage(QStringLiteral("The update server cannot be reached (%1). Check the network "
                                         "connection, then click Retry.")
                              .arg(reason));
}

void MorvexUpdateManager::showServerMessage(const QString& text)
{
    serverMessage_->setText(text);
    serverMessage_->show();
    retryButton_->show();
    retryButton_->setEnabled(true);
}

void MorvexUpdateManager::parseVersionFile()
{
    const std::optional<hv::net::Version> version = hv::net::parseServerVersion(versionBuffer_);
    versionBuffer_.clear();
    if (!version) {
        qDebug() << "The version document names no version.";
        showServerMessage(QStringLiteral("The update server's answer is not a valid version document. Click Retry "
                                         "to ask again."));
        return;
    }
    // This is the version the server announces; the one recorded by an install comes from the
    // signed manifest, in decomFileData().
    services_->setServerVersion(*version);
    qDebug() << "Server Version: " << version->toString();
    timerCall();
}

void MorvexUpdateManager::timerCall()
{
    readLocalVersion();
}

void MorvexUpdateManager::readLocalVersion()
{
    const QString path = QDir(installFolder_).filePath(QStringLiteral("morvvr.bin"));
    // Reading only: the default version is not written here.
    if (!QFileInfo::exists(path)) {
        // localVersion_ keeps the value it had.
        qDebug() << "Couldn't open file";
        return;
    }
    QString outcome;
    localVersion_ = hv::net::VersionFile(path, hv::net::kUpdateProgramDefaultVersion).read(&outcome);
    qDebug() << outcome;
}

void MorvexUpdateManager::downLoadFile()
{
    statusLabel_->setText(QStringLiteral("Downloading Updates......"));
    // Each download is judged by its own outcome.
    downloadSucceeded_ = true;
    downloadButton_->setEnabled(false);
    // A box that is not checkable sends no toggled(), so checkedState() cannot enable the Download
    // button again while the transfer runs.
    checkBox_->setCheckable(false);
    services_->downloadUpdate();
}

void MorvexUpdateManager::closeEvent(QCloseEvent* event)
{
    // A download cut short leaves no partial archive.
    services_->cancelDownload();
    QMainWindow::closeEvent(event);
}

MorvexUpdateManager::~MorvexUpdateManager()
{
    // The unpacker must not outlive the private folder it writes into.
    unpacker_->wait();
    // Destroying the QTemporaryDir deletes the folder. That happens while the lock is still held,
    // so no other program can take the lock and meet a half-removed folder.
    staging_.reset();
    installLock_.reset();
}

void MorvexUpdateManager::createWidgets()
{
    const QFont buttonFont(QStringLiteral("Helvetica"), 10);
    // The widgets are children of the window or of panel_, and Qt deletes them with their parent.
    titleLabel_ = new QLabel(QStringLiteral("Latest Updates..."), this);
    titleLabel_->setGeometry(15, 45, 370, 40);
    titleLabel_->setFont(QFont(QStringLiteral("Helvetica"), 12, 1));
    titleLabel_->setStyleSheet(QStringLiteral("background-color:rgb(201,201,201); color : black;"));

    panel_ = new QWidget(this);
    panel_->setGeometry(15, 80, 370, 250);
    panel_->setStyleSheet(QStringLiteral("background-color:white; border-color:white"));
    archiveLabel_ = new QLabel(panel_);
    archiveLabel_->setGeometry(10, 10, 300, 30);
    archiveLabel_->setStyleSheet(QStringLiteral("background-color:white; "));
    checkBox_ = new QCheckBox(panel_);
    checkBox_->setGeometry(315, 10, 30, 30);
    serverMessage_ = new QLabel(panel_);
    serverMessage_->setGeometry(10, 50, 350, 140);
    serverMessage_->setWordWrap(true);
    serverMessage_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    serverMessage_->setStyleSheet(QStringLiteral("background-color:white; color : black;"));
    serverMessage_->hide();
    retryButton_ = new QPushButton(QStringLiteral("Retry"), panel_);
    retryButton_->setGeometry(260, 205, 100, 30);
    retryButton_->setFont(buttonFont);
    retryButton_->hide();

    statusLabel_ = new QLabel(this);
    statusLabel_->setGeometry(25, 360, 165, 20);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    progressBar_ = new QProgressBar(this);
    progressBar_->setGeometry(260, 360, 125, 20);
    progressBar_->setStyleSheet(QStringLiteral(
        " QProgressBar {  text-align: top; }  QProgressBar::chunk {  background-color: green; margin: 0.5px; }"));
    progressBar_->setRange(0, 100);

    downloadButton_ = new QPushButton(QStringLiteral("Download"), this);
    downloadButton_->setGeometry(15, 395, 120, 30);
    updateButton_ = new QPushButton(QStringLiteral("Update Morvex"), this);
    updateButton_->setGeometry(143, 395, 120, 30);
    doneButton_ = new QPushButton(QStringLiteral("Done"), this);
    doneButton_->setGeometry(270, 395, 115, 30);
    // All three start disabled: ticking the box enables Download, a finished download enables
    // Update, and a finished install enables Done.
    for (QPushButton* button : {downloadButton_, updateButton_, doneButton_}) {
        button->setFont(buttonFont);
        button->setEnabled(false);
    }
}

// Sets the same pair that a successful download sets, and decomFileData() checks it in the same
// way. The file is used up: it is deleted when the check refuses it, and otherwise by the unpacker
// at the end of its run, so pass a copy if it is still needed.
void MorvexUpdateManager::setArchive(const QString& archivePath, const QByteArray& signedManifest)
{
    archivePath_ = archivePath;
    archiveManifest_ = signedManifest;
    archiveLabel_->setText(QFileInfo(archivePath).fileName());
}

void MorvexUpdateManager::setPublicKey(const QByteArray& publicKey)
{
    services_->setPublicKey(publicKey);
}

// Ticking the box starts a new round, so Update and Done are withdrawn until a download has
// finished. Clearing it withdraws Download alone and leaves the other two as they are.
void MorvexUpdateManager::checkedState()
{
    if (checkBox_->isChecked()) {
        downloadButton_->setEnabled(true);
        updateButton_->setEnabled(false);
        doneButton_->setEnabled(false);
    } else {
        downloadButton_->setEnabled(false);
    }
}

// Lowers the flag and leaves the window alone: enableDecompressBtn() reads the flag and sets the
// buttons for both outcomes. The error signal therefore has to arrive before the completion
// signal.
void MorvexUpdateManager::errorDownloadingUpdateFile()
{
    downloadSucceeded_ = false;
}

void MorvexUpdateManager::enableDecompressBtn()
{
    // After a failed download the path and the manifest keep their earlier values, so the two
    // still belong together.
    if (downloadSucceeded_) {
        // The label keeps the address's file name.
        archivePath_ = services_->archivePath();
        archiveManifest_ = services_->signedManifest();
    }
    if (downloadSucceeded_) {
        updateButton_->setEnabled(true);
        statusLabel_->setText(QStringLiteral("Download completed."));
    } else {
        // The tick box and Download are given back, so that the user can try again.
        updateButton_->setEnabled(false);
        statusLabel_->clear();
        downloadButton_->setEnabled(true);
        checkBox_->setCheckable(true);
        progressBar_->setValue(0);
    }
}

// False for a missing folder and for a path that is not a folder. True is a first indication;
// whether a write works is settled when decomFileData() creates the staging folder.
bool MorvexUpdateManager::installFolderWritable() const
{
    const QFileInfo folder(installFolder_);
    return folder.isDir() && folder.isWritable();
}

// Callers release staging_ and installLock_ first, so that neither is held while the message is on
// screen.
void MorvexUpdateManager::failInstall(const QString& reason)
{
    qDebug() << " update not installed: " << reason;
    statusLabel_->setText(QStringLiteral("Update failed."));
    progressBar_->setValue(0);
    updateButton_->setEnabled(false);
    hv::gui::ui().message(this, QMessageBox::Warning, QStringLiteral("Warning"), reason, QMessageBox::Ok,
                          QMessageBox::Ok);
}

void MorvexUpdateManager::decomFileData()
{
    statusLabel_->setText(QStringLiteral("Updating Morvex......."));
    // run() reads the file list and the output folder on its own thread, so they must not be set,
    // nor staging_ replaced, while it is running.
    if (unpacker_->isRunning())
        return;
    if (archivePath_.isEmpty() || !QFileInfo(archivePath_).isFile()) {
        qDebug() << "File is not available for operation";
        return;
    }
    // A system-wide installation belongs to its package manager: the program
    // does not change it. The private folder is made first, as the proof
    // that the folder can be written, inside it so that every move into place
    // is a rename, and under the folder's lock, so that no program's recovery
    // at start removes it or acts under the swap.
    if (installFolderWritable()) {
        installLock_ = std::make_unique<hv::update::InstallLock>(installFolder_);
        if (installLock_->isHeldElsewhere()) {
            installLock_.reset();
            failInstall(QStringLiteral("Another program is installing an update into %1. Try again once it has "
                                       "ended.")
                            .arg(QDir::toNativeSeparators(installFolder_)));
            return;
        }
        // A lock that is neither held elsewhere nor obtained here could not be taken at all. No
        // staging folder is made then, and the test below reports the program folder as not
        // writable.
        if (installLock_->isLocked())
            staging_ = std::make_unique<QTemporaryDir>(
                QDir(installFolder_)
                    .filePath(QLatin1String(hv::update::stagingFolderPrefix) + QStringLiteral("XXXXXX")));
    }
    if (!staging_ || !staging_->isValid()) {
        staging_.reset();
        installLock_.reset();
        failInstall(QStringLiteral("The program folder %1 cannot be written. An installation for all users is "
                                   "updated by its administrator or package manager.")
                        .arg(QDir::toNativeSeparators(installFolder_)));
        return;
    }
    // Downloaded code is never unpacked before its signature has been
    // checked, and the version it installs is the one that is signed.
    QString error;
    const std::optional<hv::update::UpdateManifest> manifest = services_->checkManifest(archiveManifest_, &error);
    // The order matters: manifest may be dereferenced only after it has been found to hold a
    // value. Either check can leave its reason in error.
    if (!manifest || !hv::update::archiveMatchesManifest(archivePath_, *manifest, &error)) {
        staging_.reset();
        installLock_.reset();
        QFile::remove(archivePath_);
        failInstall(QStringLiteral("The downloaded update is not authentic or not newer than the installed "
                                   "program; it has been deleted and nothing was installed. ") +
                    error);
        return;
    }
    // Kept in a member because dwnlProcess() needs it after this function has returned and the
    // manifest is gone.
    installingVersion_ = hv::net::Version{manifest->major, manifest->minor, manifest->patch};
    updateButton_->setEnabled(false);
    unpacker_->setFiles(QStringList{archivePath_});
    unpacker_->setOutputFolder(staging_->path());
    // Returns at once; the install goes on in dwnlProcess() when the unpacker signals its end,
    // whether it succeeded or not.
    unpacker_->start(QThread::InheritPriority);
}

void MorvexUpdateManager::dwnlProcess()
{
    // Without a staging folder there is no install to finish.
    if (!staging_)
        return;
    const QString stagingPath = staging_->path();
    const bool unpacked = unpacker_->isCompleted() && unpacker_->errorString().isEmpty();
    // The signed version is recorded by the swap itself once every file is in place.
    const bool installed =
        unpacked && copyFiles(stagingPath, installFolder_, unpacker_->entryNames(), installingVersion_);
    // Removed before the lock is released, and after the swap, which takes its files from this
    // folder.
    removeFolder(stagingPath);
    staging_.reset();
    installLock_.reset();
    // installed is false here too, so this case is told apart first. copyFiles() was not called,
    // and lastError_ would not describe this failure.
    if (!unpacked) {
        failInstall(QStringLiteral("The update archive is damaged; nothing was installed. ") +
                    unpacker_->errorString());
        return;
    }
    if (!installed) {
        failInstall(QStringLiteral("The update could not be installed. ") + lastError_);
        return;
    }
    statusLabel_->setText(QStringLiteral("Updating completed."));
    // The bar counted unpacked chunks; the whole update is done now.
    progressBar_->setValue(100);
    updateButton_->setEnabled(false);
    doneButton_->setEnabled(true);
}

// Builds the list for one swap of all the files and leaves the work to replaceFiles(). On false,
// lastError_ is there for the caller to show. Without a version, the version option keeps its
// default.
bool MorvexUpdateManager::copyFiles(const QString& sourceFolder, const QString& targetFolder, const QStringList& names,
                                    const std::optional<hv::net::Version>& version)
{
    lastError_.clear();
    if (!QFileInfo(sourceFolder).isDir()) {
        qDebug() << "source dosent exist for copying!!";
        lastError_ = QStringLiteral("The unpacked update is missing.");
        return false;
    }
    QVector<hv::update::StagedFile> files;
    files.reserve(names.size());
    const QDir source(sourceFolder);
    for (const QString& name : names) {
        qDebug() << "COPY files:: " << name;
        // Each file keeps its name: "a.bin" in the source folder becomes "a.bin" in the target
        // folder.
        files.push_back({source.filePath(name), QStringList(), name});
    }
    hv::update::SwapOptions options;
    if (version)
        options.version = hv::update::ReleaseVersion{version->major, version->minor, version->patch};
    // Lends the lock taken in decomFileData() to the swap; installLock_ still owns it and must
    // outlive the call. The pointer is null when no lock is held.
    options.lock = installLock_.get();
    return hv::update::replaceFiles(targetFolder, files, &lastError_, options);
}

// A folder that is already gone counts as removed; false means that something in it could not be
// deleted. The path must not be empty, because QDir takes an empty path as the current directory.
bool MorvexUpdateManager::removeFolder(const QString& folder)
{
    QDir dir(folder);
    qDebug() << dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
    if (!dir.exists())
        return true;
    return dir.removeRecursively();
}
