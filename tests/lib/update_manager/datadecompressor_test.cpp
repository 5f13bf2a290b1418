// Unpacking update archives: the archive format read exactly, and damaged or
// hostile archives refused without writing outside the unpack folder and
// without memory growing with what an archive declares.
#include "update_manager/src/datadecompressor.h"

#include "testkit/update/updatearchivewriter.h"
#include "testkit/update/updatefiles.h"
#include "testkit/waitlimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using morvex::test::UpdateArchiveWriter;

namespace
{

// What one run of the unpacker reported and left. A true completed says only that the run ended,
// which it does after a refusal too; success shows in an empty error.
struct Unpacked {
    bool completed = false;
    QString error;
    QStringList names;
    std::vector<int> counts;
    bool archiveLeft = true;
};

class DataDecompressorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // The unpack folder lies two levels down, so a file unpacked as ../x would land in out/x,
        // still inside the temporary folder, where a test can look for it.
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("out/inner")));
        out_ = root_.filePath(QStringLiteral("out/inner"));
    }

    // Writes the archive outside the unpack folder, so that the folder's listing shows only what
    // was unpacked, runs the unpacker thread to its end and then collects its results. The checks
    // are EXPECT ones because a failing ASSERT returns no value, which a function with a result
    // does not allow.
    Unpacked unpack(const QByteArray& archive)
    {
        const QString path = root_.filePath(QStringLiteral("update.bin"));
        EXPECT_TRUE(morvex::test::writeFile(path, archive));
        DataDecompressor unpacker;
        Unpacked result;
        // Direct: the counts are collected in the unpacker's thread and read after wait().
        QObject::connect(&unpacker, &DataDecompressor::percentageCompleted,
                         [&result](int n) { result.counts.push_back(n); });
        unpacker.setFiles(QStringList{path});
        unpacker.setOutputFolder(out_);
        unpacker.start();
        EXPECT_TRUE(unpacker.wait(morvex::testkit::waitLimit(30000)));
        result.completed = unpacker.isCompleted();
        result.error = unpacker.errorString();
        result.names = unpacker.entryNames();
        result.archiveLeft = QFile::exists(path);
        return result;
    }

    QByteArray output(const QString& name) const { return morvex::test::readFile(QDir(out_).filePath(name)); }
    // Hidden and system entries are listed as well, so a leftover under a dot name would be seen.
    QStringList outputNames() const
    {
        return QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir root_;
    QString out_;
};

TEST_F(DataDecompressorTest, ReadsEntriesChunksAndMarkersExactly)
{
    const QByteArray ten = morvex::test::patternBytes(10, 1);
    const QByteArray five = morvex::test::patternBytes(5, 2);
    UpdateArchiveWriter w;
    w.count(2);
    w.name(QStringLiteral("ten.dll"));
    w.name(QStringLiteral("five.txt"));
    // The contents follow in the order of the names: a size, then a marker and a chunk as often as
    // it takes to reach that size.
    w.size(10);
    w.marker(1);
    w.chunk(ten);
    w.size(5);
    w.marker(7); // any non-zero marker announces a chunk
    w.chunk(five.left(3));
    w.marker(1);
    w.chunk(five.mid(3));

    const Unpacked r = unpack(w.bytes());
    EXPECT_TRUE(r.completed);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.names, (QStringList{QStringLiteral("ten.dll"), QStringLiteral("five.txt")}));
    // One count is sent per chunk and runs on across entries: one chunk for ten.dll, then two, of
    // 3 and 2 bytes, for five.txt.
    EXPECT_EQ(r.counts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(output(QStringLiteral("ten.dll")), ten);
    EXPECT_EQ(output(QStringLiteral("five.txt")), five);
    EXPECT_FALSE(r.archiveLeft);
}

