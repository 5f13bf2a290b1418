/*
 * Keeps the match table, the tracks, the stored points and the per-image visibility lists
 * consistent by deriving one from another. Points can be turned into tracks, visibility lists or
 * matches, and shared tracks can be turned back into the match list of a pair. In each image,
 * visible_tracks and visible_keys are parallel: entry k of both describes one observation. The
 * rebuilds walk the points by index, which leaves visible_tracks ascending, and the key lookup by
 * binary search relies on that order.
 */
#include "baseapp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_set>

BaseApp::BaseApp() = default;

BaseApp::~BaseApp()
{
    pair_geometry.clear();
    matches.RemoveAll();
    tracks.clear();
    points.clear();
    images.clear();
}

// The list with the lower image first is the source and replaces whatever (j, i) held: match (12,
// 40) of pair (3, 7) becomes (40, 12) of pair (7, 3). A pair stored only with the higher image
// first gets no counterpart.
void BaseApp::MakeMatchesSymmetric()
{
    const int n = std::min(GetNumImages(), matches.NumImages());
    for (int i = 0; i < n; ++i) {
        // Copy the other images first: adding (j, i) never touches image i's
        // entries, but keep the walk independent of the table anyway.
        std::vector<int> others;
        for (const MatchListEntry& e : matches.GetEntries(i))
            if (i < e.other && e.other < n)
                others.push_back(e.other);
        for (int j : others) {
            const MatchIndex ij = GetMatchIndex(i, j);
            const MatchIndex ji = GetMatchIndex(j, i);
            matches.SetMatch(ji);
            std::vector<KeyIndexPair>& dst = matches.GetMatchList(ji);
            dst.clear();
            const std::vector<KeyIndexPair>& src = matches.GetMatchList(ij);
            dst.reserve(src.size());
            for (const KeyIndexPair& p : src)
                dst.emplace_back(p.second, p.first);
        }
    }
}

void BaseApp::PruneDoubleMatches()
{
    const int n = matches.NumImages();
    for (int i = 0; i < n; ++i) {
        std::vector<int> remove;
        for (MatchListEntry& e : matches.GetEntries(i)) {
            const int j = e.other;
            std::vector<KeyIndexPair>& list = e.matches;
            const int before = static_cast<int>(list.size());
            std::unordered_set<int> seen;
            seen.reserve(list.size());
            std::size_t keep = 0;
            for (std::size_t k = 0; k < list.size(); ++k) {
                // insert reports false for a second-image key already seen, so the first match in
                // list order wins. Kept items move forward in place: (1,5), (2,5), (3,6) becomes
                // (1,5), (3,6). First-image keys may still repeat.
                if (seen.insert(list[k].second).second)
                    list[keep++] = list[k];
            }
            list.resize(keep);
            const int pruned = before - static_cast<int>(keep);
            printf("[PruneDoubleMatches] Pruned[%d,%d] = %d / %d\n", i, j, pruned, before);
            // Only the position is noted here; removing the pair now would change the entries this
            // loop is walking. With the default of 16, a list of 15 goes and one of 16 stays.
            if (static_cast<int>(keep) < min_pair_matches)
                remove.push_back(j);
        }
        for (int j : remove) {
            matches.RemoveMatch(GetMatchIndex(i, j));
            printf("[PruneDoubleMatches] Removing[%d,%d]\n", i, j);
        }
    }
}

