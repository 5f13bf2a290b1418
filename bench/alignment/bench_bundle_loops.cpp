// The engine's two reconstruction loops side by side, one line per figure:
//   bench_bundle_loops [<templeSparseRing folder>]
// - a synthetic ring of 50 cameras (the engine tests' scene: 1500 points,
//   0.3 px key noise, 20 % wrong matches);
// - with a folder: the set's sparse tracks as the project's matcher makes
//   them (MiddleburySet), handed to the engine as keys and pairwise matches
//   with the calibrator's focal estimate (1.5 times the larger side).
// For each, BundleAdjust (one image a step) and BundleAdjustFast (batches):
// wall time, registered cameras, and the errors against the truth after the
// best similarity: camera centres (percent of the scene radius, the mean
// distance of the true centres from their centroid) and rotations (degrees).

#include "calibration_module_bundler/src/bundlerapp.h"
#include "calibration_module_bundler/src/calibrationhandover.h"
#include "calibration_module_bundler/src/matchtable.h"
#include "calibration_module_bundler/src/sfmrandom.h"
#include "lib/calibration_module_bundler/sfm_incremental/sfmringscene.h"
#include "testkit/middleburyset.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

struct Truth {
    std::vector<Eigen::Vector3d> centres;
    // World-to-camera rotations in the engine's frame (looking down -z, y up).
    std::vector<Eigen::Matrix3d> rotations;
};

