/*
 * Exercises bundle adjustment and single-camera refinement on synthetic scenes whose true cameras
 * and points are known. A typical test turns a pinhole scene into engine cameras and observations,
 * disturbs the start values from a fixed seed, runs the solver and compares the cameras or points
 * it has overwritten with the truth. Observations are packed without gaps, so the loops that pair
 * them with cameras walk points first, cameras second, and skip hidden pairs. Several checks read
 * the captured standard output, which is where the initial error and the chosen reference camera
 * are printed.
 */
#include "calibration_module_bundler/src/bundledriver.h"
#include "calibration_module_bundler/src/runsfm.h"

#include "calibration_module_bundler/src/camera.h"
#include "calibration_module_bundler/sba/sbaconstraints.h"
#include "sbatestscenes.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace sbatest;

namespace
{

// The engine's view of a synthetic scene: cameras as CameraParams (explicit
// centres), observations through the engine's own projection.
struct EngineScene {
    int m = 0;
    int n = 0;
    std::vector<CameraParams> truth;
    std::vector<double> points;
    // One row of m flags per point: mask[i * m + j] is non-zero when camera j sees point i.
    std::vector<char> mask;
    // Two doubles, x then y, for each visible pair in mask order; hidden pairs take no space.
    std::vector<double> observations;
};

// Without distortion the radial terms are zeroed before the projection, so the observations are
// also exact for an undistorted camera.
EngineScene engineScene(const PinholeScene& s, bool distortion = true)
{
    EngineScene e;
    e.m = s.m;
    e.n = s.n;
    e.truth.resize(static_cast<std::size_t>(s.m));
    for (int j = 0; j < s.m; ++j) {
        CameraParams& c = e.truth[j];
        // Comes before the assignments below, so that they have the last word over its defaults.
        camera_params_init(&c);
        // Nine numbers per camera: 0 to 2 are the centre, 6 the focal length in thousands (0.8
        // becomes 800), 7 and 8 the radial terms. Entries 3 to 5 are not read; the rotation comes
        // from the separate base matrices.
        const double* a = &s.trueCameras[j * 9];
        for (int k = 0; k < 9; ++k)
            c.rotation[k] = s.baseRotations[j * 9 + k];
        c.position[0] = a[0];
        c.position[1] = a[1];
        c.position[2] = a[2];
        c.focal = a[6] * 1000.0;
        c.radial[0] = distortion ? a[7] : 0.0;
        c.radial[1] = distortion ? a[8] : 0.0;
    }
    e.points = s.truePoints;
    e.mask = s.mask;
    for (int i = 0; i < s.n; ++i)
        for (int j = 0; j < s.m; ++j)
            if (s.mask[i * s.m + j]) {
                // Using the engine's own projection makes the residuals at the true cameras and
                // points zero until noise is added.
                const v2_t p = project_camera_point(e.truth[j], &e.points[i * 3], true, true);
                e.observations.push_back(p.p[0]);
                e.observations.push_back(p.p[1]);
            }
    return e;
}

// Noise is drawn for x and y separately, so sigma is the deviation per coordinate, not the length
// of the displacement.
void addNoise(EngineScene& e, double sigma, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (double& v : e.observations)
        v += noise(rng);
}

std::vector<CameraParams> perturbedCameras(const EngineScene& e, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<CameraParams> cams = e.truth;
    for (CameraParams& c : cams) {
        for (double& v : c.position)
            v += 0.2 * unit(rng);
        // A braced list is evaluated from left to right, which fixes the order of the three draws.
        const double w[3] = {0.01 * unit(rng), 0.01 * unit(rng), 0.01 * unit(rng)};
        // The old rotation is still an input of the call, so the result goes to a separate buffer
        // first.
        double R[9];
        rotation_from_increment(c.rotation, w, R);
        for (int k = 0; k < 9; ++k)
            c.rotation[k] = R[k];
        c.focal *= 1.0 + 0.05 * unit(rng);
        c.radial[0] = c.radial[1] = 0.0;
    }
    return cams;
}

std::vector<double> perturbedPoints(const EngineScene& e, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> points = e.points;
    for (double& v : points)
        v += 0.05 * unit(rng);
    return points;
}

// Mean distance in pixels between projected and observed positions. The counter k is both the
// index into the packed observations and the divisor, so it may advance on visible pairs only.
double meanError(const EngineScene& e, const std::vector<CameraParams>& cams, const std::vector<double>& points)
{
    double sum = 0.0;
    int k = 0;
    for (int i = 0; i < e.n; ++i)
        for (int j = 0; j < e.m; ++j)
            if (e.mask[i * e.m + j]) {
                const v2_t p = project_camera_point(cams[j], &points[i * 3], true, true);
                sum += std::hypot(p.p[0] - e.observations[2 * k], p.p[1] - e.observations[2 * k + 1]);
                ++k;
            }
    return sum / k;
}

// The defaults describe a plain run: no fixed cameras, focal length and distortion estimated,
// points free to move and no constraints.
struct DriverRun {
    int fixedCameras = 0;
    int estimateFocal = 1;
    int estimateDistortion = 1;
    int cameraConstraints = 0;
    int pointConstraints = 0;
    std::vector<double> targets;
    double pointWeight = 0.0;
    int fixPoints = 0;
};

// Passes the settings on to run_sfm, which updates cams and points in place. An empty target list
// is handed over as a null pointer.
int runDriver(EngineScene& e, std::vector<CameraParams>& cams, std::vector<double>& points, const DriverRun& r,
              std::string* out = nullptr)
{
    testing::internal::CaptureStdout();
    const int result = run_sfm(e.n, e.m, r.fixedCameras, e.mask.data(), e.observations.data(), r.estimateFocal, 0,
                               r.estimateDistortion, 1, cams.data(), points.data(), r.cameraConstraints,
                               r.pointConstraints, r.targets.empty() ? nullptr : const_cast<double*>(r.targets.data()),
                               r.pointWeight, r.fixPoints, 0, 1e-12, nullptr, nullptr, nullptr, nullptr);
    // Fetched even when the caller does not want the text: it ends the capture, and gtest allows
    // only one capture of a stream at a time.
    const std::string text = testing::internal::GetCapturedStdout();
    if (out)
        *out = text;
    return result;
}

// Reads the number behind the label, whose ten characters are skipped. A missing label gives -1,
// which no sum of squares can equal.
double printedInitialError(const std::string& out)
{
    const std::size_t at = out.find("info[0] = ");
    return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + 10, nullptr);
}

} // namespace

