// Pairwise geometric verification of the match table and the track step.

#include "bundlerapp.h"

#include "fmatrix.h"
#include "matrix.h"
#include "pairtransform.h"
#include "sfmrandom.h"

#include "common_libs/util/taskpool.h"

#include <QDebug>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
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

// Steps of a run that draw random samples per pair; each has its own stream.
constexpr int kFMatrixStep = 1;
constexpr int kHomographyStep = 2;

// One pair's estimate, computed on any thread: it reads the keys, works on
// the pair's own match list only and keeps the lines it would print, so that
// the caller applies and reports the results in the pairs' order.
struct PairFit {
    int i = 0;
    int j = 0;
    bool ok = false;
    double model[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int inliers = 0;
    double ratio = 0.0;
    std::string log;
};

// The listed pairs (i, j) in the order a walk over the images and their
// entries visits them.
std::vector<PairFit> ListedPairs(BundlerApp& app)
{
    std::vector<PairFit> fits;
    const int n = std::min(app.GetNumImages(), app.matches.NumImages());
    for (int i = 0; i < n; ++i)
        for (int j : OtherImages(app.matches, i)) {
            PairFit fit;
            fit.i = i;
            fit.j = j;
            fits.push_back(fit);
        }
    return fits;
}

void AppendLine(std::string& log, const char* format, int a, int b, int c)
{
    char line[160];
    std::snprintf(line, sizeof(line), format, a, b, c);
    log += line;
}

// Fundamental matrix of a listed pair by RANSAC with the pair's own
// generator (seeded from the run's seed and the pair); the list keeps its
// inliers whether or not the pair passes.
bool FitPairFMatrix(BundlerApp& app, PairFit& fit, std::uint64_t runSeed)
{
    const int i = fit.i;
    const int j = fit.j;
    std::vector<KeyIndexPair>& list = app.matches.GetMatchList(GetMatchIndex(i, j));
    if (i == 0 && j == 1)
        fit.log += " CHECK : total matches :  " + std::to_string(list.size()) + "\n";

    // The lists are outside input on the engine's own start-up: a match whose
    // key does not exist is dropped before any key is read.
    const int keysI = app.GetNumKeys(i);
    const int keysJ = app.GetNumKeys(j);
    std::size_t valid = 0;
    for (std::size_t k = 0; k < list.size(); ++k)
        if (ValidMatch(list[k], keysI, keysJ))
            list[valid++] = list[k];
    if (valid != list.size()) {
        AppendLine(fit.log, "[EstimatePairFMatrix] Dropped %d matches with unknown keys from pair (%d,%d)\n",
                   static_cast<int>(list.size() - valid), i, j);
        list.resize(valid);
    }

    SfmRandom generator(SfmRandom::pairSeed(runSeed, i, j, kFMatrixStep));
    const SfmRandom::ScopedEngine scope(generator);
    const std::vector<int> inliers = estimate_fmatrix_inliers(
        app.images[static_cast<std::size_t>(i)].keys, app.images[static_cast<std::size_t>(j)].keys, list,
        app.fmatrix_rounds, app.fmatrix_threshold, fit.model, false);

    std::vector<KeyIndexPair> kept;
    kept.reserve(inliers.size());
    for (int k : inliers)
        kept.push_back(list[static_cast<std::size_t>(k)]);
    list = std::move(kept);
    fit.inliers = static_cast<int>(inliers.size());
    return fit.inliers >= app.min_pair_matches;
}

void StorePairFMatrix(std::unordered_map<MatchIndex, PairGeometry, MatchIndexHash>& geometry, const PairFit& fit)
{
    geometry[GetMatchIndex(fit.i, fit.j)] = PairGeometry();
    geometry[GetMatchIndex(fit.j, fit.i)] = PairGeometry();
    std::memcpy(geometry[GetMatchIndex(fit.i, fit.j)].fmatrix, fit.model, sizeof(fit.model));
    matrix_transpose(3, 3, fit.model, geometry[GetMatchIndex(fit.j, fit.i)].fmatrix);
}

// Homography of a listed pair by RANSAC with the pair's own generator; the
// list is only read.
bool FitPairHomography(const BundlerApp& app, PairFit& fit, std::uint64_t runSeed)
{
    const std::vector<KeyIndexPair>& list = app.matches.GetMatchList(GetMatchIndex(fit.i, fit.j));
    SfmRandom generator(SfmRandom::pairSeed(runSeed, fit.i, fit.j, kHomographyStep));
    const SfmRandom::ScopedEngine scope(generator);
    const std::vector<int> inliers = EstimateTransform(
        app.images[static_cast<std::size_t>(fit.i)].keys, app.images[static_cast<std::size_t>(fit.j)].keys, list,
        app.homography_rounds, app.homography_threshold, fit.model, fit.log);
    if (inliers.size() < 10)
        return false;
    fit.inliers = static_cast<int>(inliers.size());
    fit.ratio = static_cast<double>(inliers.size()) / static_cast<double>(list.size());
    return true;
}

void StorePairHomography(PairGeometry& g, const PairFit& fit)
{
    g.homography_inliers = fit.inliers;
    g.homography_ratio = fit.ratio;
    std::memcpy(g.homography, fit.model, sizeof(fit.model));
}

} // namespace