// Keys that the image's visibility list does not name keep the track value they had before.
void BaseApp::SetTracks(int image)
{
    const std::clock_t start = std::clock();
    printf("[BaseApp::SetTracks] Setting tracks for image %d...\n", image);
    SfmImageRecord& rec = images[static_cast<std::size_t>(image)];
    // Uneven lists are read only up to the shorter one, and key numbers outside the image are
    // skipped.
    const std::size_t n = std::min(rec.visible_tracks.size(), rec.visible_keys.size());
    for (std::size_t k = 0; k < n; ++k) {
        const int key = rec.visible_keys[k];
        if (key >= 0 && key < rec.NumKeys())
            rec.keys[static_cast<std::size_t>(key)].track = rec.visible_tracks[k];
    }
    printf("[BaseApp::SetTracks] Finished in %0.3fs\n", static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    fflush(stdout);
    fflush(stderr);
}

int BaseApp::CountSharedTracks(int a, int b)
{
    const std::vector<int>& ta = images[static_cast<std::size_t>(a)].visible_tracks;
    const std::vector<int>& tb = images[static_cast<std::size_t>(b)].visible_tracks;
    // The order matters: b's tracks are zeroed first, then a's are set to 1, so the sum over b
    // counts the shared ones. For a = {1, 4, 6} and b = {4, 6, 9} it is 2. With the two loops
    // swapped it would be 0.
    for (int t : tb)
        tracks[static_cast<std::size_t>(t)].point = 0;
    for (int t : ta)
        tracks[static_cast<std::size_t>(t)].point = 1;
    int count = 0;
    for (int t : tb)
        count += tracks[static_cast<std::size_t>(t)].point;
    return count;
}

namespace
{

// Tracks of b's list that a also sees, in b's order.
std::vector<int> IntersectTrackLists(const std::vector<int>& a, const std::vector<int>& b)
{
    std::unordered_set<int> inA(a.begin(), a.end());
    std::vector<int> out;
    for (int t : b)
        if (inA.count(t))
            out.push_back(t);
    return out;
}

// The image's key for track t (visible_tracks is ascending).
int KeyOfTrack(const SfmImageRecord& rec, int t)
{
    // There is no check that t was found, so callers must pass a track the image sees.
    // SetMatchesFromTracks does so by using only shared tracks.
    auto it = std::lower_bound(rec.visible_tracks.begin(), rec.visible_tracks.end(), t);
    return rec.visible_keys[static_cast<std::size_t>(it - rec.visible_tracks.begin())];
}

} // namespace

void BaseApp::SetMatchesFromTracks(int a, int b)
{
    const SfmImageRecord& ra = images[static_cast<std::size_t>(a)];
    const SfmImageRecord& rb = images[static_cast<std::size_t>(b)];
    const std::vector<int> shared = IntersectTrackLists(ra.visible_tracks, rb.visible_tracks);
    // With no shared track the pair's existing list is left as it is, not emptied.
    if (shared.empty())
        return;
    const MatchIndex idx = GetMatchIndex(a, b);
    // The entry exists for every pair that shares a track; make sure anyway.
    matches.SetMatch(idx);
    std::vector<KeyIndexPair>& list = matches.GetMatchList(idx);
    list.clear();
    list.reserve(shared.size());
    for (int t : shared)
        list.emplace_back(KeyOfTrack(ra, t), KeyOfTrack(rb, t));
}

// Each point adds a match for every ordered pair of its views, so three views give six matches and
// the table comes out symmetric.
void BaseApp::SetMatchesFromPoints(int n)
{
    printf("[BaseApp::SetMatchesFromPoints] Setting up matches...\n");
    RemoveAllMatches();
    for (const SfmPoint& p : points) {
        const int nv = static_cast<int>(p.views.size());
        if (nv < n || nv < 1)
            continue;
        for (int j = 0; j < nv; ++j) {
            for (int k = 0; k < nv; ++k) {
                if (j == k)
                    continue;
                const TrackView& vj = p.views[static_cast<std::size_t>(j)];
                const TrackView& vk = p.views[static_cast<std::size_t>(k)];
                const MatchIndex idx = GetMatchIndex(vj.image, vk.image);
                // A pair the table does not accept is skipped, so GetMatchList is called only
                // after SetMatch succeeded.
                if (matches.SetMatch(idx))
                    matches.GetMatchList(idx).emplace_back(vj.key, vk.key);
            }
        }
    }
    printf("[BaseApp::SetMatchesFromPoints] Done!\n");
}

// Track p is built from point p, so both share one index, yet the track's point field starts at
// -1. Views with an image number out of range stay in the track but enter no visibility list.
void BaseApp::CreateTracksFromPoints()
{
    tracks.clear();
    for (SfmImageRecord& rec : images) {
        rec.visible_tracks.clear();
        rec.visible_keys.clear();
    }
    const int np = static_cast<int>(points.size());
    tracks.reserve(points.size());
    for (int p = 0; p < np; ++p) {
        SfmTrack track;
        track.views = points[static_cast<std::size_t>(p)].views;
        track.point = -1;
        for (const TrackView& v : track.views) {
            if (v.image < 0 || v.image >= GetNumImages())
                continue;
            images[static_cast<std::size_t>(v.image)].visible_tracks.push_back(p);
            images[static_cast<std::size_t>(v.image)].visible_keys.push_back(v.key);
        }
        tracks.push_back(std::move(track));
    }
}

// Fills the visibility lists with point indices and leaves tracks untouched. Skipped points still
// use up their index: with n = 3 and view counts 2, 3, 4, only the numbers 1 and 2 appear.
void BaseApp::SetupImagePoints(int n)
{
    for (SfmImageRecord& rec : images) {
        rec.visible_tracks.clear();
        rec.visible_keys.clear();
    }
    const int np = static_cast<int>(points.size());
    for (int p = 0; p < np; ++p) {
        const SfmPoint& pt = points[static_cast<std::size_t>(p)];
        if (static_cast<int>(pt.views.size()) < n)
            continue;
        for (const TrackView& v : pt.views) {
            if (v.image < 0 || v.image >= GetNumImages())
                continue;
            images[static_cast<std::size_t>(v.image)].visible_tracks.push_back(p);
            images[static_cast<std::size_t>(v.image)].visible_keys.push_back(v.key);
        }
    }
}
