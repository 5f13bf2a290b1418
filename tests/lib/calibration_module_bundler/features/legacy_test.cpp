// The older entry points: key files, the match table, the options file, the
// single-pass detection and matching of the calibration thread and the
// matcher, and the default detection path of the detection thread.

#include "featuretestkit.h"

#include "calibration_module_bundler/src/bundlerapp.h"
#include "calibration_module_bundler/src/calibrationthreadbundler.h"
#include "calibration_module_bundler/src/featuredetectionthread.h"
#include "calibration_module_bundler/src/fasthessiandetector.h"
#include "calibration_module_bundler/src/hessiandetector.h"
#include "calibration_module_bundler/src/legacyfeatures.h"
#include "calibration_module_bundler/src/matcher.h"
#include "calibration_module_bundler/src/matchtable.h"
#include "calibration_module_bundler/src/starkeypointdetector.h"
#include "common_libs/util/interruper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QReadWriteLock>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace
{

// A file that cannot be opened gives an empty list, the same as an empty file, so callers that
// care must check for existence separately. A final newline adds no extra entry.
std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Fields stand in file order, with y before x; levels collects the 128 integers of the seven lines
// that follow the position.
struct KeyFileEntry {
    float y, x, size, angle;
    std::vector<int> levels;
};

// A strict reader of the key-file layout: any deviation fails the test.
std::vector<KeyFileEntry> readKeyFileStrictly(const std::string& path)
{
    const std::vector<std::string> lines = readLines(path);
    std::vector<KeyFileEntry> entries;
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return entries;
    std::istringstream header(lines[0]);
    std::size_t count = 0;
    int length = 0;
    header >> count >> length;
    EXPECT_EQ(length, 128);
    // One header line, then eight lines for each key point: its position and seven lines of
    // levels.
    EXPECT_EQ(lines.size(), 1 + 8 * count);
    // The last line of entry k has index 8 * k + 8, so a file shorter than its header promises
    // ends the loop instead of reading past the list.
    for (std::size_t k = 0; k < count && 8 * k + 8 < lines.size() + 0; ++k) {
        KeyFileEntry entry{};
        std::istringstream position(lines[1 + 8 * k]);
        position >> entry.y >> entry.x >> entry.size >> entry.angle;
        // Only white space may follow the four numbers; a fifth value fails here.
        EXPECT_TRUE(position.eof() || (position >> std::ws).eof());
        for (std::size_t l = 0; l < 7; ++l) {
            const std::string& text = lines[2 + 8 * k + l];
            EXPECT_EQ(text.front(), ' ');
            EXPECT_EQ(text.back(), ' ');
            std::istringstream values(text);
            int value = 0;
            std::size_t inLine = 0;
            while (values >> value) {
                EXPECT_GE(value, 0);
                EXPECT_LE(value, 255);
                entry.levels.push_back(value);
                ++inLine;
            }
            // Six lines of 20 values and one of 8 make 6 * 20 + 8 = 128.
            EXPECT_EQ(inLine, l < 6 ? 20u : 8u);
        }
        entries.push_back(entry);
    }
    return entries;
}

// The engine's match-table reader over n images.
class MatchTableReader : public BundlerApp
{
public:
    // Does no start-up work; the test fills the image records and calls the table reader itself.
    bool OnInit() override { return true; }
};

// The extension in the name selects the format. The tests use png, which is lossless, so the
// detectors see exactly the pixels that were drawn.
std::string writeImage(const QTemporaryDir& dir, const std::string& name, const cv::Mat& image)
{
    const std::string path = QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
}

// Small textured test photographs with a few dark blobs.
cv::Mat testPhoto(int seed)
{
    // The seed fixes the texture, so different seeds give different photographs that stay the same
    // from run to run. The two discs are drawn over it, one black and one white, to offer blobs of
    // both signs.
    cv::Mat image = featuretest::texture(cv::Size(160, 120), 3.0, static_cast<std::uint64_t>(seed));
    cv::circle(image, cv::Point(50, 60), 6, cv::Scalar(0), -1);
    cv::circle(image, cv::Point(110, 40), 9, cv::Scalar(255), -1);
    return image;
}

} // namespace

