// Engine state, match-table editing and feature tracks.

#include "enginescene.h"

#include <gtest/gtest.h>

#include <algorithm>

using sfmtest::TestEngine;

namespace
{

// An engine with n images of numKeys keys each and an empty n-image table.
void MakeImages(BundlerApp& app, int n, int numKeys)
{
    app.images.assign(static_cast<std::size_t>(n), SfmImageRecord());
    for (SfmImageRecord& rec : app.images) {
        rec.width = 640;
        rec.height = 480;
        rec.keys.assign(static_cast<std::size_t>(numKeys), Keypoint());
        rec.keys_loaded = true;
    }
    app.matches.Resize(n);
}

// The entry is created first because GetMatchList gives access to an existing list. A list already
// stored for the pair is replaced. Only the direction (i, j) is set; tests that need (j, i) add it
// or call MakeMatchesSymmetric.
void AddMatches(BundlerApp& app, int i, int j, std::vector<KeyIndexPair> list)
{
    app.SetMatch(i, j);
    app.matches.GetMatchList(GetMatchIndex(i, j)) = std::move(list);
}

// Both keys of each match are unique, so none counts as a double. Identity(3, 10) would give (0,
// 10), (1, 11), (2, 12).
std::vector<KeyIndexPair> Identity(int n, int offset = 0)
{
    std::vector<KeyIndexPair> list;
    for (int k = 0; k < n; ++k)
        list.emplace_back(k, k + offset);
    return list;
}

} // namespace

TEST(EngineState, DefaultOptionsAndMetaObject)
{
    TestEngine app;
    EXPECT_TRUE(app.fixed_focal_length);
    EXPECT_FALSE(app.estimate_distortion);
    EXPECT_DOUBLE_EQ(app.init_focal_length, 532.0);
    EXPECT_DOUBLE_EQ(app.bundle_version, 0.1);
    // The pruning tests are built around this minimum: 16 matches keep a pair and 15 remove it.
    EXPECT_EQ(app.min_pair_matches, 16);
    EXPECT_EQ(app.fmatrix_rounds, 2048);
    EXPECT_DOUBLE_EQ(app.fmatrix_threshold, 9.0);
    EXPECT_EQ(app.homography_rounds, 256);
    EXPECT_DOUBLE_EQ(app.homography_threshold, 6.0);
    EXPECT_EQ(app.output_dir, ".");
    EXPECT_TRUE(app.use_relative_pose);
    EXPECT_TRUE(app.fast_bundle);
    EXPECT_EQ(app.init_pair1, -1);
    EXPECT_EQ(app.axis_reference_image, -1);
    EXPECT_EQ(app.parent(), nullptr);

    EXPECT_STREQ(app.metaObject()->className(), "BundlerApp");
    QObject* obj = &app;
    // qt_metacast returns an untyped pointer, so it has to be compared with the address of the
    // BaseApp part. With several base classes that address can differ from the QObject one, hence
    // the cast to BaseApp before the cast to void.
    EXPECT_EQ(obj->qt_metacast("BaseApp"), static_cast<void*>(static_cast<BaseApp*>(&app)));
    EXPECT_NE(obj->qt_metacast("BundlerApp"), nullptr);
}

