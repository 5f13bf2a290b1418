// The project text record: its layout per stage, the stage rules, and the
// files it must never write.
#include "common_libs/SharedData/projectfile.h"
#include "testkit/smallvolume.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string readText(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

class ProjectFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        record.directoryPath = dir.path().toStdString();
        record.baseName = "vase";
        path = record.directoryPath + "/vase.hvp";
    }
    QTemporaryDir dir;
    ProjectFile record;
    std::string path;
};

TEST_F(ProjectFileTest, LayoutGrowsWithTheStage)
{
    const std::string head = record.directoryPath + "\nvase\n";
    ASSERT_TRUE(record.save(0));
    EXPECT_EQ(record.filePath(), path);
    EXPECT_EQ(readText(path), head + "0\n\n1\n");

    record.text1 = "t1";
    record.floatValue = 1234.5678f;
    record.imageNames = {"a.jpg", "b.jpg", "unused.jpg"};
    record.imageIds = {4, 7};
    record.text2 = "t2";
    record.text3 = "t3";
    record.text4 = "t4";
    record.text5 = "t5";
    const std::string common = "t1\n1234.57\n2\na.jpg 4\nb.jpg 7\n";
    struct Case {
        int stage;
        std::string tail;
    };
    for (const Case& c :
         {Case{1, ""}, Case{2, "t2\n"}, Case{3, "t2\nt3\n"}, Case{4, "t2\nt3\nt4\n"}, Case{5, "t2\nt3\nt4\nt5\n"}}) {
        SCOPED_TRACE(c.stage);
        ASSERT_TRUE(record.save(c.stage));
        EXPECT_EQ(readText(path), head + std::to_string(c.stage) + "\n" + common + c.tail);
    }

    // An unknown stage keeps the stored one.
    ASSERT_TRUE(record.save(7));
    EXPECT_EQ(record.savedStage, 5);
    EXPECT_EQ(readText(path), head + "5\n" + common + "t2\nt3\nt4\nt5\n");
}

TEST_F(ProjectFileTest, NeverWritesOutsideTheProjectOrOverTheProjectFile)
{
    // Without folder and name (the record as the window first makes it).
    ProjectFile blank;
    EXPECT_FALSE(blank.save(0));
    EXPECT_TRUE(blank.filePath().empty());

    // A base name that would leave the folder.
    record.baseName = "../vase";
    EXPECT_FALSE(record.save(0));
    EXPECT_FALSE(QFile::exists(dir.path() + "/../vase.hvp"));
    record.baseName = "vase";

    // The XML project file of the same name stays as it was.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<Project/>\n";
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
    }
    EXPECT_FALSE(record.save(0));
    EXPECT_EQ(readText(path), xml.toStdString());

    // Ids without names are not read past the names.
    QFile::remove(QString::fromStdString(path));
    record.imageIds = {1, 2};
    record.imageNames = {"a.jpg"};
    EXPECT_FALSE(record.save(1));
}

} // namespace

namespace
{

// On a full disk the record is not written, and the one before stays whole:
// its few bytes reach the disk only when the file is committed.
TEST(ProjectFileFullDisk, TheRecordBeforeStaysWhole)
{
    morvex::testkit::SmallVolume volume(1 << 20);
    ASSERT_TRUE(volume.mounted()) << volume.error().toStdString();
    ProjectFile record;
    record.directoryPath = volume.path().toStdString();
    record.baseName = "vase";
    record.text1 = "before";
    ASSERT_TRUE(record.save(0));
    const std::string before = readText(record.filePath());
    ASSERT_TRUE(volume.fill(0));
    record.text1 = "after";
    EXPECT_FALSE(record.save(0));
    EXPECT_EQ(readText(record.filePath()), before);
}

} // namespace