// Checks the written text literally first, then parses it back and compares the numbers, so that
// both the layout and the precision are pinned down.
TEST(KeyFileTest, LayoutAndRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The values probe number formatting: a fraction that is exact in binary, one with more than
    // six significant digits, one near zero and one in the thousands. An angle of -1 must pass
    // through unchanged.
    std::vector<cv::KeyPoint> keys = {cv::KeyPoint(12.5f, 7.25f, 15.0f, -1.0f),
                                      cv::KeyPoint(1234.567f, 0.001f, 9.0f, 45.0f),
                                      cv::KeyPoint(3.0f, 2999.5f, 22.22f, -1.0f)};
    // Three rows of 64 values within ±0.45. At 512 levels per unit the largest is about 230, so
    // nothing reaches the 255 limit and the round trip can be checked without clipping.
    std::vector<float> descriptors(64 * 3);
    for (std::size_t v = 0; v < descriptors.size(); ++v)
        descriptors[v] = 0.45f * std::sin(0.37f * static_cast<float>(v));
    const std::string path = QDir(dir.path()).filePath("view.key").toStdString();
    Bundler_Preprocesser preprocesser;
    ASSERT_TRUE(preprocesser.write_key_file(keys, descriptors, path));

    const std::vector<std::string> lines = readLines(path);
    // One header line and 3 * 8 lines of key points.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "3 128");
    EXPECT_EQ(lines[1], "7.25 12.5 15 -1");
    // Index 9 is 1 + 8 * 1, the position line of the second key point. It shows y before x and six
    // significant digits: 1234.567 becomes 1234.57.
    EXPECT_EQ(lines[9], "0.001 1234.57 9 45");

    const std::vector<KeyFileEntry> entries = readKeyFileStrictly(path);
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        // The tolerance is relative above 1, because six significant digits leave a larger
        // absolute error in larger coordinates: 1234.57 is off by 0.003, within the 0.012 allowed.
        EXPECT_NEAR(entries[k].x, keys[k].pt.x, 1e-5 * std::max(1.0f, std::fabs(keys[k].pt.x)));
        EXPECT_NEAR(entries[k].y, keys[k].pt.y, 1e-5 * std::max(1.0f, std::fabs(keys[k].pt.y)));
        EXPECT_NEAR(entries[k].size, keys[k].size, 1e-4);
        EXPECT_EQ(entries[k].angle, keys[k].angle);
        ASSERT_EQ(entries[k].levels.size(), 128u);
        for (std::size_t v = 0; v < 64; ++v) {
            // Positive and negative parts, 512 levels per unit.
            const float back = static_cast<float>(entries[k].levels[2 * v] - entries[k].levels[2 * v + 1]) / 512.0f;
            // Half a level is the most that rounding to the nearest level can lose. For 0.3, which
            // is 153.6 levels, 154 reads back as 0.30078 and passes, while a truncated 153 gives
            // 0.29883 and fails.
            EXPECT_NEAR(back, descriptors[64 * k + v], 0.5f / 512.0f + 1e-6f);
        }
    }
}

