#ifndef HV_UPDATE_STAGEDINSTALL_H
#define HV_UPDATE_STAGEDINSTALL_H

#include <QString>
#include <QStringList>
#include <QVector>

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
// the folders the swap creates and the staging folders, and whether the swap
// has been committed (every file in place). Paths in it are relative to the
// installation folder, one component at a time a plain file name.
QString installJournalPath(const QString& installFolder);

// Moves every staged file into the installation folder. The staging folder
// must lie inside installFolder (the same file system), so each move is a
// rename. A file already in place is first renamed into a private backup
// folder inside installFolder; missing folders are created.
//
// All or nothing, even across a kill: the journal is written before the first
// rename, so an interrupted swap is rolled back (or, once committed,
// completed) by recoverInterruptedInstall() at the next start. On any failure
// every replaced file is put back, created files and folders are removed, and
// false is returned with the reason in *error. Backups are deleted only once
// every file is in place; should a backup itself fail to go back, the journal
// and the backup are kept for the next recovery and *error says so. An
// unfinished swap found in the folder is recovered first. Only the listed
// files are touched. Not thread-safe for one folder.
bool replaceFiles(const QString& installFolder, const QVector<StagedFile>& files, QString* error);

// What recoverInterruptedInstall() found and did.
struct InstallRecovery {
    enum Outcome {
        NothingToDo, // no journal
        RolledBack,  // an unfinished swap was undone: the previous files are in place
        Completed,   // a committed swap was finished: the new files are in place
        Failed       // the journal is damaged or a file could not be restored; nothing more was changed
    };
    Outcome outcome = NothingToDo;
    QString message; // for the user when Failed, else a note for the log
};

// Completes or rolls back the swap an install journal in installFolder
// describes, then removes the journal, the backups and the staging folders it
// names. Both programs call it at start, before anything else runs. The
// journal is read as outside input: any entry that would lie outside the
// folder refuses it whole, and then nothing is touched. Idempotent: a
// recovery that is itself killed is taken up again by the next one.
InstallRecovery recoverInterruptedInstall(const QString& installFolder);

} // namespace hv::update

#endif
