// A project whose save is killed at any moment loads afterwards as one whole
// state, the one before the save or the one it was writing: a child process
// saves ever newer states of a large project and is killed with SIGKILL at
// seeded random moments.
#include "savedstates.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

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
int lastReported(QProcess& child)
{
    int last = -1;
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("saved "))
            last = line.mid(6).toInt();
    }
    return last;
}

TEST(ProjectSaveKill, EverySaveKilledLeavesTheStateBeforeOrAfterIt)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    states::writePhotos(dir.path());
    {
        Session s;
        states::build(s, dir.path(), 0);
        ASSERT_EQ(states::save(s).toStdString(), "");
    }

    std::mt19937 rng(14);
    // The child needs about 100 ms to start and about 100 ms per save.
    std::uniform_int_distribution<int> delayMs(20, 400);
    int onDisk = 0;
    int first = 1;
    int newer = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess child;
        child.start(QStringLiteral(PROJECT_SAVE_LOOP), {dir.path(), QString::number(first)});
        ASSERT_TRUE(child.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(delayMs(rng)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        // Saved whole: the state on disk before, or the last one reported;
        // cut short: the one after it.
        const int reported = lastReported(child);
        const int whole = reported >= 0 ? reported : onDisk;
        const int cut = reported >= 0 ? reported + 1 : first;

        Session s;
        const QString error = states::load(s, dir.path());
        ASSERT_EQ(error.toStdString(), "");
        std::string why;
        const int k = states::stateOf(s, why);
        ASSERT_GE(k, 0) << why;
        EXPECT_TRUE(k == whole || k == cut) << "loaded state " << k << ", saved " << whole << ", cut " << cut;
        newer += k != onDisk;
        onDisk = k;
        first = cut + 1;
    }
    // The kills fell both between saves and inside them.
    EXPECT_GT(newer, 0);
}

} // namespace
