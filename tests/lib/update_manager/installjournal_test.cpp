// The install journal: a swap of staged files killed at any moment is rolled
// back or completed at the next start, so the program folder holds every old
// file or every new one; no name is ever missing, so both programs can start
// to recover it. A child process swaps and is killed with SIGKILL at seeded
// moments; a recovery started during a swap leaves it alone; journals that
// are damaged, point outside the folder or lead out through a link are
// refused without touching anything; the update program itself recovers at
// its start.
#include "common_libs/network/versionfile.h"
#include "common_libs/updateinstall/stagedinstall.h"

#include "testkit/update/updatefiles.h"
#include "testkit/waitlimit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

namespace
{

using hv::update::InstallRecovery;
using morvex::testkit::waitLimit;

// Enough files that a kill lands inside the swap, few enough that a series
// stays cheap.
constexpr int kReplaced = 400; // files the update replaces
constexpr int kAdded = 40;     // files it adds
const hv::net::Version kOldVersion{1, 0, 0};
const hv::net::Version kNewVersion{2, 0, 0};
// What a later release appends to each of the programs and libraries: the
// loader ignores bytes after an ELF file's contents, so both releases run.
const QByteArray kNewTrailer = "\nMorvex release 2.0.0\n";

QString replacedName(int i)
{
    return QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
}
QString addedName(int i)
{
    return QStringLiteral("a%1").arg(i, 5, 10, QLatin1Char('0'));
}

QString runListing(const QString& command, const QStringList& arguments, QString& why)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test's own preloads are not the program's.
    environment.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(environment);
    process.start(command, arguments);
    if (!process.waitForFinished(waitLimit(30000)) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        why =
            QStringLiteral("%1 %2 failed: %3")
                .arg(command, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError()));
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The dynamic loader the programs name, found once through ldd; asked
// directly afterwards, which spares a shell per listing.
QString dynamicLoader()
{
    static const QString loader = [] {
        QString why;
        for (const QString& line :
             runListing(QStringLiteral("ldd"), {QStringLiteral(MORVEX_UPDATE_PROGRAM)}, why).split(QLatin1Char('\n'))) {
            const QString first = line.simplified().section(QLatin1Char(' '), 0, 0);
            if (first.startsWith(QLatin1Char('/')) && first.contains(QLatin1String("ld-linux")))
                return first;
        }
        return QString();
    }();
    return loader;
}

// The dynamic loader's listing of a program: what it would load, and from
// where. Empty, with the reason in why, when it cannot tell.
QString loaderListing(const QString& program, QString& why)
{
    if (dynamicLoader().isEmpty())
        return runListing(QStringLiteral("ldd"), {program}, why);
    return runListing(dynamicLoader(), {QStringLiteral("--list"), program}, why);
}

// The libraries a program loads from its own folder ("name => path").
QStringList librariesBeside(const QString& program, QString& why)
{
    QStringList names;
    const QString folder = QFileInfo(program).absolutePath();
    for (const QString& line : loaderListing(program, why).split(QLatin1Char('\n'))) {
        const QStringList parts = line.simplified().split(QLatin1Char(' '));
        if (parts.size() >= 3 && parts[1] == QLatin1String("=>") && QFileInfo(parts[2]).absolutePath() == folder)
            names << parts[0];
    }
    return names;
}

// Empty when the program would start: the loader finds every library it
// needs, and each of ours beside the program. Else what is wrong.
QString whyNotStartable(const QString& program, const QStringList& ours)
{
    if (!QFileInfo(program).isFile())
        return program + QStringLiteral(" is missing");
    QString why;
    const QString listing = loaderListing(program, why);
    if (!why.isEmpty())
        return why;
    const QString folder = QFileInfo(program).absolutePath();
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QStringList parts = line.simplified().split(QLatin1Char(' '));
        if (line.contains(QLatin1String("not found")))
            return program + QStringLiteral(": ") + line.simplified();
        if (parts.size() >= 3 && ours.contains(parts[0]) && QFileInfo(parts[2]).absolutePath() != folder)
            return program + QStringLiteral(" would load ") + parts[2];
    }
    return QString();
}