bool BundlerApp::ComputeGeometricConstraints(int, int)
{
    const int n = GetNumImages();
    if (matches.NumImages() < n)
        matches.Resize(n);

    if (!skip_match_file && !LoadMatchesOnce())
        return false;

    // A run's draws start here from the run's seed: the pairs below draw from
    // generators of their own seeded from it, and the steps after them from
    // the engine restarted at it, so two runs over the same input agree
    // whatever ran on this thread before and however many threads work.
    SfmRandom::engine().seed(SfmRandom::engine().seedValue());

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
    const std::uint64_t runSeed = SfmRandom::engine().seedValue();
    std::vector<PairFit> fits = ListedPairs(*this);
    hv::util::TaskPool::instance().parallelFor(static_cast<int>(fits.size()), [&](int k) {
        PairFit& fit = fits[static_cast<std::size_t>(k)];
        fit.ok = FitPairFMatrix(*this, fit, runSeed);
    });

    // Results are applied and reported in the pairs' order, as a serial walk would.
    std::vector<MatchIndex> failed;
    for (const PairFit& fit : fits) {
        std::fputs(fit.log.c_str(), stdout);
        if (fit.ok) {
            StorePairFMatrix(pair_geometry, fit);
        } else {
            failed.push_back(GetMatchIndex(fit.i, fit.j));
            failed.push_back(GetMatchIndex(fit.j, fit.i));
            pair_geometry.erase(GetMatchIndex(fit.i, fit.j));
            pair_geometry.erase(GetMatchIndex(fit.j, fit.i));
        }
    }
    std::fflush(stdout);
    for (const MatchIndex& idx : failed)
        matches.RemoveMatch(idx);
}

bool BundlerApp::EstimatePairFMatrix(int i, int j)
{
    const MatchIndex idx = GetMatchIndex(i, j);
    if (!matches.Contains(idx) || i < 0 || j < 0 || i >= GetNumImages() || j >= GetNumImages())
        return false;
    PairFit fit{i, j};
    const bool ok = FitPairFMatrix(*this, fit, SfmRandom::engine().seedValue());
    std::fputs(fit.log.c_str(), stdout);
    std::fflush(stdout);
    if (!ok)
        return false;
    pair_geometry[GetMatchIndex(i, j)] = PairGeometry();
    pair_geometry[GetMatchIndex(j, i)] = PairGeometry();
    std::memcpy(pair_geometry[idx].fmatrix, fit.model, sizeof(fit.model));
    return true;
}

void BundlerApp::ComputeAllTransforms()
{
    pair_geometry.clear();
    const std::uint64_t runSeed = SfmRandom::engine().seedValue();
    std::vector<PairFit> fits = ListedPairs(*this);
    hv::util::TaskPool::instance().parallelFor(static_cast<int>(fits.size()), [&](int k) {
        PairFit& fit = fits[static_cast<std::size_t>(k)];
        fit.ok = FitPairHomography(*this, fit, runSeed);
    });
    for (const PairFit& fit : fits) {
        std::fputs(fit.log.c_str(), stdout);
        pair_geometry[GetMatchIndex(fit.i, fit.j)] = PairGeometry();
        pair_geometry[GetMatchIndex(fit.j, fit.i)] = PairGeometry();
        if (fit.ok) {
            StorePairHomography(pair_geometry[GetMatchIndex(fit.i, fit.j)], fit);
            matrix_invert(3, fit.model, pair_geometry[GetMatchIndex(fit.j, fit.i)].homography);
        }
    }
    std::fflush(stdout);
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
    PairFit fit{i, j};
    const bool ok = FitPairHomography(*this, fit, SfmRandom::engine().seedValue());
    std::fputs(fit.log.c_str(), stdout);
    std::fflush(stdout);
    if (!ok)
        return false;
    StorePairHomography(pair_geometry[idx], fit);
    return true;
}
