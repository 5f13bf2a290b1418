/*
 * Runs the whole Matcher, which detects features in every image and then matches every image pair,
 * and checks what it reports and stores. Recorder listens to the matcher's two signals, and
 * deliverQueuedSignals is called after run() and before the recorded values are read. Pair (k, j)
 * with k < j is stored at j * (j - 1) / 2 + k, the numbering the checks on the match lists rely
 * on. Further tests cover how work is split between workers, how a stop flag ends a run, and what
 * clear() keeps.
 */
#include "matchingtestkit.h"

#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectinfo.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <utility>

namespace
{

using Range = std::pair<int, int>;

// The lambdas capture this, so a Recorder must stay where it was built and must not be used by a
// signal after its end. Each test builds it after the matcher and before run(), so no early signal
// is lost.
struct Recorder {
    std::vector<int> progress;
    std::vector<std::pair<int, int>> status;

    explicit Recorder(Matcher& matcher)
    {
        QObject::connect(&matcher, &Matcher::percentageCompleted, [this](int v) { progress.push_back(v); });
        QObject::connect(&matcher, &Matcher::displayProcessInfoSignal,
                         [this](int process, int step) { status.emplace_back(process, step); });
    }
};

class MatcherTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite; Qt needs an application object to deliver
    // queued signals.
    static void SetUpTestSuite() { matchingtest::ensureCoreApplication(); }
};

} // namespace

TEST_F(MatcherTest, WorkShareTable)
{
    struct Case {
        int total, workers;
        std::vector<Range> expected; // per worker
    };
    // Each worker gets total / workers items, rounded down, and the last one also takes the
    // remainder. For 45 items and 12 workers the share is 3: eleven workers cover 0 to 33 and the
    // last takes 33 to 45. For 10 items the share is 0, so the last worker does everything.
    const std::vector<Case> cases = {
        {0, 12, std::vector<Range>(12, Range(0, 0))},
        {10, 12,
         [] {
             std::vector<Range> r(11, Range(0, 0));
             r.emplace_back(0, 10);
             return r;
         }()},
        {45, 12,
         [] {
             std::vector<Range> r;
             for (int t = 0; t < 11; ++t)
                 r.emplace_back(3 * t, 3 * t + 3);
             r.emplace_back(33, 45);
             return r;
         }()},
        {0, 1, {Range(0, 0)}},
        {16, 1, {Range(0, 16)}},
    };
    for (const Case& c : cases) {
        std::vector<Range> got;
        for (int t = 0; t < c.workers; ++t)
            got.push_back(Matcher::workerRange(c.total, c.workers, t));
        EXPECT_EQ(got, c.expected) << c.total << " items over " << c.workers;
    }
}

TEST_F(MatcherTest, FullRunReportsStatusAndProgressAndNumbersPairs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Images 1 and 3 are the same picture: only pair (1, 3), number 4, has
    // almost every key matched.
    std::vector<std::string> paths = matchingtest::writeBlobImages(folder.path().toStdString(), 3, 160, 120);
    // The same path is listed twice, so images 1 and 3 give identical keys. Their pair has the
    // number 3 * 2 / 2 + 1 = 4.
    paths.push_back(paths[1]);

    ContextData context;
    Matcher matcher;
    matcher.setContextData(&context);
    Recorder recorder(matcher);
    matcher.setPathList(paths);
    matcher.setDirectoryPath("proj");
    matcher.run();
    matchingtest::deliverQueuedSignals();

    // Step 0 of process 5 is reported when detection begins, step 1 when matching begins.
    EXPECT_EQ(recorder.status, (std::vector<std::pair<int, int>>{{5, 0}, {5, 1}}));
    // Four images share the first 25 percent (25 * 1 / 4 = 6, then 12, 18, 25) and six pairs the
    // next 25 (25 + 25 * 1 / 6 = 29, up to 50), rounded down each time.
    EXPECT_EQ(recorder.progress, (std::vector<int>{6, 12, 18, 25, 29, 33, 37, 41, 45, 50}));
    EXPECT_EQ(matcher.get_num_cam(), 4);
    // Joined with this system's separator, never a literal backslash.
    EXPECT_EQ(matcher.get_calibration_path(), QDir::toNativeSeparators("proj/.hvcalib").toStdString());

    const auto& keys = matcher.key_point_list();
    const auto& matches = matcher.get_matches();
    ASSERT_EQ(keys.size(), 4u);
    ASSERT_EQ(matches.size(), 6u);
    ASSERT_GT(keys[1].size(), 20u);
    // A match takes two integers, one key index per image, so the number of matches is half the
    // list size.
    const std::size_t twinMatches = matches[4].size() / 2;
    // Not every key needs a match even between identical pictures, since the ratio test drops a
    // key whose second nearest descriptor is about as close as the nearest. 80 percent is demanded
    // here, and less than a quarter of that count from every other pair.
    EXPECT_GE(twinMatches, keys[1].size() * 8 / 10);
    for (std::size_t pair = 0; pair < matches.size(); ++pair) {
        if (pair != 4) {
            EXPECT_LT(matches[pair].size() / 2, twinMatches / 4) << "pair " << pair;
        }
    }
    // Every match list names keys of its two images: (k, j) = (1, 3).
    for (std::size_t m = 0; m + 1 < matches[4].size(); m += 2) {
        // The first index of a match belongs to the lower image k, the second to j. Swapping them
        // would look up unrelated keys, whose positions would not agree to within one pixel.
        const cv::Point2f a = keys[1][static_cast<std::size_t>(matches[4][m])].pt;
        const cv::Point2f b = keys[3][static_cast<std::size_t>(matches[4][m + 1])].pt;
        EXPECT_LT(cv::norm(a - b), 1.0);
    }
}

