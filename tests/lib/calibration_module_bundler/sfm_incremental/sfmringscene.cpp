/*
 * Builds a synthetic scene with known answers and loads it into an engine's images and match
 * table. Points and ring cameras come first, then each camera's visible points become noisy keys,
 * and finally each camera pair with enough shared points gets matches, some of them wrong. The
 * returned scene keeps the true points and key owners for comparison. One generator feeds all
 * stages, so an added draw changes everything after it for the same seed.
 */
#include "sfmringscene.h"

#include "calibration_module_bundler/src/sfmrandom.h"

#include <cmath>
#include <utility>

namespace sfmtest
{

namespace
{

// The camera looks along its negative z axis, so depth is positive in front. With focal 800, q =
// (0.5, 0.25, -2) gives depth 2 and image point (200, 100). A point behind the camera still yields
// coordinates, so the caller must check depth.
v2_t ProjectTrue(const CameraParams& cam, const v3_t& X, double& depth)
{
    const double d[3] = {X.p[0] - cam.position[0], X.p[1] - cam.position[1], X.p[2] - cam.position[2]};
    double q[3];
    matrix_product_3x3_vec(cam.rotation, d, q);
    depth = -q[2];
    return v2_new(-cam.focal * q[0] / q[2], -cam.focal * q[1] / q[2]);
}

} // namespace

void UseCalibratorOptions(BundlerApp& engine)
{
    engine.estimate_distortion = true;
    engine.run_bundle = true;
    engine.prune_read_scene = true;
    engine.add_ignored_images = true;
    engine.use_focal_estimate = true;
    engine.fixed_focal_length = false;
}

RingScene BuildRingScene(BundlerApp& engine, const RingOptions& o)
{
    SfmRandom rng(o.seed);
    RingScene s;
    const int nc = o.num_cameras;
    for (int c = 0; c < nc; ++c) {
        // Twelve cameras stand 30 degrees apart, with heights cycling through -0.6, 0 and 0.6 so
        // that the centres do not share one plane.
        const double a = 2.0 * M_PI * c / nc;
        const double h = 0.6 * ((c % 3) - 1);
        s.cameras.push_back(LookAtOrigin(v3_new(o.distance * std::sin(a), h, o.distance * std::cos(a)), s.focal));
    }
    std::vector<v3_t> normals;
    for (int p = 0; p < o.num_points; ++p) {
        // Redraws until the vector lies in the unit ball and is long enough to normalise well. The
        // narrower y range favours directions near the ring.
        v3_t n;
        do {
            n = v3_new(Uniform(rng, -1, 1), Uniform(rng, -0.6, 0.6), Uniform(rng, -1, 1));
        } while (v3_norm(n) < 0.2 || v3_norm(n) > 1.0);
        n = v3_scale(1.0 / v3_norm(n), n);
        const double r = o.radius * Uniform(rng, 0.3, 1.0);
        s.points.push_back(v3_scale(r, n));
        normals.push_back(n);
    }

    // Clearing first makes resize build fresh images, so nothing from an earlier scene survives.
    engine.images.clear();
    engine.images.resize(static_cast<std::size_t>(nc));
    engine.matches.RemoveAll();
    engine.matches.Resize(nc);
    s.pointOfKey.assign(static_cast<std::size_t>(nc), {});
    // [image][point] -> key
    std::vector<std::vector<int>> keyOfPoint(static_cast<std::size_t>(nc),
                                             std::vector<int>(static_cast<std::size_t>(o.num_points), -1));

    for (int c = 0; c < nc; ++c) {
        const CameraParams& cam = s.cameras[static_cast<std::size_t>(c)];

        std::vector<Keypoint> keys;
        std::vector<int> owner;
        int kept = 0;
        for (int p = 0; p < o.num_points; ++p) {
            const v3_t toCam = v3_sub(v3_new(cam.position[0], cam.position[1], cam.position[2]),
                                      s.points[static_cast<std::size_t>(p)]);
            // The normal has unit length, so this is the cosine of its angle to the camera
            // direction; 0.2 admits angles up to about 78 degrees. Points never hide each other.
            if (v3_dot(toCam, normals[static_cast<std::size_t>(p)]) / v3_norm(toCam) < o.facing_cos)
                continue;
            double depth = 0.0;
            const v2_t x = ProjectTrue(cam, s.points[static_cast<std::size_t>(p)], depth);
            // Coordinates are centred, so a width of 1600 admits x from -798 to 798; the margin
            // exceeds the default noise of 0.3.
            if (depth <= 0.0 || std::fabs(x.p[0]) > s.width / 2.0 - 2 || std::fabs(x.p[1]) > s.height / 2.0 - 2)
                continue;
            // Points come in index order, so a starved camera keeps its first visible ones. The
            // default -1 matches no camera.
            if (c == o.starved_camera && kept >= o.starved_points)
                continue;
            ++kept;
            keys.emplace_back(static_cast<float>(x.p[0] + Uniform(rng, -o.noise, o.noise)),
                              static_cast<float>(x.p[1] + Uniform(rng, -o.noise, o.noise)));
            keys.back().colour[0] = static_cast<unsigned char>(p % 251);
            owner.push_back(p);
        }
        s.pointOfKey[static_cast<std::size_t>(c)] =
            FillImageKeys(engine.images[static_cast<std::size_t>(c)], rng, std::move(keys), std::move(owner),
                          o.extra_keys, s.width, s.height, s.focal);
        // Inverts the returned table rather than the local owner list, which has been moved from;
        // keys marked -1 belong to no point.
        for (std::size_t k = 0; k < s.pointOfKey[static_cast<std::size_t>(c)].size(); ++k) {
            const int p = s.pointOfKey[static_cast<std::size_t>(c)][k];
            if (p >= 0)
                keyOfPoint[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)] = static_cast<int>(k);
        }
    }

