/*
 * Holds a photo set's true cameras and sparse points, and passes them to the calibration. Loading
 * fills the cameras from the parameter file. Points can then be made by matching the photos,
 * merging the matches into tracks and triangulating these with the true cameras, or be put in by
 * the caller. Points refer to cameras by index and share their frame, so narrowing the camera list
 * drops the points and moving the origin shifts both. The final step flattens everything into the
 * arrays the calibration takes.
 */
#include "middleburyset.h"

#include "groundtruthcameras.h"

#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/contextdata.h"
#include "hvcamera/calibrationinfo.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <map>
#include <numeric>

namespace morvex::testkit
{

namespace
{

// Union-find over (image, key) nodes.
struct Tracks {
    // A node whose parent is itself is the root, and the root's number identifies the track.
    std::vector<int> parent;
    int find(int a)
    {
        // Each step hangs the node on its grandparent and continues from there, which shortens
        // later searches. In the chain 3, 2, 1, 0 a search from 3 goes to 1, then to 0.
        while (parent[a] != a)
            a = parent[a] = parent[parent[a]];
        return a;
    }
    // Roots are linked, not the nodes themselves, so two whole tracks merge. If both are already
    // in one track, the root just points to itself again.
    void join(int a, int b) { parent[find(a)] = find(b); }
};

} // namespace

// Old cameras and points are dropped at once, so after a failure the set is empty rather than half
// filled or stale.
bool MiddleburySet::load(const std::string& folder)
{
    cameras.clear();
    points.clear();
    const QDir dir(QString::fromStdString(folder));
    // Sorted by name, so with several parameter files the first in name order is the one used.
    const QStringList pars = dir.entryList({QStringLiteral("*_par.txt")}, QDir::Files, QDir::Name);
    if (pars.isEmpty()) {
        error_ = "no *_par.txt in " + folder;
        return false;
    }
    // Keyed by file name, so the cameras come in name order (the order of
    // the Middlebury sets' own numbering).
    const std::map<std::string, GroundTruthCamera> truth =
        readGroundTruthCameras(dir.filePath(pars.front()).toStdString());
    if (truth.empty()) {
        error_ = "unreadable camera file " + pars.front().toStdString();
        return false;
    }
    std::vector<Camera> read;
    for (const auto& [name, camera] : truth) {
        Camera cam;
        cam.name = name;
        cam.K = camera.K;
        cam.R = camera.R;
        cam.t = camera.t;
        const QString file = QString::fromStdString(cam.name);
        QString photo = dir.filePath(file);
        // A photo may lie beside the parameter file or in an images subfolder; the first place
        // wins. One photo found in neither fails the whole set.
        if (!QFileInfo::exists(photo))
            photo = dir.filePath(QStringLiteral("images/") + file);
        if (!QFileInfo::exists(photo)) {
            error_ = "missing photo " + cam.name;
            return false;
        }
        cam.photo = photo.toStdString();
        read.push_back(cam);
    }
    // The list is published only when complete, so an early return above cannot leave part of it
    // behind.
    cameras = std::move(read);
    return true;
}

// Cameras are renumbered in the order given: after select({4, 1}) the former camera 4 has index 0.
// An index out of range throws from at() before the set is changed.
void MiddleburySet::select(const std::vector<int>& cameraIndices)
{
    std::vector<Camera> kept;
    for (int i : cameraIndices)
        kept.push_back(cameras.at(static_cast<std::size_t>(i)));
    cameras = std::move(kept);
    // The points name cameras by their old indices, which no longer hold.
    points.clear();
}

// Depth is not checked: a point behind the camera still yields a pixel, and depth zero divides by
// zero. With focal length 1000, centre 320, x = 0.1 and depth 2, the column is (100 + 640) / 2 =
// 370.
Eigen::Vector2d MiddleburySet::project(int c, const Eigen::Vector3d& X) const
{
    const Camera& cam = cameras[static_cast<std::size_t>(c)];
    const Eigen::Vector3d x = cam.K * (cam.R * X + cam.t);
    return x.head<2>() / x.z();
}

void MiddleburySet::moveOrigin(const Eigen::Vector3d& origin)
{
    // R X + t = R (X' + origin) + t: the new translation is t + R origin.
    for (Camera& c : cameras)
        c.t += c.R * origin;
    // With R the identity and origin (1, 0, 0), a point at x = 3 moves to 2 while the translation
    // gains 1, so the projections stay the same.
    for (SparsePoint& p : points)
        p.X -= origin;
}

// Needs loaded cameras, whose poses are taken as exact; only the points are estimated. It returns
// true even when no track survives the checks, so callers that need points must look at the list.
bool MiddleburySet::makeSparsePoints(double maxPixelError)
{
    points.clear();
    const int n = static_cast<int>(cameras.size());
    std::vector<std::string> paths;
    for (const Camera& c : cameras)
        paths.push_back(c.photo);
    ContextData context;
    Matcher matcher;
    matcher.setContextData(&context);
    matcher.setPathList(paths);
    matcher.run();
    const auto& keys = matcher.key_point_list();
    const auto& matches = matcher.get_matches();
    // The loops below index the key lists by camera number, so there must be exactly one list per
    // camera.
    if (static_cast<int>(keys.size()) != n) {
        error_ = "the matcher gave no key points";
        return false;
    }

    // Running totals give each key a number of its own: key counts 3, 2, 4 give offsets 0, 3, 5,
    // 9, and node 4 is key 1 of image 1.
    std::vector<int> offset(n + 1, 0);
    for (int i = 0; i < n; ++i)
        offset[i + 1] = offset[i] + static_cast<int>(keys[i].size());
    Tracks tracks;
    tracks.parent.resize(offset[n]);
    std::iota(tracks.parent.begin(), tracks.parent.end(), 0);
    for (int j = 1; j < n; ++j)
        for (int k = 0; k < j; ++k) {
            // Pairs with k < j are stored row by row: (1,0) is entry 0, (2,0) is 1, (2,1) is 2 and
            // (3,0) is 3.
            const std::vector<int>& list = matches[static_cast<std::size_t>(j * (j - 1) / 2 + k)];
            // The list is flat: a key of image k, then its partner in image j. The bound m + 1
            // keeps the second read inside the list.
            for (std::size_t m = 0; m + 1 < list.size(); m += 2)
                tracks.join(offset[k] + list[m], offset[j] + list[m + 1]);
        }
    // Nodes per root; a track with two keys in one image is ambiguous and dropped.
    std::map<int, std::vector<int>> members;
    // Nodes are visited in rising order, so within a track the keys of one image stand next to
    // each other. The ambiguity test below depends on this, as it compares only with the last
    // camera added.
    for (int node = 0; node < offset[n]; ++node)
        members[tracks.find(node)].push_back(node);

    std::vector<cv::Mat> photos;
    for (const Camera& c : cameras)
        photos.push_back(cv::imread(c.photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION));

    for (const auto& [root, nodes] : members) {
        if (nodes.size() < 2)
            continue;
        SparsePoint p;
        bool ambiguous = false;
        for (int node : nodes) {
            // The image is the last one whose offset is not above the node. With offsets 0, 3, 5,
            // 9, node 4 meets the first larger value at index 2, so the image is 1. Images without
            // keys repeat an offset and are passed over.
            const int image =
                static_cast<int>(std::upper_bound(offset.begin(), offset.end(), node) - offset.begin()) - 1;
            if (!p.cameras.empty() && p.cameras.back() == image) {
                ambiguous = true;
                break;
            }
            const cv::Point2f& pt = keys[image][static_cast<std::size_t>(node - offset[image])].pt;
            p.cameras.push_back(image);
            p.pixels.emplace_back(pt.x, pt.y);
        }
        if (ambiguous)
            continue;
        // Linear triangulation with the true cameras.
        Eigen::MatrixXd A(2 * p.cameras.size(), 4);
        for (std::size_t v = 0; v < p.cameras.size(); ++v) {
            const Camera& cam = cameras[static_cast<std::size_t>(p.cameras[v])];
            Eigen::Matrix<double, 3, 4> P;
            P.leftCols<3>() = cam.K * cam.R;
            P.col(3) = cam.K * cam.t;
            // From u = (P0 X) / (P2 X) follows (u P2 - P0) X = 0, linear in X. Each view gives two
            // such rows, so two views already give the four rows needed.
            A.row(2 * v) = p.pixels[v].x() * P.row(2) - P.row(0);
            A.row(2 * v + 1) = p.pixels[v].y() * P.row(2) - P.row(1);
        }
        // Singular values come in falling order, so the last column of V is the unit vector that
        // makes A h smallest.
        const Eigen::Vector4d h = Eigen::JacobiSVD<Eigen::MatrixXd>(A, Eigen::ComputeFullV).matrixV().col(3);
        // A zero fourth coordinate means a point at infinity, which has no finite position.
        if (h[3] == 0.0)
            continue;
        p.X = h.head<3>() / h[3];
        bool good = true;
        for (std::size_t v = 0; v < p.cameras.size() && good; ++v) {
            const Camera& cam = cameras[static_cast<std::size_t>(p.cameras[v])];
            // The depth is tested first because project would also give a pixel for a point behind
            // the camera. One failing view discards the whole point, not just that view.
            good = (cam.R * p.X + cam.t).z() > 0 && (project(p.cameras[v], p.X) - p.pixels[v]).norm() <= maxPixelError;
        }
        if (!good)
            continue;
        // The colour comes from the first view alone, at the nearest pixel: (10.6, 4.4) reads
        // column 11, row 4. An unreadable photo or a position off the image gives black.
        const cv::Mat& img = photos[static_cast<std::size_t>(p.cameras[0])];
        const int x = static_cast<int>(std::lround(p.pixels[0].x())),
                  y = static_cast<int>(std::lround(p.pixels[0].y()));
        if (!img.empty() && x >= 0 && y >= 0 && x < img.cols && y < img.rows) {
            const cv::Vec3b c = img.at<cv::Vec3b>(y, x);
            p.bgr[0] = c[0];
            p.bgr[1] = c[1];
            p.bgr[2] = c[2];
        } else {
            p.bgr[0] = p.bgr[1] = p.bgr[2] = 0;
        }
        points.push_back(p);
    }
    return true;
}

bool MiddleburySet::loadCameras(Calibration_Info& calibration) const
{
    return hand(calibration, false);
}

bool MiddleburySet::loadWithSparsePoints(Calibration_Info& calibration) const
{
    return hand(calibration, true);
}

// The arrays built here are local and are handed over through pointers and lists. Without points
// the point lists stay empty and the count m is 0.
bool MiddleburySet::hand(Calibration_Info& calibration, bool withPoints) const
{
    const int k = static_cast<int>(cameras.size());
    // The five distortion values per camera stay zero: the cameras are taken as free of lens
    // distortion.
    std::vector<std::vector<double>> R(k, std::vector<double>(9)), t(k, std::vector<double>(3)),
        K(k, std::vector<double>(9)), D(k, std::vector<double>(5, 0.0));
    // These pointers stay valid because the outer vectors got their full size above and do not
    // grow afterwards.
    std::vector<double*> Rp, tp, Kp, Dp;
    std::vector<std::string> names, photos;
    for (int c = 0; c < k; ++c) {
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) {
                // Written element by element to get row order, since Eigen stores matrices by
                // column unless told otherwise: row 1, column 2 lands at 5.
                R[c][3 * r + q] = cameras[c].R(r, q);
                K[c][3 * r + q] = cameras[c].K(r, q);
            }
            t[c][r] = cameras[c].t[r];
        }
        Rp.push_back(R[c].data());
        tp.push_back(t[c].data());
        Kp.push_back(K[c].data());
        Dp.push_back(D[c].data());
        names.push_back(cameras[c].photo);
        photos.push_back(cameras[c].photo);
    }
    std::vector<double> xyz;
    std::vector<std::vector<double>> positions;
    std::vector<int> viewCounts;
    std::vector<std::vector<int>> lists;
    std::vector<unsigned char> colours;
    // Entry i of the lists describes one point: its pixels as u, v pairs in the same order as its
    // camera indices. A point's cameras and pixels must therefore have equal length.
    if (withPoints)
        for (const SparsePoint& p : points) {
            xyz.insert(xyz.end(), {p.X.x(), p.X.y(), p.X.z()});
            std::vector<double> uv;
            for (const Eigen::Vector2d& px : p.pixels) {
                uv.push_back(px.x());
                uv.push_back(px.y());
            }
            positions.push_back(uv);
            viewCounts.push_back(static_cast<int>(p.cameras.size()));
            lists.push_back(p.cameras);
            colours.insert(colours.end(), {p.bgr[0], p.bgr[1], p.bgr[2]});
        }
    const int m = static_cast<int>(viewCounts.size());
    if (!calibration.load_calibration(names, k, m, Rp.data(), tp.data(), Kp.data(), Dp.data(), 5, xyz, positions,
                                      viewCounts, lists, colours))
        return false;
    calibration.setImagePaths(photos);
    // The photos also serve as the undistorted images, in keeping with the zero distortion above.
    calibration.setUndistortedImagePaths(photos);
    return true;
}

} // namespace morvex::testkit
