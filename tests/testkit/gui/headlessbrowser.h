#ifndef MORVEX_TESTKIT_HEADLESSBROWSER_H
#define MORVEX_TESTKIT_HEADLESSBROWSER_H

#include <QImage>
#include <QString>

namespace morvex::test
{

// Debian's chromium, run headless with WebGL in software (--disable-gpu),
// a throw-away profile, no network services, and 3 s of virtual time for
// the page's scripts. Each call waits for the browser to end (at most
// 60 s). A missing browser fails the running test.

// The browser on the path; empty when there is none.
QString chromiumProgram();
// The page's DOM after the scripts ran (--dump-dom); ms receives the wall
// time. budgetMs replaces the 3 s of virtual time (for measurements).
QString chromiumDom(const QString& pagePath, qint64* ms = nullptr, int budgetMs = 3000);
// A 780 x 420 screenshot of the page; fragment is appended to its address
// ("still" gives page.html#still). Null when the browser made none.
QImage chromiumScreenshot(const QString& pagePath, const QString& pngPath, const QString& fragment = QString());
// The value of body's data-status in a dumped DOM; empty when absent.
QString pageStatus(const QString& dom);

} // namespace morvex::test

#endif
