// Times MaxFlowGraph against hv::GCGraph<double> on graphs shaped like the
// multi-view segmenters' (images of superpixels on a grid with their
// neighbours, links to the superpixels of neighbouring images, terminal
// capacities from an object disc in every image), both multi-view segmenters
// through their thread on a rendered sphere scene and on dinoSparseRing
// (per-stage times, per-view IoU against the set's silhouette recipe), and
// the superpixel segmenter's cut with and without its links between images.
// Usage: bench_multiview [datasets folder [links]] ("links": the links
// comparison only)
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/volumetric_graph_cuts/gcgraph.h"
#include "common_libs/volumetric_graph_cuts/maxflowgraph.h"
#include "hvcamera/calibrationinfo.h"
#include "common_libs/volumetric_graph_cuts/superpixelmvobjectsegmenter.h"
#include "common_libs/util/taskpool.h"
#include "testkit/maskproject.h"
#include "testkit/spheremultiviewproject.h"
#include "testkit/texturedsphere.h"
#include "user_interface/worker_threads/multiviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Builds one synthetic graph for two max-flow solvers, then runs the segmenters on a rendered and
// a photographed scene and prints times and overlap scores. shapedGraph fills a Shaped, and
// compareSolvers feeds the same capacities to both solvers. The scene functions connect a project,
// a superpixel generator and a segmenter before starting anything. The segmenter leaves its
// silhouettes in the project data, where the IoU code reads them, so a score belongs to the cut
// that ran last. dinoLinksInAndOut drives the segmenter without its thread, so it does the setup
// steps itself and can restore the prepared state between cuts.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A graph as flat lists: source[i] and sink[i] are the terminal capacities of node i, so both must
// hold exactly `nodes` entries. An edge is stored once, and its w is used as the capacity in both
// directions.
struct Shaped {
    int nodes = 0;
    std::vector<float> source, sink;
    struct E {
        int i, j;
        float w;
    };
    std::vector<E> edges;
};

// images x (cols x rows) superpixels; right and lower neighbours, plus
// `links` links per superpixel to the same place in the next images.
Shaped shapedGraph(int images, int cols, int rows, int links, unsigned seed)
{
    // The fixed seed gives the same graph on repeated runs with the same standard library.
    // Terminals and links draw from this one generator, so changing the order of the loops changes
    // the graph.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    std::uniform_int_distribution<int> jitter(-2, 2);
    Shaped g;
    const int per = cols * rows;
    g.nodes = images * per;
    for (int im = 0; im < images; ++im)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Offsets from the image centre as fractions of width and height, so the object is
                // a disc of radius 0.3 in these units (0.09 = 0.3 squared). In an 80 x 50 image at
                // row 25, column 60 gives dx = 20 / 80 = 0.25 and 0.0625, object; column 70 gives
                // 0.375 and about 0.141, background.
                const double dx = (c - cols / 2.0) / cols, dy = (r - rows / 2.0) / rows;
                const bool object = dx * dx + dy * dy < 0.09;
                // The noise has a deviation of 2, so a mean of 4 sometimes falls below zero; the
                // clamp keeps capacities non-negative, as a max-flow graph needs.
                g.source.push_back(std::max(0.0f, (object ? 12.0f : 4.0f) + noise(rng)));
                g.sink.push_back(std::max(0.0f, (object ? 4.0f : 12.0f) + noise(rng)));
            }
    for (int im = 0; im < images; ++im)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Must number the nodes in the order in which the loops above pushed their
                // terminals: image, then row, then column. Otherwise edges and terminal capacities
                // would describe different superpixels.
                const int n = im * per + r * cols + c;
                const double d = std::hypot((c - cols / 2.0) / cols, (r - rows / 2.0) / rows);
                // The weight is judged at this node alone and used for both its right and its
                // lower edge. At row 25 of an 80 x 50 image, column 65 has d = 0.3125, within 0.02
                // of the outline, and gets 2; column 62 has d = 0.275 and gets 40.
                const float w = std::abs(d - 0.3) < 0.02 ? 2.0f : 40.0f; // weak across the outline
                if (c + 1 < cols)
                    g.edges.push_back({n, n + 1, w});
                if (r + 1 < rows)
                    g.edges.push_back({n, n + cols, w});
                for (int k = 0; k < links; ++k) {
                    // Even k links to the next image and odd k to the one after, wrapping at the
                    // end: with 16 images, image 15 links to images 0 and 1. With one or two
                    // images a link can come back to its own image, and the test below drops it.
                    const int other = (im + 1 + k % 2) % images;
                    // The place moves by up to two superpixels each way and is clamped to the
                    // grid, so border superpixels keep their links. Two links of one superpixel
                    // may land on the same target and then stay as parallel edges.
                    const int rr = std::min(rows - 1, std::max(0, r + jitter(rng)));
                    const int cc = std::min(cols - 1, std::max(0, c + jitter(rng)));
                    if (other != im)
                        g.edges.push_back({n, other * per + rr * cols + cc, 20.0f});
                }
            }
    return g;
}