// The two programs and every library of ours they load, as a release puts
// them side by side: old/ holds the built files, new/ the same with a
// trailer, as the next release. Installations below hard-link them.
struct Release {
    QTemporaryDir root;
    QStringList programs{QStringLiteral("Morvex"), QStringLiteral("MorvexUpdateManager")};
    QStringList libraries;
    QString why; // empty when the release was made

    Release()
    {
        const QString built[] = {QStringLiteral(MORVEX_MAIN_PROGRAM), QStringLiteral(MORVEX_UPDATE_PROGRAM)};
        for (const QString& program : built)
            for (const QString& library : librariesBeside(program, why))
                if (!libraries.contains(library))
                    libraries << library;
        if (!why.isEmpty())
            return;
        const QDir dir(root.path());
        dir.mkdir(QStringLiteral("old"));
        dir.mkdir(QStringLiteral("new"));
        const QString builtFolder = QFileInfo(QStringLiteral(MORVEX_MAIN_PROGRAM)).absolutePath();
        for (const QString& name : files()) {
            const QString from =
                name == programs[1] ? QStringLiteral(MORVEX_UPDATE_PROGRAM) : QDir(builtFolder).filePath(name);
            QFile file(from);
            const QString oldPath = dir.filePath(QStringLiteral("old/") + name);
            const QString newPath = dir.filePath(QStringLiteral("new/") + name);
            if (!QFile::copy(from, oldPath) || !QFile::copy(from, newPath)) {
                why = QStringLiteral("cannot copy ") + from;
                return;
            }
            QFile later(newPath);
            if (!later.open(QIODevice::Append) || later.write(kNewTrailer) != kNewTrailer.size()) {
                why = QStringLiteral("cannot write ") + newPath;
                return;
            }
        }
    }

    QStringList files() const { return programs + libraries; }
    QString oldFile(const QString& name) const { return QDir(root.path()).filePath(QStringLiteral("old/") + name); }
    QString newFile(const QString& name) const { return QDir(root.path()).filePath(QStringLiteral("new/") + name); }
};

// An installation of old files (the release's programs among them) and,
// inside it, a staging folder of new ones.
struct Installation {
    QTemporaryDir folder;
    QString staging;
    const Release* release;

    explicit Installation(const Release* r = nullptr) : release(r)
    {
        const QDir dir(folder.path());
        morvex::test::writeFile(dir.filePath(QStringLiteral("settings.ini")), "not in the update");
        hv::net::VersionFile(dir.filePath(QStringLiteral("morvvr.bin")), {}).write(kOldVersion);
        staging = dir.filePath(QStringLiteral(".update-temp-kill"));
        QDir().mkpath(staging);
        for (int i = 0; i < kReplaced; ++i) {
            morvex::test::writeFile(dir.filePath(replacedName(i)), "old " + QByteArray::number(i));
            morvex::test::writeFile(QDir(staging).filePath(replacedName(i)), "new " + QByteArray::number(i));
        }
        for (int i = 0; i < kAdded; ++i)
            morvex::test::writeFile(QDir(staging).filePath(addedName(i)), "new added " + QByteArray::number(i));
        if (release)
            for (const QString& name : release->files()) {
                hardLink(release->oldFile(name), dir.filePath(name));
                hardLink(release->newFile(name), QDir(staging).filePath(name));
            }
    }

    static void hardLink(const QString& from, const QString& to)
    {
        EXPECT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
            << to.toStdString();
    }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // Every name the old installation had, each holding a whole file of
    // either release; empty when so, else the first that is not.
    QString missingName() const
    {
        for (int i = 0; i < kReplaced; ++i) {
            const QByteArray content = morvex::test::readFile(path(replacedName(i)));
            if (content != "old " + QByteArray::number(i) && content != "new " + QByteArray::number(i))
                return replacedName(i);
        }
        if (release)
            for (const QString& name : release->files()) {
                const qint64 size = QFileInfo(path(name)).size();
                if (!QFileInfo(path(name)).isFile() || (size != QFileInfo(release->oldFile(name)).size() &&
                                                        size != QFileInfo(release->newFile(name)).size()))
                    return name;
            }
        return QString();
    }

