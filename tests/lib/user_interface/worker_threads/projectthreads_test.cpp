// The project load and save threads: a whole project saved and loaded back
// through them, their progress and status steps, damaged and inconsistent
// project files reported as aborted loads, failed saves reported, and saves
// requested during a running save not lost.
#include "hvcamera/calibrationinfo.h"
#include "common_libs/utility-2d/cubemesh.h"
#include "common_libs/SharedData/projectdata.h"
#include "user_interface/worker_threads/projectdataloaderthread.h"
#include "user_interface/worker_threads/projectdatawriterthread.h"
#include "common_libs/SharedData/projectinfo.h"
#include "user_interface/worker_threads/projectinfoloaderthread.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"
#include "user_interface/worker_threads/undistortedimagecreatorthread.h"
#include "common_libs/SharedData/contextdata.h"
#include "testkit/waitlimit.h"
#include "testkit/ringscene.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "testkit/spheresilhouettes.h"
#include "support/testfiles.h"
#include "savedstates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QUndoStack>

#include <opencv2/imgcodecs.hpp>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// Creates the application object on the first call and hands out the same one afterwards. It is
// never deleted, so it outlives every test and no destructor runs during static teardown.
QCoreApplication* app()
{
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must be static; locals would dangle once this function returns.
    static int argc = 1;
    static char name[] = "projectthreads_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

using morvex::test::readAll;
using morvex::test::writeAll;

// A failed ASSERT_TRUE returns from this helper alone: the test is marked as failed, but the
// caller goes on with its next statement. The same holds for build() and save() below.
void writePhoto(const QString& path)
{
    // cv::Mat takes rows before columns, so this is an image 640 pixels wide and 480 high, the
    // width the calibration is expected to report.
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    ASSERT_TRUE(cv::imwrite(path.toStdString(), image));
}

using morvex::test::Session;

// What a data loader reported, in order.
struct Recorder {
    // The handlers run on whichever thread emits, so each of them takes this lock. The tests read
    // the lists without it, after wait() has ended the loader.
    QMutex mutex;
    std::vector<int> progress;
    std::vector<std::pair<int, int>> status;
    int sparse = 0;
    // Direct connections append while the signal is being emitted, which keeps the order of the
    // reports and needs no event loop in the test. The handlers hold a pointer to this recorder,
    // so it must outlive the running loader; the loader is the context object, so its destruction
    // ends the connections.
    void attach(ProjectDataLoaderThread& loader)
    {
        QObject::connect(
            &loader, &ProjectDataLoaderThread::percentageCompleted, &loader,
            [this](int p) {
                QMutexLocker l(&mutex);
                progress.push_back(p);
            },
            Qt::DirectConnection);
        QObject::connect(
            &loader, &ProjectDataLoaderThread::displayProcessInfoSignal, &loader,
            [this](int a, int b) {
                QMutexLocker l(&mutex);
                status.emplace_back(a, b);
            },
            Qt::DirectConnection);
        QObject::connect(
            &loader, &ProjectDataLoaderThread::showSparsePoint, &loader,
            [this] {
                QMutexLocker l(&mutex);
                ++sparse;
            },
            Qt::DirectConnection);
    }
};

class ProjectThreadsTest : public ::testing::Test
{
protected:
    // The application object has to exist before the first test loads a project, because the
    // loaded undo stacks are checked against its thread.
    static void SetUpTestSuite() { app(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = std::make_unique<Session>();
        build(*source, true);
    }

    // 10 photographs, 5 of them aligned (a ring of cameras around a sphere),
    // a 3D box, silhouettes of cameras 0 and 2 on disk, a hull mesh and dense
    // points.
    void build(Session& s, bool calibrated)
    {
        hv::ProjectInfo& info = s.info;
        info.workingDirectory = dir.path();
        info.projectName = QStringLiteral("vase");
        info.buildProjectPaths();
        info.createProjectFolders();
        info.projectFilePath = info.projectFolder + QStringLiteral("/vase.hvp");
        for (int i = 0; i < 10; ++i) {
            info.imageFileNames.push_back(QStringLiteral("image%1.jpg").arg(i));
            // Thirds have no exact binary form, so an exact comparison after loading shows that
            // the project file keeps every digit of a double. Image 1, for example, gets
            // 960.333...
            info.initialFocalLengths.push_back(960.0 + i / 3.0);
            writePhoto(info.imagePath(i));
        }
        info.imagesPresent = true;
        info.boxDefined = true;
        info.boxWidths[0] = info.boxWidths[1] = info.boxWidths[2] = 1.5f;
        info.boxDivisions[0] = info.boxDivisions[1] = info.boxDivisions[2] = 10;
        // The variant without alignment ends here with photographs and a box, but without cameras,
        // silhouettes, surface or dense points.
        if (!calibrated)
            return;

        morvex::testkit::RingScene scene(5, 40);
        ASSERT_TRUE(scene.load(s.cal));
        // Camera c belongs to photograph 2c, so camera 3 stands for image6.jpg. Because the two
        // numberings differ, code that mixes up camera index and photograph index fails the path
        // checks.
        info.calibratedImageIds = {0, 2, 4, 6, 8};
        info.calibrated = true;
        info.buildCalibratedImagePaths();
        for (int i = 0; i < 5; ++i)
            writePhoto(info.calibratedImagePath(i));
        info.createSilhouetteFileNames();
        // All five cameras are listed, but just 0 and 2 are marked as fixed and get a file below.
        // Loading therefore has to cope with listed silhouettes that have no mask on disk.
        info.silhouetteCameraIds = {0, 1, 2, 3, 4};
        info.silhouetteScales.assign(5, 1.0f);
        info.silhouetteFixed = {1, 0, 1, 0, 0};
        info.silhouetteIgnored.assign(5, 0);
        info.silhouettesListed = true;
        for (int c : {0, 2}) {
            const hv::Silhoutte sil =
                morvex::testkit::SphereSilhouettes::render(s.cal, c, Eigen::Vector3d::Zero(), 0.5, 1.0f);
            ASSERT_TRUE(sil.save_to_file(info.silhouettePath(c).toStdString()));
        }
        vtkSmartPointer<vtkPolyData> cube = vtkSmartPointer<vtkPolyData>::New();
        // With an edge of 0.4 the cube reaches from -0.2 to 0.2 on each axis, around the centre of
        // the camera ring's sphere. Its eight corners are what the load test counts.
        const double corner[3] = {-0.2, -0.2, -0.2};
        buildCubePolyData(corner, 0.4, cube);
        s.data.setVisualHullSurface(cube);
        // The coordinate 1/3 is there for the bitwise comparison after loading: any rounding on
        // the way through the file would change it.
        s.data.densePoints = {{0.1, 0.2, 1.0 / 3.0}, {-0.4, 0.25, 0.125}};
        s.data.denseNormals = {{0, 0, 1}, {1, 0, 0}};
        s.data.denseColours = {1, 2, 3, 4, 5, 6};
        s.data.densePointsValid = true;
    }

    // Saves one file after the other, each writer finished before the next begins. requestSave()
    // starts the thread itself, and the result is read after wait(), when no save is running any
    // more.
    void save(Session& s)
    {
        ProjectInfoWriterThread infoWriter;
        infoWriter.setProjectInfo(&s.info);
        infoWriter.requestSave();
        infoWriter.wait();
        ASSERT_TRUE(infoWriter.lastSaveSucceeded()) << infoWriter.errorString().toStdString();
        ProjectDataWriterThread dataWriter;
        dataWriter.setProjectData(&s.data);
        dataWriter.setProjectInfo(&s.info);
        dataWriter.requestSave();
        dataWriter.wait();
        ASSERT_TRUE(dataWriter.lastSaveSucceeded()) << dataWriter.errorString().toStdString();
    }

    // Loads the saved project into a fresh session as the main window does.
    std::unique_ptr<Session> load(Recorder& rec, bool thumbnailsShown = false)
    {
        // The new session takes nothing but the project file's path from the source, so whatever
        // the tests find in it has come from disk.
        auto s = std::make_unique<Session>();
        s->info.projectFilePath = source->info.projectFilePath;
        s->info.setPathsFromProjectFile();
        ProjectInfoLoaderThread infoLoader;
        infoLoader.setProjectInfo(&s->info);
        infoLoader.start();
        // The project info must be complete before the data loader starts, as that thread works
        // from it. A failure here is not checked on the spot: the data loader is given the info
        // loader and reports the failure as its own, which the missing project file case relies
        // on.
        infoLoader.wait();
        // Set between the two threads: true makes the data loader leave out the thumbnails of the
        // photographs, as if the window already showed them.
        s->info.imagesShown = thumbnailsShown;
        ProjectDataLoaderThread dataLoader;
        dataLoader.setProjectData(&s->data);
        dataLoader.setProjectInfo(&s->info);
        dataLoader.setSharedData2D(&s->shared);
        dataLoader.setProjectInfoLoader(&infoLoader);
        rec.attach(dataLoader);
        dataLoader.start();
        dataLoader.wait();
        // The loaders end with this function, so their results are copied into the fixture. These
        // members describe the latest load and are overwritten by the next one.
        loadError = dataLoader.errorString();
        damaged = dataLoader.damagedImages();
        alignedDamaged = dataLoader.alignedImagesDamaged();
        return s;
    }

    // Declared before source, so it is destroyed after it: the folder is still there while the
    // session is torn down.
    QTemporaryDir dir;
    std::unique_ptr<Session> source;
    QString loadError;
    std::vector<QString> damaged;
    bool alignedDamaged = false;
};

TEST_F(ProjectThreadsTest, ProjectComesBackWithProgressAndStatus)
{
    save(*source);
    Recorder rec;
    auto s = load(rec);
    ASSERT_TRUE(loadError.isEmpty()) << loadError.toStdString();

    // The ten photographs take 2 points each, up to 20. The five aligned images then take 5 each,
    // from 55 to 75, and the end of the load reports 100.
    EXPECT_EQ(rec.progress, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 55, 60, 65, 70, 75, 100}));
    // The pair (1, 0) is the start of a load and (1, 1) its success; an aborted load ends with (1,
    // 2) instead.
    EXPECT_EQ(rec.status, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}));
    EXPECT_EQ(rec.sparse, 1);

    const hv::ProjectInfo& info = s->info;
    EXPECT_TRUE(info.calibrated);
    EXPECT_EQ(info.calibratedImageIds, source->info.calibratedImageIds);
    EXPECT_EQ(info.initialFocalLengths, source->info.initialFocalLengths);
    ASSERT_EQ(s->cal.get_cam_count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s->cal.get_undistorted_image_path(i), info.calibratedImagePath(i).toStdString());
        EXPECT_EQ(s->cal.get_image_path(i), info.imagePath(info.calibratedImageIds[i]).toStdString());
        EXPECT_EQ(s->cal.get_image_width(i), 640);
    }
    ASSERT_EQ(s->shared.allThumbnails.size(), 10u);
    EXPECT_EQ(s->shared.allThumbnails[3].size(), QSize(64, 64));
    ASSERT_EQ(s->shared.alignedThumbnails.size(), 5u);
    ASSERT_EQ(s->shared.undoStacks.size(), 5u);
    // The stacks are filled in by a load that runs on a worker thread, yet a QObject has to be
    // used from the thread it belongs to, here that of the application.
    EXPECT_EQ(s->shared.undoStacks[0]->thread(), app()->thread());

    const hv::ProjectData& d = s->data;
    // These flags are those saved as silhouetteFixed: cameras 0 and 2 come back with a mask, the
    // others without one.
    EXPECT_EQ(d.imageSilhouetteFlags, (std::vector<unsigned char>{1, 0, 1, 0, 0}));
    EXPECT_TRUE(d.silhouettes[2].is_valid());
    EXPECT_FALSE(d.silhouettes[1].is_valid());
    EXPECT_EQ(s->cal.get_hull_size(), (std::array<int, 3>{10, 10, 10}));
    EXPECT_TRUE(d.segmentationInitialized);
    // One entry per voxel of the 10 x 10 x 10 grid.
    EXPECT_EQ(d.hullOccupancy.size(), 1000u);
    EXPECT_EQ(d.sparsePoints->GetNumberOfPoints(), s->cal.get_point_count());

    ASSERT_TRUE(d.visualHullSurfaceValid);
    EXPECT_EQ(d.visualHullSurface->GetNumberOfPoints(), 8);
    ASSERT_TRUE(d.densePointsValid);
    ASSERT_EQ(d.densePoints.size(), 2u);
    // Two points of three 8-byte doubles make 48 bytes. Comparing the bytes demands identical
    // values, not merely close ones.
    EXPECT_EQ(std::memcmp(d.densePoints.data(), source->data.densePoints.data(), 48), 0);
    EXPECT_EQ(d.denseColours, source->data.denseColours);
}