void compareSolvers(const char* name, const Shaped& g)
{
    // The build time covers construction, nodes, terminals and edges; the clock is restarted
    // before the cut so the two costs stay apart. The second solver is timed over the same steps.
    auto t0 = std::chrono::steady_clock::now();
    MaxFlowGraph mf(g.nodes, static_cast<int>(g.edges.size()));
    mf.add_nodes(g.nodes);
    for (int i = 0; i < g.nodes; ++i)
        mf.add_terminal_capacities(i, g.source[static_cast<size_t>(i)], g.sink[static_cast<size_t>(i)]);
    // The same weight both ways makes the edge undirected: cutting it costs w whichever end falls
    // on the source side.
    for (const Shaped::E& e : g.edges)
        mf.connect_nodes(e.i, e.j, e.w, e.w);
    const double buildMf = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    const double flowMf = mf.maxflow();
    const double cutMf = seconds(t0);

    t0 = std::chrono::steady_clock::now();
    hv::GCGraph<double> gc(g.nodes, static_cast<int>(g.edges.size()));
    for (int i = 0; i < g.nodes; ++i) {
        gc.addVertex();
        gc.addTermWeights(i, g.source[static_cast<size_t>(i)], g.sink[static_cast<size_t>(i)]);
    }
    for (const Shaped::E& e : g.edges)
        gc.addEdges(e.i, e.j, e.w, e.w);
    const double buildGc = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    // The value of a maximum flow is unique even where the minimum cut is not, so this should
    // match the first solver's flow up to rounding. That makes the two printed flows a check on
    // both solvers.
    const double flowGc = gc.maxFlow();
    const double cutGc = seconds(t0);
    std::printf("%s: %d nodes, %zu arc pairs\n  MaxFlowGraph   build %.3f s, cut %.3f s, flow %.1f\n"
                "  GCGraph<double> build %.3f s, cut %.3f s, flow %.1f\n",
                name, g.nodes, g.edges.size(), buildMf, cutMf, flowMf, buildGc, cutGc, flowGc);
}

// Selector 0 is reported as the automatic segmenter, any other value as the superpixel one. The
// scene has 8 views of 640 x 480, and the scoring loop relies on those numbers.
void sphereScene(int selector)
{
    morvex::testkit::SphereMultiViewProject project;
    if (!project.open(8, 100))
        return;
    hv::ProjectInfo& info = project.info;
    hv::ProjectData& data = project.data;
    SuperPixelGeneratorThread generator;
    generator.setProjectInfo(&info);
    generator.setProjectData(&data);
    hv::MultiViewObjectSegmenterThread thread;
    thread.loadCalibration(project.calibration.get());
    thread.setLocks(&project.locks);
    thread.setSharedData(&data);
    thread.setSuperPixelGenerator(&generator);
    thread.setProjectInfo(&info);
    thread.setProjectData(&data);
    thread.setSelector(selector);
    const char* name = selector == 0 ? "automatic" : "superpixel";
    // Both runs use the same thread, generator and project data, so the second starts from what
    // the first left there; that is why the two are labelled differently.
    for (int run = 0; run < 2; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        thread.start();
        // Joins the worker before the silhouettes are read below, so the scoring needs no lock.
        thread.wait();
        // Starts at the highest possible IoU, so the first view replaces it unless it matches
        // perfectly.
        double low = 1.0;
        for (int c = 0; c < 8; ++c)
            low = std::min(low, morvex::testkit::intersectionOverUnion(
                                    morvex::testkit::silhouetteMask(data.silhouettes[static_cast<size_t>(c)], 640, 480),
                                    project.sphere.truthMask(*project.calibration, c, 1.f)));
        std::printf("%s segmenter, 8 rendered 640 x 480 views, run %d (%s): %.2f s, IoU min %.3f%s%s\n", name, run + 1,
                    run == 0 ? "superpixels, preparation and cuts" : "cuts only", seconds(t0), low,
                    thread.lastError().isEmpty() ? "" : ", failed: ", thread.lastError().toUtf8().constData());
    }
}

