#include "windowsteps.h"

#include "user_interface/common/projectwizard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace morvex::test
{

void createThroughWizard(ScriptedUi& ui, const QString& folder, const QString& name, const QStringList& photos)
{
    ui.expectExec([&ui, folder, name, photos](QDialog& dialog) {
        auto& wizard = static_cast<ProjectWizard&>(dialog);
        ProjectInfoPage* page = wizard.page();
        page->nameEdit()->setText(name);
        ui.expectDirectory(QStringLiteral("Select a directory to store"), folder);
        page->browseButton()->click();
        ui.expectOpenFiles(QStringLiteral("Open Images"), photos);
        page->addImagesButton()->click();
        EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
        wizard.accept();
        return static_cast<int>(QDialog::Accepted);
    });
}

QStringList writePhotos(const QTemporaryDir& dir, const QString& prefix, int n)
{
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor(20 * i, 100, 150));
        paths << dir.filePath(QStringLiteral("%1%2.png").arg(prefix).arg(i));
        EXPECT_TRUE(image.save(paths.back()));
    }
    return paths;
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QTest::qWait(10);
    return condition();
}

} // namespace morvex::test
