// The pair of project files: the project file names its geometry file, a
// save commits the geometry file first and keeps the previous one until the
// project file has committed, and a load takes the geometry file the project
// file was saved with. Projects saved before the mark existed keep working.
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/readerswriters/projectcommit.h"
#include "common_libs/readerswriters/projectinfoio.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "support/testfiles.h"
#include "testkit/ringscene.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{

using morvex::test::readAll;
using morvex::test::writeAll;

struct Project {
    hv::ProjectInfo info;
    hv::ProjectData data;
    Calibration_Info cal{data.silhouettes, data.imageSilhouetteFlags};

    // An aligned project of n cameras whose dense cloud is tagged with tag.
    Project(const QString& workingDirectory, int n, double tag)
    {
        data.setCalibrationInfo(&cal);
        data.projectInfo = &info;
        info.workingDirectory = workingDirectory;
        info.projectName = QStringLiteral("vase");
        info.buildProjectPaths();
        info.createProjectFolders();
        info.projectFilePath = info.projectFolder + QStringLiteral("/vase.hvp");
        for (int i = 0; i < 6; ++i) {
            info.imageFileNames.push_back(QStringLiteral("image%1.jpg").arg(i));
            info.initialFocalLengths.push_back(900.0 + tag);
        }
        info.imagesPresent = true;
        if (n == 0)
            return;
        morvex::testkit::RingScene(n, 30).load(cal);
        for (int c = 0; c < n; ++c)
            info.calibratedImageIds.push_back(c);
        info.calibrated = true;
        info.buildCalibratedImagePaths();
        data.densePoints = {{tag, 0, 0}};
        data.denseNormals = {{0, 0, 1}};
        data.denseColours = {1, 2, 3};
        data.densePointsValid = true;
    }
};

class ProjectCommitTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QStringList projectFiles() const
    {
        return QDir(dir.path() + QStringLiteral("/vase")).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
};

TEST_F(ProjectCommitTest, SaveNamesTheGeometryFileAndLeavesNothingBehind)
{
    Project p(dir.path(), 4, 1.0);
    QString error;
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&p.info, &p.data, error)) << error.toStdString();

    hv::GeometryMark mark;
    ASSERT_TRUE(hv::ProjectInfoIO::readGeometryMark(p.info.projectFilePath, mark, error));
    QString checksum;
    ASSERT_TRUE(hv::GeometryIO::fileChecksum(p.info.geometryFilePath(), checksum));
    EXPECT_TRUE(mark.present);
    EXPECT_EQ(mark.checksum, checksum);
    EXPECT_EQ(mark.images, QString("0 1 2 3"));
    EXPECT_EQ(projectFiles(), (QStringList{"vase.hvgeom", "vase.hvp"}));

    QString path;
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(p.info, path, error)) << error.toStdString();
    EXPECT_EQ(path, p.info.geometryFilePath());

    // The full reader passes over the mark and keeps it.
    hv::ProjectInfo back;
    back.projectFolder = p.info.projectFolder;
    hv::ProjectInfoIO io(&back);
    ASSERT_TRUE(io.readFile(p.info.projectFilePath)) << io.errorString().toStdString();
    EXPECT_EQ(io.geometryMark().checksum, checksum);
    EXPECT_EQ(back.imageFileNames, p.info.imageFileNames);
}

