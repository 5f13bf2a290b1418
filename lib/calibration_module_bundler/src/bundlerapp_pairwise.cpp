// Pairwise geometric verification of the match table and the track step.

#include "bundlerapp.h"

#include "fmatrix.h"
#include "matrix.h"
#include "pairtransform.h"

#include <QDebug>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{

std::vector<int> OtherImages(const MatchTable& table, int i)
{
    std::vector<int> others;
    for (const MatchListEntry& e : table.GetEntries(i))
        others.push_back(e.other);
    return others;
}

bool ValidMatch(const KeyIndexPair& m, int keysI, int keysJ)
{
    return m.first >= 0 && m.first < keysI && m.second >= 0 && m.second < keysJ;
}

// Keeps the valid matches of pair (i, j) whose keys a and b are not dropped
// by drop(a, b) and reports how many went.
template <typename Drop> void RemoveMatchesWhere(BundlerApp& app, int i, int j, const char* who, Drop drop)
{
    std::vector<KeyIndexPair>& list = app.matches.GetMatchList(GetMatchIndex(i, j));
    std::size_t keep = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (!ValidMatch(list[k], app.GetNumKeys(i), app.GetNumKeys(j)))
            continue;
        const Keypoint& a = app.GetKey(i, list[k].first);
        const Keypoint& b = app.GetKey(j, list[k].second);
        if (!drop(a, b))
            list[keep++] = list[k];
    }
    const int removed = static_cast<int>(list.size() - keep);
    list.resize(keep);
    printf("[%s] Removed %d matches from pair (%d,%d)\n", who, removed, i, j);
}

} // namespace

bool BundlerApp::ComputeGeometricConstraints(int, int)
{
    const int n = GetNumImages();
    if (matches.NumImages() < n)
        matches.Resize(n);

    if (!skip_match_file && !LoadMatchesOnce())
        return false;

    LoadKeys(false);

    if (border_margin > 0) {
        for (int i = 0; i < n; ++i)
            for (int j : OtherImages(matches, i))
                if (i < j)
                    RemoveMatchesNearBorder(i, j, border_margin);
    }
    if (bottom_margin > 0) {
        for (int i = 0; i < n; ++i)
            for (int j : OtherImages(matches, i))
                if (i < j)
                    RemoveMatchesNearBottom(i, j, bottom_margin);
    }

    EstimateAllFMatrices();

    qDebug("compute rigid transform.");
    if (!skip_homographies)
        ComputeAllTransforms();

    MakeMatchesSymmetric();

    qDebug("compute track.");
    ComputeTracks();

    // From here on a pair's list is rebuilt from the tracks when it is needed;
    // the table only records which images share a track.
    RemoveAllMatches();
    for (const SfmTrack& t : tracks) {
        const std::size_t nv = t.views.size();
        for (std::size_t j = 0; j < nv; ++j) {
            for (std::size_t k = j + 1; k < nv; ++k) {
                const int a = t.views[j].image;
                const int b = t.views[k].image;
                SetMatch(a, b);
                SetMatch(b, a);
            }
        }
    }
    return true;
}

void BundlerApp::RemoveMatchesNearBorder(int i, int j, int margin)
{
    const MatchIndex idx = GetMatchIndex(i, j);
    if (!matches.Contains(idx))
        return;
    const double wi = images[static_cast<std::size_t>(i)].GetWidth();
    const double hi = images[static_cast<std::size_t>(i)].GetHeight();
    const double wj = images[static_cast<std::size_t>(j)].GetWidth();
    const double hj = images[static_cast<std::size_t>(j)].GetHeight();
    const double m = margin;
    RemoveMatchesWhere(*this, i, j, "RemoveMatchesNearBorder", [&](const Keypoint& a, const Keypoint& b) {
        return a.x < m - wi / 2 || a.x > wi / 2 - m || a.y < m - hi / 2 || a.y > hi / 2 - m || b.x < m - wj / 2 ||
               b.x > wj / 2 - m || b.y < m - hj / 2 || b.y > hj / 2 - m;
    });
}

void BundlerApp::RemoveMatchesNearBottom(int i, int j, int margin)
{
    const MatchIndex idx = GetMatchIndex(i, j);
    if (!matches.Contains(idx))
        return;
    const double hi = images[static_cast<std::size_t>(i)].GetHeight();
    const double hj = images[static_cast<std::size_t>(j)].GetHeight();
    const double m = margin;
    RemoveMatchesWhere(*this, i, j, "RemoveMatchesNearBottom",
                       [&](const Keypoint& a, const Keypoint& b) { return a.y < m - hi / 2 || b.y < m - hj / 2; });
}

