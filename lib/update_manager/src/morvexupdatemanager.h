#ifndef MORVEXUPDATEMANAGER_H
#define MORVEXUPDATEMANAGER_H

#include "common_libs/network/downloader.h"
#include "common_libs/network/versionfile.h"
#include "common_libs/updateinstall/stagedinstall.h"
#include "user_interface/services/endpoints.h"

#include <QByteArray>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DataDecompressor;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class UpdateServices;

// The update program's one window: the user ticks the archive, downloads it,
// and installs it with "Update Morvex".
//
// At construction the window asks the update server for its version document
// (the Endpoints setting) and hands the announced version to the download
// service, for display only. When the server cannot be reached, or its answer
// is too long or not a version document, the panel says which, and offers
// "Retry". The signed manifest and the
// archive are downloaded into a private folder; closing the window during a
// download aborts it and leaves no partial archive.
//
// The install folder is the program's own folder (applicationDirPath(), or the
// folder given to the constructor), never the inherited working directory.
// Installing checks, before anything is unpacked, the Ed25519 signature of the
// update's manifest, that the archive is the one it names (size and SHA-256)
// and that the signed version is newer than the installed one; a failed check
// deletes the archive and shows a "Warning". The version recorded afterwards
// is the signed one, never the server's version document. The archive is
// unpacked into a private folder inside the install folder, and only the
// files the archive lists are swapped into place (copyFiles): all of them, or,
// on any failure, none, even across a kill (the install journal, recovered at
// the program's next start). The install folder's lock is held from making the
// private folder until it is gone, so a program started meanwhile leaves both
// alone. A folder that cannot be written is reported and left unchanged.
//
// Threading: GUI thread; the unpacker runs in its own thread and reports
// through queued signals. Messages go through hv::gui::ui().
class MorvexUpdateManager : public QMainWindow
{
    Q_OBJECT

public:
    // installFolder empty: the program's own folder.
    explicit MorvexUpdateManager(const QString& installFolder = QString(),
                                 const hv::gui::Endpoints& endpoints = hv::gui::Endpoints::load());
    ~MorvexUpdateManager() override;

    QString installFolder() const { return installFolder_; }
    // The downloaded archive and its signed manifest; until they are set,
    // "Update Morvex" finds no archive.
    void setArchive(const QString& archivePath, const QByteArray& signedManifest);
    // The Ed25519 public key updates must be signed with; the build setting by default.
    void setPublicKey(const QByteArray& publicKey);

    // Moves the listed files of sourceFolder over targetFolder: each is
    // renamed into place, a file it replaces is kept aside until all are in
    // place, and any failure puts every replaced file back. Files of either
    // folder that are not listed are never touched; names must be plain file
    // names. version, when given, is recorded in targetFolder's version file
    // as part of the swap. Returns false, with the reason in lastError(),
    // when nothing was changed. sourceFolder must lie on targetFolder's file
    // system.
    bool copyFiles(const QString& sourceFolder, const QString& targetFolder, const QStringList& names,
                   const std::optional<hv::net::Version>& version = std::nullopt);
    // Deletes the folder and everything below it; symbolic links are removed,
    // never followed. Returns true when the folder is gone.
    bool removeFolder(const QString& folder);
    QString lastError() const { return lastError_; }

    UpdateServices& downloadService() { return *services_; }
    // The version the local version file held when the server's answer came.
    std::optional<hv::net::Version> localVersion() const { return localVersion_; }

public Q_SLOTS:
    void downLoadFile();
    void decomFileData();
    void parseVersionFile();
    void checkedState();
    void dwnlProcess();
    void timerCall();
    void enableDecompressBtn();
    void errorDownloadingUpdateFile();
    // Asks the update server for its version document again.
    void retryVersionRequest();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createWidgets();
    void requestVersionFile();
    void versionRequestFailed(const QString& reason);
    void showServerMessage(const QString& text);
    void readLocalVersion();
    bool installFolderWritable() const;
    void failInstall(const QString& reason);

    QString installFolder_;
    hv::gui::Endpoints endpoints_;
    QTemporaryDir downloads_;
    hv::net::Downloader versionRequest_;
    QByteArray versionBuffer_;
    std::optional<hv::net::Version> localVersion_;
    QString archivePath_;
    QByteArray archiveManifest_;
    std::optional<hv::net::Version> installingVersion_;
    QString lastError_;
    bool downloadSucceeded_ = true;

    QLabel* titleLabel_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* archiveLabel_ = nullptr;
    QCheckBox* checkBox_ = nullptr;
    // Shown, with "Retry", while the update server's version is not known.
    QLabel* serverMessage_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;

    std::unique_ptr<DataDecompressor> unpacker_;
    std::unique_ptr<UpdateServices> services_;
    // Declared before the staging folder: released only once the folder is gone.
    std::unique_ptr<hv::update::InstallLock> installLock_;
    std::unique_ptr<QTemporaryDir> staging_;
};

#endif