TEST_F(ProjectCommitTest, ALoadTakesTheGeometryFileTheProjectFileWasSavedWith)
{
    Project before(dir.path(), 3, 1.0);
    QString error;
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&before.info, &before.data, error)) << error.toStdString();
    const QString geometry = before.info.geometryFilePath();
    const QByteArray previous = readAll(geometry);
    hv::GeometryMark mark;
    ASSERT_TRUE(hv::ProjectInfoIO::readGeometryMark(before.info.projectFilePath, mark, error));
    const QString kept = geometry + "." + mark.checksum.left(16);

    // What a save cut short after its geometry file leaves: the new geometry
    // file beside the kept previous one, and the previous project file.
    Project after(dir.path(), 5, 2.0);
    ASSERT_TRUE(hv::GeometryIO::fileChecksum(geometry, mark.checksum));
    ASSERT_TRUE(QFile::copy(geometry, kept));
    hv::GeometryIO io;
    io.setProjectData(&after.data);
    io.setProjectInfo(&after.info);
    ASSERT_TRUE(io.write());

    QString path;
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(before.info, path, error)) << error.toStdString();
    EXPECT_EQ(path, kept);
    EXPECT_EQ(readAll(path), previous);

    // The next save keeps that file (not the newer geometry file) until its
    // own project file has committed, then removes it.
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&after.info, &after.data, error)) << error.toStdString();
    EXPECT_EQ(projectFiles(), (QStringList{"vase.hvgeom", "vase.hvp"}));
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(after.info, path, error));
    EXPECT_EQ(path, geometry);

    // A project file naming a geometry file that is nowhere is reported.
    writeAll(geometry, "other bytes");
    EXPECT_FALSE(hv::ProjectCommit::geometryFileToLoad(after.info, path, error));
    EXPECT_TRUE(error.contains("not the one the project file was saved with")) << error.toStdString();
}

TEST_F(ProjectCommitTest, ProjectsWithoutAMarkLoadAndSaveAsBefore)
{
    Project old(dir.path(), 3, 1.0);
    hv::GeometryIO io;
    io.setProjectData(&old.data);
    io.setProjectInfo(&old.info);
    ASSERT_TRUE(io.write());
    ASSERT_TRUE(hv::ProjectInfoIO(&old.info).save());
    ASSERT_FALSE(readAll(old.info.projectFilePath).contains("<Geometry"));
    const QString geometry = old.info.geometryFilePath();

    QString path, error;
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(old.info, path, error)) << error.toStdString();
    EXPECT_EQ(path, geometry);

    // A project-file save of an unmarked project stays unmarked.
    old.info.imageFileNames.push_back("image6.jpg");
    bool deferred = true;
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&old.info, error, &deferred)) << error.toStdString();
    EXPECT_FALSE(deferred);
    EXPECT_TRUE(readAll(old.info.projectFilePath).contains("image6.jpg"));
    EXPECT_FALSE(readAll(old.info.projectFilePath).contains("<Geometry"));

    // Its geometry file kept by a save that was cut short is the one loaded.
    const QByteArray previous = readAll(geometry);
    writeAll(geometry + ".unmarked", previous);
    writeAll(geometry, "newer bytes");
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(old.info, path, error));
    EXPECT_EQ(path, geometry + ".unmarked");

    // The first full save marks it.
    Project now(dir.path(), 4, 2.0);
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&now.info, &now.data, error)) << error.toStdString();
    EXPECT_TRUE(readAll(now.info.projectFilePath).contains("<Geometry checksum=\""));
    EXPECT_EQ(projectFiles(), (QStringList{"vase.hvgeom", "vase.hvp"}));
}