// The superpixel segmenter with its preparation and links opened, so that
// one preparation can be cut with and without the links.
class LinkSwitch : public hv::SuperPixelMVObjectSegmenter
{
public:
    using SuperPixelMVObjectSegmenter::centres;
    using SuperPixelMVObjectSegmenter::edgeLists_;
    using SuperPixelMVObjectSegmenter::hardEdgePoints_;
    using SuperPixelMVObjectSegmenter::hasEdge_;
    using SuperPixelMVObjectSegmenter::preProcess;
};

// The box of dinoSparseRing (its readme).
const Eigen::Vector3d dinoLow(-0.061897, -0.018874, -0.057845);
const Eigen::Vector3d dinoHigh(0.010897, 0.068227, 0.015495);

// What both dinoSparseRing measurements need. The temporary folder is declared first and so
// destroyed last, after the project that was opened on it. Call open once per object, because it
// appends to truths.
struct DinoProject {
    QTemporaryDir dir;
    morvex::testkit::MaskProject p;
    hv::GlobalLocks locks;
    // One mask per camera of the set, not only the good views, so a camera number indexes it
    // directly, just as it indexes the silhouettes.
    std::vector<cv::Mat> truths; // grey > 0.19 x 255, dilate 10, erode 7

    bool open(const QString& root)
    {
        // The short circuit samples hull points only once the project is open; either failure is
        // reported through the same p.error().
        if (!p.open((root + "/dinoSparseRing").toStdString(), dir.path(), dinoLow, dinoHigh, 0.1, 100) ||
            !p.sampleHullPoints(500, 21)) {
            std::fprintf(stderr, "dinoSparseRing: %s\n", p.error().c_str());
            return false;
        }
        p.info.workingDirectory = dir.path();
        // Keeps the order of the set's cameras, which the indexing by camera number relies on.
        // Ignoring the orientation tag keeps the pixel grid as stored, so a mask is not turned
        // against its camera.
        for (const auto& camera : p.set.cameras)
            truths.push_back(morvex::testkit::thresholdSilhouette(
                cv::imread(camera.photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION), 10, 7));
        return true;
    }
    // Minimum and mean IoU over the good views, and the list.
    void printIoU(const char* what) const
    {
        // Only the good views enter the minimum and the mean, though truths holds a mask for the
        // others too.
        double low = 1.0, sum = 0.0;
        std::printf("  %s IoU per good view:", what);
        for (int c : p.goodViews) {
            const double v = morvex::testkit::intersectionOverUnion(
                morvex::testkit::silhouetteMask(p.data.silhouettes[static_cast<size_t>(c)], p.imageWidth(),
                                                p.imageHeight()),
                truths[static_cast<size_t>(c)]);
            std::printf(" %.3f", v);
            low = std::min(low, v);
            sum += v;
        }
        std::printf("\n  %s IoU min %.3f, mean %.3f\n", what, low, sum / static_cast<double>(p.goodViews.size()));
    }
};