    enum State { Old, New, Mixed };
    // Old: every replaced file old and no added one; New: every file new.
    // Missing counts the files that are in neither version.
    State state(int& missing) const
    {
        int oldCount = 0;
        int newCount = 0;
        missing = 0;
        for (int i = 0; i < kReplaced; ++i) {
            const QByteArray content = morvex::test::readFile(path(replacedName(i)));
            if (content == "old " + QByteArray::number(i))
                ++oldCount;
            else if (content == "new " + QByteArray::number(i))
                ++newCount;
            else
                ++missing;
        }
        if (release)
            for (const QString& name : release->files()) {
                const qint64 size = QFileInfo(path(name)).size();
                if (size == QFileInfo(release->oldFile(name)).size())
                    ++oldCount;
                else if (size == QFileInfo(release->newFile(name)).size())
                    ++newCount;
                else
                    ++missing;
            }
        const int replaced = kReplaced + (release ? release->files().size() : 0);
        int added = 0;
        for (int i = 0; i < kAdded; ++i)
            added += morvex::test::readFile(path(addedName(i))) == "new added " + QByteArray::number(i);
        if (morvex::test::readFile(path(QStringLiteral("settings.ini"))) != "not in the update")
            ++missing;
        if (missing == 0 && oldCount == replaced && added == 0)
            return Old;
        if (missing == 0 && newCount == replaced && added == kAdded)
            return New;
        return Mixed;
    }

