/*
 * Checks how MetaInfo turns an XML table of processes and steps into texts that
 * processInfo(process, step) looks up, where step -1 asks for the text of the process itself. The
 * fixture tests share one table, loaded once from the Qt resource, and just read it. The plain
 * tests build their own MetaInfo and, through writeFile, feed it small files in a temporary
 * directory, to reach what the resource cannot show: processes beyond the last slot, a table cut
 * short and bytes that are not XML.
 */
#include "common_libs/SharedData/metainfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Answer for a process number outside the slots 0 to 10. An empty text means something else: the
// number is acceptable, but the table holds no text for it.
const char* const notAvailable = "status not available";

// Parses the resource once for the whole suite. The table is static and shared, so a test that
// changed it would alter what later tests see.
class MetaInfoResource : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        table = new MetaInfo;
        table->loadProcessInfo(":/processInfo.xml");
    }
    static void TearDownTestSuite()
    {
        delete table;
        table = nullptr;
    }
    static MetaInfo* table;
};

MetaInfo* MetaInfoResource::table = nullptr;

struct Lookup {
    int process;
    int step;
    const char* text; // trimmed text expected
};

TEST_F(MetaInfoResource, EveryProcessAndStepOfTheTable)
{
    const Lookup cases[] = {
        {0, -1, "Project Wizard"},
        {0, 0, "Project Creation."},
        {0, 3, "Project Creation Aborted."},
        {1, -1, "Project Load."},
        {1, 2, "Project Load Aborted."},
        {2, -1, "Add Images."},
        {2, 1, "Click on Image Alignment icon."},
        {3, -1, "Project Unload."},
        {3, 1, "Project Unloaded."},
        {5, -1, "Calibration"},
        {5, 0, "Detecting Features..."},
        {5, 1, "Matching Images..."},
        {5, 3, "Loading Aligned Images..."},
        {5, 4, "Click on 3D Masking icon."},
        {6, -1, "3D Mask"},
        {6, 3, "3D Mask Updated."},
        {7, -1, "Image Masks"},
        {7, 1, "Generating Super-pixels..."},
        {7, 11,
         "If satisfied with coarse model, click on Surface Refinement. Otherwise take lock and edit those images "
         "whose masking is not proper."},
        {7, 12, "Initial Mesh Generated."},
        {8, -1, "Refine Model"},
        {8, 1,
         "Refining Surface...Pause process if satisfied with details (In some cases more details can distort the "
         "model)..."},
        {9, -1, "Generating Texture."},
        {9, 1, "3D Model is ready. Export it from File>Export Model with Texture option."},
        {10, -1, "Morvex Welcomes"},
        {10, 0, "Welcome!! Create a new project from File menu..."},
        {10, 7, "Mark some area of object. Select Background Marker."},
    };
    // Trimmed, because step texts carry padding that StepTextsKeepTheirPadding checks on its own.
    // A failure prints the pair, such as 7/11.
    for (const Lookup& c : cases)
        EXPECT_EQ(table->processInfo(c.process, c.step).trimmed().toStdString(), c.text) << c.process << "/" << c.step;

    // Number of steps by process number. Process 7 has 13, so its last step is 12, the one looked
    // up above; process 4 has none, so the inner loop does not run for it.
    const int stepCounts[11] = {4, 3, 3, 2, 0, 5, 4, 13, 3, 2, 12};
    for (int p = 0; p < 11; ++p) {
        EXPECT_EQ(table->stepTexts[static_cast<size_t>(p)].size(), stepCounts[p]) << p;
        for (int s = 0; s < stepCounts[p]; ++s)
            EXPECT_FALSE(table->processInfo(p, s).trimmed().isEmpty()) << p << "/" << s;
    }
    // Ten texts for eleven slots: process 4 has none.
    EXPECT_EQ(table->processTexts.size(), 10);
}

TEST_F(MetaInfoResource, StepTextsKeepTheirPadding)
{
    const QString text = table->processInfo(5, 2);
    EXPECT_TRUE(text.contains("Aligning Images..."));
    EXPECT_TRUE(text.startsWith(' '));
    // What follows the sentence, starting at its index plus its length. It must contain a newline
    // and nothing but white space.
    const QString tail = text.mid(text.indexOf("Aligning Images...") + int(qstrlen("Aligning Images...")));
    EXPECT_TRUE(tail.contains('\n'));
    EXPECT_TRUE(tail.trimmed().isEmpty());
    // Process texts come as they stand.
    EXPECT_EQ(table->processInfo(6, -1), "3D Mask");
}

TEST_F(MetaInfoResource, TwoPartHintsHoldBothPartsSeparatedByBlankLines)
{
    const QString hint = table->processInfo(10, 1);
    // The two sentences differ slightly in wording, so each search finds its own part. indexOf
    // gives -1 for an absent text, and the ASSERTs stop the test before such an index reaches
    // mid().
    const int first =
        hint.indexOf("Adjust red cube such that it tightly encloses complete object. Select Box Mode icon.");
    const int second = hint.indexOf("Adjust cube such that it tightly encloses object.Select Box Mode Icon");
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    EXPECT_TRUE(hint.mid(first, second - first).contains("\n\n"));

    const QString twice = table->processInfo(10, 2);
    const QString sentence = "Box Mode: Left Click- Rotation; Right Click- Zoom-In/Out; Scroll Wheel Click- "
                             "Translation. Adjust scene by deselecting Box Mode.";
    EXPECT_EQ(twice.count(sentence), 2);
    EXPECT_EQ(table->processInfo(10, 11).count("Draw a rectangle such that it tightly encloses complete object. "
                                               "Select Foreground Marker."),
              2);
}

