// The local version file and the server's version document: triples compared
// as triples, the hexadecimal file read as outside input, one document per
// read.
#include "common_libs/network/versionfile.h"

#include <gtest/gtest.h>

#include <climits>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using hv::net::Version;
using hv::net::VersionFile;

namespace
{

// The file is closed when the QFile leaves scope, so the bytes are written out before a test reads
// the path again.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns a value, so the open is checked with EXPECT; if it fails, the result is empty and the
// caller's comparison fails as well.
QByteArray readRaw(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Builds the document byte for byte, on one line. The numbers are passed as text and inserted as
// they are, so a test can also place blanks, signs or letters in them.
QByteArray versionXml(const QByteArray& major, const QByteArray& minor, const QByteArray& patch)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Applications><Application><ApplicationName>Morvex"
           "</ApplicationName><ApplicationVersion><MajorVersion>" +
           major + "</MajorVersion><MinorVersion>" + minor + "</MinorVersion><PatchVersion>" + patch +
           "</PatchVersion></ApplicationVersion></Application></Applications>";
}

TEST(VersionFile, TriplesAreWrittenExactlyAndComparedInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("morvvr.bin"));
    // The texts are spelled out beside the numbers, so the expected document does not depend on a
    // conversion from Version.
    struct Case {
        Version v;
        const char* major;
        const char* minor;
        const char* patch;
    };
    const Case cases[] = {{{1, 2, 0}, "1", "2", "0"}, {{10, 0, 0}, "10", "0", "0"}, {{1, 10, 0}, "1", "10", "0"},
                          {{0, 0, 1}, "0", "0", "1"}, {{0, 0, 2}, "0", "0", "2"},   {{1, 1, 10}, "1", "1", "10"}};
    for (const Case& c : cases) {
        const VersionFile file(path, hv::net::kMainProgramDefaultVersion);
        ASSERT_TRUE(file.write(c.v));
        const QByteArray raw = readRaw(path);
        // Needed beside the next check, because fromHex() accepts both cases and would hide
        // upper-case digits.
        EXPECT_EQ(raw, raw.toLower()) << "lower-case hex";
        EXPECT_EQ(QByteArray::fromHex(raw), versionXml(c.major, c.minor, c.patch));
        // Written by one program, read by the other.
        EXPECT_EQ(VersionFile(path, hv::net::kUpdateProgramDefaultVersion).read(), c.v);
    }
    // Compared as text, 1.10.0 would come before 1.9.0; here 10 is greater than 9.
    EXPECT_GT((Version{1, 10, 0}), (Version{1, 9, 0}));
    // The major number decides first. Run together as digits, 200 would be less than 1100.
    EXPECT_GT((Version{2, 0, 0}), (Version{1, 10, 0}));
    EXPECT_GT((Version{2, 0, 0}), (Version{1, 5, 0}));
    EXPECT_LT((Version{1, 2, 0}), (Version{1, 2, 1}));
    EXPECT_EQ((Version{1, 2, 0}), (Version{1, 2, 0}));
}

TEST(VersionFile, OutsideContentIsSurvived)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("morvvr.bin"));
    const Version fallback = hv::net::kMainProgramDefaultVersion;
    struct Case {
        QByteArray raw;
        Version expected;
        bool xmlError;
    };
    const QByteArray good = versionXml("1", "2", "3").toHex();
    // Upper-case digits and a trailing line break are accepted. In the numbers, blanks around 1
    // are ignored, an empty text, "x7" and "-3" give 0, "+4" gives 4, and 99999999999 is held at
    // INT_MAX. The file cut just before the name MinorVersion keeps the major 1 already read,
    // leaves the rest 0 and reports an XML error; when no number was read at all, the fallback is
    // returned.
    const Case cases[] = {
        {good.toUpper(), {1, 2, 3}, false},
        {good + "\r\n", {1, 2, 3}, false},
        {versionXml(" 1  ", "", "x7").toHex(), {1, 0, 0}, false},
        {versionXml("99999999999", "-3", "+4").toHex(), {INT_MAX, 0, 4}, false},
        {good.left(good.indexOf(QByteArray("MinorVersion").toHex())), {1, 0, 0}, true},
        {"", fallback, true},
        {"zz not hex at all", fallback, true},
        {QByteArray("<a><b>").toHex(), fallback, true},
        {QByteArray(5000, '\xff'), fallback, true},
    };
    for (const Case& c : cases) {
        writeRaw(path, c.raw);
        QString outcome;
        EXPECT_EQ(VersionFile(path, fallback).read(&outcome), c.expected) << c.raw.left(60).toStdString();
        // Compared with the flag in both directions: damaged input must be reported, and odd
        // numbers in a well-formed document must not be.
        EXPECT_EQ(outcome.startsWith(QLatin1String("XML error: ")), c.xmlError) << outcome.toStdString();
    }
}

