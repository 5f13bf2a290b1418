#include "matchingtestkit.h"

#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/featurematchingthread.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <gtest/gtest.h>

#include <QReadWriteLock>

#include <atomic>
#include <vector>

namespace
{

constexpr int kRow = 128;

// A descriptor row that is zero except for the given leading values.
std::vector<float> row(std::initializer_list<float> lead)
{
    std::vector<float> values(kRow, 0.0f);
    std::copy(lead.begin(), lead.end(), values.begin());
    return values;
}

void append(std::vector<float>& list, const std::vector<float>& values)
{
    list.insert(list.end(), values.begin(), values.end());
}

// Random unit-free rows in [0, 1) from a seeded generator.
std::vector<float> randomRows(int rows, std::uint64_t seed)
{
    SfmRandom random(seed);
    std::vector<float> values(static_cast<std::size_t>(rows) * kRow);
    for (float& v : values)
        v = static_cast<float>(random.uniformReal());
    return values;
}

} // namespace

// The query is the zero row; the index holds a nearest row at squared distance
// d1 and a second one at d2 (integer sums of squares, exact in float). The
// match survives only when 0.6 * d2 > d1.
TEST(FeatureMatchingRatioTest, AcceptsOnlyWhenNearestIsClearlyBetter)
{
    struct Case {
        const char* name;
        std::vector<float> nearest;
        std::vector<float> second;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"d1 59, d2 100: accepted", row({7, 3, 1}), row({10}), true},
        {"d1 60, d2 100: on the boundary, rejected", row({7, 3, 1, 1}), row({10}), false},
        {"d1 3, d2 5: on the boundary, rejected", row({1, 1, 1}), row({1, 2}), false},
        {"d1 2, d2 5: accepted", row({1, 1}), row({1, 2}), true},
        {"equal distances: rejected", row({2}), row({0, 2}), false},
    };
    for (const Case& c : cases) {
        std::vector<float> index;
        append(index, c.second); // the nearest row is not the first one
        append(index, c.nearest);
        const std::vector<int> matches = FeatureMatchingThread::matchDescriptors(row({}), index, kRow);
        if (c.accepted)
            EXPECT_EQ(matches, (std::vector<int>{0, 1})) << c.name;
        else
            EXPECT_TRUE(matches.empty()) << c.name;
    }
}

TEST(FeatureMatchingRatioTest, EveryDistinctRowFindsItsTwinInRowOrder)
{
    // Query rows, each a slightly perturbed copy of one index row, with the
    // index in a shuffled order: every row passes and names its twin. The
    // longer list is searched in several blocks of rows, the last one partial.
    for (const int rows : {300, 1000}) {
        const std::vector<float> base = randomRows(rows, 7);
        std::vector<int> order(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i)
            order[static_cast<std::size_t>(i)] = (i * 37 + 11) % rows;

        std::vector<float> index(base.size());
        std::vector<float> query(base.size());
        for (int i = 0; i < rows; ++i) {
            for (int d = 0; d < kRow; ++d) {
                index[static_cast<std::size_t>(order[static_cast<std::size_t>(i)] * kRow + d)] =
                    base[static_cast<std::size_t>(i * kRow + d)];
                query[static_cast<std::size_t>(i * kRow + d)] = base[static_cast<std::size_t>(i * kRow + d)] + 0.001f;
            }
        }
        const std::vector<int> matches = FeatureMatchingThread::matchDescriptors(query, index, kRow);
        ASSERT_EQ(matches.size(), static_cast<std::size_t>(2 * rows)) << rows << " rows";
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(matches[static_cast<std::size_t>(2 * i)], i) << rows << " rows";
            EXPECT_EQ(matches[static_cast<std::size_t>(2 * i + 1)], order[static_cast<std::size_t>(i)])
                << rows << " rows, row " << i;
        }
    }
}

