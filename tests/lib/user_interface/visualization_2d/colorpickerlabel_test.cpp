// The marker colour swatch: its zones, the two dialogs and the swap corner.
#include "common_libs/SharedData/shareddata2d.h"
#include "testkit/gui/scriptedui.h"
#include "user_interface/visualization_2d/colorpickerlabel.h"
#include "user_interface/visualization_2d/graphicspixmapitem.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QSignalSpy>
#include <QTest>

namespace
{

// A label bound to the two colours of shared, with a spy on each of its signals. A press on a zone
// changes the colours in shared through the bound pointers, so tests read the result there, in the
// swatch image and in the signal counts.
struct SwatchFixture : ::testing::Test {
    SwatchFixture()
    {
        label.setSwapImage(QImage(QStringLiteral(":/colorbutton_swap.png")));
        label.setColors(&shared.foregroundColor, &shared.backgroundColor);
        label.show();
        // Count from here: binding emitted one signal of each.
        foregroundSignals.clear();
        backgroundSignals.clear();
    }
    void press(int x, int y) { QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y)); }

    // The label keeps working on these colours by address, so shared is declared first and
    // outlives it.
    hv::SharedData2D shared;
    ColorPickerLabel label;
    // Member initialisers run before the constructor's body, so the spies already listen when
    // setColors is called there.
    QSignalSpy foregroundSignals{&label, &ColorPickerLabel::foregroundColorChanged};
    QSignalSpy backgroundSignals{&label, &ColorPickerLabel::backgroundColorChanged};
};