void BundlerApp::EstimateAllFMatrices()
{
    pair_geometry.clear();
    std::vector<MatchIndex> failed;
    const int n = std::min(GetNumImages(), matches.NumImages());
    for (int i = 0; i < n; ++i) {
        for (int j : OtherImages(matches, i)) {
            if (EstimatePairFMatrix(i, j)) {
                const double* F = pair_geometry[GetMatchIndex(i, j)].fmatrix;
                matrix_transpose(3, 3, F, pair_geometry[GetMatchIndex(j, i)].fmatrix);
            } else {
                failed.push_back(GetMatchIndex(i, j));
                failed.push_back(GetMatchIndex(j, i));
                pair_geometry.erase(GetMatchIndex(i, j));
                pair_geometry.erase(GetMatchIndex(j, i));
            }
        }
    }
    for (const MatchIndex& idx : failed)
        matches.RemoveMatch(idx);
}

bool BundlerApp::EstimatePairFMatrix(int i, int j)
{
    const MatchIndex idx = GetMatchIndex(i, j);
    if (!matches.Contains(idx) || i < 0 || j < 0 || i >= GetNumImages() || j >= GetNumImages())
        return false;
    std::vector<KeyIndexPair>& list = matches.GetMatchList(idx);
    if (i == 0 && j == 1)
        std::cout << " CHECK : total matches :  " << list.size() << std::endl;

    // The lists are outside input on the engine's own start-up: a match whose
    // key does not exist is dropped before any key is read.
    const int keysI = GetNumKeys(i);
    const int keysJ = GetNumKeys(j);
    std::size_t valid = 0;
    for (std::size_t k = 0; k < list.size(); ++k)
        if (ValidMatch(list[k], keysI, keysJ))
            list[valid++] = list[k];
    if (valid != list.size()) {
        printf("[EstimatePairFMatrix] Dropped %d matches with unknown keys from pair (%d,%d)\n",
               static_cast<int>(list.size() - valid), i, j);
        list.resize(valid);
    }

    double F[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<int> inliers =
        estimate_fmatrix_inliers(images[static_cast<std::size_t>(i)].keys, images[static_cast<std::size_t>(j)].keys,
                                 list, fmatrix_rounds, fmatrix_threshold, F, false);

    std::vector<KeyIndexPair> kept;
    kept.reserve(inliers.size());
    for (int k : inliers)
        kept.push_back(list[static_cast<std::size_t>(k)]);
    list = std::move(kept);

    if (static_cast<int>(inliers.size()) < min_pair_matches)
        return false;

    pair_geometry[GetMatchIndex(i, j)] = PairGeometry();
    pair_geometry[GetMatchIndex(j, i)] = PairGeometry();
    std::memcpy(pair_geometry[idx].fmatrix, F, sizeof(F));
    return true;
}

void BundlerApp::ComputeAllTransforms()
{
    pair_geometry.clear();
    const int n = std::min(GetNumImages(), matches.NumImages());
    for (int i = 0; i < n; ++i) {
        for (int j : OtherImages(matches, i)) {
            pair_geometry[GetMatchIndex(i, j)] = PairGeometry();
            pair_geometry[GetMatchIndex(j, i)] = PairGeometry();
            if (ComputeTransform(i, j)) {
                const double* H = pair_geometry[GetMatchIndex(i, j)].homography;
                matrix_invert(3, H, pair_geometry[GetMatchIndex(j, i)].homography);
            }
        }
    }
}

bool BundlerApp::ComputeTransform(int i, int j)
{
    if (i == j) {
        printf("[SifterApp::ComputeTransform] Error: computing tranform for identical images\n");
        return false;
    }
    const MatchIndex idx = GetMatchIndex(i, j);
    if (!matches.Contains(idx))
        return false;
    const std::vector<KeyIndexPair>& list = matches.GetMatchList(idx);

    double H[9];
    const std::vector<int> inliers =
        EstimateTransform(images[static_cast<std::size_t>(i)].keys, images[static_cast<std::size_t>(j)].keys, list,
                          homography_rounds, homography_threshold, H);
    if (inliers.size() < 10)
        return false;

    PairGeometry& g = pair_geometry[idx];
    g.homography_inliers = static_cast<int>(inliers.size());
    g.homography_ratio = static_cast<double>(inliers.size()) / static_cast<double>(list.size());
    std::memcpy(g.homography, H, sizeof(H));
    return true;
}
