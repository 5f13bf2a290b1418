// The new-project wizard over a real import thread and real folders.
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/worker_threads/imagecreatorthread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace
{

// Drives the new-project wizard through its own widgets, with its dialogs answered in advance by a
// scripted service, and checks what reaches the project record and the disk. A test makes
// photographs with writeImages(), enters them with fill() and ends with accept() or reject().
// accept() starts the import thread, so a test waits for that thread before it looks at imported
// files. Member order matters: info and importer precede wizard, which is built with their
// addresses, and ui precedes scope, which is built from it.
struct WizardFixture : ::testing::Test {
    WizardFixture() : wizard(nullptr, &info, &importer), scope(ui)
    {
        importer.setProjectInfo(&info);
        page = wizard.page();
    }
    // A test can end while the import still runs, for example at a failed assertion. The
    // destructor body runs before the members are destroyed, so the thread ends while info and the
    // source folder still exist. If it never started, wait() returns at once.
    ~WizardFixture() override { importer.wait(); }
    // Returns the paths in index order, p0.png first, which the tests rely on when they slice the
    // list or compare it by position. A second call in one test would rewrite the same files.
    QStringList writeImages(int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            QImage image(16, 12, QImage::Format_RGB32);
            image.fill(Qt::gray);
            const QString path = sources.filePath(QStringLiteral("p%1.png").arg(i));
            image.save(path);
            paths << path;
        }
        return paths;
    }
    // Name, folder through Browse, photographs through Add Images.
    void fill(const QString& name, const QStringList& photos)
    {
        // The name goes in first: Browse is enabled only for a valid name, as NameCheck shows, and
        // click() on a disabled button does nothing.
        page->nameEdit()->setText(name);
        // An answer is queued before its click because click() runs the connected slot at once,
        // and the dialog asks during that call.
        ui.expectDirectory(QStringLiteral("Select a directory to store the project"), folder.path());
        page->browseButton()->click();
        ui.expectOpenFiles(QStringLiteral("Open Images"), photos);
        page->addImagesButton()->click();
    }
    QAbstractButton* create() { return wizard.button(QWizard::FinishButton); }

    QTemporaryDir folder;
    QTemporaryDir sources;
    hv::ProjectInfo info;
    ImageCreatorThread importer;
    ProjectWizard wizard;
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    ProjectInfoPage* page;
};

TEST_F(WizardFixture, NameCheck)
{
    struct Case {
        const char* name;
        bool valid;
    };
    // Dots alone are refused, but a dot may open a name, as in ".a". The bytes c3 a9 are one
    // accented letter in UTF-8, which is why the loop converts with fromUtf8().
    const Case cases[] = {{"apple_1", true}, {"statue-2.0", true},   {"a(b)", true}, {"a b", false}, {"a/b", false},
                          {"a*", false},     {"caf\xc3\xa9", false}, {".", false},   {"..", false},  {"...", false},
                          {".a", true}};
    for (const Case& c : cases) {
        // A valid name first puts the page back in its enabled state. Without it "a/b", coming
        // after the refused "a b", would find Browse already disabled and prove nothing.
        page->nameEdit()->setText(QStringLiteral("ok"));
        page->nameEdit()->setText(QString::fromUtf8(c.name));
        EXPECT_EQ(page->browseButton()->isEnabled(), c.valid) << c.name;
        // Compares two booleans, so the message must be present for a refused name and absent for
        // a valid one.
        EXPECT_EQ(page->messageLabel()->text() == QLatin1String("Invalid project name!!"), !c.valid) << c.name;
        // Even a valid name is not enough here, since no folder or photograph has been chosen.
        EXPECT_FALSE(create()->isEnabled()) << c.name;
    }
    page->nameEdit()->setText(QString());
    EXPECT_FALSE(page->addImagesButton()->isEnabled()) << "an empty name disables Add Images";
}

