// Version records, the version-document reader, the update server record and
// the text-code routine.
#include "common_libs/SharedData/buildtextfromcodes.h"
#include "common_libs/SharedData/productinfo.h"
#include "common_libs/SharedData/productinforeader.h"
#include "common_libs/SharedData/updateserverinfo.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace
{

// Feeds version documents held in memory through the XML reader and compares the resulting record
// field by field, then checks the default server addresses and the routine that turns integer
// codes into characters. For the XML tests, a fresh record is handed to ProductInfoReader, filled
// from a QXmlStreamReader and returned by value, so a field the document does not supply keeps its
// default of -1 or empty text. The built-in resource and the table of sample documents both take
// this route. The tests share no state and can run in any order.
ProductInfo readDocument(const QByteArray& xml)
{
    ProductInfo info;
    QXmlStreamReader reader(xml);
    // The reader fills info through the pointer, so info must outlive it. No parse error is passed
    // on from here: callers judge a broken document by the fields it left behind.
    ProductInfoReader(&info).read(reader);
    return info;
}

} // namespace

TEST(ProductInfo, StartsUnreadWithBothBuiltTextsEqual)
{
    const ProductInfo info;
    // -1 stands for a number that has not been read. Zero could not serve, since it is a real
    // version number: the built-in document has patch 0.
    EXPECT_EQ(info.majorVersion, -1);
    EXPECT_EQ(info.minorVersion, -1);
    EXPECT_EQ(info.patchVersion, -1);
    EXPECT_TRUE(info.applicationName.isEmpty());
    EXPECT_TRUE(info.reservedText.isEmpty());
    EXPECT_EQ(info.builtTextA.size(), 4);
    EXPECT_EQ(info.builtTextA, info.builtTextB);
}

