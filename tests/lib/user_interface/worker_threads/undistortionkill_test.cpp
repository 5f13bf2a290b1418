// A re-alignment killed at any moment leaves every aligned image of the
// project whole and made for the cameras the project holds, or missing: never
// cut short, never one of the alignment before. The project still loads, and
// the load names every missing image. A child process aligns a saved project
// again and again, alternating between two alignments of different
// photographs, and is killed with SIGKILL at a seeded moment. The moment is
// counted in changes of the project's folders, not in seconds, so that a busy
// machine moves no kill past the pass it was meant for. The images are small:
// the test proves whole-or-missing per file, not throughput.
#include "savedstates.h"

#include "testkit/waitlimit.h"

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

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

namespace
{

using morvex::test::Session;
using morvex::testkit::waitLimit;
namespace states = morvex::test::savedstates;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kRounds = 12;

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "undistortionkill_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

// Photograph j is plain grey of its own level, which its aligned images keep.
int photoLevel(int j)
{
    return 20 + 28 * j;
}

void writePhotographs(const Session& s)
{
    for (int j = 0; j < states::kImages; ++j) {
        const cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar::all(photoLevel(j)));
        ASSERT_TRUE(cv::imwrite(s.info.imagePath(j).toStdString(), image));
    }
}

enum class Left { Missing, Whole, CutShort };

// What is left at path, and for a whole image the photograph it was made
// from (-1 when it matches none).
Left leftAt(const QString& path, int& photo)
{
    photo = -1;
    QFile file(path);
    if (!file.exists())
        return Left::Missing;
    if (!file.open(QIODevice::ReadOnly) || file.size() < 2)
        return Left::CutShort;
    const QByteArray bytes = file.readAll();
    if (!bytes.endsWith(QByteArray("\xFF\xD9", 2)))
        return Left::CutShort;
    const cv::Mat image =
        cv::imdecode(cv::Mat(1, bytes.size(), CV_8U, const_cast<char*>(bytes.data())), cv::IMREAD_GRAYSCALE);
    if (image.cols != kWidth || image.rows != kHeight)
        return Left::CutShort;
    const int level = image.at<uchar>(kHeight / 2, kWidth / 2);
    for (int j = 0; j < states::kImages; ++j)
        if (std::abs(level - photoLevel(j)) <= 6)
            photo = j;
    return Left::Whole;
}

// Names and sizes of the files in the folders.
QStringList foldersState(const QStringList& folders)
{
    QStringList state;
    for (const QString& folder : folders)
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
            state << file.fileName() + QLatin1Char(' ') + QString::number(file.size());
    return state;
}

// Waits until something in the folders changes (a file made, grown, renamed
// or removed: a step of the child's work).
void waitForAChange(const QStringList& folders)
{
    const QStringList before = foldersState(folders);
    QElapsedTimer clock;
    clock.start();
    while (foldersState(folders) == before && clock.elapsed() < waitLimit(10000))
        QThread::usleep(500);
}

int passesReported(const QByteArray& output)
{
    return output.count("aligned ");
}

struct Tally {
    int whole = 0;
    int missing = 0;
    int foreign = 0;
    int cutShort = 0;
    int loadsNamingMissing = 0;
};

// Loads the project as it was left and checks every aligned image against
// the cameras it holds; returns the state loaded (1 or 2).
int checkLeftProject(const QString& workingDirectory, Tally& tally)
{
    Session loaded;
    std::vector<QString> damaged;
    const QString error = states::load(loaded, workingDirectory, &damaged);
    EXPECT_EQ(error.toStdString(), "");
    std::string why;
    const int k = states::stateOf(loaded, why);
    EXPECT_TRUE(k == 1 || k == 2) << why;
    if (k != 1 && k != 2)
        return 1;
    const int n = states::cameraCount(k);
    std::set<QString> gone;
    for (int i = 0; i < n; ++i) {
        const QString path = loaded.info.calibratedImagePath(i);
        int photo = -1;
        const Left left = leftAt(path, photo);
        EXPECT_NE(left, Left::CutShort) << path.toStdString();
        tally.cutShort += left == Left::CutShort;
        if (left == Left::Missing) {
            ++tally.missing;
            gone.insert(QFileInfo(path).fileName());
        } else if (left == Left::Whole) {
            const int expected = loaded.info.calibratedImageIds[static_cast<size_t>(i)];
            EXPECT_EQ(photo, expected) << path.toStdString() << " is not the image of camera " << i << " of state "
                                       << k;
            if (photo == expected)
                ++tally.whole;
            else
                ++tally.foreign;
        }
    }
    std::set<QString> named;
    for (const QString& line : damaged)
        named.insert(line.section(QLatin1Char(':'), 0, 0));
    EXPECT_EQ(named, gone) << "the load names exactly the aligned images that are not there";
    tally.loadsNamingMissing += !gone.empty() && named == gone;
    EXPECT_EQ(loaded.shared.alignedThumbnails.size(), static_cast<size_t>(n));
    for (int i = 0; i < n && static_cast<size_t>(i) < loaded.shared.alignedThumbnails.size(); ++i)
        EXPECT_EQ(loaded.shared.alignedThumbnails[static_cast<size_t>(i)].isNull(),
                  gone.count(QFileInfo(loaded.info.calibratedImagePath(i)).fileName()) > 0);
    return k;
}

TEST(UndistortionKill, ARealignmentCutShortLeavesImagesOfTheSavedCamerasOrNone)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Session layout;
    states::build(layout, dir.path(), 1);
    writePhotographs(layout);
    const QStringList folders = {layout.info.projectFolder, layout.info.imagesFolder};

    // The child aligns the project twice on its own (the second time over the
    // images of the first) before any kill counts.
    QProcess first;
    first.start(QStringLiteral(UNDISTORTION_LOOP), {dir.path(), QStringLiteral("1")});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray out;
    while (passesReported(out) < 2 && first.waitForReadyRead(waitLimit(30000)))
        out += first.readAllStandardOutput();
    first.kill();
    ASSERT_TRUE(first.waitForFinished(waitLimit(30000)));
    ASSERT_GE(passesReported(out), 2) << first.readAllStandardError().toStdString();
    Tally tally;
    int state = checkLeftProject(dir.path(), tally);

    std::mt19937 rng(45);
    // A pass changes the folders some 2n + 6 times (old images removed,
    // geometry and project file committed, each image made and renamed):
    // kills after 1 to 18 changes fall all through the first re-alignment
    // and into the one after it.
    std::uniform_int_distribution<int> changesBeforeKill(1, 18);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess child;
        child.start(QStringLiteral(UNDISTORTION_LOOP), {dir.path(), QString::number(3 - state)});
        ASSERT_TRUE(child.waitForStarted());
        for (int change = changesBeforeKill(rng); change > 0; --change)
            waitForAChange(folders);
        child.kill();
        ASSERT_TRUE(child.waitForFinished(waitLimit(30000)));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        state = checkLeftProject(dir.path(), tally);
    }
    std::cout << " " << kRounds << " kills: aligned images left whole " << tally.whole << ", missing " << tally.missing
              << ", of the other alignment " << tally.foreign << ", cut short " << tally.cutShort
              << "; loads that named their missing images " << tally.loadsNamingMissing << std::endl;
    EXPECT_EQ(tally.foreign, 0);
    EXPECT_EQ(tally.cutShort, 0);
    EXPECT_GT(tally.missing, 0) << "no kill landed inside a re-alignment";
}

} // namespace