// A photograph or aligned image that is missing, empty, not an image or cut
// short is named with its reason and gets no thumbnail; the rest of the
// project loads.
TEST_F(ProjectThreadsTest, MissingAndDamagedImagesAreNamedAndNotShown)
{
    save(*source);
    // A load of the intact project comes first, so that the names found later are known to stem
    // from the damage done below.
    Recorder sound;
    load(sound);
    ASSERT_TRUE(loadError.isEmpty()) << loadError.toStdString();
    EXPECT_TRUE(damaged.empty());
    EXPECT_FALSE(alignedDamaged);

    const hv::ProjectInfo& info = source->info;
    const QString cut = info.calibratedImagePath(2);
    const QByteArray whole = readAll(cut);
    // Cutting the file to zero bytes leaves it in place, which must be told apart from a file that
    // is missing, as for aligned image 0 below.
    ASSERT_TRUE(QFile::resize(info.imagePath(4), 0));
    ASSERT_TRUE(QFile::remove(info.calibratedImagePath(0)));
    writeAll(info.calibratedImagePath(1), "not an image at all");
    // Dropping the last ten bytes removes the end marker but leaves the header and most of the
    // scan, so the reason has to be a cut image and not one that cannot be decoded.
    writeAll(cut, whole.left(whole.size() - 10));
    ASSERT_TRUE(QFile::resize(info.calibratedImagePath(3), 0));
    Recorder rec;
    auto s = load(rec);
    ASSERT_TRUE(loadError.isEmpty()) << loadError.toStdString();
    // The photographs are named before the aligned images, and each group follows its own
    // numbering.
    EXPECT_EQ(damaged, (std::vector<QString>{
                           "image4.jpg: the file is empty", "CalibratedImage0.jpg: the file is missing",
                           "CalibratedImage1.jpg: the image cannot be decoded",
                           "CalibratedImage2.jpg: the image is cut short", "CalibratedImage3.jpg: the file is empty"}));
    EXPECT_TRUE(alignedDamaged);
    EXPECT_TRUE(s->shared.allThumbnails[4].isNull());
    EXPECT_FALSE(s->shared.allThumbnails[3].isNull());
    ASSERT_EQ(s->shared.alignedThumbnails.size(), 5u);
    // The list keeps its five places, with null entries for images that failed, so an index still
    // means the same camera. Camera 4 has the one intact aligned image.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(s->shared.alignedThumbnails[i].isNull(), i < 4) << i;
    EXPECT_EQ(rec.status.back(), (std::pair<int, int>{1, 1}));
}

