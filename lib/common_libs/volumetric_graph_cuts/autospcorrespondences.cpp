// Links between superpixels of neighbouring images that lie on the same
// viewing ray, for the automatic multi-view segmenter.
#include "autospobjectsegmenter.h"

#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>
#include <cmath>
#include <iostream>

namespace hv
{

namespace
{
// Walks and segments with fewer pixels than these give no links: the first bounds the whole
// clipped epipolar line, the second the stretch of it that the neighbours see.
constexpr int kMinimumWalk = 5;
constexpr int kMinimumSegment = 2;
constexpr double kWeightThreshold = 0.4;

// Under the default rounding mode nearbyint sends halves to the even neighbour, so 2.5 becomes 2
// and 3.5 becomes 4.
cv::Point roundHalfEven(const cv::Point2f& p)
{
    return cv::Point(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
}
} // namespace

// Fills, for each silhouette camera and superpixel, a list of linked superpixels and their weights
// per neighbour camera, and counts the nodes and edges with which allocateGraph sizes the graph.
// It needs the neighbour cameras, the superpixels with their label files, and beta_, which the
// colour similarity reads. buildGraph later turns the lists into edges and empties them.
void AutoSpObjectSegmenter::collectSuperPixelConnections()
{
    std::cout << " collecting super pixel connections " << std::endl;
    const size_t n = static_cast<size_t>(cameraCount());
    correspondenceIndices_.assign(n, {});
    correspondenceWeights_.assign(n, {});
    nodeOffsets_.assign(n, 0);
    int offset = 0;
    // Offsets are running sums over all cameras, selected or not: counts of 100, 80 and 120 give
    // 0, 100 and 180.
    for (size_t c = 0; c < n; ++c) {
        nodeOffsets_[c] = offset;
        offset += superPixelCount(static_cast<int>(c));
    }
    nodeCount_ = 0;
    edgeCount_ = 0;
    int total = 0;
    for (int r : silhoutteCameras_) {
        const size_t cr = static_cast<size_t>(r);
        nodeCount_ += superPixelCount(r);
        correspondenceIndices_[cr].assign(static_cast<size_t>(superPixelCount(r)), {});
        correspondenceWeights_[cr].assign(static_cast<size_t>(superPixelCount(r)), {});
        const std::vector<int>& cameras = neighbourCameras_[cr];
        if (!cameras.empty()) {
            const int last = cameras.back();
            const cv::Size size(calibration_->get_image_width(last), calibration_->get_image_height(last));
            // Only the size and type of the canvas matter, as its pixels are neither written nor
            // read here, so it is reallocated only when one of them changes.
            if (lineCanvas_.size() != size || lineCanvas_.type() != CV_8UC1)
                lineCanvas_.create(size, CV_8UC1);
            // Both calls set up state that findNeighborImageSuperpixels relies on, in the same
            // neighbour order: position m stands for cameras[m] in the label images and in
            // relation_.
            loadNeighborImageLabels(r);
            relation_.setCamIds(r, cameras);
        }
        int sum = 0;
        for (int i = 0; i < superPixelCount(r); ++i) {
            edgeCount_ += static_cast<int>(neighbours_[cr][static_cast<size_t>(i)].size());
            if (cameras.empty())
                continue;
            std::vector<std::vector<int>> indices;
            std::vector<std::vector<float>> weights;
            // On failure the partly filled lists are dropped and the superpixel keeps an empty
            // entry, which buildGraph skips.
            if (!findNeighborImageSuperpixels(r, i, indices, weights))
                continue;
            for (const std::vector<int>& list : indices)
                sum += static_cast<int>(list.size());
            correspondenceIndices_[cr][static_cast<size_t>(i)] = std::move(indices);
            correspondenceWeights_[cr][static_cast<size_t>(i)] = std::move(weights);
        }
        edgeCount_ += sum;
        total += sum;
        std::cout << " current edge count " << sum << std::endl;
    }
    std::cout << " number of inter image connections : " << total << std::endl
              << " number of nodes : " << nodeCount_ << " "
              << " number of edges : " << edgeCount_ << std::endl;
}

// Keeps in the cache only the label images of this camera's neighbours. An image still cached from
// the previous camera is reused, so only newly needed files are read, and releasing the others
// bounds the memory.
void AutoSpObjectSegmenter::loadNeighborImageLabels(int camera)
{
    const std::vector<int>& cameras = neighbourCameras_[static_cast<size_t>(camera)];
    if (labelCache_.size() < static_cast<size_t>(cameraCount()))
        labelCache_.resize(static_cast<size_t>(cameraCount()));
    for (size_t c = 0; c < labelCache_.size(); ++c) {
        const bool wanted = std::find(cameras.begin(), cameras.end(), static_cast<int>(c)) != cameras.end();
        if (!wanted)
            labelCache_[c].release();
        else if (labelCache_[c].empty())
            readSuperPixelLabels(getSuperPixelLabelPath(static_cast<int>(c)), labelCache_[c]);
    }
    // cv::Mat copies share their pixel data, so this list costs no copying. Clearing it also lets
    // go of images that the cache has just released.
    neighbourLabels_.clear();
    for (int n : cameras)
        neighbourLabels_.push_back(labelCache_[static_cast<size_t>(n)]);
    loadedCamera_ = camera;
}

// A line a x + b y + c = 0 cut to the image rectangle [0, W] x [0, H]: the
// first border crossing (left, right, top, bottom) becomes e1, the last e2.
// Lines parallel to an axis have crossings on two borders only.
bool AutoSpObjectSegmenter::computeEpipolarlineImageIntersection(int camera, cv::Vec3d line, cv::Point2f& e1,
                                                                 cv::Point2f& e2) const
{
    const double a = line[0], b = line[1], c = line[2];
    const int w = calibration_->get_image_width(camera);
    const int h = calibration_->get_image_height(camera);
    // With no crossing both starting values remain, and with a single one only e1 is replaced.
    e1 = cv::Point2f(static_cast<float>(w), 0.0f);
    e2 = cv::Point2f(-1.0f, 0.0f);
    int passed = 0;
    auto take = [&](int x, int y) {
        (passed == 0 ? e1 : e2) = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
        ++passed;
    };
    // For x - y + 10 = 0 in a 100 by 80 image, the left border is crossed at y = 10, so e1 is (0,
    // 10). The right border would be met at y = 110 and the top one at x = -10, both outside, and
    // the bottom one at x = 70 makes e2 (70, 80). The tests against zero keep the divisions
    // defined.
    if (b != 0.0) {
        const int yL = static_cast<int>(-c / b);
        const int yR = static_cast<int>(-(a * w + c) / b);
        if (yL >= 0 && yL <= h)
            take(0, yL);
        if (yR >= 0 && yR <= h)
            take(w, yR);
    }
    if (a != 0.0) {
        const int xT = static_cast<int>(-c / a);
        const int xB = static_cast<int>(-(b * h + c) / a);
        if (xT >= 0 && xT <= w)
            take(xT, 0);
        if (xB >= 0 && xB <= w)
            take(xB, h);
    }
    return passed >= 2;
}

// Links superpixel i of camera r to superpixels of each neighbour. It walks the epipolar line of
// the centre in the first neighbour, lifts each pixel to a point on the viewing ray and collects
// the superpixels that this point falls on in the neighbours. The candidates are then sorted into
// bins along the line, and a bin scores high when the neighbours agree on a similar colour there.
// False means no links. Camera r must have a neighbour, with labels and relation_ already loaded
// for r.
bool AutoSpObjectSegmenter::findNeighborImageSuperpixels(int r, int i, std::vector<std::vector<int>>& indices,
                                                         std::vector<std::vector<float>>& weights)
{
    const std::vector<int>& cameras = neighbourCameras_[static_cast<size_t>(r)];
    const int f = cameras.front();
    const size_t M = cameras.size();
    indices.assign(M, {});
    weights.assign(M, {});
    // Centres are stored in pixels of the scaled image, while the calibration works in full-image
    // pixels.
    const cv::Point2f p = superPixelCentres_[static_cast<size_t>(r)][static_cast<size_t>(i)] * inverseScaleOf(r);
    const Eigen::Vector3d dir = calibration_->getRay(r, p);
    relation_.setPixelRay(dir);
    const Eigen::Vector3d line = calibration_->getEpiline(r, f, p);
    cv::Point2f e1, e2;
    if (!computeEpipolarlineImageIntersection(f, cv::Vec3d(line.x(), line.y(), line.z()), e1, e2))
        return false;
    const float sf = scaleOf(f);
    cv::Point E1 = roundHalfEven(e1 * sf), E2 = roundHalfEven(e2 * sf);
    const cv::Size scaled(static_cast<int>(calibration_->get_image_width(f) * sf),
                          static_cast<int>(calibration_->get_image_height(f) * sf));
    // The ends may lie on x = W or y = H, one past the last pixel, so they are clipped to the
    // image at label resolution before the walk.
    if (!cv::clipLine(scaled, E1, E2))
        return false;
    cv::LineIterator walk(lineCanvas_, E1, E2, 8);
    if (walk.count < kMinimumWalk)
        return false;

    Eigen::Vector3d O;
    calibration_->get_camera_center(r, O);
    // hits counts how often the walk enters another superpixel in each neighbour, and visited
    // keeps a superpixel from becoming a candidate twice.
    std::vector<int> lastLabel(M, -1), hits(M, 0);
    std::vector<std::vector<int>> candidates(M);
    std::vector<std::vector<unsigned char>> visited(M);
    for (size_t m = 0; m < M; ++m)
        visited[m].assign(static_cast<size_t>(superPixelCount(cameras[m])), 0);
    const float inverseF = inverseScaleOf(f);
    bool started = false;
    cv::Point start, end;
    for (int k = 0; k < walk.count; ++k, ++walk) {
        const cv::Point xy = walk.pos();
        const cv::Point2f q(xy.x * inverseF, xy.y * inverseF);
        // Index 0 is the first neighbour, whose epipolar line is being walked; the depth t places
        // the point on the ray from the camera centre O.
        const double t = relation_.depth(q, 0);
        const Eigen::Vector4d X(O.x() + t * dir.x(), O.y() + t * dir.y(), O.z() + t * dir.z(), 1.0);
        bool visible = true;
        for (size_t m = 0; m < M; ++m) {
            const int n = cameras[m];
            const Eigen::Vector3d h = calibration_->projectHomogeneous(X, n);
            const cv::Point2f point(static_cast<float>(h.x() / h.z()), static_cast<float>(h.y() / h.z()));
            // A point has to fall inside all neighbour images to count as visible. The usable
            // segment is the first unbroken run of such pixels.
            if (!calibration_->isInsideImage(n, point)) {
                visible = false;
                break;
            }
            const cv::Mat& labels = neighbourLabels_[m];
            const float sn = scaleOf(n);
            const int row = static_cast<int>(sn * point.y), column = static_cast<int>(sn * point.x);
            if (!(row > 0 && row < labels.rows && column > 0 && column < labels.cols))
                continue;
            const int L = labelAt(labels, n, row, column);
            if (L < 0 || L == lastLabel[m])
                continue;
            // Superpixels next to the one hit become candidates too, so a match whose region the
            // line just misses can still be linked.
            for (int j : neighbours_[static_cast<size_t>(n)][static_cast<size_t>(L)])
                if (!visited[m][static_cast<size_t>(j)]) {
                    candidates[m].push_back(j);
                    visited[m][static_cast<size_t>(j)] = 1;
                }
            if (!visited[m][static_cast<size_t>(L)]) {
                candidates[m].push_back(L);
                visited[m][static_cast<size_t>(L)] = 1;
            }
            lastLabel[m] = L;
            ++hits[m];
        }
        // start is the first visible pixel; end is the first one lost after it, or the last pixel
        // of the walk if none is lost.
        if (visible && !started) {
            started = true;
            start = xy;
        } else if (!visible && started) {
            end = xy;
            break;
        }
        if (k == walk.count - 1)
            end = xy;
    }
    if (!started)
        return false;
    // The number of bins is the smallest count of label changes among the neighbours: hits of 7, 4
    // and 9 give 4 bins. Zero means a neighbour without a candidate, and it would also make the
    // bin width a division by zero.
    const int A = *std::min_element(hits.begin(), hits.end());
    if (A == 0)
        return false;
    cv::LineIterator segment(lineCanvas_, start, end, 8);
    if (segment.count < kMinimumSegment)
        return false;
    const cv::Point2f startF(static_cast<float>(start.x), static_cast<float>(start.y));
    const float length =
        static_cast<float>(cv::norm(cv::Point2f(static_cast<float>(end.x), static_cast<float>(end.y)) - startF));
    // lambda is the bin width in label pixels of the first neighbour. A length of 80 with 4 bins
    // gives 20, so a distance of 50 falls in bin 2, while one of 95 gives 4 and is clamped to 3. A
    // segment whose ends coincide has no width and is refused.
    const double lambda = static_cast<double>(length) / A;
    if (!(lambda > 0.0))
        return false;
    std::vector<float> pi(static_cast<size_t>(A), 1.0f);
    std::vector<std::vector<float>> B(static_cast<size_t>(A), std::vector<float>(M, 0.0f));
    std::vector<std::vector<std::pair<int, float>>> binAndWeight(M);
    for (size_t m = 0; m < M; ++m) {
        const int n = cameras[m];
        const double inverseN = inverseScaleOf(n);
        for (int c : candidates[m]) {
            const cv::Point2f& centre = superPixelCentres_[static_cast<size_t>(n)][static_cast<size_t>(c)];
            const Eigen::Vector2d q(centre.x * inverseN, centre.y * inverseN);
            // A candidate's centre generally lies off the epipolar line, so its depth on the ray
            // is found first and that ray point is projected into the first neighbour. This puts
            // the candidates of all neighbours on one common measure, the distance from start.
            const double t = relation_.nonEpipolarPointDepth(q, static_cast<int>(m));
            const Eigen::Vector3d X = O + t * dir;
            Eigen::Vector2d z;
            calibration_->projectPointU(X, f, z);
            z *= sf;
            const float distance = static_cast<float>(std::hypot(z.x() - start.x, z.y() - start.y));
            int b = static_cast<int>(distance / lambda);
            b = std::max(0, std::min(b, A - 1));
            const float w = colorConsistency(r, n, i, c);
            // binAndWeight runs parallel to candidates, entry for entry, and the last loop relies
            // on that. B keeps only the best similarity per bin and neighbour.
            binAndWeight[m].emplace_back(b, w);
            B[static_cast<size_t>(b)][m] = std::max(B[static_cast<size_t>(b)][m], w);
        }
    }
    std::vector<float> rho(M, 0.0f);
    for (size_t m = 0; m < M; ++m) {
        double sum = 0.0;
        for (int b = 0; b < A; ++b)
            sum += B[static_cast<size_t>(b)][m];
        // A neighbour whose candidates are all unlike the superpixel adds only the uniform share.
        rho[m] = sum > 0.0 ? static_cast<float>(1.0 / sum) : 0.0f;
    }
    // Each bin's score is a product over the neighbours, so one poor neighbour pulls it down,
    // while a positive alpha_ keeps it above zero. With alpha_ 0.2, 4 bins and normalised scores
    // of 0.5 and 0.25, the factors are 0.45 and 0.25 and the score is 0.1125.
    for (int b = 0; b < A; ++b)
        for (size_t m = 0; m < M; ++m)
            pi[static_cast<size_t>(b)] = static_cast<float>(
                pi[static_cast<size_t>(b)] *
                ((1.0 - alpha_) * B[static_cast<size_t>(b)][m] * rho[m] + static_cast<double>(alpha_) / A));
    for (size_t m = 0; m < M; ++m)
        if (candidates[m].empty())
            return false;
    for (size_t m = 0; m < M; ++m) {
        const int n = cameras[m];
        for (size_t e = 0; e < candidates[m].size(); ++e) {
            const float weight = binAndWeight[m][e].second * pi[static_cast<size_t>(binAndWeight[m][e].first)];
            if (weight > kWeightThreshold && candidates[m][e] < superPixelCount(n)) {
                indices[m].push_back(candidates[m][e]);
                weights[m].push_back(weight);
            }
        }
    }
    return true;
}

// Finds the part of the viewing ray that the neighbour's image covers, by triangulating the pixel
// with both border crossings of its epipolar line. The order of x1 and x2 follows the borders and
// not the distance from the camera, so callers compare the distances themselves.
void AutoSpObjectSegmenter::rayPointsAtImageBorder(int camera, int neighbour, const cv::Point2f& pixel,
                                                   Eigen::Vector3d& x1, Eigen::Vector3d& x2) const
{
    const Eigen::Vector3d line = calibration_->getEpiline(camera, neighbour, pixel);
    cv::Point2f e1, e2;
    computeEpipolarlineImageIntersection(neighbour, cv::Vec3d(line.x(), line.y(), line.z()), e1, e2);
    x1 = calibration_->triangulate2(pixel, e1, camera, neighbour, true);
    x2 = calibration_->triangulate2(pixel, e2, camera, neighbour, true);
}

// Both intervals start from the centre in full-image pixels: epipolar lines
// and rays are full-image quantities.
void AutoSpObjectSegmenter::consistentInterval(int camera, int superPixel, Eigen::Vector3d& near,
                                               Eigen::Vector3d& far) const
{
    const cv::Point2f p =
        superPixelCentres_[static_cast<size_t>(camera)][static_cast<size_t>(superPixel)] * inverseScaleOf(camera);
    const Eigen::Vector3d dir = calibration_->getRay(camera, p);
    Eigen::Vector3d origin;
    calibration_->get_camera_center(camera, origin);
    // The ranges of all neighbours are intersected by keeping the largest near distance and the
    // smallest far one: 2 to 9 and 4 to 12 leave 4 to 9. Without neighbours near is the camera
    // centre and far lies at the largest float distance.
    float lo = 0.0f, hi = std::numeric_limits<float>::max();
    for (int n : neighbourCameras_[static_cast<size_t>(camera)]) {
        Eigen::Vector3d x1, x2;
        rayPointsAtImageBorder(camera, n, p, x1, x2);
        const float d1 = static_cast<float>((x1 - origin).norm());
        const float d2 = static_cast<float>((x2 - origin).norm());
        lo = std::max(lo, std::min(d1, d2));
        hi = std::min(hi, std::max(d1, d2));
    }
    near = origin + static_cast<double>(lo) * dir;
    far = origin + static_cast<double>(hi) * dir;
}

// Takes its range from the last neighbour alone and samples it for the stretch that all neighbours
// see. If no sample is seen by all, near and far stay at the two ends of that range.
void AutoSpObjectSegmenter::consistentInterval2(int camera, int superPixel, Eigen::Vector3d& near,
                                                Eigen::Vector3d& far) const
{
    const std::vector<int>& neighbours = neighbourCameras_[static_cast<size_t>(camera)];
    if (neighbours.empty())
        return; // no neighbour, no segment: near and far stay as given
    const cv::Point2f p =
        superPixelCentres_[static_cast<size_t>(camera)][static_cast<size_t>(superPixel)] * inverseScaleOf(camera);
    const Eigen::Vector3d dir = calibration_->getRay(camera, p);
    Eigen::Vector3d origin;
    calibration_->get_camera_center(camera, origin);
    Eigen::Vector3d x1, x2;
    rayPointsAtImageBorder(camera, neighbours.back(), p, x1, x2);
    const float d1 = static_cast<float>((x1 - origin).norm());
    const float d2 = static_cast<float>((x2 - origin).norm());
    const float lo = std::min(d1, d2), hi = std::max(d1, d2);
    // The segment's ends may come in either order along the ray: near and
    // far are its nearer and farther end until the samples narrow them.
    near = d1 <= d2 ? x1 : x2;
    far = d1 <= d2 ? x2 : x1;
    // A range of 2 to 12 gives a step of 0.1 and samples from 2.0 to 11.9; the far end itself is
    // not sampled.
    const float step = (hi - lo) / 100.0f;
    const Eigen::Vector3d start = origin + static_cast<double>(lo) * dir;
    bool seen = false;
    for (int k = 0; k < 100; ++k) {
        const Eigen::Vector3d x = start + static_cast<double>(k * step) * dir;
        bool inside = true;
        for (int m : neighbours) {
            Eigen::Vector2d u;
            calibration_->project_point(x, m, u, 0);
            if (!calibration_->is_inside_image(m, cv::Point2d(u.x(), u.y()))) {
                inside = false;
                break;
            }
        }
        // Samples before the first one every neighbour sees are skipped: the
        // stretch ends at the first sample a neighbour loses after that.
        if (!inside) {
            if (!seen)
                continue;
            far = x;
            break;
        }
        if (!seen) {
            near = x;
            seen = true;
        }
    }
}

} // namespace hv