TEST_F(MatcherTest, StopsAndSmallImageCounts)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<std::string> paths = matchingtest::writeBlobImages(folder.path().toStdString(), 2, 96, 72);

    // A stop raised as detection begins: only (5, 0), no matching, no path.
    {
        ContextData context;
        Matcher matcher;
        matcher.setContextData(&context);
        Recorder recorder(matcher);
        // The direct connection raises the flag inside the emit, before run() continues. A queued
        // one would wait for the event loop and come too late. The recorder was connected first,
        // so it still notes (5, 0).
        QObject::connect(
            &matcher, &Matcher::displayProcessInfoSignal, &matcher,
            [&](int, int) { context.calibrationStop.interrupt(); }, Qt::DirectConnection);
        matcher.setPathList(paths);
        matcher.run();
        matchingtest::deliverQueuedSignals();
        EXPECT_EQ(recorder.status, (std::vector<std::pair<int, int>>{{5, 0}}));
        EXPECT_TRUE(matcher.get_matches().empty());
        EXPECT_TRUE(matcher.get_calibration_path().empty());
    }
    // Raised before the run: nothing at all.
    {
        ContextData context;
        context.calibrationStop.interrupt();
        Matcher matcher;
        matcher.setContextData(&context);
        Recorder recorder(matcher);
        matcher.setPathList(paths);
        matcher.run();
        matchingtest::deliverQueuedSignals();
        EXPECT_TRUE(recorder.status.empty());
        EXPECT_TRUE(matcher.key_point_list().empty());
    }
    // The flag handed to the run is the one that stops it, with no context at all.
    {
        // run() also takes the stop flag as an argument; no context is set here, so this flag
        // alone has to end the run.
        hv::util::Interruper stop;
        stop.interrupt();
        Matcher matcher;
        Recorder recorder(matcher);
        matcher.setPathList(paths);
        matcher.run(stop);
        matchingtest::deliverQueuedSignals();
        EXPECT_TRUE(recorder.status.empty());
        EXPECT_TRUE(matcher.key_point_list().empty());
    }
    // No images, and one image: no pairs.
    for (int n : {0, 1}) {
        // No context is set, so a plain run() has to work without one. For n images there are n *
        // (n - 1) / 2 pairs, which is 0 for both counts.
        Matcher matcher;
        matcher.setPathList(std::vector<std::string>(paths.begin(), paths.begin() + n));
        matcher.run();
        EXPECT_EQ(matcher.key_point_list().size(), static_cast<std::size_t>(n));
        EXPECT_TRUE(matcher.get_matches().empty());
        EXPECT_EQ(matcher.get_num_cam(), n);
    }
}

TEST_F(MatcherTest, FocalLengthsAndClear)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Matcher matcher;
    std::vector<double> three{800.5, 900.0, 1000.0};
    matcher.setInitFocalLentghs(three);
    EXPECT_FLOAT_EQ(matcher.focal_length(2), 1000.0f);
    // The shorter list replaces the longer one whole: index 2, valid a moment ago, now gives 0
    // instead of the old 1000.
    std::vector<double> two{700.0, 750.0};
    matcher.setInitFocalLentghs(two);
    EXPECT_FLOAT_EQ(matcher.focal_length(1), 750.0f);
    EXPECT_EQ(matcher.focal_length(2), 0.0f); // outside the list
    // Size lookups follow the same rule: with no images loaded, or for a negative index, the
    // answer is 0.
    EXPECT_EQ(matcher.width(0), 0);
    EXPECT_EQ(matcher.height(-1), 0);

    matcher.setPathList(matchingtest::writeBlobImages(folder.path().toStdString(), 2, 96, 72));
    matcher.run();
    ASSERT_EQ(matcher.get_matches().size(), 1u);
    matcher.clear();
    EXPECT_TRUE(matcher.image_path_list().empty());
    EXPECT_TRUE(matcher.key_point_list().empty());
    EXPECT_TRUE(matcher.get_matches().empty());
    EXPECT_EQ(matcher.get_num_cam(), 0);
    // clear() drops the paths, keys, matches and camera count but keeps the initial focal lengths,
    // so a caller that needs other values has to set them again.
    EXPECT_FLOAT_EQ(matcher.focal_length(0), 700.0f);
}
