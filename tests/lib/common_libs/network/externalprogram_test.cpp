// Starting other programs: the failure lines of the waiting mode and the
// result of the shell mode.
#include "common_libs/network/externalprogram.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace
{

TEST(ExternalProgram, FailuresAreReportedWithTheirNumber)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    const QString missing = dir.filePath(QStringLiteral("no-such-program"));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(hv::net::runExternalProgram(missing, {}, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess failed (2).\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(hv::net::runExternalProgram(plain, {}, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess failed (13).\n");

    EXPECT_FALSE(hv::net::runExternalProgram(missing, {}, true));
    EXPECT_FALSE(hv::net::runExternalProgram(QStringLiteral("no-such-program-on-the-path"), {}, true));
}

TEST(ExternalProgram, TheWaitingModeWaitsAndTheArgumentsArriveWhole)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("a file; with $spaces"));
    // The arguments reach the program as given, never through a shell.
    EXPECT_TRUE(hv::net::runExternalProgram(QStringLiteral("/usr/bin/touch"), {marker}, false));
    EXPECT_TRUE(QFile::exists(marker));
    const QString second = dir.filePath(QStringLiteral("b"));
    EXPECT_TRUE(hv::net::runExternalProgram(QByteArray("/usr/bin/touch"), ("\"" + second + "\"").toLocal8Bit(), false));
    EXPECT_TRUE(QFile::exists(second));
    // Shell mode returns at once with the program started.
    const QString third = dir.filePath(QStringLiteral("c"));
    EXPECT_TRUE(hv::net::runExternalProgram(QStringLiteral("/usr/bin/touch"), {third}, true));
    for (int i = 0; i < 200 && !QFile::exists(third); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(third));
}

} // namespace