// One full run of the thread over dinoSparseRing; the superpixel segmenter's
// stages are timed by its progress values (superpixels up to 40, then
// 43 beta, 46 neighbourhood, 49 sparse links, dense points up to 82, links
// from correlation curves from 85 up to 97, 100 at the end of the cut).
void dinoThread(const QString& root, int selector)
{
    DinoProject d;
    if (!d.open(root))
        return;
    SuperPixelGeneratorThread generator;
    generator.setProjectInfo(&d.p.info);
    generator.setProjectData(&d.p.data);
    hv::MultiViewObjectSegmenterThread thread;
    thread.loadCalibration(d.p.calibration.get());
    thread.setLocks(&d.locks);
    thread.setSharedData(&d.p.data);
    thread.setSuperPixelGenerator(&generator);
    thread.setProjectInfo(&d.p.info);
    thread.setProjectData(&d.p.data);
    thread.setSelector(selector);
    const auto t0 = std::chrono::steady_clock::now();
    double generated = 0.0;
    // Pairs of progress value and seconds since t0, in order of arrival.
    std::vector<std::pair<int, double>> marks;
    // The direct connection runs the lambda in the thread that emits the signal, so the time is
    // taken at once instead of when the main event loop gets to it. The value is read only after
    // the segmenter has been joined.
    QObject::connect(
        &generator, &QThread::finished, &generator, [&] { generated = seconds(t0); }, Qt::DirectConnection);
    // The receiver lives in the main thread, so a signal emitted by the worker is queued and the
    // lambda runs inside loop.exec(). The marks are therefore appended in one thread and need no
    // lock.
    QObject::connect(&thread, &hv::MultiViewObjectSegmenterThread::percentageCompleted, &thread,
                     [&](int v) { marks.emplace_back(v, seconds(t0)); });
    QEventLoop loop;
    // Connected before the start so that the finish cannot be missed. If the worker ends before
    // exec() is entered, the queued quit waits and is handled once the loop runs, after the
    // progress calls queued earlier.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    thread.wait();
    const double total = seconds(t0);
    std::printf("dinoSparseRing, %s segmenter through the thread (%d threads): %.1f s%s%s\n",
                selector == 0 ? "automatic" : "superpixel", hv::util::TaskPool::instance().threadCount(), total,
                thread.lastError().isEmpty() ? "" : ", failed: ", thread.lastError().toUtf8().constData());
    std::printf("  superpixels %.1f s\n", generated);
    if (selector == 1) {
        // Time of the last mark whose value lies in [from, to], or -1 if there is none. With marks
        // (50, 30 s) and (82, 95 s), at(50, 82) gives 95, the end of that stage.
        auto at = [&](int from, int to) {
            double t = -1.0;
            for (const auto& m : marks)
                if (m.first >= from && m.first <= to)
                    t = m.second;
            return t;
        };
        // These are end times since t0, not durations; the print below subtracts the end of the
        // stage before. Ends of 41 s for beta and 43 s for the neighbourhood would print 2 s for
        // the neighbourhood.
        const double beta = at(43, 43), hood = at(46, 46), sparse = at(49, 49), dense = at(50, 82);
        const double corr = at(85, 97), end = at(100, 100);
        std::printf("  beta %.2f s, neighbourhood %.2f s, sparse links %.2f s, dense points %.1f s, "
                    "correlation links %.1f s, graph, colour models, cut and masks %.1f s\n",
                    beta - generated, hood - beta, sparse - hood, dense - sparse, corr - dense, end - corr);
    }
    d.printIoU("thread run");
}

