// The image import thread and the thumbnail loaders, over real files.
#include "calibration_module_bundler/src/imagepropertyextractor.h"
#include "common_libs/SharedData/projectinfo.h"
#include "support/datasets.h"
#include "testkit/waitlimit.h"
#include "user_interface/visualization_2d/hvimageicon.h"
#include "user_interface/worker_threads/calibratedimageloaderthread.h"
#include "user_interface/worker_threads/imagecreatorthread.h"
#include "user_interface/worker_threads/imageloaderthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace
{

// Writes a one-colour test picture into the temporary folder and returns its path. The format is
// passed apart from the name, so the suffix alone does not decide the encoding. A failed save
// marks the test as failed but still returns the path.
QString writeImage(const QTemporaryDir& dir, const QString& name, int w, int h, const char* format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
}

// Gives each test an empty project with its own images folder and one import thread working on it.
// The thread gets the project by pointer, so tests fill info before runImport() and read the
// results from it afterwards.
struct ImportFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        info.imagesFolder = dir.filePath(QStringLiteral("images"));
        ASSERT_TRUE(QDir().mkpath(info.imagesFolder));
        thread.setProjectInfo(&info);
    }
    // Runs one import and returns the progress values it reported.
    std::vector<int> runImport(const std::vector<QString>& sources, int first, int last)
    {
        // Both spies are attached before start(), so even the first signal of a short run is
        // caught. They record in the emitting thread, which needs no event loop here, and are read
        // only after the wait.
        QSignalSpy progress(&thread, &ImageCreatorThread::percentageCompleted);
        QSignalSpy big(&thread, &ImageCreatorThread::bigImageSignal);
        thread.setImagePaths(sources);
        thread.setPercentageLimits(first, last);
        thread.start();
        // A fatal assertion needs a void function, and this one returns the values, hence EXPECT.
        EXPECT_TRUE(thread.wait(morvex::testkit::waitLimit(60000)));
        bigSignals = big.count();
        std::vector<int> values;
        for (const QList<QVariant>& args : progress)
            values.push_back(args.at(0).toInt());
        return values;
    }
    // Members are destroyed in reverse order: the thread goes first, then the project it points
    // to, and the folder with the image files last.
    QTemporaryDir dir;
    hv::ProjectInfo info;
    ImageCreatorThread thread;
    int bigSignals = 0;
};

TEST_F(ImportFixture, NumberingContinuesAfterExistingImagesAndProgressFollowsTheWindow)
{
    // Five entries in each of the three parallel lists stand for a project already loaded. The
    // files need not exist, as only the new sources are to be read.
    for (int i = 0; i < 5; ++i) {
        info.referenceImagePaths.push_back(QStringLiteral("old%1.png").arg(i));
        info.imageFileNames.push_back(QStringLiteral("image%1.jpg").arg(i));
        info.initialFocalLengths.push_back(1.0);
    }
    std::vector<QString> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(writeImage(dir, QStringLiteral("s%1.png").arg(i), 40, 30, "PNG"));
    const std::vector<int> progress = runImport(sources, 0, 80);
    // Four images share the window 0 to 80, so each adds 80 / 4 = 20 after the opening 0.
    EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 80}));
    EXPECT_EQ(bigSignals, 1);
    ASSERT_EQ(info.referenceImagePaths.size(), 9u);
    ASSERT_EQ(info.imageFileNames.size(), 9u);
    ASSERT_EQ(info.initialFocalLengths.size(), 9u);
    const std::vector<QString> created = thread.createdImagePaths();
    ASSERT_EQ(created.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // New images are numbered from the old count: source 0 becomes image5.jpg and source 3
        // becomes image8.jpg, although the sources are PNG files.
        const QString name = QStringLiteral("image%1.jpg").arg(5 + i);
        EXPECT_EQ(info.imageFileNames[static_cast<std::size_t>(5 + i)], name);
        EXPECT_EQ(QFileInfo(created[static_cast<std::size_t>(i)]).fileName(), name);
        const QImage copy(created[static_cast<std::size_t>(i)]);
        EXPECT_EQ(copy.size(), QSize(40, 30)) << "copies keep the full size";
    }
    for (const QImage& t : thread.thumbnails())
        EXPECT_EQ(t.size(), QSize(64, 64)) << "thumbnails are stretched to 64 x 64";
}