TEST(RunSfm, AdjustsTheEngineCamerasAndPoints)
{
    // The third argument is the visibility and the fifth the seed; each disturbance below has its
    // own seed too.
    EngineScene e = engineScene(makePinholeScene(10, 500, 0.5, 0.0, 51));
    addNoise(e, 0.5, 52);
    std::vector<CameraParams> cams = perturbedCameras(e, 53);
    std::vector<double> points = perturbedPoints(e, 54);
    // Makes sure the start is really bad, so that the limit of 1 pixel below shows an improvement.
    EXPECT_GT(meanError(e, cams, points), 20.0);

    std::string out;
    ASSERT_EQ(runDriver(e, cams, points, DriverRun{}, &out), 0);
    EXPECT_LT(meanError(e, cams, points), 1.0);
    // Camera centres agree with the truth after a similarity transform.
    Eigen::Matrix3Xd found(3, e.m), truth(3, e.m);
    for (int j = 0; j < e.m; ++j)
        for (int k = 0; k < 3; ++k) {
            found(k, j) = cams[j].position[k];
            truth(k, j) = e.truth[j].position[k];
        }
    // No camera or point is held here, so the whole scene may rotate, shift and scale without
    // changing a projection. The best similarity, with scale, removes that freedom before the
    // centres are compared.
    const Eigen::Matrix4d T = Eigen::umeyama(found, truth, true);
    for (int j = 0; j < e.m; ++j) {
        const Eigen::Vector3d c = (T * found.col(j).homogeneous()).head<3>();
        EXPECT_LT((c - truth.col(j)).norm(), 0.02) << "camera " << j;
        const double* k = cams[j].radial;
        const double* t = e.truth[j].radial;
        // The radial terms are compared by their joint effect, because errors in the two can
        // cancel. Differences of 0.05 and -0.25 give 0.01 - 0.01 = 0 at rho 0.2 and 0.0025 at 0.1,
        // which passes, although neither coefficient is close.
        for (double rho : {0.05, 0.1, 0.2})
            EXPECT_LT(std::fabs((k[0] - t[0]) * rho + (k[1] - t[1]) * rho * rho), 0.003) << "camera " << j;
    }
    for (int j = 0; j < e.m; ++j) {
        EXPECT_NEAR(cams[j].focal, e.truth[j].focal, 0.005 * e.truth[j].focal) << "camera " << j;
        // Both scales must be back at 1, so that the focal length and radial terms can be read as
        // they stand.
        EXPECT_EQ(cams[j].focal_scale, 1.0);
        EXPECT_EQ(cams[j].radial_scale, 1.0);
    }
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(out.rfind("sfm.c:before bundle adjustment\n", 0), 0u);
    EXPECT_NE(out.find("[run_sfm] Number of iterations: "), std::string::npos);
    EXPECT_NE(out.find("info[6] = "), std::string::npos);
}