TEST_F(MetaInfoResource, MissingEntriesAndOutOfRangeNumbers)
{
    // The two kinds of lookup treat unknown processes differently. With a step, a number without a
    // slot gives notAvailable; with step -1, process 11 gives an empty text, yet a negative
    // process gives notAvailable here too.
    const struct {
        int process;
        int step;
        const char* text;
    } cases[] = {
        {4, 0, ""},            // slot without steps
        {4, -1, ""},           // process without text
        {5, 9, ""},            // step the table does not list
        {11, 0, notAvailable}, // no slot
        {-1, 0, notAvailable},
        {-1, -1, notAvailable},
        {11, -1, ""}, // process text of an unknown process
        {1000, 3, notAvailable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table->processInfo(c.process, c.step).toStdString(), c.text) << c.process << "/" << c.step;
}

// Returns the full path, or an empty string if the file cannot be opened or the write comes up
// short, so callers assert on the path before loading it. An existing file of that name is
// overwritten, which the truncation test relies on.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    // The QFile destructor closes and flushes the file on return, before the caller loads it.
    return path;
}

TEST(MetaInfo, FreshTableHasElevenEmptySlots)
{
    MetaInfo table;
    EXPECT_EQ(table.processSlotCount, 11);
    EXPECT_EQ(table.stepTexts.size(), 11u);
    EXPECT_TRUE(table.processTexts.isEmpty());
    // Slot 5 exists before anything is loaded, so the answer is empty; 11 is one past the last
    // slot.
    EXPECT_EQ(table.processInfo(5, 2), "");
    EXPECT_EQ(table.processInfo(11, 2), notAvailable);
}

TEST(MetaInfo, StepsOfAProcessWithoutASlotAreNotStored)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Processes 11 and 250 have no slot, so their steps are dropped while their own texts stay.
    // Process 2 comes last to show that parsing goes on after them.
    const QString path = writeFile(dir, "p.xml", R"(<?xml version="1.0"?>
<Processes>
  <Process><ProcessId>11</ProcessId><ProcessInfo>Eleven</ProcessInfo>
    <SubProcesses><SubProcess><SubProcessId>0</SubProcessId><SubProcessInfo>lost</SubProcessInfo></SubProcess></SubProcesses>
  </Process>
  <Process><ProcessId>250</ProcessId><ProcessInfo>Far</ProcessInfo>
    <SubProcesses><SubProcess><SubProcessId>1</SubProcessId><SubProcessInfo>lost too</SubProcessInfo></SubProcess></SubProcesses>
  </Process>
  <Process><ProcessId>2</ProcessId><ProcessInfo>Two</ProcessInfo>
    <SubProcesses><SubProcess><SubProcessId>0</SubProcessId><SubProcessInfo>kept</SubProcessInfo></SubProcess></SubProcesses>
  </Process>
</Processes>
)");
    ASSERT_FALSE(path.isEmpty());
    MetaInfo table;
    table.loadProcessInfo(path);
    EXPECT_EQ(table.stepTexts.size(), 11u);
    EXPECT_EQ(table.processInfo(11, -1), "Eleven");
    EXPECT_EQ(table.processInfo(250, -1), "Far");
    EXPECT_EQ(table.processInfo(11, 0), notAvailable);
    EXPECT_EQ(table.processInfo(2, 0), "kept");
    EXPECT_EQ(table.processInfo(2, -1), "Two");
    // The step text of process 11 might also have landed under another process, which the lookups
    // above would not notice.
    for (const auto& slot : table.stepTexts)
        for (const QString& text : slot)
            EXPECT_NE(text, "lost");
}

TEST(MetaInfo, TruncatedTableKeepsWhatWasReadBeforeTheCut)
{
    QFile resource(":/processInfo.xml");
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray full = resource.readAll();
    // This sentence belongs to step 2 of process 5, so a cut here falls after the complete step 1.
    const int cut = full.indexOf("Aligning Images...");
    ASSERT_GT(cut, 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Cuts before the sentence, inside it, ahead of the number of process 7, after ten bytes, and
    // down to an empty file.
    for (int length : {cut, cut + 5, int(full.indexOf("<ProcessId>7")), 10, 0}) {
        const QString path = writeFile(dir, "cut.xml", full.left(length));
        ASSERT_FALSE(path.isEmpty());
        MetaInfo table;
        table.loadProcessInfo(path); // must end, whatever the cut
        // The cuts at 10 and 0 bytes are too short to hold an entry, so these lookups apply just
        // to the longer ones.
        if (length >= cut) {
            EXPECT_EQ(table.processInfo(5, 1).trimmed(), "Matching Images...") << length;
            EXPECT_EQ(table.processInfo(0, -1), "Project Wizard") << length;
        }
        // Process 10 lies behind each cut: its slot exists but stays empty, while 11 still counts
        // as out of range.
        EXPECT_EQ(table.processInfo(10, 0), "") << length;
        EXPECT_EQ(table.processInfo(11, 0), notAvailable) << length;
    }
}

TEST(MetaInfo, UnreadableOrMalformedFilesLeaveTheTablesEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MetaInfo missing;
    missing.loadProcessInfo(dir.filePath("absent.xml"));
    EXPECT_TRUE(missing.processTexts.isEmpty());

    // The length is given because the data starts with a zero byte, at which the plain constructor
    // would stop and leave an empty array. Nine takes in the terminating zero of the literal.
    const QString garbage = writeFile(dir, "garbage.xml", QByteArray("\x00\x01<<>>&&", 9));
    ASSERT_FALSE(garbage.isEmpty());
    MetaInfo bad;
    bad.loadProcessInfo(garbage);
    EXPECT_TRUE(bad.processTexts.isEmpty());
    EXPECT_EQ(bad.processInfo(5, 2), "");
    EXPECT_EQ(bad.processInfo(-3, 2), notAvailable);
}

} // namespace
