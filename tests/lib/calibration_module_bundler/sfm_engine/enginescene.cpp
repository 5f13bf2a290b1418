/*
 * Makes test input with a known answer: it generates cameras and points, turns them into noisy
 * keys and match lists inside an engine, and keeps the truth for comparison. The path runs from
 * visibility ranges through projection to the keyOfPoint table, from which both the true tracks
 * and the pairwise matches are derived. Wrong and double matches are appended to the engine's
 * lists afterwards and don't enter the truth. One seeded generator serves all random choices, so
 * adding or moving a draw changes everything generated after it.
 */
#include "enginescene.h"

#include "calibration_module_bundler/src/fmatrix.h"
#include "calibration_module_bundler/src/sfmrandom.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sfmtest
{

// The camera looks down its negative z axis, hence the minus signs: with focal length 900 and
// camera coordinates (1, 0, -5), x is 180. Distortion is not applied, and the point must not have
// zero depth because the result is divided by it.
v2_t Project(const CameraParams& cam, const v3_t& X)
{
    const v3_t d = v3_sub(X, v3_new(cam.position[0], cam.position[1], cam.position[2]));
    double q[3];
    matrix_product_3x3_vec(cam.rotation, d.p, q);
    return v2_new(-cam.focal * q[0] / q[2], -cam.focal * q[1] / q[2]);
}

int SyntheticScene::SharedPoints(int a, int b) const
{
    int n = 0;
    for (std::size_t p = 0; p < points.size(); ++p)
        if (keyOfPoint[static_cast<std::size_t>(a)][p] >= 0 && keyOfPoint[static_cast<std::size_t>(b)][p] >= 0)
            ++n;
    return n;
}

// Needs at least two cameras, since each point is given a first and a later last camera. Existing
// images and matches in the engine are discarded.
SyntheticScene BuildScene(BundlerApp& engine, const SceneOptions& o)
{
    SfmRandom rng(o.seed);
    SyntheticScene s;
    const int nc = o.num_cameras;
    const int np = o.num_points;

    for (int c = 0; c < nc; ++c) {
        // Angles are centred on zero. Five cameras 15 degrees apart stand at -30, -15, 0, 15 and
        // 30 degrees, and odd ones are raised by 0.3 so that the centres are not all at one
        // height.
        const double a = (c - (nc - 1) / 2.0) * o.arc_degrees * M_PI / 180.0;
        s.cameras.push_back(
            LookAtOrigin(v3_new(o.distance * std::sin(a), 0.3 * (c % 2), o.distance * std::cos(a)), s.focal));
    }
    for (int p = 0; p < np; ++p) {
        // A planar scene draws no z, so the same seed gives different x and y values than the box
        // scene.
        const double z = o.planar ? 0.0 : Uniform(rng, -o.box, o.box);
        s.points.push_back(v3_new(Uniform(rng, -o.box, o.box), Uniform(rng, -o.box, o.box), z));
    }

    // Each point is seen by a run of neighbouring cameras (at least two).
    std::vector<int> first(static_cast<std::size_t>(np)), last(static_cast<std::size_t>(np));
    for (int p = 0; p < np; ++p) {
        int f = rng.uniformIndex(nc - 1);
        // The last camera lies after the first and within range: with 5 cameras and f = 3, the
        // draw can give just 0 and l is 4.
        int l = f + 1 + rng.uniformIndex(nc - f - 1);
        // The two draws above are made for these points too, so this rule doesn't shift the random
        // sequence. With 160 points, 54 are seen by all cameras.
        if (p % 3 == 0) { // a third of the points are seen by every camera
            f = 0;
            l = nc - 1;
        }
        first[static_cast<std::size_t>(p)] = f;
        last[static_cast<std::size_t>(p)] = l;
    }

    engine.images.clear();
    engine.images.resize(static_cast<std::size_t>(nc));
    engine.matches.RemoveAll();
    engine.matches.Resize(nc);
    s.keyOfPoint.assign(static_cast<std::size_t>(nc), std::vector<int>(static_cast<std::size_t>(np), -1));

    for (int c = 0; c < nc; ++c) {
        std::vector<Keypoint> keys;
        std::vector<int> pointOfKey;
        for (int p = 0; p < np; ++p) {
            if (c < first[static_cast<std::size_t>(p)] || c > last[static_cast<std::size_t>(p)])
                continue;
            const v2_t x = Project(s.cameras[static_cast<std::size_t>(c)], s.points[static_cast<std::size_t>(p)]);
            keys.emplace_back(static_cast<float>(x.p[0] + Uniform(rng, -o.noise, o.noise)),
                              static_cast<float>(x.p[1] + Uniform(rng, -o.noise, o.noise)));
            // Stores the point number modulo 256, which ties the key to its point independently of
            // the key's index.
            keys.back().colour[0] = static_cast<unsigned char>(p % 256);
            pointOfKey.push_back(p);
        }
        // The returned list replaces the old one because the key indices must be those of the
        // final key list, including the extra keys. Extra keys have a negative point number.
        pointOfKey = FillImageKeys(engine.images[static_cast<std::size_t>(c)], rng, std::move(keys),
                                   std::move(pointOfKey), o.extra_keys, s.width, s.height, s.focal);
        // Inverts key to point into point to key, the form used by the rest of the function.
        for (std::size_t k = 0; k < pointOfKey.size(); ++k) {
            const int p = pointOfKey[k];
            if (p >= 0)
                s.keyOfPoint[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)] = static_cast<int>(k);
        }
    }

    for (int p = 0; p < np; ++p) {
        std::set<std::pair<int, int>> views;
        for (int c = 0; c < nc; ++c) {
            const int k = s.keyOfPoint[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)];
            if (k >= 0)
                views.insert({c, k});
        }
        // Counts the keys actually recorded, not the camera range chosen earlier. A point left
        // with fewer than two can't form a track.
        if (views.size() >= 2)
            s.truthTracks.insert(views);
    }

    for (int i = 0; i < nc; ++i) {
        for (int j = i + 1; j < nc; ++j) {
            std::vector<KeyIndexPair> list;
            std::vector<v3_t> a, b;
            for (int p = 0; p < np; ++p) {
                const int ki = s.keyOfPoint[static_cast<std::size_t>(i)][static_cast<std::size_t>(p)];
                const int kj = s.keyOfPoint[static_cast<std::size_t>(j)][static_cast<std::size_t>(p)];
                if (ki < 0 || kj < 0)
                    continue;
                list.emplace_back(ki, kj);
                const Keypoint& key1 = engine.images[static_cast<std::size_t>(i)].keys[static_cast<std::size_t>(ki)];
                const Keypoint& key2 = engine.images[static_cast<std::size_t>(j)].keys[static_cast<std::size_t>(kj)];
                a.push_back(v3_new(key2.x, key2.y, 1.0));
                b.push_back(v3_new(key1.x, key1.y, 1.0));
            }
            // The linear estimate below needs eight correspondences, so weaker pairs get no entry
            // in the match table at all.
            if (list.size() < 8)
                continue;
            // The pair's true F, to keep injected wrong matches well away from it.
            double F[9];
            // The second image's keys are passed first. The residual test below uses the same
            // order; swapping one of them would measure against the transposed matrix.
            estimate_fmatrix_linear(static_cast<int>(a.size()), a.data(), b.data(), 0, F, nullptr, nullptr);

            const std::size_t numTrue = list.size();
            const int nki = engine.images[static_cast<std::size_t>(i)].NumKeys();
            const int nkj = engine.images[static_cast<std::size_t>(j)].NumKeys();
            int added = 0;
            // Draws until enough candidates pass, with no limit on attempts, so both images need
            // enough unused keys for the requested number.
            while (added < o.outliers_per_pair) {
                const int ki = rng.uniformIndex(nki);
                const int kj = rng.uniformIndex(nkj);
                const Keypoint& key1 = engine.images[static_cast<std::size_t>(i)].keys[static_cast<std::size_t>(ki)];
                const Keypoint& key2 = engine.images[static_cast<std::size_t>(j)].keys[static_cast<std::size_t>(kj)];
                if (fmatrix_residual(F, v3_new(key2.x, key2.y, 1.0), v3_new(key1.x, key1.y, 1.0)) < 400.0)
                    continue;
                bool used = false;
                // The list already includes the wrong matches added so far, so neither key may
                // repeat. Otherwise a wrong match would also act as a double match.
                for (const KeyIndexPair& m : list)
                    used = used || m.first == ki || m.second == kj;
                if (used)
                    continue;
                list.emplace_back(ki, kj);
                ++added;
            }
            // Double matches: another first-image key matched to a second-image
            // key that already has its true match earlier in the list.
            for (int d = 0; d < o.doubles_per_pair && static_cast<std::size_t>(d) < numTrue; ++d) {
                const KeyIndexPair& m = list[static_cast<std::size_t>(d)];
                const int other = (m.first + 1) % nki;
                list.emplace_back(other, m.second);
            }
            s.injectedOutliers = o.outliers_per_pair;
            s.injectedDoubles = o.doubles_per_pair;

            const MatchIndex idx = GetMatchIndex(i, j);
            // The entry has to exist before its list can be filled.
            engine.matches.SetMatch(idx);
            engine.matches.GetMatchList(idx) = list;
        }
    }
    return s;
}

// Sets remove the order of tracks and of views, so the result can be compared directly with
// truthTracks however the engine numbered its tracks.
std::set<std::set<std::pair<int, int>>> TrackSets(const BundlerApp& engine)
{
    std::set<std::set<std::pair<int, int>>> out;
    for (const SfmTrack& t : engine.tracks) {
        std::set<std::pair<int, int>> views;
        for (const TrackView& v : t.views)
            views.insert({v.image, v.key});
        out.insert(views);
    }
    return out;
}

} // namespace sfmtest