// Walks through the refusals of the older helpers one after the other. Besides the returned value
// it checks that a refusal leaves no file behind and does not alter the caller's lists.
TEST(KeyFileTest, MalformedInputsAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two key points need exactly 2 * 64 = 128 floats; the cases below miss that length, hold a
    // non-finite value or name an unusable path.
    const std::vector<cv::KeyPoint> two = {cv::KeyPoint(1, 2, 9), cv::KeyPoint(3, 4, 9)};
    std::vector<float> withNan(128, 0.1f);
    // Index 70 lies in the second row and index 3, used for infinity, in the first, so a check of
    // the first row alone would not be enough.
    withNan[70] = std::nanf("");
    std::vector<float> withInf(128, 0.1f);
    withInf[3] = INFINITY;
    const std::string good = QDir(dir.path()).filePath("a.key").toStdString();

    Bundler_Preprocesser preprocesser;
    const struct {
        const char* name;
        std::vector<float> descriptors;
        std::string path;
    } cases[] = {
        {"one descriptor short", std::vector<float>(127, 0.1f), good},
        {"one float too many", std::vector<float>(129, 0.1f), good},
        {"128-float rows", std::vector<float>(256, 0.1f), good},
        {"not a number", withNan, good},
        {"infinite", withInf, good},
        {"folder missing", std::vector<float>(128, 0.1f), QDir(dir.path()).filePath("none/a.key").toStdString()},
        {"empty path", std::vector<float>(128, 0.1f), ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(preprocesser.write_key_file(two, c.descriptors, c.path)) << c.name;
        // The same valid path is looked up after every case, so a file opened before the input was
        // checked would be noticed.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(good))) << c.name;
    }

    // Options files: empty or multi-line names and folders would add options.
    const std::string folder = dir.path().toStdString();
    EXPECT_FALSE(writeOptionFile("", folder));
    // Written as it stands, this name would put --run_bundle on a line of its own, where it reads
    // as a separate option.
    EXPECT_FALSE(writeOptionFile("scan\n--run_bundle", folder));
    EXPECT_FALSE(writeOptionFile("scan", ""));
    EXPECT_FALSE(writeOptionFile("scan", folder + "\r"));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("options.txt")));

    // Names leaving the working folder are refused.
    for (const char* name : {"", ".", "..", "../x.key", "sub/x.key", "a\\b.key"})
        EXPECT_TRUE(workingFilePath(folder, name).isEmpty()) << name;
    EXPECT_TRUE(workingFilePath("", "x.key").isEmpty());
    EXPECT_EQ(workingFilePath(folder, "x.key"), QDir(dir.path()).filePath("x.key"));
    // Backslashes count as separators on every platform, and in the next case only the last
    // extension is dropped, so a.b.png keeps a.b.
    EXPECT_EQ(imageStem("C:\\photos\\img01.jpg"), "img01");
    EXPECT_EQ(imageStem("/photos/a.b.png"), "a.b");
    EXPECT_EQ(imageStem("noext"), "noext");

    // find_pair reads whole rows only and needs two rows to compare with.
    std::vector<int> matches = {7, 8};
    // The first list has three whole rows and five spare floats; the second has 127 floats, which
    // is a single whole row, so there is no second-best distance to compare with.
    preprocesser.find_pair(std::vector<float>(64 * 3 + 5, 0.5f), std::vector<float>(64 + 63, 0.5f), matches, 64);
    preprocesser.find_pair({}, std::vector<float>(64 * 4, 0.5f), matches, 64);
    // A row length of zero must return early, before it is used to divide the list into rows.
    preprocesser.find_pair(std::vector<float>(64, 0.5f), std::vector<float>(64 * 4, 0.5f), matches, 0);
    // The earlier contents survive all three calls: nothing is appended and nothing is cleared.
    EXPECT_EQ(matches, (std::vector<int>{7, 8}));

    // Unreadable, empty and zero-size images give empty lists.
    const std::string empty = QDir(dir.path()).filePath("empty.png").toStdString();
    // Creates a file of zero bytes, which exists but holds no image, as opposed to the missing
    // path in the list below.
    std::ofstream(empty).close();
    const std::string garbage = QDir(dir.path()).filePath("garbage.jpg").toStdString();
    std::ofstream(garbage) << "not a picture";
    for (const std::string& path : {empty, garbage, QDir(dir.path()).filePath("missing.png").toStdString()}) {
        std::vector<cv::KeyPoint> keys;
        preprocesser.common_detector(path, keys);
        EXPECT_TRUE(keys.empty()) << path;
        std::vector<float> descriptors;
        testing::internal::CaptureStdout();
        // Two valid key points are passed on purpose: without a readable image they must still
        // yield no descriptors.
        preprocesser.compute_mu_surf_descriptor(two, descriptors, path);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(descriptors.empty()) << path;
    }
    EXPECT_TRUE(FeatureDetectionThread::detectDefaultKeyPoints(cv::Mat()).empty());

    // The correspondence picture skips match indices outside the lists.
    const cv::Mat first(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    // The second picture is grey and less high than the first, so composing has to convert it to
    // colour and stack pictures of different heights.
    const cv::Mat second(20, 40, CV_8U, cv::Scalar(0));
    const std::vector<cv::KeyPoint> a = {cv::KeyPoint(5, 5, 9)}, b = {cv::KeyPoint(35, 15, 9)};
    // Read in pairs: (0, 0) is valid, (1, 0) and (0, 5) exceed the one-element lists, (-1, 0) is
    // negative, and the last 0 has no partner. Only one line may be drawn.
    const cv::Mat picture = composeCorrespondence(first, second, a, b, {0, 0, 1, 0, 0, 5, -1, 0, 0});
    // The pictures are stacked: 40 wide and 30 + 20 = 50 high. Points of the second one therefore
    // move down by 30, which takes (35, 15) to (35, 45).
    ASSERT_EQ(picture.size(), cv::Size(40, 50));
    EXPECT_EQ(picture.type(), CV_8UC3);
    // The line from (5, 5) to (35, 45) and the circles at both ends.
    EXPECT_EQ(picture.at<cv::Vec3b>(25, 20), cv::Vec3b(255, 0, 0));
    // Pixels are addressed as (row, column) and coloured blue, green, red: this is a red one two
    // pixels to the right of (5, 5).
    EXPECT_EQ(picture.at<cv::Vec3b>(5, 7), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(picture.at<cv::Vec3b>(45, 37), cv::Vec3b(0, 0, 255));
    // A pixel away from the line and both circles stays black, so the skipped pairs left no trace
    // here.
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 30), cv::Vec3b(0, 0, 0));
    EXPECT_TRUE(composeCorrespondence(cv::Mat(), second, a, b, {0, 0}).empty());
}

