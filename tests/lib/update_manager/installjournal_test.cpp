// The install journal: a swap of staged files killed at any moment is rolled
// back or completed at the next start, so the program folder holds every old
// file or every new one and none is missing. A child process swaps and is
// killed with SIGKILL at seeded moments; journals that are damaged or point
// outside the folder are refused without touching anything; the update
// program itself recovers at its start.
#include "common_libs/updateinstall/stagedinstall.h"

#include "testkit/update/updatefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

namespace
{

using hv::update::InstallRecovery;

constexpr int kReplaced = 3000; // files the update replaces
constexpr int kAdded = 300;     // files it adds

QString replacedName(int i)
{
    return QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
}
QString addedName(int i)
{
    return QStringLiteral("a%1").arg(i, 5, 10, QLatin1Char('0'));
}

// An installation of old files and, inside it, a staging folder of new ones.
struct Installation {
    QTemporaryDir folder;
    QString staging;

    Installation()
    {
        const QDir dir(folder.path());
        morvex::test::writeFile(dir.filePath(QStringLiteral("settings.ini")), "not in the update");
        staging = dir.filePath(QStringLiteral(".update-temp-kill"));
        QDir().mkpath(staging);
        for (int i = 0; i < kReplaced; ++i) {
            morvex::test::writeFile(dir.filePath(replacedName(i)), "old " + QByteArray::number(i));
            morvex::test::writeFile(QDir(staging).filePath(replacedName(i)), "new " + QByteArray::number(i));
        }
        for (int i = 0; i < kAdded; ++i)
            morvex::test::writeFile(QDir(staging).filePath(addedName(i)), "new added " + QByteArray::number(i));
    }

    enum State { Old, New, Mixed };
    // Old: every replaced file old and no added one; New: every file new.
    // Missing counts the files that are in neither version.
    State state(int& missing) const
    {
        const QDir dir(folder.path());
        int oldCount = 0;
        int newCount = 0;
        missing = 0;
        for (int i = 0; i < kReplaced; ++i) {
            const QByteArray content = morvex::test::readFile(dir.filePath(replacedName(i)));
            if (content == "old " + QByteArray::number(i))
                ++oldCount;
            else if (content == "new " + QByteArray::number(i))
                ++newCount;
            else
                ++missing;
        }
        int added = 0;
        for (int i = 0; i < kAdded; ++i)
            added += morvex::test::readFile(dir.filePath(addedName(i))) == "new added " + QByteArray::number(i);
        if (morvex::test::readFile(dir.filePath(QStringLiteral("settings.ini"))) != "not in the update")
            ++missing;
        if (missing == 0 && oldCount == kReplaced && added == 0)
            return Old;
        if (missing == 0 && newCount == kReplaced && added == kAdded)
            return New;
        return Mixed;
    }