TEST(VersionFile, AMissingFileIsCreatedWithTheOwnersDefault)
{
    QTemporaryDir dir;
    const QString main = dir.filePath(QStringLiteral("main.bin"));
    const QString updater = dir.filePath(QStringLiteral("updater.bin"));
    // read() on a missing path returns the default and also writes it, which the raw comparison
    // after it confirms. The two programs have different defaults, 0.0.1 and 0.0.2, so each needs
    // a path of its own.
    EXPECT_EQ(VersionFile(main, hv::net::kMainProgramDefaultVersion).read(), (Version{0, 0, 1}));
    EXPECT_EQ(QByteArray::fromHex(readRaw(main)), versionXml("0", "0", "1"));
    EXPECT_EQ(VersionFile(updater, hv::net::kUpdateProgramDefaultVersion).read(), (Version{0, 0, 2}));
    EXPECT_EQ(QByteArray::fromHex(readRaw(updater)), versionXml("0", "0", "2"));
    // A folder that cannot take the file: nothing written, the default stands.
    const VersionFile nowhere(dir.filePath(QStringLiteral("no/such/folder/morvvr.bin")), {0, 0, 1});
    EXPECT_FALSE(nowhere.write({3, 0, 0}));
    // The refused 3.0.0 leaves no trace: the read falls back to the default given to the
    // constructor.
    EXPECT_EQ(nowhere.read(), (Version{0, 0, 1}));
}

TEST(VersionFile, ServerDocumentIsReadLineByLine)
{
    // The path comes from the build as a string literal, so this reads the real product document
    // and its version has to be kept in step with the 1.1.0 expected below.
    QFile resource(QStringLiteral(MORVEX_PRODUCT_INFO));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(hv::net::parseServerVersion(resource.readAll()), (Version{1, 1, 0}));

    EXPECT_EQ(hv::net::parseServerVersion(versionXml("2", "0", "5")), (Version{2, 0, 5})) << "all on one line";
    // A version element split across lines contributes nothing; every
    // document starts from empty texts.
    EXPECT_EQ(hv::net::parseServerVersion("<MajorVersion>3</MajorVersion>\n<MinorVersion>4</MinorVersion>\n"
                                          "<PatchVersion>\n5</PatchVersion>\n"),
              (Version{3, 4, 0}));
    EXPECT_FALSE(hv::net::parseServerVersion("<html><body>Not Found</body></html>\n").has_value());
    EXPECT_FALSE(hv::net::parseServerVersion("").has_value());
    // The split patch element is the only one, so nothing was read and there is no value. In the
    // 3.4.0 case the same split merely left the patch at 0, because major and minor had been
    // found.
    EXPECT_FALSE(hv::net::parseServerVersion("<PatchVersion>\n5</PatchVersion>\n").has_value());
}

TEST(VersionFile, ThePathIsTheProgramFolder)
{
    // Relative to the executable, not to the working directory, so the result does not depend on
    // where the program is started.
    EXPECT_EQ(hv::net::versionFilePath(), QCoreApplication::applicationDirPath() + QStringLiteral("/morvvr.bin"));
}

} // namespace
