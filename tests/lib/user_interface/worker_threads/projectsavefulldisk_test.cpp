// A project saved onto a disk that fills up: the save fails, says that the
// disk is full and which file could not be written, and the project saved
// before loads whole. The disk is a small tmpfs, filled before the save.
#include "savedstates.h"

#include "common_libs/readerswriters/projectinfoio.h"
#include "support/testfiles.h"
#include "testkit/smallvolume.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace
{

using morvex::test::Session;
using morvex::testkit::SmallVolume;
namespace states = morvex::test::savedstates;

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "projectsavefulldisk_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

TEST(ProjectSaveFullDisk, TheSaveNamesTheFullDiskAndItsFileAndThePreviousProjectLoads)
{
    app();
    SmallVolume volume(16 << 20);
    ASSERT_TRUE(volume.mounted()) << volume.error().toStdString();
    Session before;
    states::build(before, volume.path(), 1);
    ASSERT_EQ(states::save(before).toStdString(), "");
    const QByteArray projectFile = morvex::test::readAll(before.info.projectFilePath);

    // Room for the project file but not for the geometry file.
    ASSERT_TRUE(volume.fill(256 * 1024));
    Session after;
    states::build(after, volume.path(), 2);
    EXPECT_EQ(states::save(after).toStdString(),
              ("Cannot write the geometry file " + after.info.geometryFilePath() + ": the disk is full").toStdString());
    Session loaded;
    ASSERT_EQ(states::load(loaded, volume.path()).toStdString(), "");
    std::string why;
    EXPECT_EQ(states::stateOf(loaded, why), 1) << why;

    // No room at all: the few kilobytes of a project file are held in memory
    // until the file is committed, and must not replace the file cut.
    ASSERT_TRUE(volume.fill(0));
    hv::ProjectInfoIO io(&after.info);
    EXPECT_FALSE(io.save());
    EXPECT_EQ(io.errorString().toStdString(),
              ("Cannot write the project file " + after.info.projectFilePath + ": the disk is full").toStdString());
    EXPECT_EQ(morvex::test::readAll(before.info.projectFilePath), projectFile);
}

} // namespace