// An image is cut short only when its end marker does not follow its scan:
// bytes after the marker, as cameras append them, leave it whole, and the
// marker of an EXIF thumbnail before the scan does not make a cut image
// whole.
TEST_F(ProjectThreadsTest, OnlyImagesWithoutAnEndAfterTheirScanAreCutShort)
{
    save(*source);
    const QString path = source->info.calibratedImagePath(2);
    const QByteArray whole = readAll(path);
    // The cases below assume that the written JPEG ends exactly with its two-byte end marker; with
    // anything behind it, cutting two bytes would not remove the marker.
    ASSERT_TRUE(whole.endsWith(QByteArray("\xFF\xD9", 2)));
    // An APP1 segment holding a small JPEG of its own, end marker included.
    const QByteArray thumbnail = QByteArray("\xFF\xD8\xFF\xD9", 4);
    QByteArray app1("\xFF\xE1", 2);
    // The length field of a JPEG segment counts its own two bytes but not the marker: 2 + 6 for
    // the Exif identifier + 4 for the thumbnail is 12, stored high byte first as 00 0C.
    const int length = 2 + 6 + thumbnail.size();
    app1 += static_cast<char>(length >> 8);
    app1 += static_cast<char>(length & 0xFF);
    // The explicit size keeps the two zero bytes that end the identifier; without it the array
    // would stop at the first of them.
    app1 += QByteArray("Exif\0\0", 6) + thumbnail;
    // The segment goes directly behind the two-byte start marker, so the thumbnail's end marker
    // lies before the scan of the real image.
    const QByteArray withThumbnail = whole.left(2) + app1 + whole.mid(2);
    // The maker data holds a start marker after the end, so looking at the last bytes or the last
    // marker is not enough. In the cut thumbnail case the one end marker left is the thumbnail's,
    // so finding some end marker is not enough either.
    const struct {
        const char* name;
        QByteArray bytes;
        bool cutShort;
    } cases[] = {
        {"whole", whole, false},
        {"zeros after the end", whole + QByteArray(4096, '\0'), false},
        {"maker data after the end", whole + QByteArray("MAKERNOTE\xFF\x00\xFF\xD8 trailing", 22), false},
        {"thumbnail before the scan", withThumbnail, false},
        {"thumbnail, image cut", withThumbnail.left(withThumbnail.size() - 10), true},
        {"image cut", whole.left(whole.size() - 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path, c.bytes);
        Recorder rec;
        load(rec);
        ASSERT_TRUE(loadError.isEmpty()) << loadError.toStdString();
        const std::vector<QString> expected =
            c.cutShort ? std::vector<QString>{QStringLiteral("CalibratedImage2.jpg: the image is cut short")}
                       : std::vector<QString>{};
        EXPECT_EQ(damaged, expected);
        EXPECT_EQ(alignedDamaged, c.cutShort);
    }
}

// The aligned images of new cameras are written only once the save asked
// for before them has put those cameras on disk, so that a run cut short
// never leaves them beside the cameras before; a raised stop flag ends the
// wait without an image.
TEST_F(ProjectThreadsTest, AlignedImagesFollowTheSaveOfTheirCameras)
{
    // A cloud large enough that its save outlasts an image.
    const size_t points = 300000;
    // Points and normals take 24 bytes each, so 300000 of them come to about 14 MB to write.
    source->data.densePoints.assign(points, cv::Point3d(0.5, 0.25, 0.125));
    source->data.denseNormals.assign(points, cv::Point3d(0, 0, 1));
    source->data.denseColours.assign(3 * points, 7);
    const hv::ProjectInfo& info = source->info;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "run");
        QFile::remove(info.geometryFilePath());
        QFile::remove(info.projectFilePath);
        // All three removals matter: files left from the pass before would make the existence
        // checks below succeed whatever this pass did.
        UndistortedImageCreatorThread::discardAlignedImages(info);
        // A new context for each pass starts with the stop flag lowered.
        ContextData context;
        ProjectDataWriterThread writer;
        writer.setProjectData(&source->data);
        writer.setProjectInfo(&source->info);
        UndistortedImageCreatorThread undistortion;
        // No call here ties this thread to the writer. Both are merely given the same project
        // info, and the order of their files has to come out right with that.
        undistortion.setProjectInfo(&source->info);
        undistortion.setSharedData2D(&source->shared);
        undistortion.setCalibrationInfo(&source->cal);
        undistortion.setContextData(&context);
        std::atomic<int> reports{0};
        std::atomic<bool> savedFirst{false};
        QObject::connect(
            &undistortion, &UndistortedImageCreatorThread::percentageCompleted, &undistortion,
            [&] {
                // The files are looked up at the first report, on the emitting thread. At a later
                // report the save could have caught up, which would hide an image written too
                // early.
                if (reports++ == 0)
                    savedFirst = QFileInfo::exists(info.geometryFilePath()) && QFileInfo::exists(info.projectFilePath);
            },
            Qt::DirectConnection);
        // The save has to be requested before the image thread starts, since the rule covers saves
        // asked for earlier.
        writer.requestSave();
        // Raised before start(), so the outcome does not depend on how fast the save is.
        if (stop)
            context.calibrationStop.interrupt();
        undistortion.start();
        ASSERT_TRUE(undistortion.wait(morvex::testkit::waitLimit(60000)));
        ASSERT_TRUE(writer.wait(morvex::testkit::waitLimit(60000)));
        // The stop concerns the images alone: the save has to succeed in both passes.
        ASSERT_TRUE(writer.lastSaveSucceeded()) << writer.errorString().toStdString();
        if (stop) {
            // A stopped run leaves out the closing report too, not just those of the images.
            EXPECT_EQ(reports.load(), 0);
            EXPECT_FALSE(QFileInfo::exists(info.calibratedImagePath(0)));
        } else {
            EXPECT_EQ(reports.load(), 6) << "one report per image and one at the end";
            EXPECT_TRUE(savedFirst.load()) << "an aligned image was written before its cameras were saved";
            EXPECT_TRUE(undistortion.problems().empty());
        }
    }
}

