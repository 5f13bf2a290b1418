// The published page in a real browser: Debian's chromium, headless, with
// WebGL in software. The page must report "ok" and, held still, show the
// cube's texture at the centre over the background at the corners.
#include "testkit/gui/headlessbrowser.h"
#include "testkit/quadrantcube.h"
#include "user_interface/common/modelpublisher.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using morvex::test::chromiumDom;
using morvex::test::chromiumScreenshot;
using morvex::test::pageStatus;

namespace
{

// Publishes a small cube as a web page in a temporary folder and judges what headless chromium
// makes of it, by the status in the page's DOM and by the pixels of a screenshot. publish()
// returns the page path that both browser helpers load. The sampled positions assume a 780 x 420
// picture, so the tests that read pixels check the size first.
const QColor background(35, 35, 35);

// Each channel is compared by itself and the limit is inclusive: with tolerance 2, (37, 35, 33) is
// near (35, 35, 35) but (38, 35, 35) is not. Alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

struct BrowserFixture : ::testing::Test {
    QString publish(const QString& name, const QImage& texture)
    {
        PublishSettings settings;
        settings.outputFolder = dir.path().toStdString();
        settings.modelFileName = name.toStdString();
        ModelPublisher publisher;
        publisher.setSettings(settings);
        publisher.setModel(morvex::testkit::quadrantCube(), texture);
        // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed publish
        // the path is still returned and the test goes on.
        EXPECT_TRUE(publisher.publish()) << publisher.errorString().toStdString();
        return dir.filePath(name + QStringLiteral(".html"));
    }
    QTemporaryDir dir;
};

TEST_F(BrowserFixture, TheTexturedCubeIsDrawnWithItsTexture)
{
    const QString page = publish(QStringLiteral("cube"), morvex::testkit::quadrantTexture(256));
    const QString dom = chromiumDom(page);
    EXPECT_EQ(pageStatus(dom), QStringLiteral("ok")) << dom.left(2000).toStdString();

    const QImage shot = chromiumScreenshot(page, dir.filePath(QStringLiteral("shot.png")), QStringLiteral("still"));
    ASSERT_EQ(shot.size(), QSize(780, 420));
    // Unturned, the camera looks at the +z face, which shows the red quadrant.
    const QColor red = morvex::testkit::quadrantColours()[0];
    // The first point is the exact centre, 780 / 2 and 420 / 2; the others lie a little to either
    // side of it.
    for (const QPoint p : {QPoint(390, 210), QPoint(370, 200), QPoint(410, 225)})
        EXPECT_TRUE(near(shot.pixelColor(p), red, 16))
            << p.x() << "," << p.y() << " " << shot.pixelColor(p).name().toStdString();
    for (const QPoint p : {QPoint(3, 3), QPoint(776, 3), QPoint(3, 416), QPoint(776, 416)})
        EXPECT_TRUE(near(shot.pixelColor(p), background, 2))
            << p.x() << "," << p.y() << " " << shot.pixelColor(p).name().toStdString();
    // The face is a square seen head on: as wide as high, inside the frame.
    int left = 390, right = 390;
    // Each loop walks outward from the centre until the next pixel is background. The bounds keep
    // the reads inside the picture, and a face that ran off the frame would stop at 0, 779 or 419,
    // which the checks below reject.
    while (left > 0 && !near(shot.pixelColor(left - 1, 210), background, 2))
        --left;
    while (right < 779 && !near(shot.pixelColor(right + 1, 210), background, 2))
        ++right;
    int top = 210, bottom = 210;
    while (top > 0 && !near(shot.pixelColor(390, top - 1), background, 2))
        --top;
    while (bottom < 419 && !near(shot.pixelColor(390, bottom + 1), background, 2))
        ++bottom;
    EXPECT_GT(left, 0);
    EXPECT_LT(right, 779);
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, 419);
    EXPECT_NEAR(right - left, bottom - top, 4);
    EXPECT_NEAR((left + right) / 2.0, 390, 3);
    EXPECT_NEAR((top + bottom) / 2.0, 210, 3);
}

TEST_F(BrowserFixture, TheGreyModelIsDrawnGrey)
{
    // A null image publishes the cube without a texture.
    const QString page = publish(QStringLiteral("grey"), QImage());
    EXPECT_EQ(pageStatus(chromiumDom(page)), QStringLiteral("ok"));
    const QImage shot = chromiumScreenshot(page, dir.filePath(QStringLiteral("grey.png")), QStringLiteral("still"));
    ASSERT_EQ(shot.size(), QSize(780, 420));
    const QColor centre = shot.pixelColor(390, 210);
    // Grey means nearly equal channels: (150, 151, 149) has a spread of 2 and passes.
    EXPECT_LE(std::max({centre.red(), centre.green(), centre.blue()}) -
                  std::min({centre.red(), centre.green(), centre.blue()}),
              2)
        << centre.name().toStdString();
    // The background is grey too, at 35, so brightness is what shows that the model was drawn.
    EXPECT_GT(centre.red(), 120) << "lit from the viewer";
    EXPECT_TRUE(near(shot.pixelColor(3, 3), background, 2));
}

// Without the "#still" fragment the model turns: two budgets give two frames.
TEST_F(BrowserFixture, TheModelTurnsUnlessHeldStill)
{
    const QString page = publish(QStringLiteral("turn"), morvex::testkit::quadrantTexture(256));
    const QImage still = chromiumScreenshot(page, dir.filePath(QStringLiteral("a.png")), QStringLiteral("still"));
    const QImage turning = chromiumScreenshot(page, dir.filePath(QStringLiteral("b.png")));
    // A null image differs from a real one, so without these two checks a failed screenshot would
    // pass as movement.
    ASSERT_FALSE(still.isNull());
    ASSERT_FALSE(turning.isNull());
    EXPECT_NE(still, turning);
}

} // namespace
