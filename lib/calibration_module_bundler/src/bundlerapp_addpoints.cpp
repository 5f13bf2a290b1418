// Triangulation of the tracks that newly added cameras make visible.

#include "bundlerapp.h"
#include "camera.h"
#include "sfmgeometry.h"
#include "triangulate.h"

#include <cmath>
#include <limits>
#include <cstdio>

namespace
{

// Key position, fisheye-undistorted when the engine maps fisheye images.
v2_t KeyPosition(const BundlerApp& app, int image, int key)
{
    // The stored key stays in raw image coordinates and only the returned copy is undistorted. A
    // result from here must therefore not be compared with key.x and key.y directly while fisheye
    // mapping is on.
    const Keypoint& k = app.GetKey(image, key);
    if (!app.use_fisheye_mapping)
        return v2_new(k.x, k.y);
    double x = 0.0, y = 0.0;
    app.images[static_cast<std::size_t>(image)].UndistortFisheye(k.x, k.y, x, y);
    return v2_new(x, y);
}

} // namespace

// Groups the unlinked keys of the given cameras by track, then tries to place each track and keeps
// it only if it passes the tests on view count, ray angle, error and cheirality, in that order.
// New points are written from index num_points on, so points, colours and point_views need room
// for one more entry per accepted track. The return value is the new total, not the number added.
int BundlerApp::AddAllNewPoints(int num_points, int num_cameras, const int* added_order, CameraParams* cameras,
                                v3_t* points, v3_t* colours, PointViewList& point_views, double max_error,
                                int min_views)
{
    // Track -> index of its new observation list.
    std::vector<int> list_of_track(tracks.size(), -1);
    std::vector<std::vector<TrackView>> lists;
    std::vector<int> list_track;
    for (int c = 0; c < num_cameras; ++c) {
        const int image = added_order[c];
        const int nk = GetNumKeys(image);
        for (int k = 0; k < nk; ++k) {
            const Keypoint& key = GetKey(image, k);
            const int t = key.track;
            // Skips keys without a track, keys already linked to a point and tracks that already
            // have one, so no track gets a second point.
            if (t == -1 || key.extra != -1 || tracks[static_cast<std::size_t>(t)].point != -1)
                continue;
            // l refers to the slot in list_of_track, so assigning it also records the list for
            // later keys of the same track. If two lists exist when track 7 first turns up, its
            // slot becomes 2 and list_track[2] becomes 7.
            int& l = list_of_track[static_cast<std::size_t>(t)];
            if (l == -1) {
                l = static_cast<int>(lists.size());
                lists.emplace_back();
                list_track.push_back(t);
            }
            // A view holds the position c in added_order, not the image number. The same c indexes
            // cameras, while key lookups have to go through added_order[c].
            lists[static_cast<std::size_t>(l)].emplace_back(c, k);
        }
    }

    int added = 0, ill_conditioned = 0, bad_reprojections = 0, failed_cheirality = 0;
    int n = num_points;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const std::vector<TrackView>& views = lists[l];
        const int t = list_track[l];
        const int nv = static_cast<int>(views.size());
        // Short tracks share the ill-conditioned counter with narrow ones. Even with min_views at
        // 1 a single view would be dropped below, because it has no pair of rays to test.
        if (nv < min_views) {
            ++ill_conditioned;
            continue;
        }

        // One pair of rays that reaches the threshold, in degrees, is enough, and both loops stop
        // there. Nearly parallel rays leave the depth poorly determined.
        bool wide = false;
        for (int i = 0; i < nv && !wide; ++i) {
            for (int j = i + 1; j < nv && !wide; ++j) {
                const v2_t p = KeyPosition(*this, added_order[views[i].image], views[i].key);
                const v2_t q = KeyPosition(*this, added_order[views[j].image], views[j].key);
                const double angle =
                    kRadToDeg * ComputeRayAngle(p, q, cameras[views[i].image], cameras[views[j].image]);
                wide = angle >= ray_angle_threshold;
            }
        }
        if (!wide) {
            ++ill_conditioned;
            continue;
        }

        double error = 0.0;
        v3_t X;
        // Both methods report failure as an infinite error. PlaceTrackOnFirstRay sets the error to
        // 0 on success without measuring it, so there max_error only weeds out failures.
        if (alternative_point_placement)
            X = PlaceTrackOnFirstRay(views, added_order, cameras, error, true);
        else
            X = TriangulateTrack(views, added_order, cameras, error, true);
        // NaN needs its own test because NaN > max_error is false and would let the point through.
        if (std::isnan(error) || error > max_error) {
            ++bad_reprojections;
            continue;
        }

        // A small reprojection error does not prove this: a point behind a pinhole camera can
        // project to the same pixel as one in front.
        bool in_front = true;
        for (const TrackView& v : views) {
            if (!CheckCheirality(X, cameras[v.image])) {
                in_front = false;
                break;
            }
        }
        if (!in_front) {
            ++failed_cheirality;
            continue;
        }

        points[n] = X;
        const Keypoint& first = GetKey(added_order[views[0].image], views[0].key);
        colours[n] = v3_new(first.colour[0], first.colour[1], first.colour[2]);
        point_views[static_cast<std::size_t>(n)] = views;
        // The keys, the track and point_views must all name the same index n, since the filter at
        // the top of this method relies on these links in later calls.
        for (const TrackView& v : views)
            GetKey(added_order[v.image], v.key).extra = n;
        tracks[static_cast<std::size_t>(t)].point = n;
        ++n;
        ++added;
    }

    printf("[AddAllNewPoints] Added %d new points\n", added);
    printf("[AddAllNewPoints] Ill-conditioned tracks: %d\n", ill_conditioned);
    printf("[AddAllNewPoints] Bad reprojections: %d\n", bad_reprojections);
    printf("[AddAllNewPoints] Failed cheirality checks: %d\n", failed_cheirality);
    return n;
}