TEST(ProductInfoReader, ReadsBuiltInResource)
{
    // The ":/" prefix opens a Qt resource linked into the test binary, not a file on disk. The
    // expected numbers below have to follow whenever that document changes.
    QFile file(QStringLiteral(":/ProductInfo.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ProductInfo info = readDocument(file.readAll());
    EXPECT_EQ(info.applicationName, QStringLiteral("Morvex"));
    EXPECT_EQ(info.majorVersion, 1);
    EXPECT_EQ(info.minorVersion, 1);
    EXPECT_EQ(info.patchVersion, 0);
}

// One table row. The label becomes part of the test's name, so it must be unique and made of
// letters and digits; a number expected to stay unread is given as -1.
struct VersionDocumentCase {
    const char* label;
    const char* xml;
    const char* name;
    int major, minor, patch;
};

class ProductInfoReaderDocuments : public ::testing::TestWithParam<VersionDocumentCase>
{
};

TEST_P(ProductInfoReaderDocuments, FillsWhatIsPresent)
{
    const VersionDocumentCase& c = GetParam();
    const ProductInfo info = readDocument(QByteArray(c.xml));
    EXPECT_EQ(info.applicationName, QString::fromUtf8(c.name));
    EXPECT_EQ(info.majorVersion, c.major);
    EXPECT_EQ(info.minorVersion, c.minor);
    EXPECT_EQ(info.patchVersion, c.patch);
}

// In VersionOrderAndBlanks the patch comes before the major number, "\t4 " still reads as 4, and
// the absent minor stays -1. In NotANumber "one" and "1.5" leave -1, yet the 9 after them is read,
// so a bad number does not end the reading. A wrong root yields nothing, while a document cut off
// midway keeps what came before the cut: "Cut" and 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductInfoReaderDocuments,
    ::testing::Values(VersionDocumentCase{"Compact",
                                          "<Applications><Application><ApplicationName>Morvex</ApplicationName>"
                                          "<ApplicationVersion><MajorVersion>2</MajorVersion><MinorVersion>7"
                                          "</MinorVersion><PatchVersion>13</PatchVersion></ApplicationVersion>"
                                          "</Application></Applications>",
                                          "Morvex", 2, 7, 13},
                      VersionDocumentCase{"VersionOrderAndBlanks",
                                          "<?xml version=\"1.0\"?>\n<Applications>\n <Application>\n"
                                          "  <ApplicationVersion>\n   <PatchVersion>\t4 </PatchVersion>\n"
                                          "   <MajorVersion>\n3\n</MajorVersion>\n  </ApplicationVersion>\n"
                                          "  <ApplicationName>Other</ApplicationName>\n </Application>\n"
                                          "</Applications>\n",
                                          "Other", 3, -1, 4},
                      VersionDocumentCase{"NotANumber",
                                          "<Applications><Application><ApplicationVersion>"
                                          "<MajorVersion>one</MajorVersion><MinorVersion>1.5</MinorVersion>"
                                          "<PatchVersion>9</PatchVersion></ApplicationVersion></Application>"
                                          "</Applications>",
                                          "", -1, -1, 9},
                      VersionDocumentCase{"WrongRoot",
                                          "<Products><Application><ApplicationName>X</ApplicationName>"
                                          "</Application></Products>",
                                          "", -1, -1, -1},
                      VersionDocumentCase{"TruncatedDocument",
                                          "<Applications><Application><ApplicationName>Cut</ApplicationName>"
                                          "<ApplicationVersion><MajorVersion>5</MajorVersion><MinorVer",
                                          "Cut", 5, -1, -1},
                      VersionDocumentCase{"Empty", "", "", -1, -1, -1}),
    [](const ::testing::TestParamInfo<VersionDocumentCase>& info) { return std::string(info.param.label); });

TEST(UpdateServerInfo, AddressesOnPort8080)
{
    const UpdateServerInfo server;
    EXPECT_TRUE(server.reservedText.isEmpty());
    // The host itself is not pinned. Splitting at '/' and taking parts 0 to 2 gives "http:", an
    // empty part and the host with its port, which is how the two addresses are compared below.
    EXPECT_TRUE(server.patchUrl.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(server.patchUrl.endsWith(QStringLiteral(":8080/downloads/ProductUpdate.hvpatch")));
    EXPECT_TRUE(server.versionUrl.endsWith(QStringLiteral(":8080/ProductInfo.xml")));
    // Both addresses name the same server.
    EXPECT_EQ(server.patchUrl.section(QLatin1Char('/'), 0, 2), server.versionUrl.section(QLatin1Char('/'), 0, 2));
    EXPECT_EQ(server.localRoot, QStringLiteral("D:\\"));
}

TEST(BuildTextFromCodes, AppendsOneCharacterPerCode)
{
    // Inverts the routine under test, which divides a code by textCodeDivisor and subtracts the
    // quotient from textCodeBase. The remainder must lie between 0 and textCodeDivisor - 1, or the
    // quotient moves on to a neighbouring character.
    auto codeFor = [](ushort c, int remainder) { return (textCodeBase - c) * textCodeDivisor + remainder; };
    QString text = QStringLiteral("pre");
    // An empty list adds nothing, and the text already present is kept, as the "pre" in front of
    // the next result also shows.
    buildTextFromCodes({}, text);
    EXPECT_EQ(text, QStringLiteral("pre"));

    // Every remainder of the division gives the same character.
    buildTextFromCodes({codeFor('A', 0), codeFor('b', textCodeDivisor - 1), codeFor('7', 3)}, text);
    EXPECT_EQ(text, QStringLiteral("preAb7"));

    // The division truncates toward zero: -1 / d is 0 and -(d + 1) / d is -1.
    QString negative;
    // Quotients 0 and -1 give textCodeBase and textCodeBase + 1. Rounding down instead would give
    // -1 and -2, moving both characters up by one.
    buildTextFromCodes({-1, -(textCodeDivisor + 1)}, negative);
    ASSERT_EQ(negative.size(), 2);
    EXPECT_EQ(negative.at(0).unicode(), textCodeBase);
    EXPECT_EQ(negative.at(1).unicode(), textCodeBase + 1);
}