TEST_F(ProjectThreadsTest, ShownThumbnailsAndUnalignedProjectsSkipTheirSteps)
{
    save(*source);
    {
        Recorder rec;
        auto s = load(rec, true);
        ASSERT_TRUE(loadError.isEmpty()) << loadError.toStdString();
        // Without the ten photograph steps the five aligned images start 20 points lower, at 35
        // instead of 55, and the end is still 100.
        EXPECT_EQ(rec.progress, (std::vector<int>{35, 40, 45, 50, 55, 100}));
        EXPECT_TRUE(s->shared.allThumbnails.empty());
    }

    // Not aligned, with a box: no sparse points, no camera paths; the grid
    // is still built.
    QDir(source->info.projectFolder).removeRecursively();
    // The folder has just been removed, so no geometry file or aligned image of the first project
    // can be picked up by the second, which uses the same paths.
    source = std::make_unique<Session>();
    build(*source, false);
    save(*source);
    Recorder rec;
    auto s = load(rec);
    ASSERT_TRUE(loadError.isEmpty()) << loadError.toStdString();
    EXPECT_EQ(rec.sparse, 0);
    EXPECT_EQ(rec.progress.back(), 100);
    EXPECT_EQ(rec.status.back(), std::make_pair(1, 1));
    EXPECT_EQ(s->cal.get_cam_count(), 0);
    EXPECT_EQ(s->cal.get_hull_size(), (std::array<int, 3>{10, 10, 10}));
    EXPECT_FALSE(s->data.segmentationInitialized);
}