// The fixed points pin down position, orientation and scale, so the cameras are compared with the
// truth directly, without an alignment. The observations carry no noise, which allows the tight
// limits.
TEST(RunSfm, MotionOnlyRunKeepsThePoints)
{
    EngineScene e = engineScene(makePinholeScene(6, 200, 0.6, 0.0, 61));
    std::vector<CameraParams> cams = perturbedCameras(e, 62);
    std::vector<double> points = e.points;
    DriverRun r;
    r.fixPoints = 1;
    ASSERT_EQ(runDriver(e, cams, points, r), 0);
    EXPECT_EQ(points, e.points);
    for (int j = 0; j < e.m; ++j) {
        EXPECT_LT(std::hypot(cams[j].position[0] - e.truth[j].position[0], cams[j].position[1] - e.truth[j].position[1],
                             cams[j].position[2] - e.truth[j].position[2]),
                  1e-4)
            << "camera " << j;
        EXPECT_NEAR(cams[j].focal, e.truth[j].focal, 0.01);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(cams[j].rotation[k], e.truth[j].rotation[k], 1e-6);
    }
}

// Checks that rescaling a parameter leaves its penalty alone: a value multiplied by s needs its
// weight divided by s squared. For the focal length s is 0.001, so 800 becomes 0.8 and weight 2
// becomes 2e6; for the radial terms s is 5, so 17 becomes 85 and weight 2 becomes 0.08.
TEST(RunSfm, ConstraintCopiesAreScaledLikeTheParameters)
{
    CameraParams c;
    camera_params_init(&c);
    for (int k = 0; k < 9; ++k) {
        // Alternating flags and a different value per entry make a shifted copy show up.
        c.constraint_on[k] = static_cast<unsigned char>(k % 2);
        c.constraint_value[k] = 10.0 + k;
        c.constraint_weight[k] = 2.0;
    }
    c.constraint_value[6] = 800.0;
    struct Case {
        int sa, focal, distortion;
        std::vector<double> values, weights;
    };
    const std::vector<Case> cases = {
        {6, 0, 0, {10, 11, 12, 13, 14, 15}, {2, 2, 2, 2, 2, 2}},
        {7, 1, 0, {10, 11, 12, 13, 14, 15, 0.8}, {2, 2, 2, 2, 2, 2, 2e6}},
        {9, 1, 1, {10, 11, 12, 13, 14, 15, 0.8, 85, 90}, {2, 2, 2, 2, 2, 2, 2e6, 0.08, 0.08}},
        // Distortion without the focal length: the radial terms are entries 6 and 7.
        {8, 0, 1, {10, 11, 12, 13, 14, 15, 4000, 85}, {2, 2, 2, 2, 2, 2, 0.08, 0.08}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.sa);
        CameraConstraintSet* sets = make_camera_constraint_sets(1, &c, t.sa, t.focal, t.distortion);
        ASSERT_NE(sets, nullptr);
        for (int k = 0; k < t.sa; ++k) {
            EXPECT_EQ(sets[0].flags[k], k % 2);
            EXPECT_NEAR(sets[0].values[k], t.values[k], 1e-12 * std::fabs(t.values[k]));
            EXPECT_NEAR(sets[0].weights[k], t.weights[k], 1e-9 * t.weights[k]);
        }
        EXPECT_EQ(sets[0].reference, 0);
        free_camera_constraint_sets(sets, 1);
    }
}