TEST_F(DataDecompressorTest, ZeroMarkersEndEmptyAndShortEntries)
{
    const QByteArray four = morvex::test::patternBytes(4, 3);
    UpdateArchiveWriter w;
    w.count(4);
    for (const char* name : {"empty", "a", "b", "short"})
        w.name(QString::fromLatin1(name));
    w.size(0); // an empty file: its size and a 0 marker
    w.marker(0);
    w.size(4); // complete after one chunk: no marker follows
    w.marker(1);
    w.chunk(four);
    w.size(0);   // so this stray 0 is b's size ...
    w.marker(0); // ... and this b's end
    w.size(10);  // a 0 marker ends an entry before its size
    w.marker(1);
    w.chunk(four);
    w.marker(0);

    const Unpacked r = unpack(w.bytes());
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // Four entries but two counts: only the chunks of a and short are counted, and the entries
    // without content add nothing.
    EXPECT_EQ(r.counts, (std::vector<int>{1, 2}));
    // Existence is checked apart from the content, so that a missing file cannot pass for an empty
    // one.
    EXPECT_TRUE(QFile::exists(QDir(out_).filePath(QStringLiteral("empty"))));
    EXPECT_TRUE(output(QStringLiteral("empty")).isEmpty());
    EXPECT_EQ(output(QStringLiteral("a")), four);
    EXPECT_TRUE(output(QStringLiteral("b")).isEmpty());
    EXPECT_EQ(output(QStringLiteral("short")), four);
}

TEST_F(DataDecompressorTest, RoundTripsWhatAPublisherWrites)
{
    QVector<UpdateArchiveWriter::File> files;
    // The sizes run 0, 3001, 6002 up to 15005 bytes, so an empty file and files longer than 4096
    // bytes are both among them.
    for (int i = 0; i < 6; ++i)
        files.push_back({QStringLiteral("file %1.bin").arg(i), morvex::test::patternBytes(i * 3001, i)});
    files.push_back({QStringLiteral("Ünïcode ßtring.txt"), QByteArray(70000, 'z')});
    UpdateArchiveWriter w;
    w.archive(files, 4096);

    const Unpacked r = unpack(w.bytes());
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_EQ(r.names.size(), files.size());
    for (const auto& f : files)
        EXPECT_EQ(output(f.name), f.content) << f.name.toStdString();
    ASSERT_FALSE(r.counts.empty());
    // Holds without knowing how many chunks the writer made: counts of 1, 2, 3 end in 3 and are
    // three, while 1, 3 would fail.
    EXPECT_EQ(r.counts.back(), static_cast<int>(r.counts.size()));
}

