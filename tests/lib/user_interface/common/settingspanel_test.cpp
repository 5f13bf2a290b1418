// The settings dialog: controls write at once, relays, equal tabs and the
// dialog kept on the screen's free area.
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/common/settingspanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>

namespace
{

// Members are built in this order and destroyed in reverse. The dialog is given the addresses of
// context and info, so both stand before it and are still alive while it is torn down. The scope
// is built from ui and is in place before the dialog exists.
struct SettingsFixture : ::testing::Test {
    SettingsFixture() : scope(ui), dialog(QStringLiteral("."), nullptr)
    {
        dialog.setContextData(&context);
        dialog.setProjectInfo(&info);
    }
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope;
    ContextData context;
    hv::ProjectInfo info;
    TabDialog dialog;
};

TEST_F(SettingsFixture, ControlsWriteAtOnceAndCancelKeepsWhatWasWritten)
{
    EXPECT_EQ(dialog.tabs()->count(), 2);
    EXPECT_EQ(dialog.tabs()->tabText(0), QStringLiteral("Image Alignment"));
    EXPECT_EQ(dialog.tabs()->tabText(1), QStringLiteral("Surface Refinement"));
    // The expected positions in TheDialogStaysOnTheFreeArea count on this size of 390 by 250.
    EXPECT_EQ(dialog.size(), QSize(390, 250));
    dialog.show();

    CalibrationTab* alignment = dialog.calibrationPage();
    alignment->fastButton()->click();
    EXPECT_TRUE(info.fastCalibration);
    alignment->slowButton()->click();
    EXPECT_FALSE(info.fastCalibration);

    ReconstructionTab* refinement = dialog.reconstructionPage();
    refinement->initializeBox()->click();
    EXPECT_TRUE(context.refinementSettings.initializeFromVisualHull);
    refinement->recomputeBox()->click();
    EXPECT_TRUE(context.refinementSettings.recomputePointCloud);
    refinement->laplacianButton()->click();
    // The choice of filter is kept as a number: 0 for the Laplacian button, 1 for the other one.
    EXPECT_EQ(context.refinementSettings.smoothingFilter, 0);
    refinement->windowSyncButton()->click();
    EXPECT_EQ(context.refinementSettings.smoothingFilter, 1);
    refinement->denseMeshBox()->click(); // writes nothing

    // Cancel only hides the dialog. The flags were written by the clicks above, so there is no
    // pending state for it to drop.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(context.refinementSettings.initializeFromVisualHull) << "Cancel restores nothing";

    // The refiner's report unchecks the box and clears the flag.
    Q_EMIT dialog.skipVHInitializationSignal();
    EXPECT_FALSE(refinement->initializeBox()->isChecked());
    EXPECT_FALSE(context.refinementSettings.initializeFromVisualHull);
}

TEST_F(SettingsFixture, ABigImageReportSelectsFastAlignmentAndASmallOneChangesNothing)
{
    // The slow button is the checked one at the start, so a report of false leaves both the button
    // and the flag as they were.
    Q_EMIT dialog.switchToFastCalibrationSignal(false);
    EXPECT_TRUE(dialog.calibrationPage()->slowButton()->isChecked());
    EXPECT_FALSE(info.fastCalibration);
    Q_EMIT dialog.switchToFastCalibrationSignal(true);
    EXPECT_TRUE(dialog.calibrationPage()->fastButton()->isChecked());
    EXPECT_TRUE(info.fastCalibration);
    Q_EMIT dialog.switchToFastCalibrationSignal(false); // an exclusive pair cannot be unchecked
    EXPECT_TRUE(dialog.calibrationPage()->fastButton()->isChecked());
}

TEST_F(SettingsFixture, ThePatternControlsSetThePatternFlags)
{
    CalibrationTab* alignment = dialog.calibrationPage();
    EXPECT_FALSE(alignment->patternBrowseButton()->isEnabled());
    alignment->enablePatternBasedCalibration();
    EXPECT_TRUE(info.patternCalibration);
    EXPECT_TRUE(alignment->patternBrowseButton()->isEnabled());

    // The answer to the file dialog is queued before the click, because the click itself asks for
    // the file.
    ui.expectOpenFile(QStringLiteral("Select Pattern Image"), QString());
    alignment->patternBrowseButton()->click(); // cancelled: nothing changes
    EXPECT_FALSE(info.patternImageChosen);
    ui.expectOpenFile(QStringLiteral("Select Pattern Image"), QStringLiteral("/tmp/pattern.png"));
    alignment->patternBrowseButton()->click();
    EXPECT_TRUE(info.patternImageChosen);
    EXPECT_EQ(info.patternImagePath, QStringLiteral("/tmp/pattern.png"));
    EXPECT_EQ(alignment->patternEdit()->text(), QStringLiteral("/tmp/pattern.png"));

    alignment->disablePatternBasedCalibration();
    EXPECT_FALSE(info.patternCalibration);
    EXPECT_FALSE(alignment->patternBrowseButton()->isEnabled());
}

TEST_F(SettingsFixture, TheUnshownMaskPageRelaysItsChoice)
{
    // The spies listen to the dialog, not to the page, so a count shows that the page's signal was
    // passed on.
    QSignalSpy select(&dialog, &TabDialog::selectAllImagesForMasksSignal);
    QSignalSpy unselect(&dialog, &TabDialog::unselectAllImagesForMasksSignal);
    ObjectSegmentationTab* masks = dialog.segmentationPage();
    masks->unselectAllButton()->setChecked(true);
    masks->selectAllButton()->setChecked(true);
    // Both counts are read after both switches. A signal sent a second time when the other button
    // is switched on would make one of them 2.
    EXPECT_EQ(unselect.count(), 1);
    EXPECT_EQ(select.count(), 1);
    // indexOf gives -1 for a widget that is not a tab. The page exists and its signals work, but
    // the user has no tab for it.
    EXPECT_EQ(dialog.tabs()->indexOf(masks), -1);
    EXPECT_EQ(dialog.tabs()->indexOf(dialog.meshPage()), -1);
}

TEST_F(SettingsFixture, TabsShareTheWidthAndTheWholeWidgetIsSwitched)
{
    dialog.show();
    // The tab widget gets its real width only when the show and layout events have run.
    QApplication::processEvents();
    // Two tabs share the width, halved as an integer: a width of 371 would give 185 pixels for
    // each. The bound of 100 stops the test early if the layout has not happened yet.
    const int half = dialog.tabs()->width() / 2;
    ASSERT_GT(half, 100);
    EXPECT_EQ(dialog.tabs()->styleSheet(), QStringLiteral("QTabBar::tab { width: %1px; } ").arg(half));
    const QTabBar* bar = dialog.tabs()->tabBar();
    EXPECT_EQ(bar->tabRect(0).width(), bar->tabRect(1).width());
    dialog.disableTabs();
    // The tab widget is switched as a whole, while the button box lies outside it and stays
    // usable, so the dialog can still be closed.
    EXPECT_FALSE(dialog.tabs()->isEnabled());
    EXPECT_TRUE(dialog.findChild<QDialogButtonBox*>()->isEnabled());
    dialog.enableTabs();
    EXPECT_TRUE(dialog.tabs()->isEnabled());
}

TEST_F(SettingsFixture, TheDialogStaysOnTheFreeArea)
{
    // A scripted free area makes the expected positions independent of the screen the test runs
    // on.
    ui.setAvailableGeometry(QRect(0, 0, 1000, 700));
    struct Case {
        QPoint at;
        QPoint expected;
    };
    // Only the offending coordinate changes. At y 600 the bottom edge would be 850, beyond 700, so
    // y becomes 700 - 250 - 35 = 415. At x 800 the right edge would be 1190, so x becomes 1000 -
    // 390 - 15 = 595. The left edge is put at 0 with no margin.
    const Case cases[] = {
        {{100, 600}, {100, 700 - 250 - 35}}, // partly below the bottom
        {{-40, 100}, {0, 100}},              // partly off the left edge
        {{800, 100}, {1000 - 390 - 15, 100}} // partly off the right edge
    };
    for (const Case& c : cases) {
        dialog.move(c.at);
        QEvent enter(QEvent::Enter);
        // The filter is called directly and reports true for an Enter event it acted on. A mouse
        // move below must give false, so that it goes on to its normal handling.
        EXPECT_TRUE(dialog.eventFilter(&dialog, &enter));
        EXPECT_EQ(dialog.pos(), c.expected);
    }
    QEvent other(QEvent::MouseMove);
    EXPECT_FALSE(dialog.eventFilter(&dialog, &other));
}

} // namespace