// With exact observations the initial error is the constraint penalty alone:
// 2 * (800 - 1000)^2 in pixels squared, the same as in natural units.
TEST(RunSfm, FocalConstraintPenaltyInNaturalUnits)
{
    EngineScene e = engineScene(makePinholeScene(4, 80, 0.7, 0.0, 71));
    std::vector<CameraParams> cams = e.truth;
    // The start and the truth both get this focal length, so the reprojection error is zero and
    // just the constraint pulls.
    cams[2].focal = 1000.0;
    cams[2].constraint_on[6] = 1;
    cams[2].constraint_value[6] = 800.0;
    cams[2].constraint_weight[6] = 2.0;
    e.truth[2].focal = 1000.0;
    // The stored observations were made with the old focal length of camera 2, so they are
    // projected again from the changed truth.
    e = [&] {
        EngineScene exact = e;
        exact.observations.clear();
        for (int i = 0; i < exact.n; ++i)
            for (int j = 0; j < exact.m; ++j)
                if (exact.mask[i * exact.m + j]) {
                    const v2_t p = project_camera_point(exact.truth[j], &exact.points[i * 3], true, true);
                    exact.observations.push_back(p.p[0]);
                    exact.observations.push_back(p.p[1]);
                }
        return exact;
    }();
    std::vector<double> points = e.points;
    DriverRun r;
    r.cameraConstraints = 1;
    std::string out;
    ASSERT_EQ(runDriver(e, cams, points, r, &out), 0);
    EXPECT_NEAR(printedInitialError(out), 80000.0, 0.01);
    EXPECT_LT(cams[2].focal, 1000.0); // pulled towards 800
}

// A target of (0, 0, 0) stands for no target. Despite the weight of 1e6, the run must end with
// exactly the points of a run without constraints; had the zeros counted, they would have dragged
// the points to the origin.
TEST(RunSfm, PointsWithZeroTargetsAreNeverConstrained)
{
    EngineScene e = engineScene(makePinholeScene(5, 100, 0.6, 0.0, 81));
    addNoise(e, 0.5, 82);
    const std::vector<CameraParams> startCams = perturbedCameras(e, 83);
    const std::vector<double> startPoints = perturbedPoints(e, 84);

    std::vector<CameraParams> plainCams = startCams;
    std::vector<double> plainPoints = startPoints;
    ASSERT_EQ(runDriver(e, plainCams, plainPoints, DriverRun{}), 0);

    std::vector<CameraParams> cams = startCams;
    std::vector<double> points = startPoints;
    DriverRun r;
    r.pointConstraints = 1;
    r.targets.assign(static_cast<std::size_t>(e.n) * 3, 0.0);
    r.pointWeight = 1e6;
    ASSERT_EQ(runDriver(e, cams, points, r), 0);
    EXPECT_EQ(points, plainPoints);

    // A non-zero target pulls its point.
    r.targets[0] = 0.5;
    r.targets[1] = 0.5;
    r.targets[2] = 0.5;
    // Both start values are restored, because the previous run has overwritten them.
    cams = startCams;
    points = startPoints;
    ASSERT_EQ(runDriver(e, cams, points, r), 0);
    EXPECT_LT(std::hypot(points[0] - 0.5, points[1] - 0.5, points[2] - 0.5), 1e-3);
}