    // What the swap may leave behind once it is recovered: nothing of its own.
    QStringList leftovers() const
    {
        return QDir(folder.path())
            .entryList(QStringList{QStringLiteral(".update-*")},
                       QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

// Starts the child on the installation and waits until it begins the swap.
bool startSwap(QProcess& child, const Installation& install)
{
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(MORVEX_SWAP_CHILD), {install.folder.path(), install.staging});
    if (!child.waitForStarted(10000))
        return false;
    while (!child.canReadLine())
        if (!child.waitForReadyRead(20000))
            return false;
    return child.readLine() == "swapping\n";
}

TEST(InstallJournal, KillsDuringTheSwapLeaveEveryFileOldOrEveryFileNew)
{
    // How long one whole swap takes here, from its start to the child's end.
    qint64 swapMicroseconds = 0;
    {
        Installation install;
        QProcess child;
        ASSERT_TRUE(startSwap(child, install));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(child.waitForFinished(60000));
        swapMicroseconds = clock.nsecsElapsed() / 1000;
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        int missing = 0;
        ASSERT_EQ(install.state(missing), Installation::New);
        EXPECT_EQ(hv::update::recoverInterruptedInstall(install.folder.path()).outcome, InstallRecovery::NothingToDo);
    }

    // Kills spread over the whole swap and a little beyond its end, until
    // enough of them have hit the swap itself (its journal written), however
    // the machine's load stretches its phases.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<qint64> moment(0, swapMicroseconds * 11 / 10);
    constexpr int kHits = 20;
    constexpr int kMaxKills = 120;
    int kills = 0, old = 0, updated = 0, mixed = 0, missingFiles = 0;
    int rolledBack = 0, completed = 0, untouched = 0, finishedFirst = 0;
    for (int k = 0; k < kMaxKills && rolledBack + completed < kHits; ++k) {
        ++kills;
        SCOPED_TRACE(k);
        Installation install;
        QProcess child;
        ASSERT_TRUE(startSwap(child, install));
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        if (child.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(20000));
        finishedFirst += child.exitStatus() == QProcess::NormalExit;

        // The next start of either program.
        const InstallRecovery recovery = hv::update::recoverInterruptedInstall(install.folder.path());
        ASSERT_NE(recovery.outcome, InstallRecovery::Failed) << recovery.message.toStdString();
        rolledBack += recovery.outcome == InstallRecovery::RolledBack;
        completed += recovery.outcome == InstallRecovery::Completed;
        untouched += recovery.outcome == InstallRecovery::NothingToDo;
        int missing = 0;
        const Installation::State state = install.state(missing);
        missingFiles += missing;
        old += state == Installation::Old;
        updated += state == Installation::New;
        mixed += state == Installation::Mixed;
        EXPECT_NE(state, Installation::Mixed);
        EXPECT_EQ(missing, 0);
        // Without a journal (killed before it was written, or the swap ended
        // whole) only the staging folder is left, which is the caller's;
        // a recovery removes it with everything else.
        QStringList expected;
        if (recovery.outcome == InstallRecovery::NothingToDo)
            expected << QStringLiteral(".update-temp-kill");
        EXPECT_EQ(install.leftovers(), expected);
    }
    std::cout << "swap of " << kReplaced + kAdded << " files (" << swapMicroseconds / 1000 << " ms), " << kills
              << " kills: " << old << " all old, " << updated << " all new, " << mixed << " mixed, " << missingFiles
              << " files missing; recovery rolled back " << rolledBack << ", completed " << completed
              << ", found nothing " << untouched << " (" << finishedFirst << " swaps ended before the kill)"
              << std::endl;
    EXPECT_EQ(old + updated, kills);
    // The series must have hit the swap itself, not only its edges.
    EXPECT_GE(rolledBack + completed, kHits);
}

// A journal is outside input: one that is cut short, or that names anything
// outside the program folder or a folder not its own, is refused whole and
// nothing is touched, not even the files it names.
TEST(InstallJournal, DamagedOrHostileJournalsAreRefusedAndNothingIsTouched)
{
    const QByteArray head = "MorvexInstallJournal 1\nstate swapping\nbackup .update-backup-x\n";
    struct Case {
        const char* name;
        QByteArray journal;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"cut short", head + "file Morvex\t.update-temp-x/Morvex\t0\n"},
        {"unknown state", "MorvexInstallJournal 1\nstate maybe\nbackup .update-backup-x\nend\n"},
        {"unknown line", head + "delete Morvex\nend\n"},
        {"target outside", head + "file ../outside\t.update-temp-x/Morvex\t0\nend\n"},
        {"absolute target", head + "file /etc/passwd\t.update-temp-x/Morvex\t0\nend\n"},
        {"staged outside", head + "file Morvex\t../outside\t-\nend\n"},
        {"backup name with a path", head + "file Morvex\t.update-temp-x/Morvex\t../Morvex\nend\n"},
        {"backup folder not ours", "MorvexInstallJournal 1\nstate committed\nbackup data\nend\n"},
        {"backup folder outside", "MorvexInstallJournal 1\nstate committed\nbackup ..\nend\n"},
        {"staging folder not ours", head + "staging images\nend\n"},
        {"created folder outside", head + "folder ../x\nend\n"},
        {"too many fields", head + "file Morvex\t.update-temp-x/Morvex\t0\textra\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir install;
        const QDir dir(install.path());
        morvex::test::writeFile(dir.filePath(QStringLiteral("Morvex")), "installed");
        QDir().mkpath(dir.filePath(QStringLiteral("data")));
        morvex::test::writeFile(dir.filePath(QStringLiteral("data/project")), "kept");
        QDir().mkpath(dir.filePath(QStringLiteral("images")));
        morvex::test::writeFile(dir.filePath(QStringLiteral("images/image0.jpg")), "kept");
        ASSERT_TRUE(morvex::test::writeFile(hv::update::installJournalPath(install.path()), c.journal));
        const auto before = morvex::test::snapshot(install.path());

        const InstallRecovery recovery = hv::update::recoverInterruptedInstall(install.path());
        EXPECT_EQ(recovery.outcome, InstallRecovery::Failed);
        EXPECT_TRUE(recovery.message.contains(QLatin1String("journal"))) << recovery.message.toStdString();
        EXPECT_EQ(morvex::test::snapshot(install.path()), before);

        // Nor does a new swap go ahead over it.
        QString error;
        EXPECT_FALSE(hv::update::replaceFiles(install.path(), {}, &error));
        EXPECT_EQ(morvex::test::snapshot(install.path()), before);
    }
}

// The update program undoes an unfinished swap when it starts, before its
// window asks anything: here a swap that had moved the old program aside and
// put the new one in place when it was killed.
TEST(InstallJournal, TheUpdateProgramRecoversAtItsStart)
{
    QTemporaryDir install;
    const QDir dir(install.path());
    const QString program = dir.filePath(QStringLiteral("MorvexUpdateManager"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MORVEX_UPDATE_PROGRAM), program));
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".update-backup-k")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".update-temp-k")));
    morvex::test::writeFile(dir.filePath(QStringLiteral(".update-backup-k/0")), "old library");
    morvex::test::writeFile(dir.filePath(QStringLiteral("libhvsfm.so")), "new library");
    morvex::test::writeFile(dir.filePath(QStringLiteral("added.qm")), "new file");
    morvex::test::writeFile(dir.filePath(QStringLiteral(".update-temp-k/Morvex")), "new program, not yet moved");
    morvex::test::writeFile(dir.filePath(QStringLiteral("Morvex")), "old program");
    ASSERT_TRUE(morvex::test::writeFile(hv::update::installJournalPath(install.path()),
                                        "MorvexInstallJournal 1\nstate swapping\nbackup .update-backup-k\n"
                                        "staging .update-temp-k\n"
                                        "file libhvsfm.so\t.update-temp-k/libhvsfm.so\t0\n"
                                        "file added.qm\t.update-temp-k/added.qm\t-\n"
                                        "file Morvex\t.update-temp-k/Morvex\t2\n"
                                        "end\n"));

    QProcess updater;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nobody answers here: the window only waits.
    const QString ini = dir.filePath(QStringLiteral("endpoints.ini"));
    morvex::test::writeFile(ini, "versionDocument=http://127.0.0.1:9/version.xml\n");
    environment.insert(QStringLiteral("MORVEX_ENDPOINTS"), ini);
    updater.setProcessEnvironment(environment);
    updater.start(program, QStringList());
    ASSERT_TRUE(updater.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo::exists(hv::update::installJournalPath(install.path())) && clock.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    updater.kill();
    updater.waitForFinished(10000);

    EXPECT_FALSE(QFileInfo::exists(hv::update::installJournalPath(install.path())));
    EXPECT_EQ(morvex::test::readFile(dir.filePath(QStringLiteral("libhvsfm.so"))), QByteArray("old library"));
    EXPECT_EQ(morvex::test::readFile(dir.filePath(QStringLiteral("Morvex"))), QByteArray("old program"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("added.qm"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral(".update-backup-k"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral(".update-temp-k"))));
}

} // namespace