    hv::net::Version recordedVersion() const
    {
        return hv::net::VersionFile(path(QStringLiteral("morvvr.bin")), {9, 9, 9}).read();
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
    child.start(QStringLiteral(MORVEX_SWAP_CHILD), {install.folder.path(), install.staging, kNewVersion.toString()});
    if (!child.waitForStarted(waitLimit(10000)))
        return false;
    while (!child.canReadLine())
        if (!child.waitForReadyRead(waitLimit(20000)))
            return false;
    return child.readLine() == "swapping\n";
}

// The update program may be started whatever state a swap was cut in: it
// loads nothing from the program folder, where an update replaces files.
TEST(InstallJournal, TheUpdateProgramLoadsNoLibraryAnUpdateReplaces)
{
    QString why;
    const QStringList beside = librariesBeside(QStringLiteral(MORVEX_UPDATE_PROGRAM), why);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_TRUE(beside.isEmpty()) << beside.join(QLatin1Char(' ')).toStdString();
}

// Waits until the swap has written its journal (or ended); the time waited.
qint64 waitForJournal(const QProcess& child, const Installation& install)
{
    QElapsedTimer clock;
    clock.start();
    const QString journal = hv::update::installJournalPath(install.folder.path());
    while (child.state() == QProcess::Running && !QFileInfo::exists(journal))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return clock.nsecsElapsed() / 1000;
}

TEST(InstallJournal, KillsDuringTheSwapLeaveEveryFileOldOrEveryFileNew)
{
    const Release release;
    ASSERT_TRUE(release.why.isEmpty()) << release.why.toStdString();
    // How long one whole swap takes here, from its start to the child's end,
    // and how much of it comes after its journal is written.
    qint64 swapMicroseconds = 0;
    qint64 journaledMicroseconds = 0;
    {
        Installation install(&release);
        QProcess child;
        ASSERT_TRUE(startSwap(child, install));
        QElapsedTimer clock;
        clock.start();
        const qint64 untilJournal = waitForJournal(child, install);
        ASSERT_TRUE(child.waitForFinished(waitLimit(60000)));
        swapMicroseconds = clock.nsecsElapsed() / 1000;
        journaledMicroseconds = swapMicroseconds - untilJournal;
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        int missing = 0;
        ASSERT_EQ(install.state(missing), Installation::New);
        EXPECT_EQ(install.recordedVersion(), kNewVersion);
        EXPECT_EQ(hv::update::recoverInterruptedInstall(install.folder.path()).outcome, InstallRecovery::NothingToDo);
        for (const QString& program : release.programs)
            EXPECT_EQ(whyNotStartable(install.path(program), release.libraries), QString());
    }

    // Kills spread over the whole swap and a little beyond its end; most are
    // timed from the journal's appearance, so that they fall among the file
    // moves, where a file could go missing. The series goes on until enough
    // of them have hit the swap itself, however the machine's load stretches
    // its phases.
    std::mt19937 random(20261217);
    std::bernoulli_distribution fromJournal(0.75);
    std::uniform_int_distribution<qint64> anyMoment(0, swapMicroseconds * 11 / 10);
    std::uniform_int_distribution<qint64> journaledMoment(0, journaledMicroseconds * 11 / 10);
    constexpr int kHits = 16;
    constexpr int kMaxKills = 50;
    int kills = 0, old = 0, updated = 0, mixed = 0, missingFiles = 0, unstartable = 0, namesMissing = 0;
    int rolledBack = 0, completed = 0, untouched = 0, finishedFirst = 0;
    for (int k = 0; k < kMaxKills && rolledBack + completed < kHits; ++k) {
        ++kills;
        SCOPED_TRACE(k);
        Installation install(&release);
        QProcess child;
        ASSERT_TRUE(startSwap(child, install));
        if (fromJournal(random)) {
            waitForJournal(child, install);
            std::this_thread::sleep_for(std::chrono::microseconds(journaledMoment(random)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(anyMoment(random)));
        }
        if (child.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(waitLimit(20000)));
        finishedFirst += child.exitStatus() == QProcess::NormalExit;

        // Right after the kill, before anything recovers: every name is there,
        // and both programs can start, which is what lets them recover.
        const QString missingName = install.missingName();
        namesMissing += !missingName.isEmpty();
        EXPECT_EQ(missingName, QString());
        for (const QString& program : release.programs) {
            const QString why = whyNotStartable(install.path(program), release.libraries);
            unstartable += !why.isEmpty();
            EXPECT_EQ(why, QString());
        }

        // The next start of either program.
        const InstallRecovery recovery = hv::update::recoverInterruptedInstall(install.folder.path());
        ASSERT_NE(recovery.outcome, InstallRecovery::Failed) << recovery.message.toStdString();
        ASSERT_NE(recovery.outcome, InstallRecovery::Busy) << "the killed swap's lock is taken over";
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
        // The recorded version goes with the files, whenever the kill came.
        EXPECT_EQ(install.recordedVersion(), state == Installation::New ? kNewVersion : kOldVersion);
        // Nothing of the swap is left, the staging folder included: a recovery
        // removes the staging of a killed program as well.
        EXPECT_EQ(install.leftovers(), QStringList());
    }
    std::cout << "swap of " << kReplaced + kAdded + release.files().size() << " files, " << release.files().size()
              << " of them the programs and their libraries (" << swapMicroseconds / 1000 << " ms, "
              << journaledMicroseconds / 1000 << " ms of it after the journal), " << kills << " kills: " << old
              << " all old, " << updated << " all new, " << mixed << " mixed, " << missingFiles
              << " files missing; right after the kill " << namesMissing << " with a name missing, " << unstartable
              << " program starts failing; recovery rolled back " << rolledBack << ", completed " << completed
              << ", found nothing " << untouched << " (" << finishedFirst << " swaps ended before the kill)"
              << std::endl;
    EXPECT_EQ(old + updated, kills);
    // The series must have hit the swap itself, not only its edges.
    EXPECT_GE(rolledBack + completed, kHits);
}

// Whether a process has stopped on SIGSTOP (or ended), from /proc.
bool stoppedOrGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 || line.size() < close + 3 || line.at(close + 2) == 'T' || line.at(close + 2) == 'Z';
}

// The swap frozen at seeded moments, each a moment at which a kill or a power
// cut could come: at every one, every name of the installation is there with
// a whole file of either release, and both programs can start.
TEST(InstallJournal, NoNameIsMissingAtAnyMomentOfTheSwap)
{
    const Release release;
    ASSERT_TRUE(release.why.isEmpty()) << release.why.toStdString();
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> pause(0, 100);
    int swaps = 0, samples = 0, journaled = 0, missing = 0, startChecks = 0, unstartable = 0;
    // On a busy machine the swap may run through with few stops: swaps are
    // repeated, each on a fresh installation, until enough moments fell
    // inside one.
    for (; swaps < 20 && journaled < 10; ++swaps) {
        SCOPED_TRACE("swap " + std::to_string(swaps));
        Installation install(&release);
        QProcess child;
        ASSERT_TRUE(startSwap(child, install));
        const qint64 pid = child.processId();
        const QString journal = hv::update::installJournalPath(install.folder.path());
        while (!child.waitForFinished(0)) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
            QElapsedTimer clock;
            clock.start();
            while (!stoppedOrGone(pid) && clock.elapsed() < waitLimit(5000))
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            ++samples;
            if (QFileInfo::exists(journal)) {
                ++journaled;
                const QString name = install.missingName();
                missing += !name.isEmpty();
                EXPECT_EQ(name, QString()) << "sample " << samples;
                // The loader is slow beside the rest: every sixteenth moment.
                if (journaled % 16 == 1)
                    for (const QString& program : release.programs) {
                        ++startChecks;
                        const QString why = whyNotStartable(install.path(program), release.libraries);
                        unstartable += !why.isEmpty();
                        EXPECT_EQ(why, QString()) << "sample " << samples;
                    }
            }
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        }
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        int left = 0;
        EXPECT_EQ(install.state(left), Installation::New);
    }
    std::cout << swaps << " swaps, " << samples << " moments, " << journaled << " after the journal: " << missing
              << " with a name missing; " << startChecks << " program starts checked, " << unstartable << " failing"
              << std::endl;
    EXPECT_GE(journaled, 10) << "too few moments fell inside the swaps";
}