TEST_F(ProjectCommitTest, AProjectFileSaveNeverRunsAheadOfItsGeometryFile)
{
    // A new project that is not aligned: the project file names no geometry.
    Project fresh(dir.path(), 0, 0.0);
    QString error;
    bool deferred = true;
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&fresh.info, error, &deferred)) << error.toStdString();
    EXPECT_FALSE(deferred);
    EXPECT_TRUE(readAll(fresh.info.projectFilePath).contains("<Geometry checksum=\"\" images=\"\"/>"));
    QString path;
    writeAll(fresh.info.geometryFilePath(), "left by a save cut short");
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(fresh.info, path, error));
    EXPECT_TRUE(path.isEmpty());
    QFile::remove(fresh.info.geometryFilePath());

    // Aligned now: the project file alone would not match any geometry file.
    Project aligned(dir.path(), 3, 1.0);
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&aligned.info, error, &deferred));
    EXPECT_TRUE(deferred);
    EXPECT_FALSE(readAll(aligned.info.projectFilePath).contains("CalibratedImageIds"));
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&aligned.info, &aligned.data, error)) << error.toStdString();

    // Same aligned images: the project file is written, naming the same file.
    const QByteArray mark = readAll(aligned.info.projectFilePath).left(300);
    aligned.info.imageFileNames.push_back("image6.jpg");
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&aligned.info, error, &deferred));
    EXPECT_FALSE(deferred);
    EXPECT_TRUE(readAll(aligned.info.projectFilePath).contains("image6.jpg"));
    EXPECT_EQ(readAll(aligned.info.projectFilePath).left(mark.indexOf("<ProjectData>")),
              mark.left(mark.indexOf("<ProjectData>")));

    // While an announced geometry save has not run, the project file is left
    // to it; once it has run (even failing), project-file saves go on.
    hv::ProjectCommit::announceProjectSave();
    aligned.info.imageFileNames.push_back("image7.jpg");
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&aligned.info, error, &deferred));
    EXPECT_TRUE(deferred);
    EXPECT_FALSE(readAll(aligned.info.projectFilePath).contains("image7.jpg"));
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&aligned.info, &aligned.data, error)) << error.toStdString();
    EXPECT_TRUE(readAll(aligned.info.projectFilePath).contains("image7.jpg"));

    hv::ProjectCommit::announceProjectSave();
    Project elsewhere(dir.path() + "/missing", 3, 1.0);
    QDir(dir.path() + "/missing").removeRecursively();
    EXPECT_FALSE(hv::ProjectCommit::saveProject(&elsewhere.info, &elsewhere.data, error));
    aligned.info.imageFileNames.push_back("image8.jpg");
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&aligned.info, error, &deferred));
    EXPECT_FALSE(deferred);
    EXPECT_TRUE(readAll(aligned.info.projectFilePath).contains("image8.jpg"));
}

TEST_F(ProjectCommitTest, DamagedMarksAreRefused)
{
    Project p(dir.path(), 0, 0.0);
    const char* header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Project><ProjectHeader><version/>";
    for (const char* bad :
         {"<Geometry checksum=\"../../etc\" images=\"\"/>", "<Geometry checksum=\"\" images=\"-1\"/>",
          "<Geometry checksum=\"ABCDEF\" images=\"\"/>", "<Geometry checksum=\"\" images=\"1  2\"/>"}) {
        SCOPED_TRACE(bad);
        writeAll(p.info.projectFilePath,
                 QByteArray(header) + bad + "</ProjectHeader><ProjectData></ProjectData></Project>");
        hv::ProjectInfoIO io(&p.info);
        EXPECT_FALSE(io.load());
        EXPECT_TRUE(io.errorString().contains("geometry mark")) << io.errorString().toStdString();
        QString path, error;
        EXPECT_FALSE(hv::ProjectCommit::geometryFileToLoad(p.info, path, error));
        EXPECT_FALSE(error.isEmpty());
    }

    // A damaged project file does not stand in the way of the next save, nor
    // does a geometry save that had no project to save.
    hv::ProjectCommit::announceProjectSave();
    QString error;
    EXPECT_FALSE(hv::ProjectCommit::saveProject(nullptr, nullptr, error));
    bool deferred = true;
    ASSERT_TRUE(hv::ProjectCommit::saveProjectInfo(&p.info, error, &deferred)) << error.toStdString();
    EXPECT_FALSE(deferred);
    ASSERT_TRUE(hv::ProjectCommit::saveProject(&p.info, &p.data, error)) << error.toStdString();
    QString path;
    ASSERT_TRUE(hv::ProjectCommit::geometryFileToLoad(p.info, path, error)) << error.toStdString();
    EXPECT_EQ(path, p.info.geometryFilePath());
    EXPECT_TRUE(hv::ProjectInfoIO(&p.info).load());
}

} // namespace