TEST_F(ProjectThreadsTest, BrokenProjectsAreReportedAsAborted)
{
    save(*source);
    const QString hvp = source->info.projectFilePath;
    const QString geom = source->info.geometryFilePath();
    const QByteArray goodXml = readAll(hvp);
    const QByteArray goodGeom = readAll(geom);
    // The check on the searched text guards the cases themselves: if the writer's format changed,
    // replace() would do nothing and the case would load an intact project.
    auto replaced = [&](const char* from, const char* to) {
        QByteArray x = goodXml;
        EXPECT_TRUE(x.contains(from)) << from;
        return x.replace(from, to);
    };

    // Empty bytes mean that the file is not written at all, which is how the missing-file cases
    // are expressed.
    struct Case {
        const char* name;
        QByteArray xml;
        QByteArray geometry;
    };
    // The edited values break a rule between the two files or within one: the cameras are 0 to 4,
    // so number 9 does not exist, and a sixth aligned image has no camera to go with.
    const std::vector<Case> cases = {
        {"damaged geometry file", goodXml, goodGeom.left(goodGeom.size() / 2)},
        {"missing geometry file of an aligned project", goodXml, QByteArray()},
        {"silhouette of a camera that does not exist", replaced("<CameraId>4</CameraId>", "<CameraId>9</CameraId>"),
         goodGeom},
        {"more aligned images than cameras",
         replaced("<CalibratedImagePath>CalibratedImage4.jpg</CalibratedImagePath>",
                  "<CalibratedImagePath>CalibratedImage4.jpg</CalibratedImagePath>"
                  "<CalibratedImagePath>CalibratedImage5.jpg</CalibratedImagePath>"),
         goodGeom},
        {"photograph name leaving the project",
         replaced("<ImagePath>image3.jpg</ImagePath>", "<ImagePath>../../image3.jpg</ImagePath>"), goodGeom},
        {"box width not a finite number", replaced("<BoxXwidth>1.5</BoxXwidth>", "<BoxXwidth>nan</BoxXwidth>"),
         goodGeom},
        {"aligned image number that is not a number",
         replaced("<CalibratedImageId>2</CalibratedImageId>", "<CalibratedImageId>abc</CalibratedImageId>"), goodGeom},
        {"missing project file", QByteArray(), goodGeom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first, so that nothing from the previous case remains where this
        // one leaves a file out.
        QFile::remove(hvp);
        QFile::remove(geom);
        if (!c.xml.isEmpty())
            writeAll(hvp, c.xml);
        if (!c.geometry.isEmpty())
            writeAll(geom, c.geometry);
        Recorder rec;
        auto s = load(rec);
        EXPECT_FALSE(loadError.isEmpty());
        EXPECT_EQ(rec.status, (std::vector<std::pair<int, int>>{{1, 0}, {1, 2}}));
        // Calling back() on an empty vector is undefined, so the test has to end here if there was
        // no report. An aborted load sets the progress back to 0 as its last step.
        ASSERT_FALSE(rec.progress.empty());
        EXPECT_EQ(rec.progress.back(), 0);
    }
}

TEST_F(ProjectThreadsTest, FailedSavesAreReported)
{
    ProjectInfoWriterThread writer;
    // The folder named here is never created, so the project file cannot be opened for writing.
    source->info.projectFilePath = dir.path() + QStringLiteral("/missing/vase.hvp");
    writer.setProjectInfo(&source->info);
    // Atomic because the handler runs on the writer's thread; it is compared after wait(), when
    // the count is final.
    std::atomic<int> failures{0};
    QObject::connect(
        &writer, &ProjectInfoWriterThread::saveFailed, &writer, [&failures](QString) { ++failures; },
        Qt::DirectConnection);
    writer.requestSave();
    writer.wait();
    EXPECT_FALSE(writer.lastSaveSucceeded());
    EXPECT_EQ(failures, 1);

    ProjectDataWriterThread dataWriter;
    // The project folder now points at the missing place as well, so that the geometry file has
    // nowhere to go either.
    source->info.projectFolder = dir.path() + QStringLiteral("/missing");
    dataWriter.setProjectData(&source->data);
    dataWriter.setProjectInfo(&source->info);
    std::atomic<int> dataFailures{0};
    QObject::connect(
        &dataWriter, &ProjectDataWriterThread::saveFailed, &dataWriter, [&dataFailures](QString) { ++dataFailures; },
        Qt::DirectConnection);
    dataWriter.requestSave();
    dataWriter.wait();
    EXPECT_FALSE(dataWriter.lastSaveSucceeded());
    EXPECT_EQ(dataFailures, 1);
}

// A writer whose save waits at a gate, to request saves while one runs.
class GatedWriter : public ProjectInfoWriterThread
{
public:
    // Gets one permit for each save that has begun, so a test can wait until a save is really
    // running instead of sleeping.
    QSemaphore entered;
    QSemaphore gate;
    std::atomic<int> runs{0};

protected:
    // Replaces the file work: it runs on the writer's thread, announces itself, then blocks until
    // the test releases the gate. It writes nothing and reports success.
    bool saveOnce(QString&) override
    {
        ++runs;
        entered.release();
        gate.acquire();
        return true;
    }
};

TEST_F(ProjectThreadsTest, SaveRequestedDuringASaveRunsAfterIt)
{
    GatedWriter writer;
    writer.requestSave();
    writer.entered.acquire(); // the first save is under way
    writer.requestSave();
    writer.requestSave(); // both fold into one more save
    // One permit is for the running save and one for the single save that follows. With a third
    // save the gate would stay shut and wait() would not return.
    writer.gate.release(2);
    writer.wait();
    EXPECT_EQ(writer.runs, 2);

    // Once idle, a request starts a fresh save.
    writer.gate.release(1);
    // The permit was released beforehand and the semaphore keeps it, so this save passes the gate
    // without waiting.
    writer.requestSave();
    writer.wait();
    EXPECT_EQ(writer.runs, 3);
}

} // namespace