TEST(MatchTableTest, PairsInOrderReadBackByTheEngine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath("matches.init.txt");
    // Pairs (0,1), (0,2), (1,2); (0,2) has no match.
    const std::vector<std::vector<int>> pairs = {{0, 3, 2, 1}, {}, {4, 4, 1, 0, 2, 2}};
    // The lists are stored with the larger image index in the outer loop, so the pair (j, i) with
    // j < i sits at i * (i - 1) / 2 + j; the last argument is the number of images.
    ASSERT_TRUE(writeMatchTable(path, pairs, 3));
    const std::vector<std::string> lines = readLines(path.toStdString());
    // Every pair takes a line with its two image indices, a line with the match count, then one
    // line per match. The pair 0 2 keeps its lines with a count of 0.
    const std::vector<std::string> expected = {"0 1", "2", "0 3", "2 1", "0 2", "0", "1 2", "3", "4 4", "1 0", "2 2"};
    EXPECT_EQ(lines, expected);

    MatchTableReader engine;
    // The image records and their key points are set up before loading. Five key points per image
    // cover the largest index in the lists, which is 4.
    engine.images.assign(3, SfmImageRecord());
    for (SfmImageRecord& record : engine.images)
        record.keys.assign(5, Keypoint());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.LoadMatchTable(path.toStdString()));
    testing::internal::GetCapturedStdout();
    for (int i = 1; i < 3; ++i)
        for (int j = 0; j < i; ++j) {
            // For i = 2 and j = 1 the position is 2 * 1 / 2 + 1 = 2, the third list.
            const std::vector<int>& list = pairs[static_cast<std::size_t>(i * (i - 1) / 2 + j)];
            const MatchIndex index = GetMatchIndex(j, i);
            // Must hold for the pair without matches too: it is present with an empty list, not
            // absent.
            ASSERT_TRUE(engine.matches.Contains(index)) << j << " " << i;
            const std::vector<KeyIndexPair>& read = engine.matches.GetMatchList(index);
            ASSERT_EQ(read.size(), list.size() / 2);
            for (std::size_t m = 0; m < read.size(); ++m) {
                EXPECT_EQ(read[m].first, list[2 * m]);
                EXPECT_EQ(read[m].second, list[2 * m + 1]);
            }
        }

    // One image: an empty table.
    ASSERT_TRUE(writeMatchTable(path, {}, 1));
    EXPECT_TRUE(readLines(path.toStdString()).empty());
    // Needed beside the line check, because reading a missing file gives an empty list as well.
    EXPECT_TRUE(QFile::exists(path));
}

// Two classes write this file, and both must give the same ten lines in the same order.
TEST(OptionFileTest, TenLinesInTheWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Matcher matcher;
    matcher.setDirectoryPath(dir.path().toStdString());
    matcher.set_project_name("scan");
    matcher.create_option_file();
    // The project name appears twice, with an extension for the single output and with an
    // underscore as the prefix of the intermediate ones. The folder is written as it was given to
    // the matcher.
    const std::vector<std::string> expected = {"--match_table matches.init.txt",
                                               "--output scan.hvbcalib",
                                               "--output_all scan_",
                                               "--output_dir " + dir.path().toStdString(),
                                               "--variable_focal_length",
                                               "--use_focal_estimate",
                                               "--constrain_focal",
                                               "--constrain_focal_weight 0.0001",
                                               "--estimate_distortion",
                                               "--run_bundle"};
    const std::string path = QDir(dir.path()).filePath("options.txt").toStdString();
    EXPECT_EQ(readLines(path), expected);
    // Without removing the matcher's file, the second comparison would pass even if the thread
    // wrote nothing.
    QFile::remove(QString::fromStdString(path));

    // No folder or name is set on the thread itself; it has to take both from the matcher it is
    // given.
    CalibrationThreadBundler thread(nullptr, &matcher);
    thread.create_option_file();
    EXPECT_EQ(readLines(path), expected);
}