    for (int i = 0; i < nc; ++i) {
        for (int j = i + 1; j < nc; ++j) {
            std::vector<KeyIndexPair> list;
            for (int p = 0; p < o.num_points; ++p) {
                const int ki = keyOfPoint[static_cast<std::size_t>(i)][static_cast<std::size_t>(p)];
                const int kj = keyOfPoint[static_cast<std::size_t>(j)][static_cast<std::size_t>(p)];
                if (ki >= 0 && kj >= 0)
                    list.emplace_back(ki, kj);
            }
            if (list.size() < 16)
                continue;
            // Saved before wrong matches are appended. With 80 true matches and a share of 0.2,
            // 0.2 * 80 / 0.8 gives 20 wrong ones, 20 of 100 in all. The share must stay below 1.
            const std::size_t numTrue = list.size();
            // Wrong matches make up outlier_share of the final list; each key
            // is used at most once so the list stays one-to-one.
            const int wanted = static_cast<int>(std::lround(o.outlier_share * numTrue / (1.0 - o.outlier_share)));
            std::vector<char> usedI(engine.images[static_cast<std::size_t>(i)].keys.size(), 0);
            std::vector<char> usedJ(engine.images[static_cast<std::size_t>(j)].keys.size(), 0);
            for (const KeyIndexPair& m : list) {
                usedI[static_cast<std::size_t>(m.first)] = 1;
                usedJ[static_cast<std::size_t>(m.second)] = 1;
            }
            int added = 0, attempts = 0;
            // The attempt limit ends the loop when hardly any free keys remain, so fewer than
            // wanted may be added.
            while (added < wanted && attempts < 100000) {
                ++attempts;
                const int ki = rng.uniformIndex(static_cast<int>(usedI.size()));
                const int kj = rng.uniformIndex(static_cast<int>(usedJ.size()));
                const int pi = s.pointOfKey[static_cast<std::size_t>(i)][static_cast<std::size_t>(ki)];
                const int pj = s.pointOfKey[static_cast<std::size_t>(j)][static_cast<std::size_t>(kj)];
                // Two unmatched keys both carry -1 and may be paired, hence the pi >= 0 test.
                if (usedI[static_cast<std::size_t>(ki)] || usedJ[static_cast<std::size_t>(kj)] || (pi >= 0 && pi == pj))
                    continue;
                usedI[static_cast<std::size_t>(ki)] = 1;
                usedJ[static_cast<std::size_t>(kj)] = 1;
                list.emplace_back(ki, kj);
                ++added;
            }
            // Mix the wrong matches in.
            for (std::size_t k = list.size(); k > 1; --k)
                std::swap(list[k - 1], list[static_cast<std::size_t>(rng.uniformIndex(static_cast<int>(k)))]);
            s.injectedOutliers += added;
            s.trueMatches += static_cast<int>(numTrue);
            const MatchIndex idx = GetMatchIndex(i, j);
            engine.matches.SetMatch(idx);
            engine.matches.GetMatchList(idx) = list;
        }
    }
    return s;
}

} // namespace sfmtest