TEST(MatchTable, EntriesStaySortedAndLookupsBisect)
{
    MatchTable t(10);
    EXPECT_FALSE(t.Contains(GetMatchIndex(2, 3)));
    // Images are added out of order and 3 is added twice. The result must be ascending with a
    // single entry for 3, which the lookups by bisection rely on.
    for (int j : {7, 3, 9, 5, 3})
        t.SetMatch(GetMatchIndex(2, j));
    std::vector<int> others;
    for (const MatchListEntry& e : t.GetEntries(2))
        others.push_back(e.other);
    EXPECT_EQ(others, (std::vector<int>{3, 5, 7, 9}));

    // The match gives the entry for 7 some content, so the later removal of its neighbour 5 can be
    // checked for shifting lists between entries.
    t.GetMatchList(GetMatchIndex(2, 7)).emplace_back(1, 2);
    EXPECT_TRUE(t.Contains(GetMatchIndex(2, 7)));
    // 6 falls between the entries 5 and 7, where a bisection that doesn't compare the entry it
    // found would report a hit. The pair (7, 2) is absent because a pair is stored by direction.
    EXPECT_FALSE(t.Contains(GetMatchIndex(2, 6)));
    EXPECT_FALSE(t.Contains(GetMatchIndex(7, 2)));
    EXPECT_EQ(t.NumMatches(GetMatchIndex(2, 7)), 1u);

    t.RemoveMatch(GetMatchIndex(2, 5));
    t.RemoveMatch(GetMatchIndex(2, 4)); // absent: nothing
    EXPECT_EQ(t.GetEntries(2).size(), 3u);
    EXPECT_FALSE(t.Contains(GetMatchIndex(2, 5)));
    EXPECT_EQ(t.NumMatches(GetMatchIndex(2, 7)), 1u);

    // Images outside the table are never found and never added.
    EXPECT_FALSE(t.Contains(GetMatchIndex(-1, 2)));
    EXPECT_FALSE(t.Contains(GetMatchIndex(10, 2)));
    EXPECT_FALSE(t.SetMatch(GetMatchIndex(10, 2)));

    // Removing the entries keeps the number of images, so the table can be filled again without a
    // resize.
    t.RemoveAll();
    EXPECT_EQ(t.NumImages(), 10);
    EXPECT_TRUE(t.GetEntries(2).empty());
}

TEST(MatchTableEditing, MakeMatchesSymmetricTransposesUpperLists)
{
    TestEngine app;
    MakeImages(app, 3, 30);
    AddMatches(app, 0, 2, {{1, 4}, {2, 5}});
    AddMatches(app, 2, 1, {{9, 9}}); // lower entry without an upper one stays
    AddMatches(app, 1, 0, {{8, 8}}); // lower entry overwritten by (0, 1)
    AddMatches(app, 0, 1, {{3, 6}});
    app.MakeMatchesSymmetric();

    // Each pair of keys is swapped along with the images: (1, 4) in (0, 2) becomes (4, 1) in (2,
    // 0).
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(2, 0)), (std::vector<KeyIndexPair>{{4, 1}, {5, 2}}));
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(1, 0)), (std::vector<KeyIndexPair>{{6, 3}}));
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(2, 1)), (std::vector<KeyIndexPair>{{9, 9}}));
    // Copying goes from the upper pair to the lower one alone, so the entry (2, 1) doesn't create
    // (1, 2).
    EXPECT_FALSE(app.ImagesMatch(1, 2));
}

TEST(MatchTableEditing, PruneDoubleMatchesKeepsFirstUseOfEverySecondKey)
{
    TestEngine app;
    MakeImages(app, 4, 100);
    // (1, 2): 20 matches plus key 2:5 matched a second time by 1:50.
    std::vector<KeyIndexPair> list = Identity(20);
    // The insert position is behind (5, 5), so the identity match is the first use of key 5 and
    // must survive. Two of the 22 matches are pruned and the remaining 20 are above the minimum.
    list.insert(list.begin() + 10, KeyIndexPair(50, 5));
    list.emplace_back(60, 5); // a third use of 2:5
    AddMatches(app, 1, 2, list);
    // (0, 3): 17 matches, two of them repeat a second key -> 15 left, removed.
    std::vector<KeyIndexPair> weak = Identity(15);
    weak.emplace_back(40, 3);
    weak.emplace_back(41, 4);
    AddMatches(app, 0, 3, weak);
    AddMatches(app, 3, 0, Identity(16)); // the reverse entry is not touched
    // A first-image key matched twice stays.
    AddMatches(app, 0, 1, Identity(16));
    // Key 0 of image 0 now has two partners, but no second key repeats, so all 17 matches stay.
    app.matches.GetMatchList(GetMatchIndex(0, 1)).emplace_back(0, 70);

    testing::internal::CaptureStdout();
    app.PruneDoubleMatches();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("[PruneDoubleMatches] Pruned[1,2] = 2 / 22\n"), std::string::npos);
    EXPECT_NE(out.find("[PruneDoubleMatches] Removing[0,3]\n"), std::string::npos);
    // Comparing the whole list also shows that the survivors keep their order.
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(1, 2)), Identity(20));
    EXPECT_FALSE(app.ImagesMatch(0, 3));
    EXPECT_TRUE(app.ImagesMatch(3, 0));
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(3, 0)).size(), 16u);
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(0, 1)).size(), 17u);
}

