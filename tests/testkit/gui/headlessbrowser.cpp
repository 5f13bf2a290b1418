/*
 * Starts a fresh browser process for each page a test wants to look at and hands back what it
 * produced. chromiumDom() and chromiumScreenshot() choose the output switch and share one runner,
 * which finds the program, builds the command line and waits for the exit; the first reads
 * standard output, the second a picture file. pageStatus() then picks one attribute out of the
 * dumped text. Trouble in the runner is reported as a failure of the running test instead of an
 * error code.
 */
#include "headlessbrowser.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace morvex::test
{

namespace
{

// Runs the browser on the page with the extra arguments; its standard output.
QByteArray runChromium(const QStringList& extra, const QString& pagePath, const QString& fragment, qint64* ms,
                       int budgetMs = 3000)
{
    const QString program = chromiumProgram();
    if (program.isEmpty()) {
        ADD_FAILURE() << "chromium is not installed (scripts/install-deps.sh installs it)";
        return QByteArray();
    }
    // Declared before the process object and so destroyed after it: the profile folder lasts for
    // as long as the browser is being run.
    QTemporaryDir profile;
    QUrl url = QUrl::fromLocalFile(pagePath);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    QStringList arguments = {QStringLiteral("--headless"),
                             QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"),
                             QStringLiteral("--no-first-run"),
                             QStringLiteral("--disable-background-networking"),
                             QStringLiteral("--disable-component-update"),
                             QStringLiteral("--disable-sync"),
                             QStringLiteral("--disable-quic"),
                             QStringLiteral("--user-data-dir=") + profile.path(),
                             QStringLiteral("--virtual-time-budget=%1").arg(budgetMs)};
    arguments << extra << url.toString(QUrl::FullyEncoded);
    QProcess browser;
    // A sanitizer runtime preloaded into the tests is not the browser's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    browser.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    browser.start(program, arguments);
    // False also when the program could not be started. A browser that is still running is killed
    // and waited for before its error output is read, and ms stays untouched.
    if (!browser.waitForFinished(60000)) {
        browser.kill();
        browser.waitForFinished();
        ADD_FAILURE() << "chromium did not end: " << browser.readAllStandardError().right(2000).toStdString();
        return QByteArray();
    }
    if (ms)
        *ms = timer.elapsed();
    // A bad exit fails the test, but whatever was printed is still returned and ms is already set.
    if (browser.exitStatus() != QProcess::NormalExit || browser.exitCode() != 0)
        ADD_FAILURE() << "chromium failed: " << browser.readAllStandardError().right(2000).toStdString();
    return browser.readAllStandardOutput();
}

} // namespace

QString chromiumProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

QString chromiumDom(const QString& pagePath, qint64* ms, int budgetMs)
{
    return QString::fromUtf8(runChromium({QStringLiteral("--dump-dom")}, pagePath, QString(), ms, budgetMs));
}

QImage chromiumScreenshot(const QString& pagePath, const QString& pngPath, const QString& fragment)
{
    // An image left from an earlier run would otherwise be loaded below as if this run had made
    // it.
    QFile::remove(pngPath);
    runChromium({QStringLiteral("--window-size=780,420"), QStringLiteral("--screenshot=") + pngPath}, pagePath,
                fragment, nullptr);
    return QImage(pngPath);
}

QString pageStatus(const QString& dom)
{
    // The attribute may stand anywhere within the body tag: body class="x" data-status="done"
    // gives done.
    const QRegularExpression status(QStringLiteral("<body[^>]*\\bdata-status=\"([^\"]*)\""));
    const QRegularExpressionMatch m = status.match(dom);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace morvex::test