TEST_F(ImportFixture, FocalLengthComesFromTheExtractorOnlyForJpgSuffixes)
{
    MORVEX_REQUIRE_DATASET_FILE(photo, "sceauxCastle", "images/100_7100.JPG");
    const QString upper = dir.filePath(QStringLiteral("a.JPG"));
    const QString lower = dir.filePath(QStringLiteral("b.jpg"));
    const QString jpeg = dir.filePath(QStringLiteral("e.jpeg"));
    // One photograph under three suffixes: its content is the same each time, so a differing focal
    // length can only come from the file name.
    for (const QString& copy : {upper, lower, jpeg})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(photo), copy));
    const QString png = writeImage(dir, QStringLiteral("c.png"), 400, 300, "PNG");
    const QString tall = writeImage(dir, QStringLiteral("d.jpeg"), 300, 400, "JPG");
    // The order here fixes the indices checked below: 0 upper, 1 lower, 2 png, 3 tall, 4 jpeg.
    runImport({upper, lower, png, tall, jpeg}, 0, 100);

    const double exif = Image_Property_Extractor(photo).get_focal_length_x();
    const QImage full(QString::fromStdString(photo));
    // If the extractor's value equalled the fallback of 1.5 times the longer side, the checks
    // below could not tell the two sources apart.
    ASSERT_NE(exif, 1.5 * std::max(full.width(), full.height())) << "the photo must carry an EXIF focal length";
    ASSERT_EQ(info.initialFocalLengths.size(), 5u);
    EXPECT_DOUBLE_EQ(info.initialFocalLengths[0], exif);
    EXPECT_DOUBLE_EQ(info.initialFocalLengths[1], exif);
    // The fallback uses the longer side: 1.5 * 400 = 600 for both 400 x 300 and 300 x 400. Taking
    // the width alone would give 450 for the tall picture.
    EXPECT_DOUBLE_EQ(info.initialFocalLengths[2], 600.0);
    EXPECT_DOUBLE_EQ(info.initialFocalLengths[3], 600.0);
    // The .jpeg copy holds the same EXIF data as the first two but still gets the fallback, since
    // its suffix is not jpg.
    EXPECT_DOUBLE_EQ(info.initialFocalLengths[4], 1.5 * std::max(full.width(), full.height()));
}

TEST_F(ImportFixture, UnreadableSourcesAreSkippedAndNamed)
{
    const QString good = writeImage(dir, QStringLiteral("good.png"), 20, 20, "PNG");
    const QString bad = dir.filePath(QStringLiteral("bad.jpg"));
    QFile text(bad);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    // Closing flushes the text to disk before the import thread opens the file.
    text.close();
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    // The bad file comes first to show that a skipped source uses up no number: the good one is
    // still image0.jpg.
    runImport({bad, good, missing}, 0, 100);
    EXPECT_EQ(info.referenceImagePaths, (std::vector<QString>{good}));
    EXPECT_EQ(info.imageFileNames, (std::vector<QString>{QStringLiteral("image0.jpg")}));
    EXPECT_EQ(thread.createdImagePaths().size(), 1u);
    EXPECT_EQ(thread.thumbnails().size(), 1u);
    EXPECT_EQ(thread.skippedPaths(), (std::vector<QString>{bad, missing}));
}

TEST_F(ImportFixture, EmptyListReportsTheLastPercentageAndOneBigImageSignal)
{
    // With no images there is no opening 0, only the end of the window.
    EXPECT_EQ(runImport({}, 0, 80), (std::vector<int>{80}));
    EXPECT_EQ(bigSignals, 1);
    EXPECT_FALSE(thread.hasBigImages());
}

TEST_F(ImportFixture, BigImageTestAveragesOverTheImportedPhotographs)
{
    // Five images of a loaded project are not in the sums; the mean is taken
    // over the two photographs that are.
    for (int i = 0; i < 5; ++i)
        info.referenceImagePaths.push_back(QStringLiteral("old%1.png").arg(i));
    const QString a = writeImage(dir, QStringLiteral("a.png"), 2000, 2000, "PNG");
    const QString b = writeImage(dir, QStringLiteral("b.png"), 2000, 2000, "PNG");
    // The mean is 4,000,000 pixels over two images. Divided by all seven list entries it would be
    // about 1.14 million, less than the 1.92 million of the 1600 x 1200 image that counts as not
    // big below.
    runImport({a, b}, 0, 100);
    EXPECT_TRUE(thread.hasBigImages());
    thread.clear();
    const QString c = writeImage(dir, QStringLiteral("c.png"), 1600, 1200, "PNG");
    runImport({c}, 0, 100);
    EXPECT_FALSE(thread.hasBigImages());
}