// Names that could reach outside the unpack folder, or clash there.
TEST_F(DataDecompressorTest, RefusesNamesThatAreNotPlainFileNames)
{
    const QString tooLong(300, QLatin1Char('n'));
    // The last two cases use a name twice, once spelled alike and once differing in case only,
    // which is a single file where the file system ignores case.
    const std::vector<QStringList> cases = {
        {QStringLiteral("../x")},
        {QStringLiteral("a/b")},
        {QStringLiteral("a\\b")},
        {QStringLiteral("")},
        {QString()}, // null string
        {QStringLiteral(".")},
        {QStringLiteral("..")},
        {QStringLiteral("/etc/x")},
        {QStringLiteral("c:x")},
        {QStringLiteral("bell\x07")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x")},
        {tooLong},
        {QStringLiteral("x"), QStringLiteral("x")},
        {QStringLiteral("Readme"), QStringLiteral("README")},
    };
    for (const QStringList& names : cases) {
        UpdateArchiveWriter w;
        w.count(names.size());
        for (const QString& n : names)
            w.name(n);
        // Each name gets a sound entry of one byte, so that only the names can be the reason for a
        // refusal.
        for (int i = 0; i < names.size(); ++i) {
            w.size(1);
            w.marker(1);
            w.chunk("x");
        }
        const Unpacked r = unpack(w.bytes());
        EXPECT_FALSE(r.error.isEmpty()) << names.join('|').toStdString();
        EXPECT_TRUE(r.completed);
        EXPECT_TRUE(r.names.isEmpty());
        EXPECT_FALSE(r.archiveLeft);
        // Holds for the repeated names too: the first x must not be left behind because only the
        // second one clashes.
        EXPECT_TRUE(outputNames().isEmpty()) << names.join('|').toStdString();
        EXPECT_FALSE(QFile::exists(root_.filePath(QStringLiteral("out/x"))));
    }
}

// Every cut of a sound archive is an early end.
TEST_F(DataDecompressorTest, RefusesEveryTruncation)
{
    UpdateArchiveWriter w;
    w.archive({{QStringLiteral("a"), morvex::test::patternBytes(300, 4)},
               {QStringLiteral("b"), QByteArray()},
               {QStringLiteral("c"), morvex::test::patternBytes(90, 5)}},
              64);
    const QByteArray sound = w.bytes();
    // The whole archive has to be accepted first; otherwise the refusals below would say nothing
    // about the cuts.
    ASSERT_TRUE(unpack(sound).error.isEmpty());
    // Runs from an empty file to one byte short of the whole. A cut right after a complete entry
    // is refused as well, since the count at the start still promises three.
    for (int cut = 0; cut < sound.size(); ++cut) {
        // Each round starts with an empty folder, so files of an earlier run cannot affect it.
        QDir(out_).removeRecursively();
        QDir().mkpath(out_);
        const Unpacked r = unpack(sound.left(cut));
        EXPECT_FALSE(r.error.isEmpty()) << "cut at " << cut;
        EXPECT_TRUE(r.names.isEmpty());
    }
}

// Declared counts and lengths are checked before anything is allocated.
TEST_F(DataDecompressorTest, RefusesDamagedAndHugeDeclarations)
{
    // Puts a sound count and name before the entry that body writes, so that reading gets as far
    // as the damaged part.
    auto oneEntry = [](const std::function<void(UpdateArchiveWriter&)>& body) {
        UpdateArchiveWriter w;
        w.count(1);
        w.name(QStringLiteral("f"));
        body(w);
        return w.bytes();
    };
    // qCompress puts the unpacked length in four big-endian bytes before the zlib stream, whose
    // header takes the next two. Bytes 8 and 9 are therefore compressed data, and the length still
    // reads 100, as the entry's size does.
    QByteArray badZlib = qCompress(QByteArray(100, 'q'));
    badZlib[8] = static_cast<char>(badZlib[8] ^ 0x5a);
    badZlib[9] = static_cast<char>(badZlib[9] ^ 0x5a);
    // Five bytes that claim to be ten. The entry below declares a size of 10 too, so the two
    // declarations agree and only the unpacked data contradicts them.
    QByteArray liesAboutLength = qCompress(QByteArray(5, 'q'));
    qToBigEndian<quint32>(10, liesAboutLength.data());
    QByteArray hugeDeclared = qCompress(QByteArray(5, 'q'));
    qToBigEndian<quint32>(0x7ffffff0u, hugeDeclared.data());

    struct Case {
        const char* what;
        QByteArray archive;
    };
    // Numbers are big-endian and signed: ffffffff is a count of -1. A count of 0x100 is 256 names,
    // whose 4-byte lengths alone would take 1024 bytes where 64 follow. Names are UTF-16, so a
    // length of 3 bytes cannot be right, while the huge length is even and fails by its size
    // alone.
    const std::vector<Case> cases = {
        {"huge count", QByteArray::fromHex("7fffffff")},
        {"negative count", QByteArray::fromHex("ffffffff")},
        {"count beyond the file", QByteArray::fromHex("00000100") + QByteArray(64, '\0')},
        {"huge name", QByteArray::fromHex("00000001"
                                          "7ffffffe") +
                          QByteArray(64, 'a')},
        {"odd name length", QByteArray::fromHex("00000001"
                                                "00000003") +
                                QByteArray(64, 'a')},
        {"negative size", oneEntry([](UpdateArchiveWriter& w) {
             w.size(-5);
             w.marker(0);
         })},
        {"huge chunk", oneEntry([](UpdateArchiveWriter& w) {
             w.size(5);
             w.marker(1);
             w.raw(QByteArray::fromHex("7ffffff0"));
             w.raw(QByteArray(64, 'c'));
         })},
        {"null chunk", oneEntry([](UpdateArchiveWriter& w) {
             w.size(5);
             w.marker(1);
             // This length is how QDataStream writes a null byte array, as opposed to the empty
             // one in the next case; neither brings the data that a non-zero marker announces.
             w.raw(QByteArray::fromHex("ffffffff"));
         })},
        {"empty chunk", oneEntry([](UpdateArchiveWriter& w) {
             w.size(5);
             w.marker(1);
             w.chunk(QByteArray());
         })},
        {"bad zlib", oneEntry([&](UpdateArchiveWriter& w) {
             w.size(100);
             w.marker(1);
             w.byteArray(badZlib);
         })},
        {"declared length lies", oneEntry([&](UpdateArchiveWriter& w) {
             w.size(10);
             w.marker(1);
             w.byteArray(liesAboutLength);
         })},
        {"huge declared length", oneEntry([&](UpdateArchiveWriter& w) {
             // The largest 32-bit size, so that the chunk's claim of 0x7ffffff0 bytes, almost 2
             // GiB, fits the entry and has to be refused on other grounds.
             w.size(0x7fffffff);
             w.marker(1);
             w.byteArray(hugeDeclared);
         })},
        {"chunks beyond the size", oneEntry([](UpdateArchiveWriter& w) {
             w.size(5);
             w.marker(1);
             w.chunk(QByteArray(8, 'x'));
         })},
    };
    // A peak does not fall again, so the difference taken after the loop covers the costliest
    // case, whichever it was.
    const qint64 peakBefore = morvex::test::peakResidentBytes();
    for (const Case& c : cases) {
        QDir(out_).removeRecursively();
        QDir().mkpath(out_);
        const Unpacked r = unpack(c.archive);
        EXPECT_FALSE(r.error.isEmpty()) << c.what;
        EXPECT_TRUE(r.completed) << c.what;
        EXPECT_TRUE(r.names.isEmpty()) << c.what;
        EXPECT_FALSE(r.archiveLeft) << c.what;
    }
    // The bound is 64 MiB times the factor, far below the nearly 2 GiB that several cases declare.
    EXPECT_LT(morvex::test::peakResidentBytes() - peakBefore,
              morvex::test::residentMemoryFactor() * 64ll * 1024 * 1024);
}

TEST_F(DataDecompressorTest, ReportsAMissingArchiveOrFolder)
{
    DataDecompressor unpacker;
    unpacker.setFiles(QStringList{root_.filePath(QStringLiteral("missing.bin"))});
    unpacker.setOutputFolder(out_);
    unpacker.start();
    ASSERT_TRUE(unpacker.wait(morvex::testkit::waitLimit(10000)));
    // A run that could not read its archive still counts as completed; the failure shows in the
    // error string.
    EXPECT_TRUE(unpacker.isCompleted());
    EXPECT_FALSE(unpacker.errorString().isEmpty());

    // This archive is sound and exists, which leaves the empty output folder as the reason for the
    // error. The same unpacker object is started a second time, which QThread allows once a run
    // has finished.
    UpdateArchiveWriter w;
    w.archive({{QStringLiteral("a"), QByteArray("abc")}}, 8);
    const QString path = root_.filePath(QStringLiteral("a.bin"));
    ASSERT_TRUE(morvex::test::writeFile(path, w.bytes()));
    unpacker.setFiles(QStringList{path});
    unpacker.setOutputFolder(QString()); // never the working directory
    unpacker.start();
    ASSERT_TRUE(unpacker.wait(morvex::testkit::waitLimit(10000)));
    EXPECT_FALSE(unpacker.errorString().isEmpty());
    // The relative path looks in the working directory, where an empty folder name would have led
    // the file.
    EXPECT_FALSE(QFile::exists(QStringLiteral("a")));
}

} // namespace
