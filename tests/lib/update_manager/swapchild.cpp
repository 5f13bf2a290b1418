// The swap of an update as a process of its own, for the tests that kill it.
//
// swap_child <install folder> <staging folder> [version]
//   moves every file of the staging folder (a folder inside the install
//   folder) over the install folder with hv::update::replaceFiles, recording
//   version (major.minor.patch) when given. It writes "swapping" to standard
//   output just before the swap starts and exits with 0 when every file is in
//   place.
// swap_child stage <install folder>
//   stages as the update program unpacks: under the folder's lock, into a
//   staging folder of its own, writing "staging" to standard output once the
//   first file is there, and then files without end until it is killed.
#include "common_libs/updateinstall/stagedinstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace
{

int stage(const QString& install)
{
    const hv::update::InstallLock lock(install);
    if (!lock.isLocked())
        return 1;
    QTemporaryDir staging(
        QDir(install).filePath(QLatin1String(hv::update::stagingFolderPrefix) + QStringLiteral("XXXXXX")));
    if (!staging.isValid())
        return 1;
    for (int i = 0;; ++i) {
        QFile file(staging.filePath(QStringLiteral("part%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, 'x')) != 4096)
            return 1;
        file.close();
        if (i == 0) {
            std::fputs("staging\n", stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "stage")
        return stage(QString::fromLocal8Bit(argv[2]));
    if (argc != 3 && argc != 4)
        return 2;
    const QString install = QString::fromLocal8Bit(argv[1]);
    const QDir staging(QString::fromLocal8Bit(argv[2]));
    QVector<hv::update::StagedFile> files;
    for (const QString& name : staging.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.push_back({staging.filePath(name), QStringList(), name});
    hv::update::SwapOptions options;
    if (argc == 4) {
        const QStringList parts = QString::fromLatin1(argv[3]).split(QLatin1Char('.'));
        if (parts.size() != 3)
            return 2;
        options.version = hv::update::ReleaseVersion{parts[0].toInt(), parts[1].toInt(), parts[2].toInt()};
    }
    std::fputs("swapping\n", stdout);
    std::fflush(stdout);
    QString error;
    if (!hv::update::replaceFiles(install, files, &error, options)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