TEST(RunSfmObject, ReferenceCameraIsTheFirstOfTheMostObserving)
{
    // Three cameras: no reference camera.
    {
        EngineScene e = engineScene(makePinholeScene(3, 60, 0.8, 0.0, 91));
        std::vector<CameraParams> cams = perturbedCameras(e, 92);
        std::vector<double> points = e.points;
        hv::RunSfm run;
        run.setParameters(e.n, e.m, 0, e.mask.data(), e.observations.data(), 1, 0, 0, 1, cams.data(), points.data(), 0,
                          0, nullptr, 0.0, 1, 0, 1e-12, nullptr, nullptr, nullptr, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run.run_sfm(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(" calling run sfm \n", 0), 0u);
        EXPECT_NE(out.find(" max visible cam : -1 0\n"), std::string::npos);
        EXPECT_EQ(out.find(" max visible cams : "), std::string::npos);
    }
    // Four cameras, cameras 1 and 2 observe the most points: camera 1 is the reference.
    {
        // The mask is rewritten before engineScene is called, since that call creates observations
        // for visible pairs only.
        PinholeScene s = makePinholeScene(4, 50, 0.0, 0.0, 93);
        for (int i = 0; i < s.n; ++i) {
            char* row = &s.mask[i * 4];
            for (int j = 0; j < 4; ++j)
                row[j] = 0;
            // Cameras 1 and 2 see 30 + 10 = 40 points, cameras 0 and 3 see 10 + 10 = 20. The tie
            // between 1 and 2 must go to the lower index.
            if (i < 30)
                row[1] = row[2] = 1;
            else if (i < 40)
                row[0] = row[3] = 1;
            else
                row[0] = row[1] = row[2] = row[3] = 1;
        }
        EngineScene e = engineScene(s, false);
        std::vector<CameraParams> cams = e.truth;
        // A different shift for each camera, so the start is not just the true scene moved as a
        // whole.
        const std::vector<double> shifted = {0.05, -0.03, 0.02, 0.01};
        for (int j = 0; j < 4; ++j)
            cams[j].position[0] += shifted[j];
        std::vector<double> points = e.points;
        hv::RunSfm run;
        run.setParameters(e.n, e.m, 0, e.mask.data(), e.observations.data(), 0, 0, 0, 1, cams.data(), points.data(), 0,
                          0, nullptr, 0.0, 1, 0, 1e-12, nullptr, nullptr, nullptr, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(run.run_sfm(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(" max visible cam : 1 0\n"), std::string::npos);
        EXPECT_NE(out.find(" max visible cams : 1\n"), std::string::npos);
        EXPECT_NE(out.find("[run_sfm] Number of iterations: "), std::string::npos);
        // No camera carries a constraint flag, so the reference ties nothing:
        // the motion-only run recovers the true centres.
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(cams[j].position[0], e.truth[j].position[0], 1e-6);
    }
}

TEST(CameraRefine, RecoversPoseFocalAndDistortion)
{
    // Pose alone (the refinement of the pose alone has no radial terms).
    const EngineScene plain = engineScene(makePinholeScene(1, 60, 1.0, 0.0, 101), false);
    CameraParams c = perturbedCameras(plain, 102)[0];
    // This refinement does not estimate the focal length, so a disturbed one would stay wrong and
    // spoil the pose.
    c.focal = plain.truth[0].focal;
    testing::internal::CaptureStdout();
    // The call takes no mask: the observations must hold one pair per point, in point order.
    camera_refine(plain.n, plain.points.data(), plain.observations.data(), &c, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Round[0]: RMS error = "), std::string::npos);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c.position[k], plain.truth[0].position[k], 1e-6);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(c.rotation[k], plain.truth[0].rotation[k], 1e-7);

    // Pose, focal and distortion from a wrong start.
    const EngineScene e = engineScene(makePinholeScene(1, 60, 1.0, 0.0, 101));
    const CameraParams truth = e.truth[0];
    c = perturbedCameras(e, 103)[0];
    testing::internal::CaptureStdout();
    camera_refine(e.n, e.points.data(), e.observations.data(), &c, 1, 1);
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c.position[k], truth.position[k], 1e-3);
    EXPECT_NEAR(c.focal, truth.focal, 0.5);
    // The weak prior towards zero distortion leaves a small bias.
    for (double rho : {0.05, 0.1, 0.2})
        EXPECT_LT(std::fabs((c.radial[0] - truth.radial[0]) * rho + (c.radial[1] - truth.radial[1]) * rho * rho),
                  0.003);
}

// With a constrained focal and distortion, the two priors count as residuals:
// three points (2 * 3 + 3 = 9 residuals for 9 unknowns) are enough, two are not.
TEST(CameraRefine, PriorsCountAsResiduals)
{
    EngineScene e = engineScene(makePinholeScene(1, 3, 1.0, 0.0, 111));
    CameraParams c = perturbedCameras(e, 112)[0];
    c.constraint_on[6] = 1;
    c.constraint_value[6] = e.truth[0].focal;
    c.constraint_weight[6] = 0.5;
    // Kept because camera_refine writes into c; it serves as the comparison and as the start of
    // the second call.
    const CameraParams start = c;

    testing::internal::CaptureStdout();
    camera_refine(3, e.points.data(), e.observations.data(), &c, 1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[camera_refine] Constraining focal length to "), std::string::npos);
    EXPECT_NE(out.find("(weight: 1.500)"), std::string::npos);
    EXPECT_NE(out.find("  Round[0]: df = "), std::string::npos);
    EXPECT_NE(c.position[0], start.position[0]);

    // Two points give 2 * 2 + 3 = 7 residuals for 9 unknowns, so the camera must come back
    // unchanged, which is why the checks are exact.
    c = start;
    testing::internal::CaptureStdout();
    camera_refine(2, e.points.data(), e.observations.data(), &c, 1, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.position[0], start.position[0]);
    EXPECT_EQ(c.focal, start.focal);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(c.rotation[k], start.rotation[k]);
}
