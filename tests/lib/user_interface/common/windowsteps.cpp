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

std::vector<ToolChange> all(std::initializer_list<hv::gui::Tool> tools, char enabled, char checked)
{
    std::vector<ToolChange> result;
    for (hv::gui::Tool t : tools)
        result.push_back({t, enabled, checked});
    return result;
}

QMap<QString, QString> applied(QMap<QString, QString> state, const hv::gui::ToolState& tools,
                               const std::vector<ToolChange>& changes)
{
    for (const ToolChange& c : changes) {
        const QString name = tools.name(c.tool);
        if (name.isEmpty())
            continue;
        QString& value = state[name];
        if (c.enabled != '.')
            value[0] = QLatin1Char(c.enabled);
        if (c.checked == '+' && !value.endsWith(QLatin1Char('+')))
            value += QLatin1Char('+');
        if (c.checked == '-' && value.endsWith(QLatin1Char('+')))
            value.chop(1);
    }
    return state;
}

std::string deltas(const QMap<QString, QString>& before, const QMap<QString, QString>& expected,
                   const QMap<QString, QString>& actual)
{
    std::string text;
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (expected.value(it.key()) != it.value())
            text += " " + it.key().toStdString() + " " + before.value(it.key()).toStdString() + "→" +
                    it.value().toStdString() + " (expected " + expected.value(it.key()).toStdString() + ");";
    return text;
}

} // namespace morvex::test