TEST(Tracks, BreadthFirstGroupingFollowsEntryOrder)
{
    // Matches (0:a, 1:b), (1:b, 2:c), (0:a, 2:d) with a = 1, b = 2, c = 3, d = 4;
    // plus an isolated pair (0:7, 1:8) and image 3 without matches.
    TestEngine app;
    MakeImages(app, 4, 10);
    AddMatches(app, 0, 1, {{1, 2}, {7, 8}});
    AddMatches(app, 1, 2, {{2, 3}});
    AddMatches(app, 0, 2, {{1, 4}});
    // The grouping follows entries from an image to its partners, so both directions must be
    // present before tracks are computed.
    app.MakeMatchesSymmetric();
    app.ComputeTracks();

    ASSERT_EQ(app.tracks.size(), 2u);
    // The search starts at 0:1 and reaches 1:2 and then 2:4. When 1:2 leads on to 2:3, image 2
    // already has a view in the track, so that key is passed over.
    EXPECT_EQ(app.tracks[0].views, (std::vector<TrackView>{{0, 1}, {1, 2}, {2, 4}}));
    EXPECT_EQ(app.tracks[1].views, (std::vector<TrackView>{{0, 7}, {1, 8}}));
    EXPECT_EQ(app.tracks[0].point, -1);
    // 2:c is in no track; the match table is empty afterwards.
    EXPECT_EQ(app.images[2].visible_tracks, std::vector<int>{0});
    EXPECT_EQ(app.images[2].visible_keys, std::vector<int>{4});
    // visible_tracks and visible_keys run in parallel: entry n of the second is the key with which
    // the image sees track n of the first.
    EXPECT_EQ(app.images[1].visible_tracks, (std::vector<int>{0, 1}));
    EXPECT_TRUE(app.images[3].visible_tracks.empty());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(app.matches.GetEntries(i).empty());

    // Copies the track numbers onto the keys of image 1. Key 3 belongs to no track and reads -1.
    app.SetTracks(1);
    EXPECT_EQ(app.GetKey(1, 2).track, 0);
    EXPECT_EQ(app.GetKey(1, 8).track, 1);
    EXPECT_EQ(app.GetKey(1, 3).track, -1);
}

TEST(Tracks, SyntheticTracksEqualTruthAndSharedCountsMatch)
{
    TestEngine app;
    sfmtest::SceneOptions o;
    // Wrong matches could join the keys of different points into one track, and the truth has no
    // counterpart for that. With none injected the sets can be compared exactly, as long as the
    // matches link all views of a point.
    o.outliers_per_pair = 0;
    o.doubles_per_pair = 0;
    const sfmtest::SyntheticScene s = sfmtest::BuildScene(app, o);
    app.MakeMatchesSymmetric();
    app.ComputeTracks();
    EXPECT_EQ(sfmtest::TrackSets(app), s.truthTracks);

    for (int a = 0; a < o.num_cameras; ++a)
        for (int b = a + 1; b < o.num_cameras; ++b) {
            EXPECT_EQ(app.CountSharedTracks(a, b), s.SharedPoints(a, b)) << a << "," << b;
            // The count is followed by a reset of every track's point to -1, so nothing left by
            // one pair can affect the count for the next.
            for (SfmTrack& t : app.tracks)
                t.point = -1;
        }
    for (const SfmImageRecord& rec : app.images)
        EXPECT_TRUE(std::is_sorted(rec.visible_tracks.begin(), rec.visible_tracks.end()));
}

