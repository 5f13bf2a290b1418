// The desktop's launcher as the real services start it: a stand-in xdg-open
// first on PATH reports what it was given and ends as a launcher without a
// program for the address would, or as one that found the browser.
#include "user_interface/services/uiservices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

namespace
{

struct LauncherFixture : ::testing::Test {
    LauncherFixture() : path(qgetenv("PATH")) {}
    ~LauncherFixture() override { qputenv("PATH", path); }

    // An xdg-open that writes its argument count and arguments, one a line,
    // then runs body.
    void launcher(const QString& body)
    {
        const QString file = bin.filePath(QStringLiteral("xdg-open"));
        QFile script(file);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&script) << "#!/bin/sh\n"
                             << "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" << given() << "'\n"
                             << body << "\n";
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", (bin.path() + QLatin1Char(':')).toLocal8Bit() + path);
    }
    QString given() const { return bin.filePath(QStringLiteral("given.txt")); }
    QStringList arguments() const
    {
        QFile file(given());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QByteArray path;
    QTemporaryDir bin;
    hv::gui::QtUiServices services;
};

TEST_F(LauncherFixture, TheLaunchersExitTellsWhetherThePageOpened)
{
    // A page whose path has a space and a quote reaches the launcher whole,
    // as one argument.
    const QUrl page = QUrl::fromLocalFile(bin.filePath(QStringLiteral("my page's model.html")));
    struct Case {
        const char* body;
        bool opened;
    };
    const Case cases[] = {{"exit 3", false}, {"exit 0", true}, {"exit 4", false}};
    for (const Case& c : cases) {
        launcher(QString::fromLatin1(c.body));
        EXPECT_EQ(services.openUrl(page), c.opened) << c.body;
        EXPECT_EQ(arguments(), (QStringList{QStringLiteral("1"), page.toString(QUrl::FullyEncoded)})) << c.body;
    }
}

TEST_F(LauncherFixture, ALauncherThatStaysWithItsBrowserCountsAsOpened)
{
    // exec: the launcher itself stays, as one that runs the browser does.
    launcher(QStringLiteral("exec sleep 20"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(services.openUrl(QUrl::fromLocalFile(bin.filePath(QStringLiteral("page.html")))));
    EXPECT_LT(clock.elapsed(), 20000) << "the window waits only a few seconds for the launcher";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