// One preparation, then the cut with the links between images and the cut
// with every superpixel's links dropped (each image on its own).
void dinoLinksInAndOut(const QString& root)
{
    DinoProject d;
    if (!d.open(root))
        return;
    hv::ProjectInfo& info = d.p.info;
    info.createSilhouetteFileNames();
    // Needed before the link count below, which divides superpixel centres by these scales.
    info.computeSilhouetteScales();
    info.createLabelImageFileNames();
    info.resetSegmentationOrder();
    SuperPixelGeneratorThread generator;
    generator.setProjectInfo(&info);
    generator.setProjectData(&d.p.data);
    generator.start();
    // The superpixels must be finished before the data is flagged as ready and the segmenter
    // prepares from it.
    generator.wait();
    d.p.data.superpixelsReady = true;
    d.locks.createImageLocks(d.p.calibration.get());
    LinkSwitch s;
    s.loadCalibration(d.p.calibration.get());
    s.setLocks(&d.locks);
    s.setProjectData(&d.p.data);
    s.setProjectInfo(&info);
    s.setPercentageLimits(0, 100);
    auto t0 = std::chrono::steady_clock::now();
    s.preProcess();
    std::printf("dinoSparseRing, superpixel segmenter preparation: %.1f s\n", seconds(t0));
    // A deep copy taken before the first cut, because a cut changes the states. The later cuts
    // start again from it.
    const std::vector<std::vector<unsigned char>> prepared = d.p.data.superpixelStates;
    // Links whose ends disagree on the truth: one on the object, one not.
    auto onObject = [&](int c, int i) {
        // Centres are in the scaled image and the truth mask is at photograph size, so dividing by
        // the scale maps one to the other: at scale 0.5, centre (100, 60) looks up pixel (200,
        // 120). The clamps below keep a rounded border position inside the mask.
        const cv::Point2f p = s.centres(c)[static_cast<size_t>(i)] / info.silhouetteScales[static_cast<size_t>(c)];
        const cv::Mat& t = d.truths[static_cast<size_t>(c)];
        const int x = std::min(t.cols - 1, std::max(0, static_cast<int>(p.x)));
        const int y = std::min(t.rows - 1, std::max(0, static_cast<int>(p.y)));
        return t.at<unsigned char>(y, x) != 0;
    };
    size_t counts[2][2] = {{0, 0}, {0, 0}}; // [from a 3D point][object to background]
    for (int c = 0; c < static_cast<int>(s.edgeLists_.size()); ++c)
        for (size_t i = 0; i < s.edgeLists_[static_cast<size_t>(c)].size(); ++i) {
            // A zero vector stands for no 3D point. The test is made per superpixel, so its links
            // all count in the same row.
            const bool hard = s.hardEdgePoints_[static_cast<size_t>(c)][i] != Eigen::Vector3d::Zero();
            for (const hv::CameraSuperPixelPair& e : s.edgeLists_[static_cast<size_t>(c)][i])
                ++counts[hard][onObject(c, static_cast<int>(i)) != onObject(e.camera, e.superPixel)];
        }
    std::printf("  links from 3D points: %zu, %zu of them object to background; from correlation curves: %zu, "
                "%zu of them object to background\n",
                counts[1][0] + counts[1][1], counts[1][1], counts[0][0] + counts[0][1], counts[0][1]);

    // The program's cut: the initial labelling has taken the links out.
    t0 = std::chrono::steady_clock::now();
    s.compute();
    std::printf("  cut without links (as the program runs): %.1f s\n", seconds(t0));
    d.printIoU("links out");

    // The same preparation with the links flagged as the link passes left
    // them; then the links from 3D points only; then all links at a tenth.
    const auto edges = s.edgeLists_;
    // Cuts the one preparation with a chosen set of links: keep decides per superpixel whether its
    // list stays, and factor scales the weights that remain.
    auto cutWith = [&](const char* what, const std::function<bool(size_t, size_t)>& keep, float factor) {
        // States and links are both restored on entry, so the cuts do not depend on each other.
        // Without this, lists cleared for the 3D point cut would be missing from the next one, and
        // weight factors would multiply up.
        d.p.data.superpixelStates = prepared;
        s.edgeLists_ = edges;
        for (size_t c = 0; c < s.edgeLists_.size(); ++c)
            for (size_t i = 0; i < s.edgeLists_[c].size(); ++i) {
                if (!keep(c, i))
                    s.edgeLists_[c][i].clear();
                for (hv::CameraSuperPixelPair& e : s.edgeLists_[c][i])
                    e.weight *= factor;
                // Has to follow the filtering, so that the flag agrees with the list: a superpixel
                // whose links were just cleared must not be marked as having some.
                s.hasEdge_[c][i] = !s.edgeLists_[c][i].empty();
            }
        const auto t1 = std::chrono::steady_clock::now();
        s.compute();
        std::printf("  cut %s: %.1f s\n", what, seconds(t1));
        d.printIoU(what);
    };
    cutWith(
        "with all links", [](size_t, size_t) { return true; }, 1.0f);
    cutWith(
        "with the links from 3D points",
        [&](size_t c, size_t i) { return s.hardEdgePoints_[c][i] != Eigen::Vector3d::Zero(); }, 1.0f);
    // The factor applies to the restored weights, so a link of weight 20 enters this cut as 2.
    cutWith(
        "with all links at a tenth", [](size_t, size_t) { return true; }, 0.1f);
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the event loop and the queued signals of the thread run are used.
    QGuiApplication app(argc, argv);
    // The word is recognised only as the second argument, so the datasets folder has to be given
    // before it.
    if (argc > 2 && QString(argv[2]) == "links") {
        dinoLinksInAndOut(argc > 1 ? QString(argv[1]) : QString(MORVEX_DATASETS_DIR));
        return 0;
    }
    // 80 x 50 superpixels in 16 images make 64,000 nodes. Each image has 3,950 right and 3,920
    // lower edges plus 16,000 links, 381,920 arc pairs in all.
    compareSolvers("16 images x 4000 superpixels, 4 links each", shapedGraph(16, 80, 50, 4, 1));
    // 50 images of 4,000 superpixels make the 200,000 nodes; 7,870 neighbour edges and 12,000
    // links per image come to 993,500 arc pairs.
    compareSolvers("200k nodes, 1M arc pairs", shapedGraph(50, 80, 50, 3, 2));
    sphereScene(0);
    sphereScene(1);
    const QString root = argc > 1 ? QString(argv[1]) : QString(MORVEX_DATASETS_DIR);
    // Each call opens its own project in a fresh temporary folder, so neither segmenter starts
    // from the superpixels or silhouettes of the other.
    dinoThread(root, 1);
    dinoThread(root, 0);
    dinoLinksInAndOut(root);
    return 0;
}