TEST(FeatureMatchingRatioTest, PartialRowsAreIgnoredAndShortSidesGiveNoMatches)
{
    std::vector<float> index;
    append(index, row({10}));
    append(index, row({1}));
    // 200 floats: one whole row (matching index row 1), 72 floats ignored.
    std::vector<float> query = row({1});
    query.resize(200, 50.0f);
    EXPECT_EQ(FeatureMatchingThread::matchDescriptors(query, index, kRow), (std::vector<int>{0, 1}));

    // Fewer than two index rows, or no query row: an empty list, no exception.
    EXPECT_TRUE(FeatureMatchingThread::matchDescriptors(query, row({1}), kRow).empty());
    EXPECT_TRUE(FeatureMatchingThread::matchDescriptors(query, {}, kRow).empty());
    EXPECT_TRUE(FeatureMatchingThread::matchDescriptors({}, index, kRow).empty());
    EXPECT_TRUE(FeatureMatchingThread::matchDescriptors(std::vector<float>(100, 1.0f), index, kRow).empty());
}

namespace
{

// Runs one matching thread over `lists` and the pair range [first, last),
// collecting its progress values (raising `stopAfter` progress signals stops).
struct MatchingRun {
    std::vector<std::vector<float>> lists;
    std::vector<std::vector<int>> matches;
    std::vector<int> progress;
    QReadWriteLock lockA, lockB;
    std::atomic<int> counter{0};
    ContextData context;

    void run(int first, int last, int stopAfter = -1)
    {
        const int n = static_cast<int>(lists.size());
        matches.assign(static_cast<std::size_t>(n * (n - 1) / 2), std::vector<int>{-7});
        FeatureMatchingThread thread(lists, matches, lockA, lockB, counter);
        thread.setContextData(&context);
        thread.set_limit(first, last);
        matchingtest::runRecordingProgress(thread, context, progress, stopAfter);
    }
};

// Image i's descriptors: row A, a row of its own and row B. A and B are shared
// by every image, so every pair's list is (0, 0, 2, 2).
std::vector<std::vector<float>> sharedRowImages(int n)
{
    std::vector<std::vector<float>> lists(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        append(lists[static_cast<std::size_t>(i)], row({0, 0, 9}));
        std::vector<float> own(kRow, 0.0f); // equally far from A and B: never matched
        own[static_cast<std::size_t>(10 + i)] = 50.0f;
        append(lists[static_cast<std::size_t>(i)], own);
        append(lists[static_cast<std::size_t>(i)], row({0, 9}));
    }
    return lists;
}

} // namespace

TEST(FeatureMatchingThreadTest, FillsExactlyItsPairRangeInPairOrder)
{
    MatchingRun run;
    run.lists = sharedRowImages(4); // pairs (0,1) (0,2) (1,2) (0,3) (1,3) (2,3)
    run.run(2, 5);

    ASSERT_EQ(run.matches.size(), 6u);
    EXPECT_EQ(run.matches[0], std::vector<int>{-7});
    EXPECT_EQ(run.matches[1], std::vector<int>{-7});
    for (int pair = 2; pair < 5; ++pair)
        EXPECT_EQ(run.matches[static_cast<std::size_t>(pair)], (std::vector<int>{0, 0, 2, 2})) << pair;
    EXPECT_EQ(run.matches[5], std::vector<int>{-7});
    EXPECT_EQ(run.progress, (std::vector<int>{29, 33, 37}));
}

TEST(FeatureMatchingThreadTest, ProgressRunsFrom25To50AndAnEmptyRangeDoesNothing)
{
    MatchingRun full;
    full.lists = sharedRowImages(4); // P = 6: 29, 33, 37, 41, 45, 50
    full.run(0, 6);
    EXPECT_EQ(full.progress, (std::vector<int>{29, 33, 37, 41, 45, 50}));

    MatchingRun empty;
    empty.lists = sharedRowImages(4);
    empty.run(3, 3);
    EXPECT_TRUE(empty.progress.empty());
    for (const std::vector<int>& list : empty.matches)
        EXPECT_EQ(list, std::vector<int>{-7});
}