// Runs detection and then matching, first through the matcher and then through the calibration
// thread on the same four images. Matching works on what detection left in the object, so the
// order of the calls matters.
TEST(LegacyEntryPointsTest, ProgressCountsFilesAndSigma)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(writeImage(dir, "view" + std::to_string(i) + ".png", testPhoto(20 + i)));

    Matcher matcher;
    matcher.setDirectoryPath(dir.path().toStdString());
    matcher.set_project_name("scan");
    matcher.setPathList(paths);
    std::vector<int> progress;
    // A connection to a lambda without a receiver object calls it directly from the emitting code,
    // so the vector is complete when the pass returns and no event loop is needed.
    QObject::connect(&matcher, &Matcher::percentageCompleted, [&progress](int p) { progress.push_back(p); });
    testing::internal::CaptureStdout();
    matcher.runFeatureDetection();
    // Detection covers the first quarter of the scale: 25 * 1 / 4 = 6.25 is cut to 6, then 12.5 to
    // 12, 18.75 to 18, and finally 25.
    EXPECT_EQ(progress, (std::vector<int>{6, 12, 18, 25}));
    EXPECT_EQ(matcher.get_num_cam(), 4);
    EXPECT_EQ(matcher.descriptorLength(), 64);
    progress.clear();
    matcher.runFeatureMatching();
    testing::internal::GetCapturedStdout();
    // Four images make 4 * 3 / 2 = 6 pairs, with one signal for each; matching ends at 50.
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress.back(), 50);
    EXPECT_EQ(matcher.get_matches().size(), 6u);
    EXPECT_EQ(matcher.get_match_file_path(), QDir(dir.path()).filePath("scan.hvmatch").toStdString());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(matcher.key_point_list()[i].empty()) << i;
    // Every match points at existing key points.
    for (int i = 1; i < 4; ++i)
        for (int j = 0; j < i; ++j)
            for (std::size_t m = 0; m + 1 < matcher.get_matches()[static_cast<std::size_t>(i * (i - 1) / 2 + j)].size();
                 m += 2) {
                // Matches are a flat list of index pairs. The even position belongs to the image
                // with the smaller index j, the odd one to image i; swapping them would let an
                // index run past the shorter list.
                const std::vector<int>& list = matcher.get_matches()[static_cast<std::size_t>(i * (i - 1) / 2 + j)];
                EXPECT_LT(static_cast<std::size_t>(list[m]),
                          matcher.key_point_list()[static_cast<std::size_t>(j)].size());
                EXPECT_LT(static_cast<std::size_t>(list[m + 1]),
                          matcher.key_point_list()[static_cast<std::size_t>(i)].size());
            }

    CalibrationThreadBundler thread(nullptr, &matcher);
    std::vector<int> threadProgress;
    QObject::connect(&thread, &CalibrationThreadBundler::percentageCompleted,
                     [&threadProgress](int p) { threadProgress.push_back(p); });
    testing::internal::CaptureStdout();
    // The thread's passes are called directly, not through start(), so they run to the end here
    // before the results are checked.
    thread.runFeatureDetection();
    EXPECT_EQ(threadProgress, (std::vector<int>{6, 12, 18, 25}));
    EXPECT_EQ(thread.get_num_cam(), 4);
    threadProgress.clear();
    thread.runFeatureMatching();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(threadProgress.size(), 6u);
    EXPECT_EQ(threadProgress.back(), 50);
    for (int i = 0; i < 4; ++i) {
        // This path names its key files with the extension .hvkey, while the preprocessor test
        // below expects .key.
        const std::string key = QDir(dir.path()).filePath(QString("view%1.hvkey").arg(i)).toStdString();
        EXPECT_FALSE(readKeyFileStrictly(key).empty()) << key;
    }
    const std::vector<std::string> table = readLines(QDir(dir.path()).filePath("matches.init.txt").toStdString());
    // Two lines for each of the six pairs is the least a complete table can hold, even if no pair
    // has a match.
    ASSERT_GE(table.size(), 12u);
    EXPECT_EQ(table[0], "0 1");

    // One image: the matching passes leave an empty table and no match lists.
    matcher.setPathList({paths[0]});
    // The same objects are used again, so this also shows that the lists of the four-image run are
    // dropped and its table is overwritten.
    testing::internal::CaptureStdout();
    matcher.runFeatureDetection();
    matcher.runFeatureMatching();
    thread.runFeatureDetection();
    thread.runFeatureMatching();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(matcher.get_num_cam(), 1);
    EXPECT_TRUE(matcher.get_matches().empty());
    EXPECT_TRUE(readLines(QDir(dir.path()).filePath("matches.init.txt").toStdString()).empty());

    // The older detector's scale grows with images over 1000 by 1000 pixels, rounded up.
    const struct {
        int rows, cols;
        float sigma;
    } sigmas[] = {{1000, 1000, 2.0f}, {999, 4000, 2.0f}, {1001, 1001, 3.0f}, {2000, 2000, 4.0f}, {3000, 4000, 7.0f}};
    // The case 999 x 4000 has almost four million pixels and still keeps 2, so area alone does not
    // raise the value; 1001 x 1001 is just past the limit and already gives 3.
    for (const auto& s : sigmas)
        EXPECT_EQ(legacyDetectorSigma(s.rows, s.cols), s.sigma) << s.rows << " x " << s.cols;
}

