// A project whose save is killed at any moment loads afterwards as one whole
// state, the one before the save or the one it was writing: a child process
// saves ever newer states of a large project and is killed with SIGKILL at
// seeded random moments.
#include "savedstates.h"

#include "testkit/childoutput.h"
#include "testkit/waitlimit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>

namespace
{

using morvex::test::Session;
namespace states = morvex::test::savedstates;

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "projectsavekill_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

// The last state the child reported saved, or -1.
int lastReported(const QByteArray& output)
{
    int last = -1;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("saved "))
            last = line.mid(6).toInt();
    }
    return last;
}

// Whether the child has reported n saves.
std::function<bool(const QByteArray&)> saves(int n)
{
    return [n](const QByteArray& output) { return output.count("saved ") >= n; };
}

// Loads the project and returns its state: the last one saved whole
// (whole), or the one the killed save was writing (cut).
int loadAfterKill(const QString& folder, int whole, int cut)
{
    Session s;
    const QString error = states::load(s, folder);
    EXPECT_EQ(error.toStdString(), "");
    std::string why;
    const int k = states::stateOf(s, why);
    EXPECT_GE(k, 0) << why;
    EXPECT_TRUE(k == whole || k == cut) << "loaded state " << k << ", saved " << whole << ", cut " << cut;
    return k;
}

TEST(ProjectSaveKill, WaitsOnTheChildEndWhenTheChildEnds)
{
    // Without its arguments the child ends at once, having saved nothing:
    // neither wait may run on to its limit (far beyond this test's own).
    app();
    const int limit = morvex::testkit::waitLimit(3600000);
    QProcess waitedFor;
    waitedFor.start(QStringLiteral(PROJECT_SAVE_LOOP), QStringList());
    ASSERT_TRUE(waitedFor.waitForStarted(morvex::testkit::waitLimit(30000)));
    QByteArray output;
    EXPECT_FALSE(morvex::testkit::waitForOutputOrExit(waitedFor, output, saves(1), limit));
    EXPECT_EQ(waitedFor.state(), QProcess::NotRunning);
    EXPECT_EQ(waitedFor.exitCode(), 2);
    EXPECT_TRUE(waitedFor.readAllStandardError().startsWith("usage")) << "its error output stays readable";

    QProcess letRunning;
    letRunning.start(QStringLiteral(PROJECT_SAVE_LOOP), QStringList());
    ASSERT_TRUE(letRunning.waitForStarted(morvex::testkit::waitLimit(30000)));
    EXPECT_FALSE(morvex::testkit::letRun(letRunning, limit));
    EXPECT_EQ(letRunning.exitCode(), 2);
}

TEST(ProjectSaveKill, EverySaveKilledLeavesTheStateBeforeOrAfterIt)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    states::writePhotos(dir.path());

    // How long the child takes to start and to save on this machine and
    // build: the kills fall from early in its first save to the middle of
    // its third.
    QElapsedTimer clock;
    QProcess timed;
    clock.start();
    timed.start(QStringLiteral(PROJECT_SAVE_LOOP), {dir.path(), QStringLiteral("0")});
    ASSERT_TRUE(timed.waitForStarted(morvex::testkit::waitLimit(30000)));
    // Every wait on a child ends with the child as well: one that dies
    // before it reports fails the test at once, with what it said.
    QByteArray out;
    const bool savedOnce =
        morvex::testkit::waitForOutputOrExit(timed, out, saves(1), morvex::testkit::waitLimit(60000));
    const qint64 firstSaved = clock.elapsed();
    const bool savedThrice =
        savedOnce && morvex::testkit::waitForOutputOrExit(timed, out, saves(3), morvex::testkit::waitLimit(60000));
    const qint64 thirdSaved = clock.elapsed();
    timed.kill();
    ASSERT_TRUE(timed.waitForFinished(morvex::testkit::waitLimit(30000)));
    ASSERT_TRUE(savedThrice) << out.toStdString() << timed.readAllStandardError().toStdString();
    int reported = lastReported(out + timed.readAllStandardOutput());
    int onDisk = loadAfterKill(dir.path(), reported, reported + 1);
    ASSERT_FALSE(::testing::Test::HasFailure());

    std::cout << " first save after " << firstSaved << " ms, third after " << thirdSaved << " ms" << std::endl;
    std::mt19937 rng(14);
    std::uniform_int_distribution<qint64> delayMs(firstSaved / 4,
                                                  (firstSaved + thirdSaved) / 2 + (thirdSaved - firstSaved) / 4);
    // Every other round waits for the child's first whole save and kills it
    // within its next one: a busy or slow machine (the sanitizers) can delay
    // the child past every timed kill, but not these.
    std::uniform_int_distribution<qint64> inSaveMs(0, std::max<qint64>(1, (thirdSaved - firstSaved) / 2));
    int first = reported + 2;
    int newer = 0;
    int cutShort = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess child;
        child.start(QStringLiteral(PROJECT_SAVE_LOOP), {dir.path(), QString::number(first)});
        ASSERT_TRUE(child.waitForStarted(morvex::testkit::waitLimit(30000)));
        QByteArray output;
        if (round % 2 == 1) {
            ASSERT_TRUE(
                morvex::testkit::waitForOutputOrExit(child, output, saves(1), morvex::testkit::waitLimit(120000)))
                << output.toStdString() << child.readAllStandardError().toStdString();
            ASSERT_TRUE(morvex::testkit::letRun(child, static_cast<int>(inSaveMs(rng))))
                << child.readAllStandardError().toStdString();
        } else {
            ASSERT_TRUE(morvex::testkit::letRun(child, static_cast<int>(delayMs(rng))))
                << child.readAllStandardError().toStdString();
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished(morvex::testkit::waitLimit(30000)));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        reported = lastReported(output + child.readAllStandardOutput());
        const int whole = reported >= 0 ? reported : onDisk;
        const int cut = reported >= 0 ? reported + 1 : first;
        const int k = loadAfterKill(dir.path(), whole, cut);
        ASSERT_FALSE(::testing::Test::HasFailure());
        newer += k != onDisk;
        cutShort += k == cut;
        onDisk = k;
        first = cut + 1;
    }
    std::cout << " kills after which a newer state loaded: " << newer << ", the state being saved: " << cutShort
              << std::endl;
    EXPECT_GT(newer, 0);
}

} // namespace