// A recovery that starts while another process swaps (the second program
// started meanwhile) finds the folder's lock held and leaves everything to
// the swap, which then ends whole; so does a second swap.
TEST(InstallJournal, ARecoveryDuringASwapLeavesItAlone)
{
    int caught = 0;
    for (int attempt = 0; attempt < 5 && caught == 0; ++attempt) {
        SCOPED_TRACE(attempt);
        Installation install;
        QProcess child;
        ASSERT_TRUE(startSwap(child, install));
        // The swap is under way once its journal is there.
        while (child.state() == QProcess::Running &&
               !QFileInfo::exists(hv::update::installJournalPath(install.folder.path())))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (child.state() == QProcess::Running) {
            const InstallRecovery recovery = hv::update::recoverInterruptedInstall(install.folder.path());
            QString error;
            const bool swapped = hv::update::replaceFiles(install.folder.path(), {}, &error);
            const bool during = child.state() == QProcess::Running;
            if (during) {
                ++caught;
                EXPECT_EQ(recovery.outcome, InstallRecovery::Busy) << recovery.message.toStdString();
                EXPECT_TRUE(recovery.message.contains(QLatin1String("Another program")))
                    << recovery.message.toStdString();
                EXPECT_FALSE(swapped);
                EXPECT_TRUE(error.contains(QLatin1String("Another program"))) << error.toStdString();
            }
        }
        ASSERT_TRUE(child.waitForFinished(waitLimit(60000)));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        int missing = 0;
        EXPECT_EQ(install.state(missing), Installation::New);
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(install.recordedVersion(), kNewVersion);
    }
    EXPECT_GT(caught, 0) << "no recovery started while the swap ran";
}