TEST(LegacyEntryPointsTest, PreprocessorWritesKeyFilesAndTheTableInItsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Photographs and results get separate folders, so a file written to the wrong place can be
    // told from a correct one.
    QTemporaryDir photos;
    ASSERT_TRUE(photos.isValid());
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(writeImage(photos, "img" + std::to_string(i) + ".png", testPhoto(40 + i)));
    // This file is never created. As the last image it takes part in three pairs, which must still
    // appear in the table.
    paths.push_back(QDir(photos.path()).filePath("broken.png").toStdString());

    Bundler_Preprocesser preprocesser;
    preprocesser.set_file_list(paths);
    preprocesser.setDirectoryPath(dir.path().toStdString());
    testing::internal::CaptureStdout();
    preprocesser.runPreprocessor();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("matching completed ."), std::string::npos);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(readKeyFileStrictly(QDir(dir.path()).filePath(QString("img%1.key").arg(i)).toStdString()).empty());
    // The unreadable image's key file holds the header only.
    EXPECT_EQ(readLines(QDir(dir.path()).filePath("broken.key").toStdString()), (std::vector<std::string>{"0 128"}));
    const std::vector<std::string> table = readLines(QDir(dir.path()).filePath("matches.init.txt").toStdString());
    std::vector<std::string> pairsInOrder;
    for (std::size_t l = 0; l < table.size();) {
        pairsInOrder.push_back(table[l]);
        l += 2 + static_cast<std::size_t>(std::stoi(table[l + 1]));
    }
    // Ordered by the larger index first, then by the smaller, and complete even though image 3 has
    // no key points.
    EXPECT_EQ(pairsInOrder, (std::vector<std::string>{"0 1", "0 2", "1 2", "0 3", "1 3", "2 3"}));
    // Nothing lands next to the photographs.
    EXPECT_EQ(QDir(photos.path()).entryList(QDir::Files).size(), 3);
}

