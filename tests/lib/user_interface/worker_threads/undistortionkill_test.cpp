// An alignment whose undistortion is killed at any moment leaves every
// aligned image whole (the new copy or the one before) or missing, never cut
// short; the project still loads, and the load names every missing one. A
// child process makes the aligned images of a saved project again and again
// and is killed with SIGKILL as a seeded one of its writes starts, half of the
// time over a project whose aligned images were never made. The moment is
// counted in the child's writes, not in seconds, so that a busy machine moves
// no kill past the first pass.
#include "savedstates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <random>
#include <set>

namespace
{

using morvex::test::Session;
namespace states = morvex::test::savedstates;

constexpr int kState = 2;
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "undistortionkill_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Photographs of seeded noise: their copies take long to encode and write,
// so that many kills land inside a write.
void writeNoisyPhotographs(const Session& s)
{
    cv::RNG rng(5);
    for (int i = 0; i < states::kImages; ++i) {
        cv::Mat image(kHeight, kWidth, CV_8UC3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        ASSERT_TRUE(cv::imwrite(s.info.imagePath(i).toStdString(), image));
    }
}

enum class Left { Missing, Whole, CutShort };

Left leftAt(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return Left::Missing;
    if (!file.open(QIODevice::ReadOnly) || file.size() < 2)
        return Left::CutShort;
    const QByteArray bytes = file.readAll();
    if (!bytes.endsWith(QByteArray("\xFF\xD9", 2)))
        return Left::CutShort;
    const cv::Mat image =
        cv::imdecode(cv::Mat(1, bytes.size(), CV_8U, const_cast<char*>(bytes.data())), cv::IMREAD_COLOR);
    return image.cols == kWidth && image.rows == kHeight ? Left::Whole : Left::CutShort;
}

// Names and sizes of the files in a folder.
QStringList folderState(const QString& folder)
{
    QStringList state;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        state << file.fileName() + QLatin1Char(' ') + QString::number(file.size());
    return state;
}

// Waits until something in the folder changes (a file made, cut, grown or
// renamed: the start of the next write), at most 10 s.
void waitForAWrite(const QString& folder)
{
    const QStringList before = folderState(folder);
    QElapsedTimer clock;
    clock.start();
    while (folderState(folder) == before && clock.elapsed() < 10000)
        QThread::usleep(200);
}

int passesReported(const QByteArray& output)
{
    return output.count("undistorted ");
}

TEST(UndistortionKill, EveryAlignedImageIsLeftWholeOrMissingAndTheLoadNamesTheMissing)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    states::writePhotos(dir.path());
    Session saved;
    states::build(saved, dir.path(), kState);
    writeNoisyPhotographs(saved);
    ASSERT_EQ(states::save(saved).toStdString(), "");
    const int n = states::cameraCount(kState);

    // The child must make the images at least twice on its own.
    QElapsedTimer clock;
    QProcess timed;
    clock.start();
    timed.start(QStringLiteral(UNDISTORTION_LOOP), {dir.path()});
    ASSERT_TRUE(timed.waitForStarted());
    QByteArray out;
    while (passesReported(out) < 2 && timed.waitForReadyRead(60000))
        out += timed.readAllStandardOutput();
    const qint64 twoPasses = clock.elapsed();
    timed.kill();
    ASSERT_TRUE(timed.waitForFinished());
    ASSERT_GE(passesReported(out), 2) << timed.readAllStandardError().toStdString();
    std::cout << " two passes after " << twoPasses << " ms" << std::endl;

    std::mt19937 rng(45);
    // Each image changes the folder at least twice (made, renamed into place),
    // so the first pass spans at least 2n seen changes: kills after 1 to 3n of
    // them fall in the first pass and in the one after it.
    std::uniform_int_distribution<int> changesBeforeKill(1, 3 * n);
    int whole = 0;
    int missing = 0;
    int cutShort = 0;
    int loadsNamingMissing = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0)
            for (int i = 0; i < n; ++i)
                QFile::remove(saved.info.calibratedImagePath(i));
        std::set<QString> there;
        for (int i = 0; i < n; ++i)
            if (QFileInfo::exists(saved.info.calibratedImagePath(i)))
                there.insert(QFileInfo(saved.info.calibratedImagePath(i)).fileName());
        QProcess child;
        child.start(QStringLiteral(UNDISTORTION_LOOP), {dir.path()});
        ASSERT_TRUE(child.waitForStarted());
        // A seeded number of changes in the folder, each the start, growth or
        // end of a write: the moment a copy written in place is cut.
        for (int change = changesBeforeKill(rng); change > 0; --change)
            waitForAWrite(saved.info.imagesFolder);
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        std::set<QString> gone;
        for (int i = 0; i < n; ++i) {
            const QString path = saved.info.calibratedImagePath(i);
            const Left left = leftAt(path);
            EXPECT_NE(left, Left::CutShort) << path.toStdString();
            whole += left == Left::Whole;
            cutShort += left == Left::CutShort;
            if (left == Left::Missing) {
                ++missing;
                gone.insert(QFileInfo(path).fileName());
            }
        }
        for (const QString& name : gone)
            EXPECT_EQ(there.count(name), 0u) << name.toStdString() << " was there and is gone";

        Session loaded;
        std::vector<QString> damaged;
        ASSERT_EQ(states::load(loaded, dir.path(), &damaged).toStdString(), "");
        std::set<QString> named;
        for (const QString& line : damaged)
            named.insert(line.section(QLatin1Char(':'), 0, 0));
        EXPECT_EQ(named, gone) << "the load names exactly the aligned images that are not there";
        loadsNamingMissing += !gone.empty() && named == gone;
        ASSERT_EQ(loaded.shared.alignedThumbnails.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(loaded.shared.alignedThumbnails[static_cast<size_t>(i)].isNull(),
                      gone.count(QFileInfo(saved.info.calibratedImagePath(i)).fileName()) > 0);
    }
    std::cout << " 20 kills: aligned images left whole " << whole << ", missing " << missing << ", cut short "
              << cutShort << "; loads that named their missing images " << loadsNamingMissing << std::endl;
    EXPECT_EQ(cutShort, 0);
    EXPECT_GT(missing, 0) << "no kill landed before the last image of a first run";
}

} // namespace
