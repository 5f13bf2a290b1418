/*
 * Runs the calibration thread on a small project of generated images and checks what it leaves in
 * the matcher, the shared context and the file system. A run first matches the images, then makes
 * a folder of its own under the data folder, and removes that folder before it ends. The tests
 * stop or block a run at different points of this sequence and look for leftovers. The last two
 * tests need no run: they cover the removal of working files and the object's copying and
 * accessors.
 */
#include "matchingtestkit.h"

#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/matchbackupfile.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/waitlimit.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// Holds one project per test. The process's current folder is moved to a second, empty folder, so
// a file written through a relative path shows up there. The context's currentProcess starts at 3,
// a value other than the 0 a run ends with, so a test can tell whether the run touched it.
class CalibrationThreadBundlerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { matchingtest::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(project.isValid());
        ASSERT_TRUE(elsewhere.isValid());
        previousCurrent = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());

        const QDir root(project.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("images")));
        info.projectFolder = project.path();
        info.imagesFolder = root.filePath(QStringLiteral("images"));
        // Only the path is set here; the folder is not created, so its existence after a test
        // shows that a run made it.
        info.dataFolder = root.filePath(QStringLiteral("data"));
        matchingtest::writeBlobImages(info.imagesFolder.toStdString(), 3, 120, 90);
        info.imageFileNames = {QStringLiteral("blobs0.png"), QStringLiteral("blobs1.png"),
                               QStringLiteral("blobs2.png")};
        info.initialFocalLengths = {300.0, 310.0, 320.0};

        *context.currentProcess = 3;
        thread.setProjectInfo(&info);
        thread.setContextData(&context);
    }

    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time that folder is deleted.
    void TearDown() override { QDir::setCurrent(previousCurrent); }

    void runThread()
    {
        thread.start();
        ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(60000)));
    }

    // Also empty when the data folder doesn't exist, since listing a missing folder gives no
    // entries.
    QStringList runFolders() const
    {
        return QDir(info.dataFolder).entryList({QStringLiteral("alignment-*")}, QDir::Dirs);
    }

    QTemporaryDir project;
    QTemporaryDir elsewhere; // the process's current folder during a test
    QString previousCurrent;
    hv::ProjectInfo info;
    ContextData context;
    Matcher matcher;
    // Declared last and therefore destroyed first: the thread holds pointers to the matcher, info
    // and context above it.
    CalibrationThreadBundler thread{nullptr, &matcher};
};

} // namespace

TEST_F(CalibrationThreadBundlerTest, CompleteRunWorksInItsOwnFolderAndRemovesIt)
{
    runThread();
    // Reset from the 3 set in SetUp, which shows that the run got past its start.
    EXPECT_EQ(*context.currentProcess, 0);
    EXPECT_EQ(matcher.image_path_list().size(), 3u);
    EXPECT_EQ(matcher.image_path_list()[1],
              QDir(info.imagesFolder).filePath(QStringLiteral("blobs1.png")).toStdString());
    // Image 2 gets the third entry of initialFocalLengths, so focal lengths stay paired with the
    // file names by index.
    EXPECT_FLOAT_EQ(matcher.focal_length(2), 320.0f);

    // The run had a folder in the data folder; nothing of it is left.
    const QString folder = thread.runDirectory();
    // The path stays readable after the run although the folder itself is gone.
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(info.dataFolder).absoluteFilePath());
    EXPECT_TRUE(QDir(folder).dirName().startsWith(QStringLiteral("alignment-")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(info.dataFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // Nothing lands in the process's current folder or the project folder.
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(project.path()).filePath(QStringLiteral("backup.dat"))));

    // A second run gets a folder of its own, and removes it as well.
    runThread();
    EXPECT_NE(thread.runDirectory(), folder);
    EXPECT_FALSE(QFileInfo::exists(thread.runDirectory()));
    EXPECT_TRUE(runFolders().isEmpty());
}