TEST(DefaultPathTest, ListsInOrderWithinTheirCapsAndMserOnlyOnSmallImages)
{
    const cv::Mat small = featuretest::texture(cv::Size(999, 999), 3.0, 31);
    // The wide image has fewer pixels than the small one, 800,000 against 998,001, but one side
    // reaches 1000. It shows that the limit for MSER goes by side length and not by area.
    cv::Mat wide = featuretest::texture(cv::Size(1000, 800), 3.0, 32);
    FeatureDetectionThread::DefaultDetectorCounts counts;
    const std::vector<cv::KeyPoint> keys = FeatureDetectionThread::detectDefaultKeyPoints(small, &counts);
    EXPECT_GT(counts.mser, 0);
    EXPECT_GT(counts.surf, 0);
    EXPECT_GT(counts.orb, 0);
    EXPECT_GT(counts.star, 0);
    EXPECT_LE(counts.surf, 3000);
    // ORB spreads its 1000 over its levels and may keep a few more; the path takes all it gives.
    EXPECT_LE(counts.orb, 1250);
    EXPECT_LE(counts.mser, 500);
    EXPECT_LE(counts.star, 1000);
    // The counts must account for the whole list, because they are the only way to tell where one
    // detector's part ends and the next begins.
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(counts.surf + counts.orb + counts.mser + counts.star));

    // The SURF-type part is the detector's strongest, then ORB, MSER, Star.
    std::vector<cv::KeyPoint> surf;
    // Repeats this part on its own, with the detector's defaults and the same cap, to get a
    // reference list for the front of the result.
    FastHessianDetector().detect(small, surf);
    retainBestKeyPoints(surf, 3000);
    std::vector<cv::KeyPoint> star;
    // These settings have to match the ones in the default path, or the count and the positions
    // compared below would differ.
    StarKeyPointDetector(128, 20, 30, 20, 1).detect(small, star);
    retainBestKeyPoints(star, 1000);
    ASSERT_EQ(surf.size(), static_cast<std::size_t>(counts.surf));
    ASSERT_EQ(star.size(), static_cast<std::size_t>(counts.star));
    for (std::size_t k = 0; k < surf.size(); ++k)
        ASSERT_EQ(keys[k].pt, surf[k].pt) << k;
    // The Star part is found by counting back from the end. ORB and MSER, which lie between, are
    // checked by their counts only.
    const std::size_t starStart = keys.size() - star.size();
    for (std::size_t k = 0; k < star.size(); ++k)
        ASSERT_EQ(keys[starStart + k].pt, star[k].pt) << k;

    // The counts are passed in still holding the first image's values, so a zero for MSER proves
    // that they are reset for every call.
    FeatureDetectionThread::detectDefaultKeyPoints(wide, &counts);
    EXPECT_EQ(counts.mser, 0);
    EXPECT_GT(counts.surf, 0);
}

// Covers the detection thread's contract: which entries it fills, what it does with an unreadable
// image, what it reports, and how it reacts to a stop request.
TEST(DefaultPathTest, ThreadFillsItsRangeWithSixtyFourFloatsPerKeyPoint)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::string> paths = {writeImage(dir, "a.png", testPhoto(50)),
                                      QDir(dir.path()).filePath("missing.png").toStdString(),
                                      writeImage(dir, "c.png", testPhoto(52))};
    // Both outer lists get one entry per image before the thread is built; the thread writes its
    // results into these very objects, so they must outlive it.
    std::vector<std::vector<cv::KeyPoint>> keys(3);
    std::vector<std::vector<float>> descriptors(3);
    // A leftover key point in the entry of the missing image, to show below that a failed read
    // clears the entry.
    keys[1].emplace_back(cv::Point2f(1, 1), 9.0f);
    QReadWriteLock lock;
    std::atomic<int> counter(0);
    FeatureDetectionThread thread(keys, descriptors, paths, lock, counter);
    std::vector<int> progress;
    QObject::connect(&thread, &FeatureDetectionThread::percentageCompleted,
                     [&progress](int p) { progress.push_back(p); });
    // The end is exclusive: 0 and 3 cover the images 0, 1 and 2.
    thread.set_limit(0, 3);
    testing::internal::CaptureStdout();
    thread.detectDefaultFeatures();
    testing::internal::GetCapturedStdout();
    // 25 / 3 = 8.33 is cut to 8 and 16.67 to 16. The missing image reports progress and is counted
    // like the others, so the total still reaches 25.
    EXPECT_EQ(progress, (std::vector<int>{8, 16, 25}));
    EXPECT_EQ(counter.load(), 3);
    for (std::size_t i : {0u, 2u}) {
        EXPECT_FALSE(keys[i].empty()) << i;
        // The two lists stay in step: the descriptor of key point k starts at 64 * k.
        EXPECT_EQ(descriptors[i].size(), 64 * keys[i].size()) << i;
    }
    EXPECT_TRUE(keys[1].empty());
    EXPECT_TRUE(descriptors[1].empty());

    // A raised stop flag ends the pass before the next image; entries keep what they held.
    keys.assign(3, {cv::KeyPoint(1, 1, 9)});
    progress.clear();
    hv::util::Interruper stop;
    // Raised before the pass begins, so not even the first image may be processed and no progress
    // is reported.
    stop.interrupt();
    thread.detectDefaultFeatures(stop);
    EXPECT_TRUE(progress.empty());
    for (const auto& list : keys)
        EXPECT_EQ(list.size(), 1u);
}
