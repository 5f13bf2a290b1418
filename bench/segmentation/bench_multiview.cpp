// Times MaxFlowGraph against hv::GCGraph<double> on graphs shaped like the
// multi-view segmenters' (images of superpixels on a grid with their
// neighbours, links to the superpixels of neighbouring images, terminal
// capacities from an object disc in every image), and the automatic
// multi-view segmenter through its thread on a rendered sphere scene.
// Usage: bench_multiview
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/volumetric_graph_cuts/gcgraph.h"
#include "common_libs/volumetric_graph_cuts/maxflowgraph.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/spheremultiviewproject.h"
#include "user_interface/worker_threads/multiviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"

#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    std::uniform_int_distribution<int> jitter(-2, 2);
    Shaped g;
    const int per = cols * rows;
    g.nodes = images * per;
    for (int im = 0; im < images; ++im)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double dx = (c - cols / 2.0) / cols, dy = (r - rows / 2.0) / rows;
                const bool object = dx * dx + dy * dy < 0.09;
                g.source.push_back(std::max(0.0f, (object ? 12.0f : 4.0f) + noise(rng)));
                g.sink.push_back(std::max(0.0f, (object ? 4.0f : 12.0f) + noise(rng)));
            }
    for (int im = 0; im < images; ++im)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const int n = im * per + r * cols + c;
                const double d = std::hypot((c - cols / 2.0) / cols, (r - rows / 2.0) / rows);
                const float w = std::abs(d - 0.3) < 0.02 ? 2.0f : 40.0f; // weak across the outline
                if (c + 1 < cols)
                    g.edges.push_back({n, n + 1, w});
                if (r + 1 < rows)
                    g.edges.push_back({n, n + cols, w});
                for (int k = 0; k < links; ++k) {
                    const int other = (im + 1 + k % 2) % images;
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
    auto t0 = std::chrono::steady_clock::now();
    MaxFlowGraph mf(g.nodes, static_cast<int>(g.edges.size()));
    mf.add_nodes(g.nodes);
    for (int i = 0; i < g.nodes; ++i)
        mf.add_terminal_capacities(i, g.source[static_cast<size_t>(i)], g.sink[static_cast<size_t>(i)]);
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
    const double flowGc = gc.maxFlow();
    const double cutGc = seconds(t0);
    std::printf("%s: %d nodes, %zu arc pairs\n  MaxFlowGraph   build %.3f s, cut %.3f s, flow %.1f\n"
                "  GCGraph<double> build %.3f s, cut %.3f s, flow %.1f\n",
                name, g.nodes, g.edges.size(), buildMf, cutMf, flowMf, buildGc, cutGc, flowGc);
}

void sphereScene()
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
    thread.setSelector(0);
    for (int run = 0; run < 2; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        thread.start();
        thread.wait();
        std::printf("automatic segmenter, 8 rendered 640 x 480 views, run %d (%s): %.2f s%s%s\n", run + 1,
                    run == 0 ? "superpixels, links, graph and five cuts" : "five cuts", seconds(t0),
                    thread.lastError().isEmpty() ? "" : ", failed: ", thread.lastError().toUtf8().constData());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    compareSolvers("16 images x 4000 superpixels, 4 links each", shapedGraph(16, 80, 50, 4, 1));
    compareSolvers("200k nodes, 1M arc pairs", shapedGraph(50, 80, 50, 3, 2));
    sphereScene();
    return 0;
}