TEST(FeatureMatchingThreadTest, StopDuringAPairKeepsThatPairAndEndsTheThread)
{
    MatchingRun run;
    run.lists = sharedRowImages(4);
    run.run(0, 6, 2);
    EXPECT_EQ(run.progress.size(), 2u);
    EXPECT_EQ(run.matches[0], (std::vector<int>{0, 0, 2, 2}));
    EXPECT_EQ(run.matches[1], (std::vector<int>{0, 0, 2, 2}));
    for (std::size_t pair = 2; pair < 6; ++pair)
        EXPECT_EQ(run.matches[pair], std::vector<int>{-7});

    MatchingRun early;
    early.lists = sharedRowImages(3);
    early.context.calibrationStop.interrupt();
    early.run(0, 3);
    EXPECT_TRUE(early.progress.empty());
    for (const std::vector<int>& list : early.matches)
        EXPECT_EQ(list, std::vector<int>{-7});
}

// A thread builds image j's trees once for all its pairs (k, j). Its match
// lists must be, pair by pair, those of a tree built for that pair alone,
// however the pairs are split between threads (a split inside an image's
// pairs, an image's pairs whole, one thread for all).
TEST(FeatureMatchingThreadTest, TreesBuiltOncePerImageGiveThePerPairMatches)
{
    // Six images sharing 400 of 600 random rows, each seen with its own small
    // offset and in its own order, plus 100 rows of its own.
    constexpr int kImages = 6, kShared = 600, kSeen = 400, kOwn = 100;
    const std::vector<float> shared = randomRows(kShared, 11);
    std::vector<std::vector<float>> lists(kImages);
    for (int i = 0; i < kImages; ++i) {
        std::vector<float>& list = lists[static_cast<std::size_t>(i)];
        for (int r = 0; r < kSeen; ++r) {
            const int source = (r * (2 * i + 7) + 13 * i) % kShared;
            for (int d = 0; d < kRow; ++d)
                list.push_back(shared[static_cast<std::size_t>(source * kRow + d)] + 0.002f * static_cast<float>(i));
        }
        append(list, randomRows(kOwn, 100 + static_cast<std::uint64_t>(i)));
    }
    const int pairs = kImages * (kImages - 1) / 2;
    std::vector<std::vector<int>> expected;
    for (int j = 1; j < kImages; ++j)
        for (int k = 0; k < j; ++k)
            expected.push_back(FeatureMatchingThread::matchDescriptors(lists[static_cast<std::size_t>(k)],
                                                                       lists[static_cast<std::size_t>(j)], kRow));
    int matched = 0;
    for (const std::vector<int>& list : expected)
        matched += static_cast<int>(list.size() / 2);
    ASSERT_GT(matched, pairs * 100); // the lists are not trivially empty

    // Pairs 0..14: j = 1 is pair 0, j = 2 pairs 1-2, j = 3 pairs 3-5,
    // j = 4 pairs 6-9, j = 5 pairs 10-14.
    const std::vector<std::vector<std::pair<int, int>>> splits = {
        {{0, pairs}}, {{0, 4}, {4, 8}, {8, 12}, {12, pairs}}, {{0, 3}, {3, 6}, {6, 10}, {10, pairs}}};
    for (std::size_t s = 0; s < splits.size(); ++s) {
        for (const std::pair<int, int>& range : splits[s]) {
            MatchingRun run;
            run.lists = lists;
            run.run(range.first, range.second);
            for (int pair = range.first; pair < range.second; ++pair)
                EXPECT_EQ(run.matches[static_cast<std::size_t>(pair)], expected[static_cast<std::size_t>(pair)])
                    << "split " << s << ", pair " << pair;
        }
    }
}
