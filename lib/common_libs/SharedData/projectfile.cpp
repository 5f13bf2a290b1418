/*
 * Assembles the text record of a project in memory and swaps it in for the previous one on disk.
 * save() settles the stage, gets its target from filePath(), and refuses a target that already
 * holds XML. The text is complete before the output file is opened, so a refusal up to that point
 * leaves the existing record as it was.
 */
#include "projectfile.h"

#include <QDir>
#include <QFile>
#include "common_libs/util/savefilecommit.h"

#include <QSaveFile>
#include <QString>

#include <iostream>
#include <sstream>

namespace
{

bool isPlainName(const std::string& name)
{
    // A separator or colon in the name could lead the joined path out of directoryPath, as "a/b"
    // or "C:x" would.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

// Whether the file holds an XML document (the project file of the same name).
bool holdsXml(const QString& path)
{
    QFile file(path);
    // A file that does not exist yet ends here too, so a first save goes ahead.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(256).trimmed();
    // trimmed() drops leading white space but not a UTF-8 byte order mark, hence the second test.
    return head.startsWith('<') || head.startsWith("\xEF\xBB\xBF<");
}

} // namespace

ProjectFile::ProjectFile() : pathSeparator(QString(QDir::separator()).toStdString()), floatValue(1.0f), savedStage(0) {}

std::string ProjectFile::filePath() const
{
    if (directoryPath.empty() || !isPlainName(baseName))
        return std::string();
    return directoryPath + pathSeparator + baseName + ".hvp";
}

bool ProjectFile::save(int stage)
{
    // The new stage stays stored even when the save fails below.
    if (stage >= 0 && stage <= 5)
        savedStage = stage;
    const std::string path = filePath();
    if (path.empty()) {
        std::cerr << " project record: no folder or name, nothing written " << std::endl;
        return false;
    }
    std::cout << path << std::endl;
    const QString qpath = QString::fromStdString(path);
    if (holdsXml(qpath)) {
        std::cerr << " project record: " << path << " is the project file, not written " << std::endl;
        return false;
    }

    std::ostringstream out;
    if (savedStage >= 0 && savedStage <= 5) {
        out << directoryPath << '\n' << baseName << '\n' << savedStage << '\n' << text1 << '\n' << floatValue << '\n';
        if (savedStage >= 1) {
            const size_t n = imageIds.size();
            // Surplus names are tolerated and left out; the ids set the count.
            if (imageNames.size() < n) {
                std::cerr << " project record: fewer image names than ids, nothing written " << std::endl;
                return false;
            }
            out << n << '\n';
            for (size_t k = 0; k < n; ++k)
                out << imageNames[k] << ' ' << imageIds[k] << '\n';
        }
        const std::string* texts[4] = {&text2, &text3, &text4, &text5};
        // Stage 3, for example, runs s = 2 and 3 and writes text2 and text3.
        for (int s = 2; s <= savedStage; ++s)
            out << *texts[s - 2] << '\n';
    }

    QSaveFile file(qpath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = out.str();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        // After cancelWriting(), commit() discards the temporary file and leaves the target
        // untouched.
        file.cancelWriting();
        file.commit();
        return false;
    }
    // The record is held in memory until the commit: a full disk shows only
    // there.
    QString why;
    if (!hv::util::commitSaveFile(file, why)) {
        std::cerr << " project record not written: " << why.toStdString() << std::endl;
        return false;
    }
    return true;
}
