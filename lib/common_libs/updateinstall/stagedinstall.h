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

// Moves every staged file into the installation folder. The staging folder
// must lie inside installFolder (the same file system), so each move is a
// rename. A file already in place is first renamed into a private backup
// folder inside installFolder; missing folders are created.
//
// All or nothing: on any failure every replaced file is put back, created
// files and folders are removed, and false is returned with the reason in
// *error. Backups are deleted only once every file is in place; should a
// backup itself fail to go back, it is kept and *error names its folder.
// Only the listed files are touched. Not thread-safe for one folder.
bool replaceFiles(const QString& installFolder, const QVector<StagedFile>& files, QString* error);

} // namespace hv::update

#endif