TEST(ColorPickerLabel, ZoneMap)
{
    ColorPickerLabel label;
    struct Case {
        int x, y;
        ColorPickerLabel::Zone zone;
    };
    // The probes sit on both sides of each border of a 64 x 64 swatch. The foreground square
    // covers 0..47 both ways and wins where the background square, 16..63, overlaps it: (47, 47)
    // is foreground, (48, 48) background. The two corners left over are 16 pixels wide: swap at
    // the upper right, nothing at the lower left. So (16, 48) is background and (15, 48) no zone.
    const Case cases[] = {
        {0, 0, ColorPickerLabel::ForegroundZone},   {47, 47, ColorPickerLabel::ForegroundZone},
        {47, 0, ColorPickerLabel::ForegroundZone},  {0, 47, ColorPickerLabel::ForegroundZone},
        {48, 48, ColorPickerLabel::BackgroundZone}, {63, 63, ColorPickerLabel::BackgroundZone},
        {16, 48, ColorPickerLabel::BackgroundZone}, {48, 16, ColorPickerLabel::BackgroundZone},
        {48, 0, ColorPickerLabel::SwapZone},        {63, 15, ColorPickerLabel::SwapZone},
        {15, 48, ColorPickerLabel::NoZone},         {0, 63, ColorPickerLabel::NoZone},
        {64, 10, ColorPickerLabel::NoZone},         {10, 64, ColorPickerLabel::NoZone},
        {-1, 0, ColorPickerLabel::NoZone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(label.zoneAt(c.x, c.y), c.zone) << c.x << ", " << c.y;
    EXPECT_EQ(label.foregroundDialog().windowTitle(), QStringLiteral("Select Foreground Color"));
    EXPECT_EQ(label.backgroundDialog().windowTitle(), QStringLiteral("Select Background Color"));
}

TEST_F(SwatchFixture, BindingDrawsBothColoursAndLeavesTheLowerLeftCornerClear)
{
    // setColors emitted before the spies existed; draw again through a new label.
    ColorPickerLabel fresh;
    // Both spies must be attached before setColors, whose single announcement of each colour they
    // count.
    QSignalSpy first(&fresh, &ColorPickerLabel::foregroundColorChanged);
    QSignalSpy second(&fresh, &ColorPickerLabel::backgroundColorChanged);
    fresh.setColors(&shared.foregroundColor, &shared.backgroundColor);
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
    const QImage& swatch = fresh.swatch();
    EXPECT_EQ(swatch.pixelColor(10, 10), QColor(255, 173, 36));
    EXPECT_EQ(swatch.pixelColor(56, 56), QColor(51, 51, 51));
    // Just right of the clear corner, which ends at x = 15, the background square shows again.
    EXPECT_EQ(swatch.pixelColor(20, 56), QColor(51, 51, 51));
    for (const QPoint p : {QPoint(0, 48), QPoint(8, 56), QPoint(15, 63)})
        EXPECT_EQ(swatch.pixelColor(p).alpha(), 0) << p.x() << ", " << p.y();
}

TEST_F(SwatchFixture, TwoSwapsEmitFourSignalsAndBringTheColoursBack)
{
    GraphicsPixmapItem item;
    item.setSharedData2D(&shared);
    // The item's slots take the colour from shared, so the label has to store the new colours
    // before it emits.
    QObject::connect(&label, &ColorPickerLabel::foregroundColorChanged, &item, &GraphicsPixmapItem::setForegroundColor);
    QObject::connect(&label, &ColorPickerLabel::backgroundColorChanged, &item, &GraphicsPixmapItem::setBackgroundColor);
    // (56, 8) lies in the swap corner, x 48..63 and y 0..15.
    press(56, 8);
    EXPECT_EQ(shared.foregroundColor, QColor(51, 51, 51));
    EXPECT_EQ(shared.backgroundColor, QColor(255, 173, 36));
    EXPECT_EQ(label.swatch().pixelColor(10, 10), QColor(51, 51, 51));
    EXPECT_EQ(item.foregroundStrokeColor(), QColor(51, 51, 51, 127)) << "the item keeps alpha 127";
    press(56, 8);
    EXPECT_EQ(shared.foregroundColor, QColor(255, 173, 36));
    EXPECT_EQ(shared.backgroundColor, QColor(51, 51, 51));
    // Each of the two presses emits one signal of each kind, four in all.
    EXPECT_EQ(foregroundSignals.count(), 2);
    EXPECT_EQ(backgroundSignals.count(), 2);
    EXPECT_EQ(item.backgroundStrokeColor(), QColor(51, 51, 51, 127));
}

TEST_F(SwatchFixture, DialogsChangeOnlyTheirColourAndCancelChangesNothing)
{
    // While scope lives, the dialogs that the label opens are answered by ui. Each answer must be
    // queued before its press, because the dialog runs inside the click.
    morvex::test::ScriptedUi ui;
    morvex::test::ScopedUiServices scope(ui);
    const QImage before = label.swatch();
    ui.expectExec([](QDialog& dialog) {
        auto& picker = dynamic_cast<QColorDialog&>(dialog);
        EXPECT_EQ(picker.currentColor(), QColor(255, 173, 36)) << "the dialog starts from the current colour";
        // Red is picked and then rejected, so a label that followed the dialog's current colour
        // instead of its result would fail below.
        picker.setCurrentColor(Qt::red);
        return int(QDialog::Rejected);
    });
    press(10, 10);
    EXPECT_EQ(shared.foregroundColor, QColor(255, 173, 36));
    EXPECT_EQ(label.swatch(), before);
    EXPECT_EQ(foregroundSignals.count(), 0);

    ui.expectExec([](QDialog& dialog) {
        auto& picker = dynamic_cast<QColorDialog&>(dialog);
        // The title tells which of the label's two dialogs has opened.
        EXPECT_EQ(picker.windowTitle(), QStringLiteral("Select Background Color"));
        picker.setCurrentColor(QColor(0, 0, 255));
        return int(QDialog::Accepted);
    });
    press(56, 56);
    EXPECT_EQ(shared.backgroundColor, QColor(0, 0, 255));
    EXPECT_EQ(shared.foregroundColor, QColor(255, 173, 36));
    EXPECT_EQ(label.swatch().pixelColor(56, 56), QColor(0, 0, 255));
    EXPECT_EQ(label.swatch().pixelColor(10, 10), QColor(255, 173, 36));
    // Only the accepted dialog emitted, and only for its own colour. The cancelled one left both
    // counts at zero.
    EXPECT_EQ(backgroundSignals.count(), 1);
    EXPECT_EQ(foregroundSignals.count(), 0);

    // No zone: no dialog (the scripted services would fail an unexpected one).
    press(8, 56);
    press(70, 70);
    EXPECT_EQ(label.swatch().pixelColor(8, 56).alpha(), 0);
}

} // namespace