TEST_F(ImportFixture, StopRequestEndsTheRunBeforeTheNextImage)
{
    const QString a = writeImage(dir, QStringLiteral("a.png"), 20, 20, "PNG");
    // The request is made before start(), so this also checks that starting the thread does not
    // lower the flag.
    thread.requestStop();
    EXPECT_EQ(runImport({a, a}, 0, 80), (std::vector<int>{80}));
    EXPECT_TRUE(info.referenceImagePaths.empty());
    thread.clear();
    runImport({a}, 0, 80);
    EXPECT_EQ(info.referenceImagePaths.size(), 1u) << "clear() lowers the stop flag";
}

TEST(ThumbnailLoaders, AppendIconsAfterExistingOnesWithTheStripPitch)
{
    QTemporaryDir dir;
    QGraphicsScene scene;
    std::vector<HvImageIcon*> icons;
    // Two icons already stand at x = 10 and x = 84. The pitch of 74 is the 64-pixel thumbnail plus
    // a gap of 10, so the new ones belong at 158, 232 and 306.
    for (int i = 0; i < 2; ++i) {
        icons.push_back(new HvImageIcon);
        // The scene takes ownership of the icon; the list keeps plain pointers and must not delete
        // them.
        scene.addItem(icons.back());
        icons.back()->setPos(10 + 74 * i, 7);
    }
    std::vector<QString> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(writeImage(dir, QStringLiteral("p%1.png").arg(i), 30, 20, "PNG"));
    ImageLoaderThread loader;
    loader.setScene(&scene);
    loader.setIconList(&icons);
    loader.setPaths(paths);
    loader.setProgressRange(5, 25);
    QSignalSpy progress(&loader, &ImageLoaderThread::percentageCompleted);
    QSignalSpy finished(&loader, &QThread::finished);
    loader.start();
    // A quick loader may end before a spy's wait() begins: wait for the
    // thread, then place the icons it queued for this thread.
    ASSERT_TRUE(loader.wait(morvex::testkit::waitLimit(20000)));
    ASSERT_EQ(finished.count(), 1);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(icons.size(), 5u);
    // Each new icon is measured against the one before it, so the chain starts at the last old
    // icon. Icon i shows path i - 2, which also checks that the order of the paths is kept.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(icons[i]->x(), icons[i - 1]->x() + 74);
        EXPECT_DOUBLE_EQ(icons[i]->y(), 7);
        EXPECT_EQ(icons[i]->pixmap().size(), QSize(64, 64));
        EXPECT_EQ(QString::fromStdString(icons[i]->getImagePath()), paths[i - 2]);
        EXPECT_EQ(icons[i]->scene(), &scene);
    }
    std::vector<int> values;
    for (const QList<QVariant>& args : progress)
        values.push_back(args.at(0).toInt());
    // The range 5 to 25 is split over three images and rounded down: 5 + 20 / 3 gives 11, 5 + 40 /
    // 3 gives 18, then 25. The end value is reported once more when the run finishes.
    EXPECT_EQ(values, (std::vector<int>{11, 18, 25, 25}));
}

TEST(ThumbnailLoaders, WithoutPathsOnlyTheLastPercentageIsReported)
{
    CalibratedImageLoaderThread loader;
    std::vector<HvImageIcon*> icons;
    loader.setIconList(&icons);
    QSignalSpy progress(&loader, &CalibratedImageLoaderThread::percentageCompleted);
    QSignalSpy finished(&loader, &QThread::finished);
    loader.start();
    // With nothing to load the thread may end before a spy's wait() begins,
    // and that wait counts only later signals: wait for the thread instead
    // (it emits finished() before waking its waiters).
    ASSERT_TRUE(loader.wait(morvex::testkit::waitLimit(10000)));
    ASSERT_EQ(finished.count(), 1);
    ASSERT_EQ(progress.count(), 1);
    // No progress range was set, so the last percentage is the loader's initial 0.
    EXPECT_EQ(progress.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(icons.empty());
}

} // namespace
