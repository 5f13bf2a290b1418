// The superpixel multi-view segmenter's labelling, graph, cut and mask
// output.
#include "superpixelmvobjectsegmenter.h"

#include "colourmodels.h"
#include "markerraster.h"
#include "maxflowgraph.h"
#include "multiviewshared.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"

#include <cmath>
#include <functional>
#include <iostream>

namespace hv
{

namespace
{
// Scales the colour similarity of neighbours in every mode but 2, so two equal colours are tied
// with capacity 50 rather than 1.
constexpr float kPairFactor = 50.0f;
// Terminal capacity towards a fixed superpixel's own side. It equals nine neighbour links at full
// strength (9 * 50), so the cut can still separate a fixed superpixel from its terminal when its
// links together outweigh it.
constexpr float kFixedCapacity = 450.0f;
constexpr float kOppositeCapacity = 0.01f;
// Goes into the running totalCost_ only; no capacity in the graph depends on it.
constexpr float kCostPerLink = 60.0f;
constexpr unsigned char kObjectRed = 56;
constexpr unsigned char kBackgroundRed = 100;
} // namespace

// Draws each camera's strokes at full image size and carries every marked pixel over to the
// superpixel beneath it, as state 4 for object and 3 for background. Pixels are visited column by
// column, so when both kinds touch one superpixel the last one visited decides: the rightmost
// column, and within it the lowest row.
void SuperPixelMVObjectSegmenter::setLabelsFromUserMarkers()
{
    const std::vector<int>& order = processingOrder();
    const size_t n = std::min(order.size(), static_cast<size_t>(calibrationCameraCount()));
    static const std::vector<unsigned char> noBytes;
    static const std::vector<int> noWidths;
    for (size_t e = 0; e < n; ++e) {
        const int c = order[e];
        const size_t cc = static_cast<size_t>(c);
        if (!cameraOk(c) || cc >= projectData_->markerStrokes.size() || projectData_->markerStrokes[cc].empty())
            continue;
        // The kind, active and width tables may be shorter than the stroke table; a camera beyond
        // their end gets an empty list.
        const MarkerStrokes marks{
            projectData_->markerStrokes[cc],
            cc < projectData_->markerStrokeKinds.size() ? projectData_->markerStrokeKinds[cc] : noBytes,
            cc < projectData_->markerStrokeActive.size() ? projectData_->markerStrokeActive[cc] : noBytes,
            cc < projectData_->markerStrokeWidths.size() ? projectData_->markerStrokeWidths[cc] : noWidths};
        const cv::Mat red =
            rasterizeMarkerStrokes(calibration_->get_image_width(c), calibration_->get_image_height(c), marks);
        if (red.empty())
            continue;
        const cv::Mat labels = readLabels(c);
        const float s = scaleOf(c);
        std::vector<unsigned char>& st = states(c);
        for (int x = 0; x < red.cols; ++x)
            for (int y = 0; y < red.rows; ++y) {
                const unsigned char v = red.at<unsigned char>(y, x);
                if (v != kObjectRed && v != kBackgroundRed)
                    continue;
                // The raster is in full-resolution pixels and the labels are at the camera's
                // scale: at 0.5, column 101 and row 40 read label column 50 and row 20.
                const int l = labelAt(labels, static_cast<int>(y * s), static_cast<int>(x * s));
                if (l >= 0 && l < static_cast<int>(st.size()))
                    st[static_cast<size_t>(l)] = v == kObjectRed ? 4 : 3;
            }
    }
}

// Seeds each image with its middle: every state is reset to 0, fixed ones included, then the
// superpixel at the image centre and its direct neighbours become fixed object. Marks set earlier
// are lost, so user strokes have to be applied afterwards.
void SuperPixelMVObjectSegmenter::setCenterOfImageToFg()
{
    for (int c : processingOrder()) {
        if (!cameraOk(c))
            continue;
        std::vector<unsigned char>& st = states(c);
        std::fill(st.begin(), st.end(), 0);
        // The cache is sized before the reference into it is taken, since growing the vector later
        // would leave that reference dangling. The labels are released at the end of each pass, so
        // the loop does not pile up the matrices of all cameras.
        labelCache_.resize(std::max(labelCache_.size(), static_cast<size_t>(calibrationCameraCount())));
        cv::Mat& labels = labelCache_[static_cast<size_t>(c)];
        if (labels.empty())
            labels = readLabels(c);
        const float s = scaleOf(c);
        // The middle in label pixels: height 3000 at scale 0.25 gives 750, hence row 375.
        const int row = static_cast<int>(static_cast<float>(s * calibration_->get_image_height(c)) * 0.5);
        const int column = static_cast<int>(static_cast<float>(s * calibration_->get_image_width(c)) * 0.5);
        const int centre = labelAt(labels, row, column);
        if (centre >= 0 && centre < static_cast<int>(st.size())) {
            st[static_cast<size_t>(centre)] = 4;
            // Every neighbour of the centre, in both directions of the stored
            // lists (each pair is kept once).
            const std::vector<std::vector<int>>& adj = adjacency(c);
            for (size_t k = 0; k < adj.size(); ++k)
                for (int j : adj[k]) {
                    if (static_cast<int>(k) == centre)
                        st[static_cast<size_t>(j)] = 4;
                    else if (j == centre)
                        st[k] = 4;
                }
        }
        releaseCachedLabels(c);
    }
}

// Gives every superpixel its starting state, 1 in mode 2 and 0 otherwise, then fixes as background
// (3) those whose viewing ray misses the hull. All earlier states are overwritten, so seeds must
// be set after this call.
void SuperPixelMVObjectSegmenter::initiateSilhouttes()
{
    for (int c : processingOrder()) {
        if (!cameraOk(c))
            continue;
        cv::Point3f centre;
        calibration_->get_camera_center(c, centre);
        std::vector<unsigned char>& st = states(c);
        std::fill(st.begin(), st.end(), mode_ == 2 ? 1 : 0);
        // The links between images leave the graph here (their lists stay and
        // still size it). Measured on real photographs, the photo-consistency
        // links, at 40 to 50 each against colour costs of a few units per
        // superpixel, carry their few wrong matches into every image and can
        // turn whole objects to background.
        if (static_cast<size_t>(c) < hasEdge_.size())
            std::fill(hasEdge_[static_cast<size_t>(c)].begin(), hasEdge_[static_cast<size_t>(c)].end(), 0);
        if (mode_ == 2 && cachedLabels(c).empty() && static_cast<size_t>(c) < labelCache_.size())
            labelCache_[static_cast<size_t>(c)] = readLabels(c);
        const std::vector<cv::Point2f>& cs = centres(c);
        const float inverse = inverseScaleOf(c);
        for (size_t j = 0; j < cs.size() && j < st.size(); ++j) {
            // Centres are in label pixels while the ray needs full-image pixels; with an inverse
            // scale of 4, centre (100, 50) becomes (400, 200).
            const cv::Vec3f ray = calibration_->get_ray(c, cs[j] * inverse);
            cv::Point3f entry, exit;
            int hits = 0;
            calibration_->hull_line_intersection(centre, ray, entry, exit, hits);
            if (hits == 0)
                st[j] = 3;
        }
        if (mode_ == 2)
            releaseCachedLabels(c);
    }
}

// Fixes as background every superpixel whose epipolar line misses the image of at least one other
// camera, since nothing along its viewing ray can appear there. The predicate accepts every state,
// so fixed object superpixels are changed too. The intersection points themselves are not needed.
void SuperPixelMVObjectSegmenter::computeBackgroundFromImageHull()
{
    markByEpipolarLines([](unsigned char) { return true; },
                        [this](int other, const Eigen::Vector3d& line) {
                            cv::Point2f p1, p2;
                            return computeEpipolarlineImageIntersection(other, line, p1, p2);
                        },
                        3);
}

// Epipolar lines are in full-image pixels: the centres are scaled back.
void SuperPixelMVObjectSegmenter::markByEpipolarLines(
    const std::function<bool(unsigned char)>& applies,
    const std::function<bool(int other, const Eigen::Vector3d& line)>& holds, unsigned char state)
{
    // A superpixel gets the new state as soon as one other usable camera fails the test; it keeps
    // its own when all of them pass or when there is no other camera. The work grows with the
    // square of the camera count, which is why the inner loop stops at the first failure.
    const std::vector<int>& order = processingOrder();
    for (size_t i = 0; i < order.size(); ++i) {
        const int a = order[i];
        if (!cameraOk(a))
            continue;
        std::vector<unsigned char>& st = states(a);
        const std::vector<cv::Point2f>& cs = centres(a);
        const float inverse = inverseScaleOf(a);
        for (size_t j = 0; j < cs.size() && j < st.size(); ++j) {
            if (!applies(st[j]))
                continue;
            const cv::Point2f p = cs[j] * inverse;
            for (size_t k = 0; k < order.size(); ++k) {
                if (k == i || !cameraOk(order[k]))
                    continue;
                if (!holds(order[k], calibration_->getEpiline(a, order[k], p))) {
                    st[j] = state;
                    break;
                }
            }
        }
    }
}

// Marks as object (1) the superpixels onto which known 3D points inside the hull project. Object
// points are always used, dense points only when useDensePoints_ is set. The mark replaces
// whatever state was there, fixed ones included, so any call that fixes superpixels belongs after
// this one.
void SuperPixelMVObjectSegmenter::setAllPointsInsideHullToFG()
{
    labelCache_.resize(std::max(labelCache_.size(), static_cast<size_t>(calibrationCameraCount())));
    for (int c : processingOrder()) {
        if (!cameraOk(c))
            continue;
        // setForegroundPoint reads only the cache and does nothing when it is empty, so the labels
        // must be loaded before the first point.
        if (labelCache_[static_cast<size_t>(c)].empty())
            labelCache_[static_cast<size_t>(c)] = readLabels(c);
        if (useDensePoints_)
            for (const Eigen::Vector3d& x : densePoints_)
                if (calibration_->isInsideHull(x))
                    setForegroundPoint(c, x);
        for (int j = 0; j < calibration_->get_point_count(); ++j) {
            Eigen::Vector3d x;
            calibration_->getObjectPoint(j, x);
            if (calibration_->isInsideHull(x))
                setForegroundPoint(c, x);
        }
        releaseCachedLabels(c);
    }
}

void SuperPixelMVObjectSegmenter::setForegroundPoint(int camera, const Eigen::Vector3d& point)
{
    const cv::Mat& labels = cachedLabels(camera);
    if (labels.empty())
        return;
    Eigen::Vector2d u;
    calibration_->projectPointU(point, camera, u);
    const double s = scaleOf(camera);
    const int x = static_cast<int>(u.x() * s);
    const int y = static_cast<int>(u.y() * s);
    // Row and column 0 are left out. The casts truncate towards zero, so a projection at -0.9,
    // just outside the image, would otherwise count as column 0.
    if (x >= 1 && y >= 1 && x < labels.cols && y < labels.rows) {
        const int l = labels.at<int>(y, x);
        std::vector<unsigned char>& st = states(camera);
        if (l >= 0 && l < static_cast<int>(st.size()))
            st[static_cast<size_t>(l)] = 1;
    }
}

// Fixes a superpixel as object together with its counterparts in the other images. The
// correspondence table holds one superpixel index per camera, and entries out of range are
// skipped. This goes one step only: the counterparts' own tables are not followed, unlike the walk
// in setBackgroundSuperpixel.
void SuperPixelMVObjectSegmenter::setForegroundSuperpixel(int camera, int superPixel)
{
    if (!cameraOk(camera) || superPixel < 0 || superPixel >= superPixelCount(camera))
        return;
    std::vector<unsigned char>& st = states(camera);
    // A superpixel already at 4 does not spread again, nor does one whose link flag is off. After
    // initiateSilhouttes has cleared the flags, only the superpixel itself is set.
    if (st[static_cast<size_t>(superPixel)] != 4 && hasEdge(camera, superPixel) &&
        static_cast<size_t>(camera) < correspondences_.size() &&
        static_cast<size_t>(superPixel) < correspondences_[static_cast<size_t>(camera)].size()) {
        const std::vector<int>& table = correspondences_[static_cast<size_t>(camera)][static_cast<size_t>(superPixel)];
        for (int o : processingOrder()) {
            if (o < 0 || o >= static_cast<int>(table.size()) || !cameraOk(o))
                continue;
            const int k = table[static_cast<size_t>(o)];
            if (k >= 0 && k < superPixelCount(o))
                states(o)[static_cast<size_t>(k)] = 4;
        }
    }
    st[static_cast<size_t>(superPixel)] = 4;
}

// Depth-first over the partner lists with an explicit stack: a state becomes
// 3 before its partners are visited, which ends the walk.
void SuperPixelMVObjectSegmenter::setBackgroundSuperpixel(int camera, int superPixel)
{
    std::vector<std::pair<int, int>> pending{{camera, superPixel}};
    while (!pending.empty()) {
        const auto [c, i] = pending.back();
        pending.pop_back();
        if (!cameraOk(c) || i < 0 || i >= superPixelCount(c))
            continue;
        unsigned char& s = states(c)[static_cast<size_t>(i)];
        // The same pair can be pushed several times. If A and B list each other, A becomes 3 and
        // pushes B, B becomes 3 and pushes A, and A is dropped here.
        if (s == 3)
            continue;
        s = 3;
        // The flag is tested for every superpixel reached, so one without links is still set to 3
        // but passes nothing on.
        if (!hasEdge(c, i) || static_cast<size_t>(c) >= partnerLists_.size() ||
            static_cast<size_t>(i) >= partnerLists_[static_cast<size_t>(c)].size())
            continue;
        const std::vector<CameraSuperPixelPair>& partners =
            partnerLists_[static_cast<size_t>(c)][static_cast<size_t>(i)];
        // Pushed in reverse so that the first partner is visited first.
        for (auto it = partners.rbegin(); it != partners.rend(); ++it)
            pending.emplace_back(it->camera, it->superPixel);
    }
}

// Beta scales the colour differences of the pairs the graph links, so it is
// their mean: adjacent superpixels' mean colours. Pixel pairs of the full
// photographs differ on another scale (a superpixel's mean smooths its
// texture away), and a beta taken from them leaves the superpixels of a
// textured background almost untied across its texture.
void SuperPixelMVObjectSegmenter::computeBeta()
{
    // Beta becomes 1 / (2 * mean squared difference). Two pairs with squared differences 100 and
    // 300 have mean 200 and give 1 / 400 = 0.0025; a pair at exactly the mean then has similarity
    // exp(-0.5), about 0.61.
    beta_ = 0.0f;
    double sum = 0.0;
    long long count = 0;
    for (int c : processingOrder()) {
        const std::vector<cv::Point3f>& col = colours(c);
        const std::vector<std::vector<int>>& adj = adjacency(c);
        for (size_t k = 0; k < adj.size() && k < col.size(); ++k)
            for (int j : adj[k]) {
                const cv::Point3f d = col[k] - col[static_cast<size_t>(j)];
                sum += static_cast<double>(d.dot(d));
                ++count;
            }
    }
    // Without pairs (or with every pair alike) there is nothing to scale; 0
    // keeps the value a number and every similarity 1.
    if (count > 0 && sum > 0.0)
        beta_ = static_cast<float>(1.0 / (2.0 * sum / static_cast<double>(count)));
    std::cout << " value of beta is : " << beta_ << std::endl;
}

// Similarity of two mean colours, 1 when they are equal and falling towards 0 as they differ. It
// uses beta_, so computeBeta has to run before buildGraph calls this.
float SuperPixelMVObjectSegmenter::colorConsistency(int a, int b, int i, int j) const
{
    const cv::Point3f& ca = colours(a)[static_cast<size_t>(i)];
    const cv::Point3f& cb = colours(b)[static_cast<size_t>(j)];
    const cv::Point3f diff = ca - cb;
    const float d = diff.dot(diff);
    const float result = static_cast<float>(std::exp(-static_cast<double>(beta_) * d));
    if (result > 1.0f)
        std::cout << result << " " << d << " " << i << " " << j << std::endl;
    return result;
}

// Works in two passes, because the graph is created with its node and edge counts: the first
// numbers the nodes and counts the links, the second adds them. Adjacency, edge lists and beta
// must be ready before. Terminal capacities are not set here but in fillNodeCosts.
void SuperPixelMVObjectSegmenter::buildGraph()
{
    nodeCount_ = 0;
    edgeCount_ = 0;
    totalCost_ = 0.0f;
    linksAdded_ = 0;
    // Each camera owns a consecutive block of nodes. With 3000 and 3500 superpixels in processing
    // order the offsets are 0 and 3000 and the graph has 6500 nodes. Cameras outside the order
    // keep -1, which the second pass uses to skip links to them.
    nodeOffsets_.assign(static_cast<size_t>(std::max(0, calibrationCameraCount())), -1);
    int crossLinks = 0;
    for (int c : processingOrder()) {
        nodeOffsets_[static_cast<size_t>(c)] = nodeCount_;
        const int m = superPixelCount(c);
        nodeCount_ += m;
        const std::vector<std::vector<int>>& adj = adjacency(c);
        for (int j = 0; j < m; ++j) {
            edgeCount_ += static_cast<int>(adj[static_cast<size_t>(j)].size());
            // Counted whether or not the link flag is set, so edgeCount_ is an upper bound and
            // linksAdded_ may end below it.
            const int cross = static_cast<int>(edgeLists_[static_cast<size_t>(c)][static_cast<size_t>(j)].size());
            edgeCount_ += cross;
            crossLinks += cross;
        }
    }
    std::cout << " num cross edges " << crossLinks << std::endl;
    // The old graph is freed before the new one is built, so the two never occupy memory together.
    graph_.reset();
    graph_ = std::make_unique<MaxFlowGraph>(nodeCount_, edgeCount_);
    graph_->add_nodes(nodeCount_);
    for (int c : processingOrder()) {
        const std::vector<std::vector<int>>& adj = adjacency(c);
        for (int j = 0; j < superPixelCount(c); ++j) {
            for (int k : adj[static_cast<size_t>(j)]) {
                float capacity = colorConsistency(c, c, j, k);
                if (mode_ != 2)
                    capacity *= kPairFactor;
                // Adjacency keeps each pair once, so one call with equal capacities both ways
                // makes the link symmetric: separating the two costs the same whichever side each
                // falls on.
                graph_->connect_nodes(nodeOf(c, j), nodeOf(c, k), capacity, capacity);
                totalCost_ += kCostPerLink;
                ++linksAdded_;
            }
            if (!hasEdge(c, j))
                continue;
            for (const CameraSuperPixelPair& e : edgeLists_[static_cast<size_t>(c)][static_cast<size_t>(j)]) {
                // A link to a camera outside the processing order has no node.
                if (!cameraOk(e.camera) || nodeOffsets_[static_cast<size_t>(e.camera)] < 0 || e.superPixel < 0 ||
                    e.superPixel >= superPixelCount(e.camera))
                    continue;
                graph_->connect_nodes(nodeOf(c, j), nodeOf(e.camera, e.superPixel), e.weight, e.weight);
                totalCost_ += kCostPerLink;
                ++linksAdded_;
            }
        }
        std::cout << edgeCount_ << " " << linksAdded_ << std::endl;
    }
}

// Looks up the two terminal costs of one superpixel. A negative index, meaning no superpixel,
// counts as background with 0 and 1; an index beyond the cost table gives 0 and 0, which favours
// neither side.
void SuperPixelMVObjectSegmenter::fgbgCostsSp(int camera, int superPixel, float& source, float& sink) const
{
    if (superPixel < 0) {
        source = 0.0f;
        sink = 1.0f;
        return;
    }
    source = sink = 0.0f;
    if (camera < 0 || camera >= static_cast<int>(costs_.size()) ||
        superPixel >= static_cast<int>(costs_[static_cast<size_t>(camera)].size()))
        return;
    const cv::Vec2f& cost = costs_[static_cast<size_t>(camera)][static_cast<size_t>(superPixel)];
    source = cost[0];
    sink = cost[1];
}

// Ties every node to the two terminals, so buildGraph must have run and the colour costs must be
// filled in. A strong source link pulls a superpixel towards object, a strong sink link towards
// background.
void SuperPixelMVObjectSegmenter::fillNodeCosts()
{
    for (int c : processingOrder()) {
        const std::vector<unsigned char>& st = states(c);
        const std::vector<cv::Vec2f>& cost = costs(c);
        for (int j = 0; j < superPixelCount(c); ++j) {
            float source = cost[static_cast<size_t>(j)][0];
            float sink = cost[static_cast<size_t>(j)][1];
            // In mode 2 the colour costs stand even for fixed superpixels. Otherwise states 3 and
            // 4 replace them: leaving a state 3 superpixel on the object side cuts its sink link
            // and costs 450, against 0.01 for the background side.
            if (mode_ != 2) {
                const unsigned char s = st[static_cast<size_t>(j)];
                if (s == 3) {
                    source = kOppositeCapacity;
                    sink = kFixedCapacity;
                } else if (s == 4) {
                    source = kFixedCapacity;
                    sink = kOppositeCapacity;
                }
            }
            graph_->add_terminal_capacities(nodeOf(c, j), source, sink);
            totalCost_ += source + sink;
        }
    }
}

// Runs the minimum cut and writes the outcome back into the states: nodes on the sink side become
// 0, all others 1. Needs the graph with its terminal capacities in place.
void SuperPixelMVObjectSegmenter::computeMaxflow()
{
    const float flow = graph_->maxflow(false, nullptr);
    std::cout << " max flow : " << flow << std::endl;
    for (int c : processingOrder()) {
        std::vector<unsigned char>& st = states(c);
        for (int j = 0; j < superPixelCount(c); ++j) {
            unsigned char& s = st[static_cast<size_t>(j)];
            // Fixed states survive whatever side the cut chose, so seeds last from one round to
            // the next.
            if (s == 3 || s == 4)
                continue;
            s = graph_->segment_of(nodeOf(c, j), MaxFlowGraph::SOURCE) == MaxFlowGraph::SINK ? 0 : 1;
        }
    }
}

// Frees the graph's memory once the states hold the result. fillNodeCosts and computeMaxflow use
// the graph unchecked, so buildGraph must come before either is called again.
void SuperPixelMVObjectSegmenter::destroyGraph()
{
    graph_.reset();
}

// Withdraws object superpixels whose epipolar line disagrees with the silhouette in some other
// camera. Only state 1 is tested, so fixed ones are untouched, and the new state is 0 rather than
// 3, so a later cut may turn them back into object.
void SuperPixelMVObjectSegmenter::updateSilhouttes()
{
    markByEpipolarLines(
        [](unsigned char s) { return s == 1; },
        [this](int other, const Eigen::Vector3d& line) { return calibration_->isLineSilhoutteConsistent(other, line); },
        0);
}

void SuperPixelMVObjectSegmenter::updateGlobalSilhouette(int camera)
{
    if (locks_ == nullptr || !cameraOk(camera) || camera >= cameraCount())
        return;
    multiview::writeSuperpixelMask(*calibration_, *locks_, camera, scaleOf(camera), readLabels(camera), states(camera),
                                   [&] {
                                       // Set from within the mask writer through a callback, so
                                       // writeSuperpixelMask decides when the flag changes.
                                       if (static_cast<size_t>(camera) < projectData_->imageSilhouetteFlags.size())
                                           projectData_->imageSilhouetteFlags[static_cast<size_t>(camera)] = 1;
                                   });
}

void SuperPixelMVObjectSegmenter::updateGlobalSilhouettes()
{
    for (int c : processingOrder()) {
        updateGlobalSilhouette(c);
        const size_t cc = static_cast<size_t>(c);
        if (cc < projectData_->imageSilhouetteFlags.size())
            projectData_->imageSilhouetteFlags[cc] = 1;
        // Grown only as far as needed: camera 5 on an empty vector makes six entries, the first
        // five false.
        if (projectData_->reservedBits.size() <= cc)
            projectData_->reservedBits.resize(cc + 1, false);
        projectData_->reservedBits[cc] = true;
    }
    projectInfo_->silhouettesListed = true;
    projectInfo_->silhouettesUpdated = true;
}

void SuperPixelMVObjectSegmenter::computeVisualHullPoints()
{
    float low[3], high[3];
    calibration_->get_hull_limits(low, high);
    std::vector<cv::Point3f> points;
    calibration_->carve_space(points, 1.0f);
    // Appended after carving, so the list handed on holds at least one point even when carving
    // yields none.
    points.emplace_back(high[0] * 0.5f, high[1] * 0.5f, high[2] * 0.5f);
    projectData_->setVisualHullPoints(points);
}

} // namespace hv
