// Web addresses: built-in defaults, overrides from an ini file that is
// outside input.
#include "user_interface/services/endpoints.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace
{

// Each call rewrites the same endpoints.ini, because WriteOnly truncates it. A caller must
// therefore load one text before it writes the next, and the returned path is good only while dir
// lives.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("endpoints.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The write may stay in QFile's buffer. The destructor closes the file on return, so a loader
    // given the path reads the whole text.
    file.write(text);
    return path;
}

TEST(Endpoints, DefaultsAreWebAddresses)
{
    const hv::gui::Endpoints e = hv::gui::Endpoints::defaults();
    EXPECT_TRUE(e.forum.endsWith(QLatin1String("/forums/242180-morvex-3d-pro-feedback-and-support")));
    EXPECT_TRUE(e.manual.endsWith(QLatin1String("/user-manual/")));
    EXPECT_FALSE(e.organisationDomain.isEmpty());
}

TEST(Endpoints, IniOverridesValidValuesAndIgnoresTheRest)
{
    QTemporaryDir dir;
    const hv::gui::Endpoints defaults = hv::gui::Endpoints::defaults();
    struct Case {
        QByteArray ini;
        QString forum;
        QString manual;
        QString domain;
    };
    // The first row shows that both http and https pass. The second has other schemes and a path
    // in place of a domain, the third an empty value and plain text. A refused or absent key, such
    // as the third row's organisationDomain, keeps its default.
    const Case cases[] = {
        {"forum=https://help.example.org/forum\nmanual=http://docs.example.org/m/\norganisationDomain=example.org\n",
         QStringLiteral("https://help.example.org/forum"), QStringLiteral("http://docs.example.org/m/"),
         QStringLiteral("example.org")},
        {"forum=file:///etc/passwd\nmanual=javascript:alert(1)\norganisationDomain=../evil\n", defaults.forum,
         defaults.manual, defaults.organisationDomain},
        {"forum=\nmanual=not a url\n", defaults.forum, defaults.manual, defaults.organisationDomain},
    };
    for (const Case& c : cases) {
        const hv::gui::Endpoints e = hv::gui::Endpoints::loadFrom(writeIni(dir, c.ini));
        EXPECT_EQ(e.forum, c.forum) << c.ini.toStdString();
        EXPECT_EQ(e.manual, c.manual) << c.ini.toStdString();
        EXPECT_EQ(e.organisationDomain, c.domain) << c.ini.toStdString();
    }
    // A file that does not exist counts as one without overrides.
    EXPECT_EQ(hv::gui::Endpoints::loadFrom(dir.filePath(QStringLiteral("missing.ini"))).forum, defaults.forum);
}

TEST(Endpoints, UpdateAndSampleAddressesUseHttpsAndTakeOverrides)
{
    const hv::gui::Endpoints defaults = hv::gui::Endpoints::defaults();
    for (const QString& address : {defaults.forum, defaults.manual, defaults.versionDocument, defaults.updateArchive,
                                   defaults.updateArchiveSignature, defaults.sampleDownload})
        EXPECT_TRUE(address.startsWith(QLatin1String("https://"))) << address.toStdString();
    EXPECT_TRUE(defaults.sampleDownload.endsWith(QLatin1String("/sample_download.php")));
    // The set's name becomes the whole query: "Pizza" gives the download address followed by
    // "?Pizza".
    EXPECT_EQ(defaults.sampleSet(QStringLiteral("Pizza")).toString(),
              defaults.sampleDownload + QStringLiteral("?Pizza"));

    QTemporaryDir dir;
    // Keys are judged one by one: the ftp address falls back to its default while its three
    // neighbours in the same file still take effect.
    const hv::gui::Endpoints e = hv::gui::Endpoints::loadFrom(
        writeIni(dir, "versionDocument=http://127.0.0.1:8000/v.xml\nupdateArchive=ftp://x/y\n"
                      "updateArchiveSignature=https://u.example.org/a.sig\n"
                      "sampleDownload=http://127.0.0.1:8000/s/sample_download.php\n"));
    EXPECT_EQ(e.versionDocument, QStringLiteral("http://127.0.0.1:8000/v.xml"));
    EXPECT_EQ(e.updateArchive, defaults.updateArchive);
    EXPECT_EQ(e.updateArchiveSignature, QStringLiteral("https://u.example.org/a.sig"));
    EXPECT_EQ(e.sampleSet(QStringLiteral("face_img")),
              QUrl(QStringLiteral("http://127.0.0.1:8000/s/sample_download.php?face_img")));
}

TEST(Endpoints, TheEnvironmentNamesTheFile)
{
    QTemporaryDir dir;
    const QString path = writeIni(dir, "manual=https://m.example.org/\n");
    // The variable holds for the whole process, so it is unset below. The check between is an
    // EXPECT, which lets the test go on to that line even when it fails.
    qputenv("MORVEX_ENDPOINTS", path.toLocal8Bit());
    EXPECT_EQ(hv::gui::Endpoints::load().manual, QStringLiteral("https://m.example.org/"));
    qunsetenv("MORVEX_ENDPOINTS");
}

} // namespace
