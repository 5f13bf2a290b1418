// The swap of an update as a process of its own, for the tests that kill it:
// swap_child <install folder> <staging folder> moves every file of the
// staging folder (a folder inside the install folder) over the install folder
// with hv::update::replaceFiles. It writes "swapping" to standard output just
// before the swap starts and exits with 0 when every file is in place.
#include "common_libs/updateinstall/stagedinstall.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString install = QString::fromLocal8Bit(argv[1]);
    const QDir staging(QString::fromLocal8Bit(argv[2]));
    QVector<hv::update::StagedFile> files;
    for (const QString& name : staging.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.push_back({staging.filePath(name), QStringList(), name});
    std::fputs("swapping\n", stdout);
    std::fflush(stdout);
    QString error;
    if (!hv::update::replaceFiles(install, files, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