// A program killed while it stages (the update program unpacking) leaves its
// staging folder: nobody removes it while the program runs, and the next
// recovery removes it once the program is gone.
TEST(InstallJournal, AStagingFolderOfAKilledProgramIsRemoved)
{
    QTemporaryDir install;
    morvex::test::writeFile(QDir(install.path()).filePath(QStringLiteral("Morvex")), "installed");
    QProcess child;
    child.start(QStringLiteral(MORVEX_SWAP_CHILD), {QStringLiteral("stage"), install.path()});
    ASSERT_TRUE(child.waitForStarted(waitLimit(10000)));
    while (!child.canReadLine())
        ASSERT_TRUE(child.waitForReadyRead(waitLimit(20000)));
    ASSERT_EQ(child.readLine(), QByteArray("staging\n"));
    const QStringList staged =
        QDir(install.path())
            .entryList({QStringLiteral(".update-temp-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(staged.size(), 1);

    EXPECT_EQ(hv::update::recoverInterruptedInstall(install.path()).outcome, InstallRecovery::Busy);
    EXPECT_TRUE(QFileInfo(QDir(install.path()).filePath(staged[0])).isDir());

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(waitLimit(20000)));
    EXPECT_EQ(hv::update::recoverInterruptedInstall(install.path()).outcome, InstallRecovery::NothingToDo);
    EXPECT_EQ(QDir(install.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Morvex")});
}

// A journal is outside input: one that is cut short, that names anything
// outside the program folder or a folder not its own, or whose paths a
// symbolic link leads out of the folder, is refused whole and nothing is
// touched, neither the files it names nor what the links lead to. The
// message says which file it is and that reinstalling repairs the folder.
TEST(InstallJournal, DamagedOrHostileJournalsAreRefusedAndNothingIsTouched)
{
    const QByteArray head = "MorvexInstallJournal 1\nstate swapping\nbackup .update-backup-x\n";
    const QByteArray committed = "MorvexInstallJournal 1\nstate committed\nbackup .update-backup-x\n";
    struct Link {
        const char* name;   // in the program folder
        const char* target; // in the folder outside
    };
    struct Case {
        const char* name;
        QByteArray journal;
        QVector<Link> links;
    };
    const Case cases[] = {
        {"empty", QByteArray(), {}},
        {"cut short", head + "file Morvex\t.update-temp-x/Morvex\t0\n", {}},
        {"unknown state", "MorvexInstallJournal 1\nstate maybe\nbackup .update-backup-x\nend\n", {}},
        {"unknown line", head + "delete Morvex\nend\n", {}},
        {"target outside", head + "file ../outside\t.update-temp-x/Morvex\t0\nend\n", {}},
        {"absolute target", head + "file /etc/passwd\t.update-temp-x/Morvex\t0\nend\n", {}},
        {"staged outside", head + "file Morvex\t../outside\t-\nend\n", {}},
        {"backup name with a path", head + "file Morvex\t.update-temp-x/Morvex\t../Morvex\nend\n", {}},
        {"backup folder not ours", "MorvexInstallJournal 1\nstate committed\nbackup data\nend\n", {}},
        {"backup folder outside", "MorvexInstallJournal 1\nstate committed\nbackup ..\nend\n", {}},
        {"staging folder not ours", head + "staging images\nend\n", {}},
        {"created folder outside", head + "folder ../x\nend\n", {}},
        {"too many fields", head + "file Morvex\t.update-temp-x/Morvex\t0\textra\nend\n", {}},
        {"malformed version", committed + "version 2.0\nend\n", {}},
        {"two versions", committed + "version 2.0.0\nversion 3.0.0\nend\n", {}},
        // A committed swap removes its backup folder, a rolled back one moves
        // the backups over the targets: through these links, outside files.
        {"backup folder a link out, committed",
         committed + "file Morvex\t.update-temp-x/Morvex\t0\nend\n",
         {{".update-backup-x", ""}}},
        {"backup folder a link out, swapping",
         head + "file Morvex\t.update-temp-x/Morvex\t0\nend\n",
         {{".update-backup-x", ""}}},
        {"backup a link out", head + "file Morvex\t.update-temp-x/Morvex\t0\nend\n", {{".update-backup-x/0", "0"}}},
        {"staging folder a link out", committed + "staging .update-temp-x\nend\n", {{".update-temp-x", ""}}},
        {"target in a linked folder", head + "file data/0\t.update-temp-x/0\t-\nend\n", {{"data", ""}}},
        {"created folder in a linked folder", head + "folder data/sub\nend\n", {{"data", ""}}},
        {"created folder a link", head + "folder sub\nend\n", {{"sub", "sub"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir install;
        QTemporaryDir outside;
        const QDir dir(install.path());
        morvex::test::writeFile(dir.filePath(QStringLiteral("Morvex")), "installed");
        QDir().mkpath(dir.filePath(QStringLiteral("images")));
        morvex::test::writeFile(dir.filePath(QStringLiteral("images/image0.jpg")), "kept");
        morvex::test::writeFile(QDir(outside.path()).filePath(QStringLiteral("0")), "outside, kept");
        QDir(outside.path()).mkdir(QStringLiteral("sub"));
        bool backupLinked = false;
        for (const Link& link : c.links)
            backupLinked |= QByteArray(link.name) == ".update-backup-x";
        if (!backupLinked)
            dir.mkdir(QStringLiteral(".update-backup-x"));
        for (const Link& link : c.links) {
            const QString target = QDir(outside.path()).filePath(QString::fromUtf8(link.target));
            ASSERT_TRUE(
                QFile::link(*link.target ? target : outside.path(), dir.filePath(QString::fromUtf8(link.name))));
        }
        ASSERT_TRUE(morvex::test::writeFile(hv::update::installJournalPath(install.path()), c.journal));
        const auto before = morvex::test::snapshot(install.path());
        const auto outsideBefore = morvex::test::snapshot(outside.path());

        const InstallRecovery recovery = hv::update::recoverInterruptedInstall(install.path());
        EXPECT_EQ(recovery.outcome, InstallRecovery::Failed);
        const std::string message = recovery.message.toStdString();
        EXPECT_TRUE(recovery.message.contains(hv::update::installJournalPath(install.path()))) << message;
        EXPECT_TRUE(recovery.message.contains(QLatin1String("Reinstall"))) << message;
        EXPECT_EQ(morvex::test::snapshot(install.path()), before);
        EXPECT_EQ(morvex::test::snapshot(outside.path()), outsideBefore);

        // Nor does a new swap go ahead over it.
        QString error;
        EXPECT_FALSE(hv::update::replaceFiles(install.path(), {}, &error));
        EXPECT_EQ(morvex::test::snapshot(install.path()), before);
        EXPECT_EQ(morvex::test::snapshot(outside.path()), outsideBefore);
    }
}

// A committed swap that was killed before it recorded its version has the
// recovery record it; a journal of an earlier swap, without a version, is
// completed and leaves the recorded version alone.
TEST(InstallJournal, ACompletedSwapRecordsTheVersionItsJournalNames)
{
    struct Case {
        const char* name;
        QByteArray versionLine;
        hv::net::Version recorded;
    };
    const Case cases[] = {
        {"with a version", "version 2.0.0\n", kNewVersion},
        {"written before journals named one", "", kOldVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        const QDir dir(install.folder.path());
        ASSERT_TRUE(dir.mkdir(QStringLiteral(".update-backup")));
        morvex::test::writeFile(dir.filePath(QStringLiteral(".update-backup/0")), "old 0");
        QFile::remove(dir.filePath(replacedName(0)));
        ASSERT_TRUE(QFile::rename(QDir(install.staging).filePath(replacedName(0)), dir.filePath(replacedName(0))));
        ASSERT_TRUE(morvex::test::writeFile(hv::update::installJournalPath(install.folder.path()),
                                            "MorvexInstallJournal 1\nstate committed\nbackup .update-backup\n" +
                                                c.versionLine + "staging .update-temp-kill\nfile " +
                                                replacedName(0).toUtf8() + "\t.update-temp-kill/" +
                                                replacedName(0).toUtf8() + "\t0\nend\n"));
        const InstallRecovery recovery = hv::update::recoverInterruptedInstall(install.folder.path());
        EXPECT_EQ(recovery.outcome, InstallRecovery::Completed) << recovery.message.toStdString();
        EXPECT_EQ(morvex::test::readFile(install.path(replacedName(0))), QByteArray("new 0"));
        EXPECT_EQ(install.recordedVersion(), c.recorded);
        EXPECT_EQ(install.leftovers(), QStringList());
    }
}

// Staging folders left by killed programs are removed at the next start; one
// that is a link is removed as a link, and what it leads to stays.
TEST(InstallJournal, LeftStagingIsRemovedButNoLinkIsFollowed)
{
    QTemporaryDir install;
    QTemporaryDir outside;
    const QDir dir(install.path());
    morvex::test::writeFile(dir.filePath(QStringLiteral("Morvex")), "installed");
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".update-temp-a1b2c3/inner")));
    morvex::test::writeFile(dir.filePath(QStringLiteral(".update-temp-a1b2c3/inner/part")), "partial");
    morvex::test::writeFile(QDir(outside.path()).filePath(QStringLiteral("precious")), "kept");
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath(QStringLiteral(".update-temp-link"))));
    const auto outsideBefore = morvex::test::snapshot(outside.path());

    EXPECT_EQ(hv::update::recoverInterruptedInstall(install.path()).outcome, InstallRecovery::NothingToDo);
    EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Morvex")});
    EXPECT_EQ(morvex::test::snapshot(outside.path()), outsideBefore);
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
