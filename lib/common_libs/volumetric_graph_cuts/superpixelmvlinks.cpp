// The superpixel multi-view segmenter's links between images: hard links
// from 3D points, links from photo-consistency along viewing rays, and the
// soft partners found along epipolar segments.
#include "superpixelmvobjectsegmenter.h"

#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/pmvs/cfindmatch.h"
#include "common_libs/pmvs/coptim.h"
#include "common_libs/pmvs/coption.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

namespace hv
{

namespace
{
// Compared with scores in the range 0 to 1, made from a correlation c as (c + 1) / 2, so 0.8 asks
// for a correlation above 0.6. It is applied first to the mean over all neighbours and then to
// each neighbour's own score before a link is made.
constexpr float kMatchThreshold = 0.8f;
constexpr int kBins = 40;
// Lower limit for colour similarity times depth prior. The prior is scaled so that its largest bin
// is 1: a similarity of 0.6 passes in that bin, but where the prior is 0.5 it falls to 0.3 and the
// superpixel is dropped.
constexpr float kSoftThreshold = 0.4f;

cv::Point nearest(const cv::Point2f& p)
{
    return cv::Point(cvRound(p.x), cvRound(p.y));
}
} // namespace

// Stores one link from both ends. The partner's entry in partnerLists_ gets the way back with
// partnerWeight, while list and the starting superpixel's own entry get weight. Both ends are
// marked in hasEdge_, which keeps later passes from starting at them again. The caller still has
// to move list into edgeLists_.
void SuperPixelMVObjectSegmenter::makeLink(int c, int i, int k, int m, float weight, float partnerWeight,
                                           std::vector<CameraSuperPixelPair>& list)
{
    list.push_back({k, m, weight});
    // The tables must already have room for (c, i), which is indexed unchecked. Only the partner
    // (k, m) is tested against the table sizes, and a partner outside them still stays in list.
    hasEdge_[static_cast<size_t>(c)][static_cast<size_t>(i)] = 1;
    if (static_cast<size_t>(k) < hasEdge_.size() && static_cast<size_t>(m) < hasEdge_[static_cast<size_t>(k)].size())
        hasEdge_[static_cast<size_t>(k)][static_cast<size_t>(m)] = 1;
    if (static_cast<size_t>(k) < partnerLists_.size() &&
        static_cast<size_t>(m) < partnerLists_[static_cast<size_t>(k)].size())
        partnerLists_[static_cast<size_t>(k)][static_cast<size_t>(m)].push_back({c, i, partnerWeight});
    partnerLists_[static_cast<size_t>(c)][static_cast<size_t>(i)].push_back({k, m, weight});
}

// Gives the superpixel under the projection of a 3D point, or -1 when the camera has no label
// image. The projection is in full-size pixels and is scaled before the cast cuts off the
// fraction: at scale 0.5, x = 101 and y = 61 read row 30, column 50. labelAt takes the row first.
int SuperPixelMVObjectSegmenter::labelUnder(const Eigen::Vector3d& point, int camera) const
{
    const cv::Mat& labels = cachedLabels(camera);
    if (labels.empty())
        return -1;
    Eigen::Vector2d u;
    calibration_->projectPointU(point, camera, u);
    const float s = scaleOf(camera);
    return labelAt(labels, static_cast<int>(s * u.y()), static_cast<int>(s * u.x()));
}

// Files each point under the first camera of its visibility list only, so that it is handled once.
// A point whose first camera fails cameraOk is left out altogether, even if a later camera in its
// list would pass.
void SuperPixelMVObjectSegmenter::computeCameraVisibleSparsePoints(std::vector<std::vector<int>>& visible) const
{
    visible.assign(static_cast<size_t>(calibrationCameraCount()), {});
    for (int u = 0; u < calibration_->get_point_count(); ++u) {
        const std::vector<int> cams = calibration_->get_visible_cameras(u);
        if (!cams.empty() && cameraOk(cams.front()))
            visible[static_cast<size_t>(cams.front())].push_back(u);
    }
}

void SuperPixelMVObjectSegmenter::computeCameraVisibleDensePoints(std::vector<std::vector<int>>& visible) const
{
    visible.assign(static_cast<size_t>(calibrationCameraCount()), {});
    // The shorter of the two arrays ends the loop, so a point without a camera list is left out.
    for (size_t u = 0; u < densePoints_.size() && u < densePointCameras_.size(); ++u) {
        const std::vector<int>& cams = densePointCameras_[u];
        if (!cams.empty() && cameraOk(cams.front()))
            visible[static_cast<size_t>(cams.front())].push_back(static_cast<int>(u));
    }
}

// The first point that falls on a still unlinked superpixel claims it, and later points there are
// skipped. Because makeLink marks partners too, a superpixel reached from an earlier camera is
// also skipped, so the order of cameras and points decides which links exist.
void SuperPixelMVObjectSegmenter::buildHardEdgesFromSparsePoints()
{
    std::vector<std::vector<int>> visible;
    computeCameraVisibleSparsePoints(visible);
    const float weight = mode_ == 2 ? linkWeightMode2_ : linkWeight_;
    int count = 0;
    for (int c : processingOrder()) {
        if (!cameraOk(c))
            continue;
        loadSuperPixelImages(c);
        for (int u : visible[static_cast<size_t>(c)]) {
            const std::vector<int> cams = calibration_->get_visible_cameras(u);
            if (cams.empty())
                continue;
            Eigen::Vector3d x;
            calibration_->getObjectPoint(u, x);
            const int i = labelUnder(x, c);
            if (i < 0 || hasEdge(c, i))
                continue;
            std::vector<CameraSuperPixelPair> list;
            // Entry 0 is camera c itself, because the points were filed under their first camera;
            // the partners start at 1.
            for (size_t e = 1; e < cams.size(); ++e) {
                const int k = cams[e];
                const int m = labelUnder(x, k);
                if (m >= 0 && isNeighbour(c, k))
                    makeLink(c, i, k, m, weight, weight, list);
            }
            edgeLists_[static_cast<size_t>(c)][static_cast<size_t>(i)] = std::move(list);
            hardEdgePoints_[static_cast<size_t>(c)][static_cast<size_t>(i)] = x;
            // Set even when list stayed empty: a superpixel with a point but no usable partner
            // counts as settled, and the correlation search will not take it up.
            hasEdge_[static_cast<size_t>(c)][static_cast<size_t>(i)] = 1;
            ++count;
        }
    }
    std::cout << " num built hard edges : " << count << std::endl;
}

void SuperPixelMVObjectSegmenter::buildHardEdgesFromDensePoints()
{
    std::vector<std::vector<int>> visible;
    computeCameraVisibleDensePoints(visible);
    const float weight = mode_ == 2 ? linkWeightMode2_ : linkWeight_;
    for (int c : processingOrder()) {
        if (!cameraOk(c))
            continue;
        loadSuperPixelImages(c);
        for (int u : visible[static_cast<size_t>(c)]) {
            const Eigen::Vector3d& x = densePoints_[static_cast<size_t>(u)];
            const int i = labelUnder(x, c);
            if (i < 0 || hasEdge(c, i))
                continue;
            std::vector<CameraSuperPixelPair> list;
            for (int k : densePointCameras_[static_cast<size_t>(u)]) {
                const int m = isNeighbour(c, k) ? labelUnder(x, k) : -1;
                if (m >= 0)
                    makeLink(c, i, k, m, weight, weight, list);
            }
            edgeLists_[static_cast<size_t>(c)][static_cast<size_t>(i)] = std::move(list);
            hardEdgePoints_[static_cast<size_t>(c)][static_cast<size_t>(i)] = x;
            hasEdge_[static_cast<size_t>(c)][static_cast<size_t>(i)] = 1;
        }
    }
}

// Dense points go first and the sparse pass fills only the superpixels they left open. Swapping
// the calls would give the sparse points precedence.
void SuperPixelMVObjectSegmenter::computeHardEdges()
{
    buildHardEdgesFromDensePoints();
    buildHardEdgesFromSparsePoints();
}

// Takes the line a*x + b*y + d = 0 and returns in p1 and p2 where it meets two opposite image
// borders, extended if need be. These points may lie outside the image: only rounded copies are
// clipped, to tell whether the line touches the image at all.
bool SuperPixelMVObjectSegmenter::computeEpipolarlineImageIntersection(int camera, Eigen::Vector3d line,
                                                                       cv::Point2f& p1, cv::Point2f& p2) const
{
    const double w = calibration_->get_image_width(camera);
    const double h = calibration_->get_image_height(camera);
    const double a = line[0], b = line[1], d = line[2];
    if (a == 0.0 && b == 0.0)
        return false; // not a line
    // Dividing by the larger coefficient keeps the crossings finite. The line (0, 2, -100) with
    // width 640 gives (0, 50) and (640, 50); the vertical line (1, 0, -30) takes the other branch
    // and gives (30, 0) and (30, h).
    if (std::abs(b) > std::abs(a)) {
        p1 = cv::Point2f(0.0f, static_cast<float>(-d / b));
        p2 = cv::Point2f(static_cast<float>(w), static_cast<float>(-(w * a + d) / b));
    } else {
        p1 = cv::Point2f(static_cast<float>(-d / a), 0.0f);
        p2 = cv::Point2f(static_cast<float>(-(h * b + d) / a), static_cast<float>(h));
    }
    cv::Point q1 = nearest(p1), q2 = nearest(p2);
    return cv::clipLine(cv::Size(static_cast<int>(w), static_cast<int>(h)), q1, q2);
}

// Tries depths along the pixel's viewing ray and keeps the one with the best mean score over the
// neighbours. The part of the ray inside the hull is projected into the first neighbour, and each
// pixel of that projected segment gives one depth to test. pixel is in full-size coordinates, and
// relation must already be set up for this camera and its neighbours. Use the outputs only when
// the result is true; bestScores is not written if no depth scores above zero.
bool SuperPixelMVObjectSegmenter::findValidMatch(int camera, cv::Point2f pixel, PMVS3::CfindMatch& matcher,
                                                 EpipolarDepthRelation& relation,
                                                 std::vector<cv::Point2f>& bestPositions,
                                                 std::vector<float>& bestScores)
{
    const std::vector<int>& neighbours = neighbourCameras_[static_cast<size_t>(camera)];
    const size_t n = neighbours.size();
    if (n == 0)
        return false;
    const Eigen::Vector3d r = calibration_->getRay(camera, pixel).normalized();
    relation.setPixelRay(r);
    const cv::Vec3f rf = calibration_->get_ray(camera, pixel);
    cv::Point3f centreF;
    calibration_->get_camera_center(camera, centreF);
    cv::Point3f entry, exit;
    int hits = 0;
    calibration_->hull_line_intersection(centreF, rf, entry, exit, hits);
    if (hits == 0)
        return false;
    const int a = neighbours.front();
    cv::Point2f e1, e2;
    calibration_->project_point_without_distortion(entry, a, e1, 0);
    calibration_->project_point_without_distortion(exit, a, e2, 0);
    const cv::Size imageA(calibration_->get_image_width(a), calibration_->get_image_height(a));
    cv::Point q1 = nearest(e1), q2 = nearest(e2);
    float best = 0.0f;
    std::vector<cv::Point2f> current(n, cv::Point2f(0.0f, 0.0f));
    std::vector<cv::Point2f> bestAt(n, cv::Point2f(0.0f, 0.0f));
    std::vector<float> scores(n, 0.0f);
    Eigen::Vector3d origin;
    calibration_->get_camera_center(camera, origin);
    // The patch is assumed to face the camera, so its normal is the reversed ray at every depth.
    const PMVS3::Vec4f normal(static_cast<float>(-r.x()), static_cast<float>(-r.y()), static_cast<float>(-r.z()), 0.0f);
    if (cv::clipLine(imageA, q1, q2)) {
        cv::LineIterator walk(imageA, q1, q2, 8, false);
        const float inverseN = 1.0f / static_cast<float>(n);
        for (int step = 0; step < walk.count; ++step, ++walk) {
            const cv::Point at = walk.pos();
            const float t =
                static_cast<float>(relation.depth(cv::Point2f(static_cast<float>(at.x), static_cast<float>(at.y)), 0));
            const Eigen::Vector3d x = origin + static_cast<double>(t) * r;
            const PMVS3::Vec4f centre(static_cast<float>(x.x()), static_cast<float>(x.y()), static_cast<float>(x.z()),
                                      1.0f);
            float sum = 0.0f;
            for (size_t k = 0; k < n; ++k) {
                cv::Point2f uv;
                calibration_->projectPointU(x, neighbours[k], uv);
                current[k] = uv;
                // The index pair refers to the image list the matcher was initialised with: the
                // camera at 0 and neighbour k at k + 1. The correlation is shifted from -1..1 to
                // 0..1.
                float score = static_cast<float>(
                    (matcher.optim.computeMeanNCC(centre, normal, {0, static_cast<int>(k) + 1}) + 1.0) * 0.5);
                // A result above 1 cannot be a correlation, so it counts as no agreement instead
                // of lifting the mean.
                if (score > 1.0f)
                    score = 0.0f;
                scores[k] = score;
                sum += score;
            }
            const float mean = sum * inverseN;
            // Positions and scores are replaced together so that they describe the same depth. On
            // a tie the depth met first on the walk stays.
            if (mean > best) {
                best = mean;
                bestAt = current;
                bestScores = scores;
            }
        }
    }
    bestPositions = bestAt;
    return best > kMatchThreshold;
}

namespace
{
// One search context: the dense-stereo matcher over the camera and its
// neighbours, and a depth relation. computeMeanNCC is for one caller at a
// time, so every worker has its own.
struct MatchContext {
    PMVS3::Coption options;
    PMVS3::CfindMatch matcher;
    EpipolarDepthRelation relation;
};
} // namespace

// Links those superpixels of one camera that have no link yet by comparing image patches along
// their viewing rays. The parallel part writes only to found; the link tables are changed
// afterwards, by the calling thread alone.
void SuperPixelMVObjectSegmenter::buildEdgesFromCorrelationCurve(int camera)
{
    if (!cameraOk(camera))
        return;
    loadSuperPixelImages(camera);
    const std::vector<int>& neighbours = neighbourCameras_[static_cast<size_t>(camera)];
    if (neighbours.empty())
        return; // nothing to compare with
    // The camera has to come first and the neighbours in their own order, since findValidMatch
    // addresses them by these positions.
    std::vector<int> images{camera};
    images.insert(images.end(), neighbours.begin(), neighbours.end());

    const std::vector<cv::Point2f>& cs = centres(camera);
    std::vector<int> todo;
    for (int i = 0; i < static_cast<int>(cs.size()); ++i)
        if (!hasEdge(camera, i))
            todo.push_back(i);

    // The searches are independent: they run on the pool, a few superpixels
    // per worker, each worker with its own matcher; the links are then made
    // in superpixel order, as one pass would make them.
    struct Found {
        bool valid = false;
        std::vector<cv::Point2f> positions;
        std::vector<float> scores;
    };
    std::vector<Found> found(todo.size());
    util::TaskPool& pool = util::TaskPool::instance();
    const int workers = std::max(1, std::min(pool.threadCount(), static_cast<int>(todo.size())));
    const float inverse = inverseScaleOf(camera);
    pool.parallelFor(workers, [&](int w) {
        auto context = std::make_unique<MatchContext>();
        context->options.initForImages(calibration_, images);
        context->matcher.initForImages(context->options, calibration_, images);
        context->relation.loadCalibration(calibration_);
        context->relation.setCamIds(camera, neighbours);
        // The workers take interleaved entries: with 10 searches and 4 workers, worker 1 takes 1,
        // 5 and 9. Each element of found has a single writer, so no lock is needed.
        for (size_t e = static_cast<size_t>(w); e < todo.size(); e += static_cast<size_t>(workers)) {
            Found& f = found[e];
            // Centres are stored at label-image scale, so they are brought back to full-size
            // pixels for the search.
            f.valid = findValidMatch(camera, cs[static_cast<size_t>(todo[e])] * inverse, context->matcher,
                                     context->relation, f.positions, f.scores);
        }
    });

    const float weight = mode_ == 2 ? linkWeightMode2_ : linkWeight_;
    for (size_t e = 0; e < todo.size(); ++e) {
        const Found& f = found[e];
        if (!f.valid)
            continue;
        const int i = todo[e];
        std::vector<CameraSuperPixelPair> list;
        for (size_t k = 0; k < neighbours.size() && k < f.scores.size(); ++k) {
            // A good mean does not make every neighbour a match. With scores 0.95 and 0.75 the
            // mean of 0.85 is accepted, yet only the first neighbour gets a link.
            if (!(f.scores[k] > kMatchThreshold))
                continue;
            const int kk = neighbours[k];
            const float sk = scaleOf(kk);
            const int m = labelAt(cachedLabels(kk), static_cast<int>(sk * f.positions[k].y),
                                  static_cast<int>(sk * f.positions[k].x));
            // The superpixel's own entry is weighted by how well this neighbour matched; the
            // partner's way back carries the plain weight.
            if (m >= 0)
                makeLink(camera, i, kk, m, f.scores[k] * weight, weight, list);
        }
        hasEdge_[static_cast<size_t>(camera)][static_cast<size_t>(i)] = 1;
        edgeLists_[static_cast<size_t>(camera)][static_cast<size_t>(i)] = std::move(list);
    }
}

// The cameras share 80 percent of the progress left up to lastPercentage_. Starting at 20 with a
// last value of 60 and 8 cameras, each adds 4 and the loop ends at 52. The sum stays a float so
// that small steps are not lost in the cast.
void SuperPixelMVObjectSegmenter::buildEdgesFromCorrelationCurve()
{
    const std::vector<int>& order = processingOrder();
    const int start = currentPercentage_;
    // An empty processing order has no step to take.
    const float step =
        order.empty() ? 0.0f : static_cast<float>(lastPercentage_ - start) / static_cast<float>(order.size()) * 0.8f;
    float sum = 0.0f;
    for (int c : order) {
        buildEdgesFromCorrelationCurve(c);
        sum += step;
        Q_EMIT percentageCompleted(static_cast<int>(static_cast<float>(start) + sum));
    }
    emitProgress(static_cast<int>(static_cast<float>(start) + sum));
}

// Sizes the graph: nodes are the superpixels of the processed cameras, edges are the adjacency
// entries inside each image plus the soft partners in other images. The pairs found are needed
// here only for their number.
void SuperPixelMVObjectSegmenter::computeSoftEdges()
{
    std::cout << " collecting super pixel collections " << std::endl;
    nodeCount_ = 0;
    edgeCount_ = 0;
    for (int c : processingOrder()) {
        if (!cameraOk(c))
            continue;
        nodeCount_ += superPixelCount(c);
        const std::vector<int>& neighbours = neighbourCameras_[static_cast<size_t>(c)];
        const std::vector<std::vector<int>>& adj = adjacency(c);
        if (neighbours.empty()) {
            for (const std::vector<int>& list : adj)
                edgeCount_ += static_cast<int>(list.size());
            continue;
        }
        const int d = neighbours.back();
        const float s = scaleOf(c);
        const int rows = static_cast<int>(calibration_->get_image_height(d) * s);
        const int columns = static_cast<int>(calibration_->get_image_width(d) * s);
        if (lineCanvas_.rows != rows || lineCanvas_.cols != columns || lineCanvas_.type() != CV_8UC1)
            lineCanvas_.create(rows, columns, CV_8UC1);
        // relation_ is a member that findNeighborImageSuperpixels reads, so it must be set for
        // camera c before the loop over its superpixels.
        relation_.loadCalibration(calibration_);
        relation_.setCamIds(c, neighbours);
        loadSuperPixelImages(c);
        for (int i = 0; i < superPixelCount(c); ++i) {
            edgeCount_ += static_cast<int>(adj[static_cast<size_t>(i)].size());
            std::vector<CameraSuperPixelPair> pairs;
            if (findNeighborImageSuperpixels(c, i, pairs))
                edgeCount_ += static_cast<int>(pairs.size());
        }
    }
    std::cout << " number of nodes : " << nodeCount_ << " "
              << " number of edges : " << edgeCount_ << std::endl;
}

// Collects the neighbours' superpixels that the epipolar line of this superpixel's centre passes,
// with those adjacent to them, and weights each by colour similarity and by how well its depth
// agrees across all neighbours. True means the search ran to its end; pairs may still be empty. On
// false, pairs is left as it was.
bool SuperPixelMVObjectSegmenter::findNeighborImageSuperpixels(int camera, int superPixel,
                                                               std::vector<CameraSuperPixelPair>& pairs)
{
    if (!cameraOk(camera) || superPixel < 0 || superPixel >= superPixelCount(camera))
        return false;
    const std::vector<int>& neighbours = neighbourCameras_[static_cast<size_t>(camera)];
    const size_t n = neighbours.size();
    if (n == 0 || lineCanvas_.empty())
        return false;
    const int a = neighbours.front();
    const float sc = scaleOf(camera);
    const float inverse = inverseScaleOf(camera);
    const cv::Point2f p = centres(camera)[static_cast<size_t>(superPixel)] * inverse;
    const Eigen::Vector3d r = calibration_->getRay(camera, p);
    relation_.setPixelRay(r);
    const Eigen::Vector3d line = calibration_->getEpiline(camera, a, p);
    cv::Point2f p1, p2;
    if (!computeEpipolarlineImageIntersection(a, line, p1, p2))
        return false;
    cv::Point q1 = nearest(p1 * sc), q2 = nearest(p2 * sc);
    const cv::Rect scaledA(0, 0, static_cast<int>(calibration_->get_image_width(a) * sc),
                           static_cast<int>(calibration_->get_image_height(a) * sc));
    if (!cv::clipLine(scaledA, q1, q2))
        return false;
    cv::LineIterator walk(lineCanvas_, q1, q2, 8, false);
    // Too short a segment to search. No state has been marked yet, so nothing needs restoring.
    if (walk.count < 5)
        return false;

    Eigen::Vector3d origin;
    calibration_->get_camera_center(camera, origin);
    std::vector<int> lastLabel(n, -1);
    std::vector<std::vector<int>> collected(n);
    std::vector<std::pair<int, int>> marked; // (camera, superpixel) whose state is a visited mark
    // Superpixel states double as visited marks during the walk. Only those at 0 are taken, so
    // each is collected once and those with another state never. The 1 written here must be back
    // at 0 before the function returns, or it would be read as a real state.
    auto collect = [&](size_t k, int q) {
        const int kk = neighbours[k];
        std::vector<unsigned char>& st = states(kk);
        if (q < 0 || q >= static_cast<int>(st.size()) || st[static_cast<size_t>(q)] != 0)
            return;
        collected[k].push_back(q);
        st[static_cast<size_t>(q)] = 1;
        marked.emplace_back(kk, q);
    };
    cv::Point start, end;
    bool started = false, ended = false;
    cv::Point last = q1;
    for (int step = 0; step < walk.count && !ended; ++step, ++walk) {
        const cv::Point at = walk.pos();
        last = at;
        const double t = relation_.depth(cv::Point2f(static_cast<float>(at.x), static_cast<float>(at.y)) * inverse, 0);
        const Eigen::Vector3d y = origin + t * r;
        const Eigen::Vector4d x(y.x(), y.y(), y.z(), 1.0);
        bool inside = true;
        for (size_t k = 0; k < n; ++k) {
            const int kk = neighbours[k];
            const Eigen::Vector3d h = calibration_->projectHomogeneous(x, kk);
            const cv::Point2f uv(static_cast<float>(h.x() / h.z()), static_cast<float>(h.y() / h.z()));
            if (!calibration_->isInsideImage(kk, uv)) {
                inside = false;
                break;
            }
            // Each camera's label image is indexed with its own scale.
            const float sk = scaleOf(kk);
            const int m = labelAt(cachedLabels(kk), static_cast<int>(sk * uv.y), static_cast<int>(sk * uv.x));
            // While the walk stays in one superpixel there is nothing new to collect, so the
            // adjacency list is not gone through again for each pixel.
            if (m < 0 || m == lastLabel[k])
                continue;
            const std::vector<std::vector<int>>& adjK = adjacency(kk);
            if (m < static_cast<int>(adjK.size()))
                for (int q : adjK[static_cast<size_t>(m)])
                    collect(k, q);
            collect(k, m);
            lastLabel[k] = m;
        }
        // The usable part runs from the first pixel whose 3D point is visible in all neighbours to
        // the first one after it that is not, where the walk stops.
        if (inside && !started) {
            start = at;
            started = true;
        } else if (!inside && started) {
            end = at;
            ended = true;
        }
    }
    // A walk that never left the images ends at its last pixel. One that never got inside leaves
    // both ends at (0, 0), which the length test below rejects.
    if (!ended)
        end = started ? last : cv::Point(0, 0);

    auto restore = [&] {
        for (const auto& [kk, q] : marked)
            states(kk)[static_cast<size_t>(q)] = 0;
    };
    // At least two pixels means that start and end differ, so len is above zero and can be divided
    // by.
    cv::LineIterator inner(lineCanvas_, start, end, 8, false);
    if (inner.count < 2) {
        restore();
        return false;
    }
    const double len = cv::norm(cv::Point2d(start - end));

    std::vector<std::vector<float>> histogram(kBins, std::vector<float>(n, 0.0f));
    std::vector<std::vector<std::pair<int, float>>> remembered(n); // (bin, similarity) per collected superpixel
    for (size_t k = 0; k < n; ++k) {
        const int kk = neighbours[k];
        for (int q : collected[k]) {
            const cv::Point2f pixel = centres(kk)[static_cast<size_t>(q)] * inverseScaleOf(kk);
            const double t = relation_.nonEpipolarPointDepth(pixel, static_cast<int>(k));
            cv::Point2f uv;
            calibration_->projectPointU(origin + t * r, a, uv);
            // Positions along the segment are on camera a's canvas, which is
            // scaled by this camera's scale.
            uv *= sc;
            const double dist = cv::norm(cv::Point2d(start.x - uv.x, start.y - uv.y));
            // With len = 200 a bin is 5 pixels wide, so a distance of 37 falls in bin 7. A
            // distance equal to len would give 40 and is held in the last bin, as is anything
            // farther.
            const int bin = std::min(kBins - 1, static_cast<int>(dist / (len / kBins)));
            const float sim = colorConsistency(camera, kk, superPixel, q);
            remembered[k].emplace_back(bin, sim);
            // Each neighbour keeps only its best similarity per bin, so many similar superpixels
            // at one depth do not outweigh a single good one.
            histogram[static_cast<size_t>(bin)][k] = std::max(histogram[static_cast<size_t>(bin)][k], sim);
            states(kk)[static_cast<size_t>(q)] = 0;
        }
    }
    restore();
    std::vector<float> columnSum(n, 0.0f);
    for (int b = 0; b < kBins; ++b)
        for (size_t k = 0; k < n; ++k)
            columnSum[k] += histogram[static_cast<size_t>(b)][k];
    std::vector<float> prior(kBins, 1.0f);
    float largest = 0.0f;
    for (int b = 0; b < kBins; ++b) {
        for (size_t k = 0; k < n; ++k) {
            // A neighbour without any similar colour says nothing about the depth.
            const float share = columnSum[k] > 0.0f ? histogram[static_cast<size_t>(b)][k] / columnSum[k] : 0.0f;
            // The product favours depths supported by all neighbours, and the uniform part keeps
            // one neighbour's empty bin from ruling a depth out. If lambda_ were 0.2, a share of
            // 0.5 would give the factor 0.405 and a share of 0 the factor 0.005.
            prior[static_cast<size_t>(b)] *= (1.0f - lambda_) * share + lambda_ / kBins;
        }
        largest = std::max(largest, prior[static_cast<size_t>(b)]);
    }
    if (largest > 0.0f)
        for (float& v : prior)
            v /= largest;
    // Every neighbour must have contributed at least one superpixel. The marks are already cleared
    // here, so returning is harmless to the states.
    for (const std::vector<int>& list : collected)
        if (list.empty())
            return false;
    pairs.clear();
    for (size_t k = 0; k < n; ++k) {
        const int kk = neighbours[k];
        for (size_t e = 0; e < collected[k].size(); ++e) {
            const float weighted = remembered[k][e].second * prior[static_cast<size_t>(remembered[k][e].first)];
            if (weighted > kSoftThreshold && collected[k][e] < superPixelCount(kk))
                pairs.push_back({kk, collected[k][e], weighted});
        }
    }
    return true;
}

bool SuperPixelMVObjectSegmenter::findNeighborImageSuperpixels2(int, int, std::vector<CameraSuperPixelPair>&)
{
    return false; // an alternative search that was never written; kept so both forms answer
}

} // namespace hv
