#ifndef HV_UPDATE_STAGEDINSTALL_H
#define HV_UPDATE_STAGEDINSTALL_H

#include "versionrecord.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

class QLockFile;

namespace hv::update
{

// One file written completely into a staging folder, and where it belongs
// below the installation folder.
struct StagedFile {
    QString stagedPath;      // absolute path of the finished file in the staging folder
    QStringList folderParts; // folders below the installation folder, each a plain file name
    QString name;            // a plain file name
};

// The install journal: the file ".update-journal" in the installation
// folder, written through QSaveFile before the first file is moved. It names
// the backup folder, every staged file with its target and its backup name,
// the folders the swap creates, the staging folders, the version the update
// installs (when it has one), and whether the swap has been committed (every
// file in place). Paths in it are relative to the installation folder, one
// component at a time a plain file name.
QString installJournalPath(const QString& installFolder);

// Folders whose names start with this, directly in the installation folder,
// are staging folders. Whoever stages files there holds the folder's
// InstallLock from making the folder until it is removed; a recovery that
// holds the lock removes any it finds, the leftovers of a program killed
// while it staged.
constexpr char stagingFolderPrefix[] = ".update-temp-";

// The lock of an installation folder: the file ".update-lock" in it
// (QLockFile). A swap holds it from its first change to its last, a recovery
// for all it does, and the update program from making its staging folder
// until the folder is gone, so that neither program's recovery at start can
// act under a running update. A lock left by a process that has ended (it was
// killed) is taken over. Not recursive: one holder per folder and process.
class InstallLock
{
public:
    // Tries once to take the lock, without waiting.
    explicit InstallLock(const QString& installFolder);
    ~InstallLock();
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    bool isLocked() const;
    // True when the lock could not be taken because a running process holds it.
    bool isHeldElsewhere() const;
    // The absolute installation folder this lock is for.
    const QString& folder() const { return folder_; }

private:
    QString folder_;
    std::unique_ptr<QLockFile> file_;
};

// What else a swap does besides moving files.
struct SwapOptions {
    // Recorded in the version file of the installation folder (versionFileName)
    // once every file is in place, by the swap or by the recovery that
    // completes it, so that a kill in between never leaves new files under
    // the old recorded version.
    std::optional<ReleaseVersion> version;
    // The folder's lock when the caller holds it already (it staged the files
    // under it); otherwise the swap takes the lock itself, and fails when a
    // running process holds it.
    const InstallLock* lock = nullptr;
};

// Moves every staged file into the installation folder. The staging folder
// must lie inside installFolder (the same file system), so each move is a
// rename. A file already in place is first kept as a hard link in a private
// backup folder inside installFolder, then replaced by the new file in one
// rename, so its name is never missing, not even for a moment: a program
// started at any point of the swap finds every file it needs. Missing folders
// are created.
//
// All or nothing, even across a kill: the journal is written before the first
// change, so an interrupted swap is rolled back (or, once committed,
// completed) by recoverInterruptedInstall() at the next start. On any failure
// every replaced file is put back, created files and folders are removed, and
// false is returned with the reason in *error. Backups are deleted only once
// every file is in place; should a backup itself fail to go back, the journal
// and the backup are kept for the next recovery and *error says so. An
// unfinished swap found in the folder is recovered first. Only the listed
// files are touched. The installation folder's file system must support hard
// links; where it does not, nothing is changed and the reason is given.
bool replaceFiles(const QString& installFolder, const QVector<StagedFile>& files, QString* error,
                  const SwapOptions& options = {});

// What recoverInterruptedInstall() found and did.
struct InstallRecovery {
    enum Outcome {
        NothingToDo, // no journal
        RolledBack,  // an unfinished swap was undone: the previous files are in place
        Completed,   // a committed swap was finished: the new files are in place
        Busy,        // another process is updating the folder; nothing was touched
        Failed       // the journal is refused or a file could not be restored; nothing more was changed
    };
    Outcome outcome = NothingToDo;
    QString message; // for the user when Failed or Busy, else a note for the log
};

// Completes or rolls back the swap an install journal in installFolder
// describes (recording the version it names when it completes it), then
// removes the journal, the backups and the staging folders it names, and the
// staging folders a killed program left (stagingFolderPrefix). Both programs
// call it at start, before anything else runs. It holds the folder's
// InstallLock throughout; when a running process holds it, nothing is
// touched (Busy). The journal is read as outside input: any entry that would
// lie outside the folder, or whose path passes through a symbolic link,
// refuses it whole, and then nothing is touched; nothing is ever removed
// through a link. Idempotent: a recovery that is itself killed is taken up
// again by the next one.
InstallRecovery recoverInterruptedInstall(const QString& installFolder);

} // namespace hv::update

#endif
