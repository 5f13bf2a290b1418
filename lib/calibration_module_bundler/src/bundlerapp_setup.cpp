// Scene set-up and post-processing of the engine's own start-up: the world
// frame of a finished scene (centre, up, axes, scale) and the scene moved
// into it, image rotations, the removal of weakly supported images and
// points, relative poses of matched pairs and camera covariances.

#include "bundlerapp.h"

#include "enginefileio.h"
#include "fitting.h"
#include "matrix.h"
#include "orderstatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using sfmio::format;

namespace
{

// The result must not share storage with a or b, since their components are still read after
// out[0] is written.
void cross3(const double* a, const double* b, double* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot3(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void normalise3(double* v)
{
    const double n = std::sqrt(dot3(v, v));
    // A zero vector is left as it is, which avoids dividing by zero.
    if (n > 0.0)
        for (int i = 0; i < 3; ++i)
            v[i] /= n;
}

// Centre c = -R^T t of a stored camera.
void StoredCentre(const SfmImageRecord& rec, double* c)
{
    double RT[9];
    rec.StoredRotationTranspose(RT);
    for (int r = 0; r < 3; ++r)
        c[r] = -(RT[3 * r] * rec.stored_translation[0] + RT[3 * r + 1] * rec.stored_translation[1] +
                 RT[3 * r + 2] * rec.stored_translation[2]);
}

// Files named without a folder go to the output folder rather than wherever
// the process happens to run.
std::string InOutputDir(const std::string& dir, const std::string& name)
{
    // An absolute name is used unchanged. A relative one is placed below the folder, even if it
    // contains folders of its own.
    if (dir.empty() || (!name.empty() && name[0] == '/'))
        return name;
    return format("%s/%s", dir.c_str(), name.c_str());
}

std::string Values(const double* v, int n)
{
    std::string out;
    // Sixteen decimals in exponent form are 17 significant digits, enough to read back the same
    // double.
    for (int i = 0; i < n; ++i)
        out += format("%0.16e ", v[i]);
    return out + "\n";
}

// Row `row` of a stored camera's rotation: an axis of the camera in the world.
void StoredAxis(const SfmImageRecord& rec, int row, double* out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = rec.stored_rotation[3 * row + i];
}

} // namespace

// Writes a full 3x3 matrix: the stored rotation followed by a number of quarter turns in the
// image. Row 0 is then the horizontal axis of the turned image and row 1 its vertical axis, both
// in world coordinates.
void CameraUpInImage(const SfmImageRecord& camera, int code, double* out)
{
    const double Q[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    double Qk[9];
    // The remainder of a negative number is negative in C++, so 4 is added before the second one.
    // A code of -1 becomes 3, a quarter turn backwards.
    matrix_power(3, Q, ((code % 4) + 4) % 4, Qk);
    matrix_product(3, 3, 3, 3, Qk, camera.stored_rotation, out);
}

double TransformPlane(const double* plane, const double* T, double* out)
{
    // q = (T^-1)^T p, i.e. T^T q = p.
    double TT[16], q[4];
    matrix_transpose(4, 4, T, TT);
    // Solving T^T q = p avoids forming the inverse. If T is singular the plane is copied through,
    // and the return value 0.0 reports that.
    if (!dgesv_driver(4, TT, plane, q)) {
        std::copy(plane, plane + 4, out);
        return 0.0;
    }
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    // A plane with no normal (an image plane nobody set) stays as it is
    // instead of becoming 0/0.
    if (n == 0.0) {
        std::copy(plane, plane + 4, out);
        return 0.0;
    }
    // The offset is divided by the same length as the normal, so the result describes the same
    // plane with a unit normal.
    for (int i = 0; i < 4; ++i)
        out[i] = q[i] / n;
    return n;
}

// Derives a world frame from the camera centres. Their mean is the centre, up comes from a fitted
// plane or a reference camera, and x follows their spread within that plane. The outputs are left
// untouched when it returns false.
bool BundlerApp::SetupScene(double* centre, double* up, double* x_axis, double* z_axis, double& scale)
{
    const int n = GetNumImages();
    // The value -1 means that no reference image was chosen. Any other value must name an image
    // with a valid camera, because its rotation supplies the up direction.
    if (axis_reference_image != -1 && (axis_reference_image < 0 || axis_reference_image >= n ||
                                       !images[static_cast<std::size_t>(axis_reference_image)].camera_valid)) {
        printf("[SifterApp::SetupScene] Error: user refered to an unadjusted camera\n");
        return false;
    }
    std::vector<double> centres;
    std::vector<int> valid;
    for (int i = 0; i < n; ++i) {
        if (!images[static_cast<std::size_t>(i)].camera_valid)
            continue;
        double c[3];
        StoredCentre(images[static_cast<std::size_t>(i)], c);
        centres.insert(centres.end(), c, c + 3);
        valid.push_back(i);
    }
    const int m = static_cast<int>(valid.size());
    if (m == 0) {
        printf("[SifterApp::SetupScene] Error: no camera to set the scene up from\n");
        return false;
    }
    double mean[3] = {0, 0, 0};
    for (int k = 0; k < m; ++k)
        for (int a = 0; a < 3; ++a)
            mean[a] += centres[3 * static_cast<std::size_t>(k) + a] / m;
    double ss = 0.0;
    for (int k = 0; k < m; ++k)
        for (int a = 0; a < 3; ++a) {
            // Centres are shifted in place, so the plane fit, the projection and the scatter below
            // work relative to the mean.
            double& v = centres[3 * static_cast<std::size_t>(k) + a];
            v -= mean[a];
            ss += v * v;
        }
    // Root mean square distance from the mean. Two cameras 4 apart lie 2 from it each, which gives
    // sqrt(8 / 2) = 2.
    const double s_rms = std::sqrt(ss / m);

    if (axis_reference_image == -1) {
        std::vector<v3_t> pts(static_cast<std::size_t>(m));
        for (int k = 0; k < m; ++k)
            pts[static_cast<std::size_t>(k)] =
                v3_new(centres[3 * static_cast<std::size_t>(k)], centres[3 * static_cast<std::size_t>(k) + 1],
                       centres[3 * static_cast<std::size_t>(k) + 2]);
        int inliers = 0;
        double plane[4] = {0, 0, 0, 0};
        // Cameras carried around at about one height lie near a plane whose normal points up or
        // down. The inlier distance is 5 percent of the spread, so it does not depend on the
        // scene's units.
        fit_3D_plane_ortreg_ransac(m, pts.data(), 1024, 0.05 * s_rms, &inliers, plane);
        printf("inliers: %d / %d\n", inliers, m);
        std::copy(plane, plane + 3, up);
        normalise3(up);
    } else {
        StoredAxis(images[static_cast<std::size_t>(axis_reference_image)], 1, up);
        normalise3(up);
        // Removes the part of the centres that lies along up. What remains is flat, and its main
        // directions lie in the ground plane.
        for (int k = 0; k < m; ++k) {
            double* c = &centres[3 * static_cast<std::size_t>(k)];
            const double d = dot3(c, up);
            for (int a = 0; a < 3; ++a)
                c[a] -= d * up[a];
        }
    }

    double U[9], S[3], VT[9];
    point_scatter_svd(m, centres.data(), U, S, VT);

    // The plane normal may point either way. Cameras whose own y axis lies within about 37 degrees
    // of up, or of its opposite, vote on the sign. A tie keeps it.
    int num_pos = 0, num_neg = 0;
    for (int i : valid) {
        double y[3];
        StoredAxis(images[static_cast<std::size_t>(i)], 1, y);
        const double f = dot3(y, up);
        if (f >= 0.8)
            ++num_pos;
        else if (f <= -0.8)
            ++num_neg;
    }
    printf("num_pos = %d\n", num_pos);
    printf("num_neg = %d\n", num_neg);
    if (num_pos < num_neg)
        for (int a = 0; a < 3; ++a)
            up[a] = -up[a];

    int perm[3];
    // The middle one of the three singular values picks the row for the x axis, which is the same
    // row whether the sort runs up or down.
    qsort_perm(3, S, perm);
    for (int a = 0; a < 3; ++a)
        x_axis[a] = -VT[3 * perm[1] + a];
    normalise3(x_axis);
    // That direction need not be exactly square to up, so its part along up is taken out. The
    // length changes by this and is restored afterwards, which also makes the cross product a unit
    // vector.
    const double along = dot3(x_axis, up);
    for (int a = 0; a < 3; ++a)
        x_axis[a] -= along * up[a];
    normalise3(x_axis);
    cross3(x_axis, up, z_axis);

    std::copy(mean, mean + 3, centre);
    // In the usual case RepositionScene divides scene_scale by this, so scene_scale cancels and
    // the cameras end up with a spread of 1. The fixed value makes the factor independent of the
    // camera spread.
    scale = fixed_scene_scale ? 1000.0 : s_rms * scene_scale;
    return true;
}

// Refines the axes on the assumption that most pictures were taken level: their horizontal axes
// are then square to the true up. Without a valid camera it returns early and leaves the axes it
// was given.
void BundlerApp::EstimateAxes(double* up, double* x_axis, double* z_axis)
{
    // The angle is 80 degrees, so the limit is about 0.174. A horizontal axis passes when it is
    // within 10 degrees of being square to up.
    const double a = std::cos(1.3962634404500327);
    printf("[SifterApp::EstimateAxes] Estimating axes\n");
    const int n = GetNumImages();
    std::vector<int> valid;
    std::vector<double> ups, horizontals;
    for (int i = 0; i < n; ++i) {
        const SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (!rec.camera_valid)
            continue;
        double Ui[9];
        // The rotation code has to be taken into account, since for a picture taken on its side
        // the horizontal axis is another row of the rotation.
        CameraUpInImage(rec, rec.rotation_code, Ui);
        valid.push_back(i);
        horizontals.insert(horizontals.end(), Ui, Ui + 3);
        ups.insert(ups.end(), Ui + 3, Ui + 6);
    }
    const std::size_t m = valid.size();
    if (m == 0)
        return;

    if (axis_reference_image == -1 || axis_reference_image >= n ||
        !images[static_cast<std::size_t>(axis_reference_image)].camera_valid) {
        // Each camera's up axis is tried as a candidate and scored by how many other cameras agree
        // with it. The cost grows with the square of the camera count. Starting at -1 lets a lone
        // camera with a score of 0 win.
        int best = -1, bestCount = -1;
        for (std::size_t k = 0; k < m; ++k) {
            int count = 0;
            for (std::size_t l = 0; l < m; ++l)
                if (l != k && std::fabs(dot3(&ups[3 * k], &horizontals[3 * l])) <= a)
                    ++count;
            if (count > bestCount) {
                bestCount = count;
                best = static_cast<int>(k);
            }
        }
        printf("  best image: %d with %d inliers\n", valid[static_cast<std::size_t>(best)], bestCount);
        std::copy(&ups[3 * static_cast<std::size_t>(best)], &ups[3 * static_cast<std::size_t>(best)] + 3, up);
    } else {
        StoredAxis(images[static_cast<std::size_t>(axis_reference_image)], 1, up);
    }

    // Adds up h h^T over the cameras that agree with the starting up. The sum of squared dot
    // products with a direction v is then v^T sum v.
    double sum[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::size_t> kept;
    for (std::size_t l = 0; l < m; ++l) {
        const double* h = &horizontals[3 * l];
        if (std::fabs(dot3(h, up)) > a) {
            printf("  outlier: %d\n", valid[l]);
            continue;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                sum[3 * r + c] += h[r] * h[c];
        kept.push_back(l);
    }
    // The direction with the smallest singular value minimises that sum, making it the one closest
    // to square with all kept horizontals. It replaces the starting up and has no defined sign.
    smallest_right_singular_vector(3, 3, sum, up);

    // The sign is settled by vote again, this time with a limit of 45 degrees and with the kept
    // cameras alone. Equal counts leave up as it is.
    int above = 0, below = 0;
    for (std::size_t l : kept) {
        double y[3];
        StoredAxis(images[static_cast<std::size_t>(valid[l])], 1, y);
        const double d = dot3(y, up);
        if (d > 0.707106781186548)
            ++above;
        else if (d < -0.707106781186548)
            ++below;
    }
    if (above < below) {
        printf("[SifterApp::EstimateAxes] Flipping y-axis (%d, %d)\n", above, below);
        for (int i = 0; i < 3; ++i)
            up[i] = -up[i];
    } else {
        printf("[SifterApp::EstimateAxes] Not flipping\n");
    }

    // Sums the third rows of the rotations, the cameras' depth axes, over all valid cameras. Those
    // rejected above are included.
    double s[3] = {0, 0, 0};
    for (int i : valid)
        for (int c = 0; c < 3; ++c)
            s[c] += images[static_cast<std::size_t>(i)].stored_rotation[6 + c];
    matrix_print_rows(1, 3, s);
    const double sn = std::sqrt(dot3(s, s));
    printf("dot = %0.3f\n", sn > 0.0 ? dot3(up, s) / sn : 0.0);
    // Crossing twice with up leaves in z_axis the direction of the part of s that is square to up.
    // The new z therefore follows the common depth axis of the cameras, levelled to the ground.
    cross3(up, s, x_axis);
    normalise3(x_axis);
    cross3(x_axis, up, z_axis);
}

// Moves points, cameras and image planes into the frame of SetupScene by X' = k M (X - centre).
// Returns the factor k, or 0.0 when there is no frame, in which case nothing has been moved.
double BundlerApp::RepositionScene(double* centre, double* rotation, double& scale)
{
    printf("[SifterApp::RepositionScene] Repositioning scene\n");
    double up[3], x_axis[3], z_axis[3];
    // A scene whose frame cannot be set up stays where it is.
    if (!SetupScene(centre, up, x_axis, z_axis, scale))
        return 0.0;
    if (estimate_scene_axes)
        EstimateAxes(up, x_axis, z_axis);

    // With the axes as rows, M turns the old x axis into (1, 0, 0) and the old up into (0, 1, 0).
    double* M = rotation;
    for (int c = 0; c < 3; ++c) {
        M[c] = x_axis[c];
        M[3 + c] = up[c];
        M[6 + c] = z_axis[c];
    }
    // Where SetupScene returned s_rms * scene_scale, this is 1 / s_rms: a camera spread of 2 gives
    // a factor of 0.5.
    const double k = scene_scale / scale;
    printf("center = [%0.3f, %0.3f, %0.3f]\n", centre[0], centre[1], centre[2]);
    printf("up = [%0.3f, %0.3f, %0.3f]\n", up[0], up[1], up[2]);
    printf("x_axis = [%0.3f, %0.3f, %0.3f]\n", x_axis[0], x_axis[1], x_axis[2]);
    printf("z_axis = [%0.3f, %0.3f, %0.3f]\n", z_axis[0], z_axis[1], z_axis[2]);
    printf("scale = %0.3f\n", scale);

    // The centre is subtracted before turning and scaling. With k = 0.5 and centre (1, 0, 0), the
    // point (5, 0, 0) becomes (2, 0, 0) and is then turned by M.
    const auto move = [&](const double* X, double* out) {
        const double d[3] = {k * (X[0] - centre[0]), k * (X[1] - centre[1]), k * (X[2] - centre[2])};
        matrix_product(3, 3, 3, 1, M, d, out);
    };
    for (SfmPoint& p : points) {
        double moved[3];
        move(p.pos, moved);
        std::copy(moved, moved + 3, p.pos);
    }

    // The image planes move with the points, scale included: X' = k M (X - centre).
    double T[16] = {0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T[4 * r + c] = k * M[3 * r + c];
        // Multiplying out k M (X - centre) leaves -k M centre as the translation, so T does to a
        // homogeneous point what move does to a plain one.
        T[4 * r + 3] = -k * dot3(&M[3 * r], centre);
    }
    T[15] = 1.0;
    for (SfmImageRecord& rec : images) {
        if (!rec.camera_valid)
            continue;
        double c[3], moved[3], R[9];
        // The centre has to be taken from the old rotation and translation, before either is
        // overwritten.
        StoredCentre(rec, c);
        move(c, moved);
        // The new rotation is R M^T: it undoes the world's turn, so the camera sees the scene as
        // before. The scaling changes depths but not directions.
        matrix_product_a_bt(3, 3, 3, 3, rec.stored_rotation, M, R);
        std::copy(R, R + 9, rec.stored_rotation);
        // What is passed is the moved centre, and the new rotation is already in place by then.
        // The projection is rebuilt last, from both.
        rec.SetStoredTranslation(moved);
        rec.UpdateStoredProjection();
        double plane[4] = {rec.image_plane_normal[0], rec.image_plane_normal[1], rec.image_plane_normal[2],
                           rec.image_plane_offset};
        double out[4];
        TransformPlane(plane, T, out);
        std::copy(out, out + 3, rec.image_plane_normal);
        rec.image_plane_offset = out[3];
    }
    std::copy(M, M + 9, reposition_rotation);
    std::copy(centre, centre + 3, reposition_centre);
    // The stored scale is the factor actually applied to the scene, not the scale value that
    // SetupScene delivered.
    reposition_scale = k;
    return k;
}

// Finds out which way up each picture was taken, as a count of quarter turns. It uses the up
// vector of SetupScene and moves nothing in the scene.
bool BundlerApp::ComputeImageRotations()
{
    double centre[3], up[3], x_axis[3], z_axis[3], scale = 1.0;
    if (!SetupScene(centre, up, x_axis, z_axis, scale))
        return false;
    for (int i = 0; i < GetNumImages(); ++i) {
        SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (!rec.camera_valid)
            continue;
        double p[3];
        // Expresses the world's up in camera coordinates, where its x and y parts show how it lies
        // in the picture.
        matrix_product(3, 3, 3, 1, rec.stored_rotation, up, p);
        // The larger part decides. An up of (0.9, 0.1) gives code 3, (-0.9, 0.1) gives 1, (0.1,
        // 0.9) gives 0 and (0.1, -0.9) gives 2. Equal sizes are decided by y.
        if (std::fabs(p[0]) > std::fabs(p[1])) {
            printf("[SifterApp::ComputeImageRotations] Rotating image %d [90]\n", i);
            rec.rotation_code = p[0] > 0 ? 3 : 1;
        } else if (p[1] > 0) {
            rec.rotation_code = 0;
        } else {
            printf("[SifterApp::ComputeImageRotations] Rotating image %d [180]\n", i);
            rec.rotation_code = 2;
        }
    }
    return true;
}

// Drops cameras that see fewer than min_points tracks; a count equal to the limit is enough to
// stay. Points lose the view from a dropped image but are kept, even with no view left.
void BundlerApp::RemoveBadImages(int min_points)
{
    for (int i = 0; i < GetNumImages(); ++i) {
        SfmImageRecord& rec = images[static_cast<std::size_t>(i)];
        if (!rec.camera_valid || static_cast<int>(rec.visible_tracks.size()) >= min_points)
            continue;
        printf("[RemoveBadImages] Removing image %d (%d points visible)\n", i,
               static_cast<int>(rec.visible_tracks.size()));
        // The image stays in the list with its camera marked invalid, so the indices of other
        // images do not shift.
        rec.camera_valid = false;
        for (int p : rec.visible_tracks) {
            // Track numbers outside the point list are passed over, since they have no views to
            // erase.
            if (p < 0 || p >= static_cast<int>(points.size()))
                continue;
            std::vector<TrackView>& views = points[static_cast<std::size_t>(p)].views;
            const auto it = std::find_if(views.begin(), views.end(), [i](const TrackView& v) { return v.image == i; });
            if (it == views.end())
                continue;
            printf("  Erasing from point %d\n", p);
            views.erase(it);
        }
    }
}

// Keeps a point when it has at least three views and two of its rays are 1.5 degrees or more
// apart. Pruned points stay in the list without views, so point indices remain valid.
void BundlerApp::PruneBadPoints()
{
    int pruned = 0;
    for (std::size_t p = 0; p < points.size(); ++p) {
        SfmPoint& pt = points[p];
        double widest = 0.0;
        const std::size_t nv = pt.views.size();
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = a + 1; b < nv; ++b) {
                const int ia = pt.views[a].image, ib = pt.views[b].image;
                // A pair naming an image outside the list adds no angle, yet both views still
                // count towards the three required.
                if (ia < 0 || ib < 0 || ia >= GetNumImages() || ib >= GetNumImages())
                    continue;
                double ca[3], cb[3], ra[3], rb[3];
                StoredCentre(images[static_cast<std::size_t>(ia)], ca);
                StoredCentre(images[static_cast<std::size_t>(ib)], cb);
                for (int k = 0; k < 3; ++k) {
                    ra[k] = pt.pos[k] - ca[k];
                    rb[k] = pt.pos[k] - cb[k];
                }
                normalise3(ra);
                normalise3(rb);
                // As in RemoveBadPointsAndCameras, the limit keeps acos away from arguments that
                // rounding has pushed past 1.
                const double c = std::clamp(dot3(ra, rb), -0.99999999, 0.99999999);
                widest = std::max(widest, std::acos(c) * 57.29577791868205);
            }
        // Both conditions must hold. Two views 10 degrees apart are not enough, and neither are
        // three views whose widest angle is 1.4 degrees.
        if (nv >= 3 && widest >= 1.5)
            continue;
        printf("[PruneBadPoints] Removing point %d with angle %0.3f\n", static_cast<int>(p), widest);
        pt.views.clear();
        pt.colour[0] = 0.0f;
        pt.colour[1] = 0.0f;
        pt.colour[2] = 255.0f;
        ++pruned;
    }
    printf("[PruneBadPoints] Pruned %d points\n", pruned);
}

// Writes two files: the relative poses of matched pairs under the given name, and the absolute
// rotation and centre of each image as groundtruth.txt. The match table is rebuilt from the points
// first, so the pairs reflect the current scene.
bool BundlerApp::OutputRelativePose3D(const std::string& path)
{
    const int n = GetNumImages();
    // A scene read from a file comes without a match table of its size.
    if (matches.NumImages() != n)
        matches.Resize(n);
    SetMatchesFromPoints(16);
    int entries = 0;
    for (int i = 0; i < n; ++i)
        entries += static_cast<int>(matches.GetEntries(i).size());

    std::string main = format("%d %d\n", n, entries);
    std::string truth = format("%d\n", n);
    for (int i = 0; i < n; ++i) {
        const SfmImageRecord& ri = images[static_cast<std::size_t>(i)];
        if (!ri.camera_valid) {
            // Zeros hold the place of an image without a camera, so an image's two lines can still
            // be found by its index.
            truth += "0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n0.0 0.0 0.0\n";
            continue;
        }
        double RiT[9], ci[3];
        ri.StoredRotationTranspose(RiT);
        StoredCentre(ri, ci);
        truth += Values(RiT, 9) + Values(ci, 3);
        for (const MatchListEntry& e : matches.GetEntries(i)) {
            const int j = e.other;
            // A pair is written once, from its lower index, and only if both cameras are valid.
            if (j <= i || j >= n || !images[static_cast<std::size_t>(j)].camera_valid)
                continue;
            const SfmImageRecord& rj = images[static_cast<std::size_t>(j)];
            double Rij[9], cj[3], d[3], dir[3];
            // Ri Rj^T takes directions from the coordinates of camera j to those of camera i.
            matrix_product_a_bt(3, 3, 3, 3, ri.stored_rotation, rj.stored_rotation, Rij);
            StoredCentre(rj, cj);
            for (int k = 0; k < 3; ++k)
                d[k] = cj[k] - ci[k];
            // The step from camera i to camera j is turned into camera i's coordinates and cut to
            // unit length, so the output gives a direction without a distance. Coinciding centres
            // stay a zero vector.
            matrix_product(3, 3, 3, 1, ri.stored_rotation, d, dir);
            const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            if (len > 0.0)
                for (double& v : dir)
                    v /= len;
            main += format("%d %d\n", i, j) + Values(Rij, 9) + Values(dir, 3);
        }
    }
    // A failure of the first file does not stop the second from being written, and the result is
    // true only if both succeed.
    bool ok = true;
    const std::string mainPath = InOutputDir(output_dir, path);
    if (!sfmio::writeFileAtomically(mainPath, main)) {
        printf("[OutputRelativePose3D] Error opening file %s for writing\n", mainPath.c_str());
        ok = false;
    }
    const std::string truthPath = InOutputDir(output_dir, "groundtruth.txt");
    if (!sfmio::writeFileAtomically(truthPath, truth)) {
        printf("[OutputRelativePose3D] Error opening file %s for writing\n", truthPath.c_str());
        ok = false;
    }
    return ok;
}

// Adjusts the scene once more with the points tied to their present positions, then inverts the
// reduced camera matrix to get the covariances. No file is written if the inversion fails.
bool BundlerApp::ComputeCameraCovariance()
{
    // The reduced camera matrix holds one block per adjusted camera, in the
    // adjustment's own parameter count.
    const int d = NumCameraParameters();
    int m = 0;
    for (const SfmImageRecord& rec : images)
        m += rec.camera_valid ? 1 : 0;
    // Side length of the square matrix: 4 valid cameras with 9 parameters each would make it 36 by
    // 36.
    const int e = d * m;
    if (m == 0) {
        printf("[ComputeCameraCovariance] Error: no camera to compute a covariance for\n");
        return false;
    }

    // Images alone do not fix the position, orientation and scale of a scene, which would leave
    // the camera matrix singular. Tying the points to where they are supplies that reference. The
    // settings stay on after the call.
    use_point_constraints = true;
    point_constraint_weight = 1000.0;
    point_constraints.assign(points.size() * 3, 0.0);
    for (std::size_t p = 0; p < points.size(); ++p)
        for (int k = 0; k < 3; ++k)
            point_constraints[3 * p + static_cast<std::size_t>(k)] = points[p].pos[k];

    std::vector<double> S(static_cast<std::size_t>(e) * static_cast<std::size_t>(e), 0.0);
    std::vector<double> C(S.size(), 0.0);
    ReRunSFM(S.data());
    if (!matrix_invert(e, S.data(), C.data())) {
        printf("[ComputeCameraCovariance] Error: the camera matrix could not be inverted; nothing written\n");
        return false;
    }

    std::string out;
    // The matrix has no rows for images without a camera, so k counts the valid ones while i runs
    // over all images.
    int k = 0;
    for (int i = 0; i < GetNumImages(); ++i) {
        if (!images[static_cast<std::size_t>(i)].camera_valid)
            continue;
        double block[9];
        // Takes the covariance of the camera's first three parameters from the diagonal of C. With
        // d = 9 and k = 2, the block starts at row 18 and column 18.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                block[3 * r + c] = C[static_cast<std::size_t>(k * d + r) * static_cast<std::size_t>(e) +
                                     static_cast<std::size_t>(k * d + c)];
        out += format("%d\n", i);
        out += format("%0.6e %0.6e %0.6e %0.6e %0.6e %0.6e %0.6e %0.6e %0.6e\n", block[0], block[1], block[2], block[3],
                      block[4], block[5], block[6], block[7], block[8]);
        // The trace, the sum of the three variances, gives one number for the camera's overall
        // uncertainty.
        out += format("%0.6e\n", block[0] + block[4] + block[8]);
        printf("Covariance [Image %d]:\n", i);
        matrix_print_rows(3, 3, block);
        ++k;
    }
    const std::string path = InOutputDir(output_dir, "covariance.txt");
    if (!sfmio::writeFileAtomically(path, out)) {
        printf("[ComputeCameraCovariance] Error opening file %s for writing\n", path.c_str());
        return false;
    }
    return true;
}