v3_t BundlerApp::TriangulateTrack(const std::vector<TrackView>& views, const int* added_order,
                                  const CameraParams* cameras, double& error, bool explicit_centre) const
{
    // Turns every view into a normalised position with a rotation and translation, solves for one
    // point, then measures the root mean square reprojection error in pixels. One camera without
    // usable intrinsics fails the whole track.
    const std::size_t nv = views.size();
    std::vector<v2_t> pos(nv);
    std::vector<double> R(9 * nv), t(3 * nv);
    for (std::size_t i = 0; i < nv; ++i) {
        const CameraParams& cam = cameras[views[i].image];
        const v2_t p = KeyPosition(*this, added_order[views[i].image], views[i].key);
        double Kinv[9];
        if (!GetInverseIntrinsics(cam, Kinv)) {
            error = std::numeric_limits<double>::infinity();
            return v3_new(0.0, 0.0, 0.0);
        }
        const double h[3] = {p.p[0], p.p[1], 1.0};
        double u[3];
        matrix_product_3x3_vec(Kinv, h, u);
        // The signs are flipped because the cameras look along -z. With K = diag(500, 500, 1), a
        // key at x = 100 gives u[0] = 0.2 and a position of -0.2 before the distortion is undone.
        pos[i] = ApplyInverseDistortion(v2_new(-u[0], -u[1]), cam);
        for (int k = 0; k < 9; ++k)
            R[9 * i + k] = cam.rotation[k];
        // The solver gets a translation t as in R * X + t. If position holds the camera centre C,
        // then t = -R * C; otherwise position already is t.
        if (explicit_centre) {
            double rc[3];
            matrix_product_3x3_vec(cam.rotation, cam.position, rc);
            for (int k = 0; k < 3; ++k)
                t[3 * i + k] = -rc[k];
        } else {
            for (int k = 0; k < 3; ++k)
                t[3 * i + k] = cam.position[k];
        }
    }

    v3_t X = v3_new(0.0, 0.0, 0.0);
    if (!triangulate_multi_view(&X, static_cast<int>(nv), pos.data(), R.data(), t.data(), nullptr)) {
        error = std::numeric_limits<double>::infinity();
        return X;
    }

    double sum = 0.0;
    for (std::size_t i = 0; i < nv; ++i) {
        const CameraParams& cam = cameras[views[i].image];
        const int image = added_order[views[i].image];
        v2_t pr = project_camera_point(cam, X.p, explicit_centre, estimate_distortion);
        // The error is measured against the raw key, so the fisheye mapping that KeyPosition
        // removed has to be put back on the projection.
        if (use_fisheye_mapping) {
            double x = 0.0, y = 0.0;
            images[static_cast<std::size_t>(image)].DistortFisheye(pr.p[0], pr.p[1], x, y);
            pr = v2_new(x, y);
        }
        const Keypoint& key = GetKey(image, views[i].key);
        const double dx = pr.p[0] - key.x;
        const double dy = pr.p[1] - key.y;
        sum += dx * dx + dy * dy;
    }
    // Misses of 3 and 4 pixels in two views give sqrt((9 + 16) / 2), about 3.54.
    error = nv == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(nv));
    return X;
}

v3_t BundlerApp::PlaceTrackOnFirstRay(const std::vector<TrackView>& views, const int* added_order,
                                      const CameraParams* cameras, double& error, bool explicit_centre) const
{
    // Stays infinite through the early returns, so the caller rejects a track that has no views or
    // no usable intrinsics.
    error = std::numeric_limits<double>::infinity();
    if (views.empty())
        return v3_new(0.0, 0.0, 0.0);
    // The point goes on the first view's ray at the distance of the scene
    // origin from that camera (at least one unit), so that it lies in front
    // of the camera whenever the other views agree.
    const CameraParams& cam = cameras[views[0].image];
    const v2_t p = KeyPosition(*this, added_order[views[0].image], views[0].key);
    double Kinv[9];
    if (!GetInverseIntrinsics(cam, Kinv))
        return v3_new(0.0, 0.0, 0.0);
    error = 0.0;
    const double h[3] = {p.p[0], p.p[1], -1.0};
    double r[3];
    matrix_product_3x3_vec(Kinv, h, r);
    double centre[3];
    if (explicit_centre) {
        for (int k = 0; k < 3; ++k)
            centre[k] = cam.position[k];
    } else {
        // Here position is a translation, so the centre is recovered as -R^T * t.
        double c[3];
        matrix_product_at_b(3, 3, 3, 1, cam.rotation, cam.position, c);
        for (int k = 0; k < 3; ++k)
            centre[k] = -c[k];
    }
    double world[3];
    matrix_product_at_b(3, 3, 3, 1, cam.rotation, r, world);
    const double len = std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
    // A centre at (3, 4, 0) gives depth 5 and one at (0, 0, 0.5) is raised to 1. Without the
    // minimum, a camera at the origin would get the point on its own centre. Dividing by len below
    // makes depth a true distance along the ray.
    double depth = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
    if (depth < 1.0)
        depth = 1.0;
    return v3_new(centre[0] + depth * world[0] / len, centre[1] + depth * world[1] / len,
                  centre[2] + depth * world[2] / len);
}