void report(const char* scene, const char* loop, const BundlerApp& e, const Truth& truth, double seconds)
{
    std::vector<int> valid;
    for (int i = 0; i < e.GetNumImages(); ++i)
        if (e.images[static_cast<std::size_t>(i)].camera_valid)
            valid.push_back(i);
    std::printf("%s_%s_seconds %.3f\n", scene, loop, seconds);
    std::printf("%s_%s_registered %zu/%d\n", scene, loop, valid.size(), e.GetNumImages());
    if (valid.size() < 3)
        return;
    const Eigen::Index n = static_cast<Eigen::Index>(valid.size());
    Eigen::Matrix3Xd est(3, n), tru(3, n);
    std::vector<Eigen::Matrix3d> R(valid.size());
    for (Eigen::Index k = 0; k < n; ++k) {
        const SfmImageRecord& rec = e.images[static_cast<std::size_t>(valid[static_cast<std::size_t>(k)])];
        Eigen::Matrix3d Rk;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                Rk(r, c) = rec.stored_rotation[3 * r + c];
        R[static_cast<std::size_t>(k)] = Rk;
        est.col(k) = -Rk.transpose() *
                     Eigen::Vector3d(rec.stored_translation[0], rec.stored_translation[1], rec.stored_translation[2]);
        tru.col(k) = truth.centres[static_cast<std::size_t>(valid[static_cast<std::size_t>(k)])];
    }
    const Eigen::Matrix4d T = Eigen::umeyama(est, tru, true);
    const Eigen::Matrix3d sR = T.block<3, 3>(0, 0);
    const Eigen::Matrix3d Rs = sR / std::cbrt(sR.determinant());
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& c : truth.centres)
        centroid += c / static_cast<double>(truth.centres.size());
    double radius = 0.0;
    for (const Eigen::Vector3d& c : truth.centres)
        radius += (c - centroid).norm() / static_cast<double>(truth.centres.size());
    double sum = 0.0, worst = 0.0, rotSum = 0.0, rotWorst = 0.0;
    for (Eigen::Index k = 0; k < n; ++k) {
        const double d = (sR * est.col(k) + T.block<3, 1>(0, 3) - tru.col(k)).norm() / radius * 100.0;
        sum += d;
        worst = std::max(worst, d);
        const Eigen::Matrix3d D =
            (truth.rotations[static_cast<std::size_t>(valid[static_cast<std::size_t>(k)])] * Rs).transpose() *
            R[static_cast<std::size_t>(k)];
        const double a = std::acos(std::clamp((D.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
        rotSum += a;
        rotWorst = std::max(rotWorst, a);
    }
    std::printf("%s_%s_centre_error_mean_percent %.3f\n", scene, loop, sum / n);
    std::printf("%s_%s_centre_error_max_percent %.3f\n", scene, loop, worst);
    std::printf("%s_%s_rotation_error_mean_degrees %.3f\n", scene, loop, rotSum / n);
    std::printf("%s_%s_rotation_error_max_degrees %.3f\n", scene, loop, rotWorst);
}

// Runs both loops, each on an engine of its own filled by `fill`.
void bothLoops(const char* scene, const std::function<Truth(BundlerApp&)>& fill)
{
    for (const bool fast : {false, true}) {
        BundlerApp e;
        SfmRandom::engine().reset();
        const Truth truth = fill(e);
        e.PruneDoubleMatches();
        e.matches_pruned = true;
        e.output_dir = "/tmp";
        const auto start = std::chrono::steady_clock::now();
        if (fast)
            e.BundleAdjustFast();
        else
            e.BundleAdjust();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report(scene, fast ? "fast" : "one_image", e, truth, seconds);
    }
}

Truth ringTruth(const sfmtest::RingScene& s)
{
    Truth t;
    for (const CameraParams& c : s.cameras) {
        t.centres.emplace_back(c.position[0], c.position[1], c.position[2]);
        Eigen::Matrix3d R;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                R(r, k) = c.rotation[3 * r + k];
        t.rotations.push_back(R);
    }
    return t;
}

// The set's tracks as engine keys and matches.
Truth templeScene(BundlerApp& e, const morvex::testkit::MiddleburySet& set)
{
    const int n = static_cast<int>(set.cameras.size());
    const int w = 640, h = 480;
    e.images.assign(static_cast<std::size_t>(n), SfmImageRecord());
    for (SfmImageRecord& rec : e.images) {
        rec.width = w;
        rec.height = h;
        rec.focal_estimate = 1.5 * std::max(w, h);
        rec.has_focal_estimate = true;
        rec.keys_loaded = true;
    }
    std::vector<std::vector<int>> keyOf(set.points.size());
    for (std::size_t p = 0; p < set.points.size(); ++p) {
        const auto& point = set.points[p];
        for (std::size_t v = 0; v < point.cameras.size(); ++v) {
            SfmImageRecord& rec = e.images[static_cast<std::size_t>(point.cameras[v])];
            Keypoint key;
            hv::CalibrationHandOver::engineKeyPosition(static_cast<float>(point.pixels[v].x()),
                                                       static_cast<float>(point.pixels[v].y()), w, h, key.x, key.y);
            for (int c = 0; c < 3; ++c)
                key.colour[c] = point.bgr[c];
            keyOf[p].push_back(static_cast<int>(rec.keys.size()));
            rec.keys.push_back(key);
        }
    }
    e.matches.Resize(n);
    e.RemoveAllMatches();
    for (int j = 1; j < n; ++j)
        for (int k = 0; k < j; ++k)
            e.SetMatch(k, j);
    for (std::size_t p = 0; p < set.points.size(); ++p) {
        const auto& cams = set.points[p].cameras;
        for (std::size_t a = 0; a < cams.size(); ++a)
            for (std::size_t b = a + 1; b < cams.size(); ++b)
                e.matches.GetMatchList(GetMatchIndex(cams[a], cams[b])).emplace_back(keyOf[p][a], keyOf[p][b]);
    }
    Truth t;
    // The set's cameras look down +z with y down; the engine's down -z, y up.
    const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
    for (const auto& c : set.cameras) {
        t.centres.push_back(-c.R.transpose() * c.t);
        t.rotations.push_back(flip * c.R);
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    bothLoops("ring50", [](BundlerApp& e) {
        sfmtest::UseCalibratorOptions(e);
        sfmtest::RingOptions o;
        o.num_cameras = 50;
        o.num_points = 1500;
        return ringTruth(sfmtest::BuildRingScene(e, o));
    });
    if (argc < 2)
        return 0;
    morvex::testkit::MiddleburySet set;
    if (!set.load(argv[1]) || !set.makeSparsePoints()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], set.error().c_str());
        return 1;
    }
    std::printf("temple_tracks %zu\n", set.points.size());
    bothLoops("temple", [&set](BundlerApp& e) {
        sfmtest::UseCalibratorOptions(e);
        e.skip_match_file = true;
        return templeScene(e, set);
    });
    return 0;
}
