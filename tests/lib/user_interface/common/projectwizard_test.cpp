// The new-project wizard over a real import thread and real folders.
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/scriptedui.h"
#include "testkit/waitlimit.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/worker_threads/imagecreatorthread.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace
{

struct WizardFixture : ::testing::Test {
    WizardFixture() : wizard(nullptr, &info, &importer), scope(ui)
    {
        importer.setProjectInfo(&info);
        page = wizard.page();
    }
    ~WizardFixture() override { importer.wait(); }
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
        page->nameEdit()->setText(name);
        ui.expectDirectory(QStringLiteral("Select a directory to store"), folder.path());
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
    const Case cases[] = {{"apple_1", true}, {"statue-2.0", true},   {"a(b)", true}, {"a b", false}, {"a/b", false},
                          {"a*", false},     {"caf\xc3\xa9", false}, {".", false},   {"..", false},  {"...", false},
                          {".a", true}};
    for (const Case& c : cases) {
        page->nameEdit()->setText(QStringLiteral("ok"));
        page->nameEdit()->setText(QString::fromUtf8(c.name));
        EXPECT_EQ(page->browseButton()->isEnabled(), c.valid) << c.name;
        EXPECT_EQ(page->messageLabel()->text() == QLatin1String("Invalid project name!!"), !c.valid) << c.name;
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
    ui.expectOpenFiles(QStringLiteral("Open Images"), photos.mid(1));
    page->addImagesButton()->click();
    EXPECT_TRUE(create()->isEnabled());
    ASSERT_EQ(page->thumbnailButtons().size(), 12);
    // Rows of 5, 5 and 2.
    auto* grid = qobject_cast<QGridLayout*>(page->thumbnailButtons()[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    int row = 0, col = 0, rs = 0, cs = 0;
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
    ui.expectOpenFiles(QStringLiteral("Open Images"), {});
    page->addImagesButton()->click();
    EXPECT_TRUE(create()->isEnabled());
}

TEST_F(WizardFixture, CreateMakesTheFoldersAndImportsOnlyNewPhotographs)
{
    const QStringList photos = writeImages(3);
    info.referenceImagePaths.push_back(photos[0]);
    info.imageFileNames.push_back(QStringLiteral("image0.jpg"));
    info.initialFocalLengths.push_back(1.0);
    fill(QStringLiteral("apple_1"), photos);
    QSignalSpy finished(&importer, &QThread::finished);
    wizard.accept();
    EXPECT_TRUE(wizard.isAccepted());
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

TEST_F(WizardFixture, CancelStartsNothing)
{
    fill(QStringLiteral("apple"), writeImages(2));
    wizard.reject();
    EXPECT_FALSE(wizard.isAccepted());
    EXPECT_FALSE(importer.isRunning());
    EXPECT_TRUE(info.referenceImagePaths.empty());
    EXPECT_FALSE(QDir(folder.filePath(QStringLiteral("apple"))).exists());
}

TEST_F(WizardFixture, AnExistingProjectIsRefused)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("pear")));
    QFile existing(folder.filePath(QStringLiteral("pear/pear.hvp")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    fill(QStringLiteral("pear"), writeImages(2));
    ui.expectWarning(QStringLiteral("already exists"));
    wizard.accept();
    EXPECT_FALSE(wizard.isAccepted());
    EXPECT_FALSE(importer.isRunning());
    EXPECT_TRUE(info.projectFilePath.isEmpty());
}

} // namespace