TEST_F(WizardFixture, CreateButtonFollowsTheImageCount)
{
    const QStringList photos = writeImages(12);
    fill(QStringLiteral("statue"), photos.mid(0, 1));
    EXPECT_FALSE(create()->isEnabled());
    EXPECT_EQ(page->messageLabel()->text(), QStringLiteral("* Minimum two images are required."));
    // The second pick adds to the first: 1 + 11 photographs give the 12 thumbnails checked below.
    ui.expectOpenFiles(QStringLiteral("Open Images"), photos.mid(1));
    page->addImagesButton()->click();
    EXPECT_TRUE(create()->isEnabled());
    ASSERT_EQ(page->thumbnailButtons().size(), 12);
    // Rows of 5, 5 and 2.
    auto* grid = qobject_cast<QGridLayout*>(page->thumbnailButtons()[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    int row = 0, col = 0, rs = 0, cs = 0;
    // Positions count from zero, five to a row: 11 / 5 = 2 is the row and 11 % 5 = 1 the column.
    grid->getItemPosition(grid->indexOf(page->thumbnailButtons()[11]), &row, &col, &rs, &cs);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 1);
    // Clicking a thumbnail twice leaves it unticked.
    page->thumbnailButtons()[3]->click();
    EXPECT_TRUE(page->thumbnailChecks()[3]->isChecked());
    EXPECT_TRUE(page->removeImagesButton()->isEnabled());
    page->thumbnailButtons()[3]->click();
    EXPECT_FALSE(page->thumbnailChecks()[3]->isChecked());
    EXPECT_FALSE(page->removeImagesButton()->isEnabled());
    // Renaming disables Create; Add Images cancelled enables it again.
    page->nameEdit()->setText(QStringLiteral("statue2"));
    EXPECT_FALSE(create()->isEnabled());
    // An empty list stands for a cancelled dialog. The 12 photographs already chosen stay, so the
    // minimum of two is still met.
    ui.expectOpenFiles(QStringLiteral("Open Images"), {});
    page->addImagesButton()->click();
    EXPECT_TRUE(create()->isEnabled());
}

TEST_F(WizardFixture, CreateMakesTheFoldersAndImportsOnlyNewPhotographs)
{
    const QStringList photos = writeImages(3);
    // The record is prepared as if photos[0] had been imported before. The three lists run in
    // parallel, one entry per photograph, so they must grow together. The new ones then become
    // image1.jpg and image2.jpg; image0.jpg is not looked for, as this test never creates it.
    info.referenceImagePaths.push_back(photos[0]);
    info.imageFileNames.push_back(QStringLiteral("image0.jpg"));
    info.initialFocalLengths.push_back(1.0);
    fill(QStringLiteral("apple_1"), photos);
    // The spy must be listening before accept(), because the thread may finish before the next
    // line here runs.
    QSignalSpy finished(&importer, &QThread::finished);
    wizard.accept();
    EXPECT_TRUE(wizard.isAccepted());
    // Counts the photographs chosen, including the one the record already held.
    EXPECT_EQ(wizard.getImageCount(), 3);
    const QString projectFolder = folder.filePath(QStringLiteral("apple_1"));
    EXPECT_EQ(info.projectFilePath, projectFolder + QDir::separator() + QStringLiteral("apple_1.hvp"));
    EXPECT_TRUE(QDir(info.imagesFolder).exists());
    EXPECT_TRUE(info.imagesPresent);
    EXPECT_FALSE(info.imagesShown);
    // The import may end before a spy's wait() could begin: wait for the thread.
    ASSERT_TRUE(importer.wait(morvex::testkit::waitLimit(20000)));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(info.referenceImagePaths, (std::vector<QString>{photos[0], photos[1], photos[2]}));
    EXPECT_TRUE(QFile::exists(info.imagesFolder + QStringLiteral("/image1.jpg")));
    EXPECT_TRUE(QFile::exists(info.imagesFolder + QStringLiteral("/image2.jpg")));
}

// The picker offers every usual name of each format the import reads, in
// either case, as a desktop dialog matches them (case-sensitively); each
// photograph so named is copied into the project.
TEST_F(WizardFixture, EveryUsualPhotographNameIsOfferedAndCopied)
{
    const char* const names[] = {"a.jpg", "b.JPG", "c.jpeg", "d.JPEG", "e.jpe", "f.png", "g.PNG",
                                 "h.tif", "i.TIF", "j.tiff", "k.TIFF", "l.bmp", "m.ppm", "n.PGM"};
    QStringList photos;
    for (const char* name : names) {
        const QString path = sources.filePath(QString::fromLatin1(name));
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix.startsWith(QLatin1String("tif"))) {
            // Written by OpenCV: the Qt build may have no TIFF plugin at all.
            ASSERT_TRUE(cv::imwrite(path.toStdString(), cv::Mat(12, 16, CV_8UC3, cv::Scalar(40, 90, 200)))) << name;
        } else {
            QImage image(16, 12, QImage::Format_RGB32);
            // The same colour as the TIFF branch: OpenCV puts blue first, so its Scalar(40, 90,
            // 200) is red 200, green 90, blue 40. Its Mat also takes rows before columns, 12 and
            // then 16.
            image.fill(QColor(200, 90, 40));
            // With a null format QImage::save() goes by the file suffix; for "jpe" the format is
            // named outright.
            const char* format = suffix == QLatin1String("jpe") ? "JPG" : nullptr;
            ASSERT_TRUE(image.save(path, format)) << name;
        }
        photos << path;
    }
    fill(QStringLiteral("formats"), photos);
    // fill() opened two dialogs, so the file dialog's call is searched for by kind.
    const auto picked = std::find_if(ui.calls().begin(), ui.calls().end(),
                                     [](const auto& c) { return c.kind == QLatin1String("openFiles"); });
    ASSERT_NE(picked, ui.calls().end());
    // Filter groups are separated by ";;" and carry their patterns in brackets: "Images (*.jpg
    // *.png);;All (*)" would give "*.jpg" and "*.png". Only the first group is read, so a
    // catch-all in a later group cannot make the check pass.
    const QString filter = picked->filter.section(QStringLiteral(";;"), 0, 0);
    const QStringList patterns =
        filter.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_FALSE(patterns.isEmpty()) << picked->filter.toStdString();
    for (const char* name : names) {
        // The wildcard expression is anchored and case-sensitive: "*.jpg" does not match "b.JPG",
        // so the filter has to list both spellings.
        const bool offered = std::any_of(patterns.begin(), patterns.end(), [name](const QString& p) {
            return QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                .match(QString::fromLatin1(name))
                .hasMatch();
        });
        EXPECT_TRUE(offered) << name << " in " << filter.toStdString();
    }

    wizard.accept();
    ASSERT_TRUE(importer.wait(morvex::testkit::waitLimit(20000)));
    EXPECT_TRUE(importer.skippedPaths().empty()) << importer.skippedPaths().front().toStdString();
    // Fatal on a mismatch, since the loop below indexes imageFileNames by position in names.
    ASSERT_EQ(info.imageFileNames.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The copies are read as JPEG whatever the source format was. An image that fails to load
        // has size 0 x 0, so the size check also shows that the copy can be decoded.
        const QImage copy(info.imagesFolder + QDir::separator() + info.imageFileNames[i], "JPG");
        EXPECT_EQ(copy.size(), QSize(16, 12)) << names[i];
    }
}