TEST(Tracks, SetMatchesFromTracksRebuildsSharedKeyPairs)
{
    TestEngine app;
    MakeImages(app, 3, 10);
    AddMatches(app, 0, 1, {{1, 2}, {3, 4}, {5, 6}});
    AddMatches(app, 1, 2, {{4, 7}});
    app.MakeMatchesSymmetric();
    app.ComputeTracks();

    // ComputeTracks has emptied the match table, so the entry must be created again before it is
    // filled from the tracks.
    app.SetMatch(0, 1);
    app.SetMatchesFromTracks(0, 1);
    std::vector<KeyIndexPair> list = app.matches.GetMatchList(GetMatchIndex(0, 1));
    // Sorted by the first key because the test is about which matches are rebuilt, not their
    // order.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(list, (std::vector<KeyIndexPair>{{1, 2}, {3, 4}, {5, 6}}));

    // Images 0 and 2 share the track through 1:4 -> (0:3, 2:7).
    app.SetMatch(2, 0);
    // These two images were never matched directly. The link comes from the chain 0:3, 1:4, 2:7,
    // and since image 2 is named first, its key 7 comes first in the pair.
    app.SetMatchesFromTracks(2, 0);
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(2, 0)), (std::vector<KeyIndexPair>{{7, 3}}));

    // No shared track: the list stays as it was.
    TestEngine other;
    MakeImages(other, 3, 10);
    AddMatches(other, 0, 1, Identity(2));
    other.MakeMatchesSymmetric();
    other.ComputeTracks();
    other.SetMatch(0, 2);
    // A match that no track could produce, so finding it afterwards shows that the list was
    // neither cleared nor extended.
    other.matches.GetMatchList(GetMatchIndex(0, 2)).emplace_back(9, 9);
    other.SetMatchesFromTracks(0, 2);
    EXPECT_EQ(other.matches.GetMatchList(GetMatchIndex(0, 2)), (std::vector<KeyIndexPair>{{9, 9}}));
}

TEST(Tracks, MatchesAndTracksFromStoredPoints)
{
    TestEngine app;
    MakeImages(app, 4, 10);
    app.points.resize(2);
    app.points[0].views = {{0, 1}, {1, 2}};         // seen by 2 images
    app.points[1].views = {{0, 3}, {2, 4}, {3, 5}}; // seen by 3 images

    // With a minimum of three views, point 0 contributes nothing. Point 1 joins three image pairs,
    // each stored in both directions, which makes the 6 matches counted below.
    app.SetMatchesFromPoints(3);
    int pairs = 0;
    for (int i = 0; i < 4; ++i)
        for (const MatchListEntry& e : app.matches.GetEntries(i))
            pairs += static_cast<int>(e.matches.size());
    EXPECT_EQ(pairs, 6);
    EXPECT_FALSE(app.ImagesMatch(0, 1));
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(3, 2)), (std::vector<KeyIndexPair>{{5, 4}}));

    // Tracks are made for both points, in point order, so the minimum of three used above plays no
    // part here.
    app.CreateTracksFromPoints();
    ASSERT_EQ(app.tracks.size(), 2u);
    EXPECT_EQ(app.tracks[1].views, app.points[1].views);
    EXPECT_EQ(app.images[0].visible_tracks, (std::vector<int>{0, 1}));
    EXPECT_EQ(app.images[0].visible_keys, (std::vector<int>{1, 3}));

    // Rebuilds the images' lists from points with at least three views. Image 0 loses point 0 and
    // keeps point 1, and image 1, which saw just point 0, ends up with nothing.
    app.SetupImagePoints(3);
    EXPECT_EQ(app.images[0].visible_tracks, std::vector<int>{1});
    EXPECT_TRUE(app.images[1].visible_tracks.empty());
}