TEST_F(CalibrationThreadBundlerTest, StopBeforeTheStartTouchesNothing)
{
    // The stop is set before the thread starts and must still count once it runs: currentProcess
    // keeps its 3, the matcher gets no paths and the data folder isn't created.
    context.calibrationStop.interrupt();
    runThread();
    EXPECT_EQ(*context.currentProcess, 3);
    EXPECT_TRUE(matcher.image_path_list().empty());
    EXPECT_FALSE(QDir(info.dataFolder).exists());
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(CalibrationThreadBundlerTest, StopDuringMatchingWritesNoBackup)
{
    // The direct connection runs the lambda in the emitting thread, so the stop is set before the
    // emit returns. A queued call would not arrive in time, because the test thread is blocked in
    // wait() and handles no events.
    QObject::connect(
        &matcher, &Matcher::displayProcessInfoSignal, &matcher,
        [this](int, int step) {
            if (step == 1)
                context.calibrationStop.interrupt();
        },
        Qt::DirectConnection);
    runThread();
    EXPECT_EQ(*context.currentProcess, 0);
    // Key points for all three images are present although the run was stopped, while the empty
    // runDirectory below shows that it ended before a run folder was made.
    EXPECT_EQ(matcher.key_point_list().size(), 3u);
    EXPECT_TRUE(runFolders().isEmpty());
    EXPECT_TRUE(thread.runDirectory().isEmpty());
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(CalibrationThreadBundlerTest, ProjectWithoutImagesRunsThrough)
{
    info.imageFileNames.clear();
    info.initialFocalLengths.clear();
    runThread();
    EXPECT_TRUE(matcher.key_point_list().empty());
    EXPECT_TRUE(matcher.get_matches().empty());
    // Even with nothing to match, the run goes on to make its folder and then removes it.
    EXPECT_FALSE(thread.runDirectory().isEmpty());
    EXPECT_TRUE(runFolders().isEmpty());
}

TEST_F(CalibrationThreadBundlerTest, NoPlaceForTheRunFolderEndsTheRunAfterMatching)
{
    // The data folder's name is taken by a file: no run folder, no backup.
    QFile blocker(info.dataFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    runThread();
    // Matching is complete despite the blocked name, because the run folder is only needed
    // afterwards.
    EXPECT_EQ(matcher.key_point_list().size(), 3u);
    EXPECT_TRUE(thread.runDirectory().isEmpty());
    EXPECT_TRUE(QFileInfo(info.dataFolder).isFile());
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(CalibrationThreadBundlerFilesTest, OnlyTheEngineWorkingFilesAreRemoved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("sub")));
    // Names that must survive: some carry a suffix, one differs in case and one lies in a
    // subfolder. Removal therefore has to go by exact name and stay in the top folder.
    QStringList kept = {QStringLiteral("list.txt.bak"), QStringLiteral("options.txt~"), QStringLiteral("backup.dat"),
                        QStringLiteral("matches.txt"),  QStringLiteral("sub/list.txt"), QStringLiteral("List.txt")};
    QStringList removed;
    for (const char* name : CalibrationThreadBundler::engineWorkingFileNames())
        removed << QString::fromLatin1(name);
    // Fixes the size of the list, so that a shortened list can't pass by giving the loops below
    // less to check.
    ASSERT_EQ(removed.size(), 11);
    // Each file is created empty and closed at the end of its pass, before the removal starts.
    for (const QString& name : kept + removed) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    CalibrationThreadBundler::removeEngineWorkingFiles(folder.path());
    for (const QString& name : removed)
        EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();

    // An empty folder name removes nothing from the current folder.
    CalibrationThreadBundler::removeEngineWorkingFiles(QString());
}

TEST(CalibrationThreadBundlerObjectTest, CopiesComparisonAndAccessors)
{
    Matcher matcher;
    CalibrationThreadBundler original(nullptr, &matcher);
    original.setDirectoryPath("proj");
    original.set_project_name("temple");
    original.setPathList({"a.jpg", "b.jpg"});
    // The matcher owns what the thread is given; the thread asks it.
    EXPECT_EQ(matcher.image_path_list(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(matcher.workingDirectory(), "proj");
    EXPECT_EQ(matcher.projectName(), "temple");
    EXPECT_TRUE(original.get_calibration_path().empty());

    // The copy starts without cameras, calibration path or run folder.
    CalibrationThreadBundler copy(original);
    EXPECT_EQ(copy.get_num_cam(), 0);
    EXPECT_TRUE(copy.get_calibration_path().empty());
    EXPECT_TRUE(copy.runDirectory().isEmpty());
    // Comparison gives false even for an object and itself, so it can't be used to find a thread
    // in a list.
    EXPECT_FALSE(original == original);
    EXPECT_EQ(&(copy = original), &copy);

    // This constructor takes a folder and a path list but no matcher.
    CalibrationThreadBundler fromList("C:\\proj", {"a.jpg"});
    EXPECT_TRUE(fromList.get_calibration_path().empty());

    int relayed = 0;
    // Without a receiver object the lambda is called directly during the emit, so the count is
    // already 1 when updateSparseModel returns and no event loop is needed.
    QObject::connect(&copy, &CalibrationThreadBundler::updateSparseModelSignal, [&] { ++relayed; });
    copy.updateSparseModel();
    EXPECT_EQ(relayed, 1);
}
