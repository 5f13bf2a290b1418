// The README against the real window. Its walk-through names menu paths in
// italics ("File › New Project", with the shortcut in brackets after it),
// buttons, icons and controls in bold, and the project's files in back
// quotes; a user who follows it must find each of them. Its list of what the
// program does not do must still hold.
#include "common_libs/SharedData/contextdata.h"
#include "testkit/gui/fakeworker.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/hvreconstruct3dgui.h"
#include "user_interface/common/modelexportsettings.h"
#include "user_interface/common/projectwizard.h"
#include "user_interface/common/settingspanel.h"
#include "windowsteps.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWizard>

namespace
{

QString readme()
{
    QFile file(QStringLiteral(MORVEX_SOURCE_DIR "/README.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll());
}

// The part of the README between two of its headings.
QString section(const QString& text, const QString& from, const QString& to)
{
    const int start = text.indexOf(from);
    const int end = text.indexOf(to, start);
    EXPECT_GE(start, 0) << from.toStdString();
    EXPECT_GT(end, start) << to.toStdString();
    return start < 0 || end < 0 ? QString() : text.mid(start, end - start);
}

// A name as a user reads it: without the mnemonic "&", runs of blanks as one
// and no colon at the end.
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    text = text.simplified();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text.trimmed();
}

bool placed(const QAction* action)
{
    for (const QWidget* w : action->associatedWidgets())
        if (qobject_cast<const QMenu*>(w) || qobject_cast<const QToolBar*>(w))
            return true;
    return false;
}

// The names a user can see in root: texts, tooltips and titles of the
// controls shown in it, of the pages of its tab widgets and wizards, and of
// the actions placed in its menus and tool bars.
QSet<QString> shownNames(QWidget* root)
{
    QSet<QString> names;
    QList<QWidget*> roots{root};
    for (QTabWidget* tabs : root->findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            roots << tabs->widget(i);
    QList<QWizard*> wizards = root->findChildren<QWizard*>();
    if (auto* own = qobject_cast<QWizard*>(root))
        wizards << own;
    for (QWizard* wizard : wizards) {
        for (int id : wizard->pageIds())
            roots << wizard->page(id);
        names << plain(wizard->buttonText(QWizard::FinishButton));
    }
    for (QWidget* r : roots)
        for (QWidget* w : r->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(r))
                continue;
            names << plain(w->toolTip());
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                names << plain(b->text());
            if (auto* l = qobject_cast<QLabel*>(w))
                names << plain(l->text());
            if (auto* g = qobject_cast<QGroupBox*>(w))
                names << plain(g->title());
        }
    for (QAction* a : root->findChildren<QAction*>())
        if (placed(a))
            names << plain(a->text()) << plain(a->toolTip());
    names.remove(QString());
    return names;
}

// The action or submenu a menu path of the README leads to, or nothing.
// The window lays its menu bars out in its own title row, so they are found
// among its children (QMainWindow::menuBar() would make a new, empty one).
QAction* follow(const QWidget& window, const QStringList& path)
{
    QList<QAction*> entries;
    for (const QMenuBar* bar : window.findChildren<QMenuBar*>())
        entries += bar->actions();
    QAction* found = nullptr;
    for (const QString& step : path) {
        found = nullptr;
        for (QAction* a : entries)
            if (plain(a->text()) == step)
                found = a;
        if (!found)
            return nullptr;
        entries = found->menu() ? found->menu()->actions() : QList<QAction*>();
    }
    return found;
}

struct ReadmeFixture : ::testing::Test {
    ReadmeFixture() : scope(ui), window(workers)
    {
        window.resize(1280, 800);
        window.show();
    }

    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    morvex::test::FakeWorkers workers;
    HvReconstruct3DGui window;
};

TEST_F(ReadmeFixture, EveryMenuPathAndShortcutOfTheWalkThroughExists)
{
    const QString text = readme();
    // *Menu › Entry* (Ctrl+X), possibly broken over two lines.
    const QRegularExpression menuPath(
        QStringLiteral("(?<!\\*)\\*([^*\\s][^*]*)\\*(?!\\*)(?:\\s*\\(((?:Ctrl|Alt|Shift)\\+[^)]+)\\))?"));
    int paths = 0;
    for (auto m = menuPath.globalMatch(text); m.hasNext();) {
        const auto match = m.next();
        QStringList steps;
        for (const QString& s : match.captured(1).split(QStringLiteral("›")))
            steps << s.simplified();
        QAction* entry = follow(window, steps);
        ASSERT_NE(entry, nullptr) << match.captured(0).toStdString();
        ++paths;
        if (!match.captured(2).isEmpty()) {
            EXPECT_EQ(entry->shortcut().toString().toStdString(),
                      QKeySequence(match.captured(2)).toString().toStdString())
                << match.captured(0).toStdString();
        }
    }
    EXPECT_GE(paths, 20);
}

TEST_F(ReadmeFixture, EveryNamedButtonIconAndControlIsShown)
{
    QSet<QString> names = shownNames(&window);
    for (QWidget* dialog : std::initializer_list<QWidget*>{window.settingsDialog, window.projectWizard(),
                                                           window.surfaceExportDialog(), window.texturedExportDialog()})
        names += shownNames(dialog);
    // **Name**, or **Name** (tool bar, Ctrl+X) for a tool-bar action with its key.
    const QRegularExpression bold(QStringLiteral("\\*\\*([^*]+)\\*\\*(?:\\s*\\(tool bar,\\s+([^)]+)\\))?"));
    int named = 0;
    for (auto m = bold.globalMatch(readme()); m.hasNext(); ++named) {
        const auto match = m.next();
        const QString name = plain(match.captured(1));
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
        if (match.captured(2).isEmpty())
            continue;
        bool found = false;
        for (QAction* a : window.mainToolBar->actions()) {
            if (plain(a->text()) != name)
                continue;
            found = true;
            EXPECT_EQ(a->shortcut().toString().toStdString(), QKeySequence(match.captured(2)).toString().toStdString())
                << name.toStdString();
        }
        EXPECT_TRUE(found) << name.toStdString() << " in the tool bar";
    }
    EXPECT_GE(named, 20);
}

TEST_F(ReadmeFixture, TheProjectFilesOfTheFirstStagesAreWhereItSays)
{
    QTemporaryDir dir;
    morvex::test::alignThroughFakes(ui, window, workers, dir, 3, 3);
    const QString name = QStringLiteral("masks");
    const QString project = dir.filePath(name);
    QStringList files;
    for (QDirIterator it(project, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(project).relativeFilePath(it.next());

    // The quoted project paths: "<name>…", "<directory>/<name>/", a folder
    // "images/", or a numbered picture "image0.jpg".
    const QString steps = section(readme(), QStringLiteral("### 1."), QStringLiteral("### 3."));
    const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    int checked = 0;
    for (auto m = quoted.globalMatch(steps); m.hasNext();) {
        QString path = m.next().captured(1);
        const bool folder = path.endsWith(QLatin1Char('/'));
        const bool numbered = QRegularExpression(QStringLiteral("^[A-Za-z]+\\d+\\.jpg$")).match(path).hasMatch();
        if (!path.contains(QStringLiteral("<name>")) && !folder && !numbered)
            continue;
        ++checked;
        path.replace(QStringLiteral("<directory>/<name>/"), project + QLatin1Char('/'));
        path.replace(QStringLiteral("<name>"), name);
        if (numbered) {
            const QString inImages = QStringLiteral("images/") + path;
            EXPECT_TRUE(files.contains(inImages)) << path.toStdString();
            continue;
        }
        const QFileInfo where(QDir(project).filePath(path));
        EXPECT_TRUE(folder ? where.isDir() : where.isFile()) << path.toStdString();
    }
    EXPECT_GE(checked, 7);
}

TEST_F(ReadmeFixture, WhatItDoesNotDoStillHolds)
{
    // Engines and commands that no menu or tool bar reaches.
    for (const char* text : {"Grab Cut Propagation", "SuperPixel Image Stack", "Volumetric Graph Cut",
                             "SuperPixel Grab Cut Propagation", "Dense Reconstruction", "Unload Existing Project"})
        for (QAction* a : window.findChildren<QAction*>()) {
            if (plain(a->text()) == QLatin1String(text)) {
                EXPECT_FALSE(placed(a)) << text;
            }
        }
    // Import stays off, also once a project is open.
    EXPECT_FALSE(window.importModelAction->isEnabled());
    QTemporaryDir dir;
    morvex::test::alignThroughFakes(ui, window, workers, dir, 3, 3);
    EXPECT_FALSE(window.importModelAction->isEnabled());

    // The refinement settings: no iteration count shown, and the dense-mesh
    // box writes nothing the refinement reads.
    const QSet<QString> settings = shownNames(window.settingsDialog);
    EXPECT_FALSE(settings.contains(QStringLiteral("Optimization Iterations")));
    QCheckBox* denseMesh = nullptr;
    for (QCheckBox* box : window.settingsDialog->findChildren<QCheckBox*>())
        if (plain(box->text()) == QLatin1String("Build Dense Mesh."))
            denseMesh = box;
    ASSERT_NE(denseMesh, nullptr);
    const ContextData& context = *window.contextDataObject();
    const auto before = context.refinementSettings;
    denseMesh->click();
    EXPECT_EQ(context.refinementSettings.initializeFromVisualHull, before.initializeFromVisualHull);
    EXPECT_EQ(context.refinementSettings.recomputePointCloud, before.recomputePointCloud);
    EXPECT_EQ(context.refinementSettings.smoothingFilter, before.smoothingFilter);
}

} // namespace