// Sixteen photographs make a fourth row, and with it a vertical scroll bar:
// the last column stays wholly in sight beside it.
TEST_F(WizardFixture, TheLastColumnOfThumbnailsStaysBesideTheScrollBar)
{
    wizard.show();
    // The window has to be on screen, because isVisible() is false for a scroll bar whose window
    // is hidden.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    fill(QStringLiteral("sixteen"), writeImages(16));
    // Lets pending layout and scroll bar events run before anything is measured.
    QApplication::processEvents();
    ASSERT_EQ(page->thumbnailButtons().size(), 16);
    auto* view = page->findChild<QGraphicsView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->verticalScrollBar()->isVisible()) << "four rows do not fit";
    const QRect shown = view->viewport()->rect();
    // The last thumbnails of the three full rows, as 4, 9 and 14 all leave 4 when divided by 5.
    // The fourth row holds only index 15, in the first column.
    for (int i : {4, 9, 14}) {
        QPushButton* thumb = page->thumbnailButtons()[i];
        // The thumbnails sit in a widget embedded in a graphics scene. A button's geometry is
        // relative to that widget, so it goes through the proxy to the scene and from there to
        // viewport pixels. The viewport excludes the scroll bar, which makes its right edge the
        // limit.
        const QRectF inScene = thumb->parentWidget()->graphicsProxyWidget()->mapRectToScene(QRectF(thumb->geometry()));
        const QRect onScreen = view->mapFromScene(inScene).boundingRect();
        EXPECT_LE(onScreen.right(), shown.right()) << "thumbnail " << i;
        EXPECT_GE(onScreen.left(), shown.left()) << "thumbnail " << i;
    }
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible()) << "five columns fit beside the scroll bar";
}

TEST_F(WizardFixture, CancelStartsNothing)
{
    fill(QStringLiteral("apple"), writeImages(2));
    // The page is filled in as for a project that could be created, so the checks show that the
    // choices reach neither the record nor the disk before accept().
    wizard.reject();
    EXPECT_FALSE(wizard.isAccepted());
    EXPECT_FALSE(importer.isRunning());
    EXPECT_TRUE(info.referenceImagePaths.empty());
    EXPECT_FALSE(QDir(folder.filePath(QStringLiteral("apple"))).exists());
}

TEST_F(WizardFixture, AnExistingProjectIsRefused)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("pear")));
    // An empty file is enough to cause the refusal. Its path follows the layout of a created
    // project: a folder with the project's name, holding a .hvp file of the same name.
    QFile existing(folder.filePath(QStringLiteral("pear/pear.hvp")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    fill(QStringLiteral("pear"), writeImages(2));
    ui.expectWarning(QStringLiteral("already exists"));
    wizard.accept();
    EXPECT_FALSE(wizard.isAccepted());
    EXPECT_FALSE(importer.isRunning());
    // A refused project must leave the record as it was.
    EXPECT_TRUE(info.projectFilePath.isEmpty());
}

} // namespace
