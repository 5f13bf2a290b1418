// Dense stereo figures, one per line:
//   bench_dense <folder> [--no-sparse] [--no-seeding] [--no-dense] [--hull]
//               [--box x0 y0 z0 x1 y1 z1]
// loads a Middlebury-style folder's ground-truth cameras, makes the sparse
// points with the project's matcher, builds the photo set at level 1 (4
// pyramid levels, everything read), seeds at level 1 with 1, 4 and 8
// threads, then runs the whole dense stage (seeding and three passes) with
// 1, 2, 4 and 8 threads: wall time, points, the fraction inside the box (the
// exact box and the box grown by 1 mm), per-pass patch counts and stage
// times, and the stop latency. --hull makes the box the calibration's hull
// and bounds the expansion by it, as the dense driver's callers do.
//   bench_dense --sphere
// renders the test kit's textured sphere (12 views, 640 x 480) and measures
// it the same way, against its truth (distance, coverage, normal error).
//   bench_dense <folder> --clustered [--hull] [--box x0 y0 z0 x1 y1 z1]
// runs the program's road instead: the clustered driver (view clustering,
// then one matcher per cluster at the driver's level 1 with the options'
// 4 threads): clusters, wall time, points, the fraction inside the box.
// Times in seconds; seeds tried, patches kept and refinements per second per
// thread; the peak resident memory. The sparse points are made before any
// timing of the dense stage starts.
//   bench_dense --ring <cameras> [--lower <cameras>] [--unclustered] [--focal f]
// the refinement's dense step (level 1, bounded by the hull) on a rendered
// ring around a textured sphere: time, processor time, points, completeness
// and errors against the truth, the covered share of each 30-degree sector.
// --focal makes the sphere smaller in the frame (1400 by default); --lower
// adds a second ring below the object.
//   bench_dense --clustering-ring <cameras>
// view clustering of a synthetic ring (640 x 480, f 800, radius 4) around a
// cylinder with 10,000 sparse points, each seen by the cameras within 30
// degrees of its normal; small image files are written before timing. Prints
// the time of each clustering stage, the clusters and the removed images.

#include "common_libs/pmvs/cbundle.h"
#include "common_libs/pmvs/cfindmatch.h"
#include "common_libs/pmvs/coption.h"
#include "common_libs/pmvs/cphotosets.h"
#include "common_libs/pmvs/denseerror.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/interruper.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "reconstruction_module/StereoReconstruction/pmvswrapper.h"
#include "testkit/densecoverage.h"
#include "testkit/middleburyset.h"
#include "testkit/ringscene.h"
#include "testkit/texturedscene.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

// Seeds the calibration at the level with 1, 4 and 8 threads.
bool seedingFigures(const Calibration_Info& calibration, int level, const char* name)
{
    for (const int threads : {1, 4, 8}) {
        try {
            PMVS3::Coption option;
            option.level = level;
            option.threadCount = threads;
            option.init(&calibration);
            PMVS3::CfindMatch matcher;
            matcher.init(option, &calibration);
            const Clock::time_point start = Clock::now();
            matcher.seed.run();
            const double seconds = since(start);
            std::vector<Patch::Ppatch> patches;
            matcher.patchOrganizer.collectNonFixedPatches(patches);
            std::printf("%s_seeding_threads_%d_seconds %.3f\n", name, threads, seconds);
            std::printf("%s_seeding_threads_%d_seeds_tried %ld\n", name, threads, matcher.seed.trialCount.load());
            std::printf("%s_seeding_threads_%d_refinements %ld\n", name, threads, matcher.seed.refinementCount.load());
            std::printf("%s_seeding_threads_%d_patches_kept %zu\n", name, threads, patches.size());
            std::printf("%s_seeding_threads_%d_refinements_per_second_per_thread %.1f\n", name, threads,
                        matcher.seed.refinementCount.load() / seconds / threads);
        } catch (const PMVS3::DenseError& e) {
            std::fprintf(stderr, "seeding failed: %s\n", e.what());
            return false;
        }
    }
    return true;
}

// What a dense figure needs of the scene: a box (empty when none) and, for
// the rendered sphere, its truth.
struct DenseTruth {
    bool hasBox = false;
    double low[3] = {0, 0, 0};
    double high[3] = {0, 0, 0};
    const morvex::testkit::TexturedScene* scene = nullptr;
};

std::unique_ptr<PMVS3::CfindMatch> makeMatcher(const Calibration_Info& calibration, int level, int threads, bool hull)
{
    PMVS3::Coption option;
    option.level = level;
    option.threadCount = threads;
    option.init(&calibration);
    auto matcher = std::make_unique<PMVS3::CfindMatch>();
    matcher->init(option, &calibration);
    matcher->useHullBound = hull;
    return matcher;
}

std::size_t patchCount(PMVS3::CfindMatch& matcher)
{
    std::vector<Patch::Ppatch> patches;
    matcher.patchOrganizer.collectNonFixedPatches(patches);
    return patches.size();
}

void truthFigures(const hv::ProjectData& data, const DenseTruth& truth, const std::string& name)
{
    const std::size_t n = data.densePoints.size();
    if (truth.hasBox) {
        std::size_t exact = 0, grown = 0;
        for (const cv::Point3d& P : data.densePoints) {
            const double X[3] = {P.x, P.y, P.z};
            bool inExact = true, inGrown = true;
            for (int a = 0; a < 3; ++a) {
                inExact = inExact && X[a] >= truth.low[a] && X[a] <= truth.high[a];
                inGrown = inGrown && X[a] >= truth.low[a] - 0.001 && X[a] <= truth.high[a] + 0.001;
            }
            exact += inExact;
            grown += inGrown;
        }
        std::printf("%s_inside_box_percent %.2f\n", name.c_str(), n ? 100.0 * exact / n : 0.0);
        std::printf("%s_inside_box_1mm_percent %.2f\n", name.c_str(), n ? 100.0 * grown / n : 0.0);
    }
    if (!truth.scene || n == 0)
        return;
    const auto& scene = *truth.scene;
    std::vector<double> distances, normals;
    for (std::size_t k = 0; k < n; ++k) {
        const cv::Point3d& P = data.densePoints[k];
        const Eigen::Vector3d X(P.x, P.y, P.z);
        distances.push_back(scene.surfaceDistance(X));
        const cv::Point3d& m = data.denseNormals[k];
        const double c = std::clamp(Eigen::Vector3d(m.x, m.y, m.z).normalized().dot(scene.surfaceNormal(X)), -1.0, 1.0);
        normals.push_back(std::acos(c) * 180.0 / M_PI);
    }
    const auto quantile = [](std::vector<double> v, double q) {
        const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * (v.size() - 1));
        std::nth_element(v.begin(), at, v.end());
        return *at;
    };
    const double diameter = 2.0 * scene.options().size;
    std::printf("%s_median_distance_percent_of_diameter %.4f\n", name.c_str(),
                100.0 * quantile(distances, 0.5) / diameter);
    std::printf("%s_median_normal_error_degrees %.2f\n", name.c_str(), quantile(normals, 0.5));
    std::printf("%s_p90_normal_error_degrees %.2f\n", name.c_str(), quantile(normals, 0.9));
}

// One process-wide dense stage per thread count, driven as the unclustered
// driver does; then the stage breakdown at the largest count and the stop
// latency.
bool denseFigures(const Calibration_Info& calibration, int level, const char* name, const DenseTruth& truth, bool hull)
{
    try {
        for (const int threads : {1, 2, 4, 8}) {
            hv::ProjectData data;
            data.denseClustered = true;
            auto matcher = makeMatcher(calibration, level, threads, hull);
            matcher->setProjectData(&data);
            const Clock::time_point start = Clock::now();
            matcher->run();
            const double seconds = since(start);
            const std::string prefix = std::string(name) + "_dense_threads_" + std::to_string(threads);
            std::printf("%s_seconds %.3f\n", prefix.c_str(), seconds);
            std::printf("%s_points %zu\n", prefix.c_str(), data.densePoints.size());
            truthFigures(data, truth, prefix);
        }

        // The stages of one run, in the order run takes them.
        auto m = makeMatcher(calibration, level, 8, hull);
        Clock::time_point start = Clock::now();
        m->seed.run();
        std::printf("%s_stage_seed_seconds %.3f\n", name, since(start));
        std::printf("%s_stage_seed_patches %zu\n", name, patchCount(*m));
        ++m->stage;
        for (int pass = 1; pass <= 3; ++pass) {
            start = Clock::now();
            m->expand.run();
            std::printf("%s_pass_%d_expand_seconds %.3f\n", name, pass, since(start));
            std::printf("%s_pass_%d_expanded_patches %zu\n", name, pass, patchCount(*m));
            start = Clock::now();
            m->filter.run();
            std::printf("%s_pass_%d_filter_seconds %.3f\n", name, pass, since(start));
            std::printf("%s_pass_%d_filtered_patches %zu\n", name, pass, patchCount(*m));
            m->countThreshold1 = 2;
            m->nccThreshold -= 0.05f;
            m->nccThresholdBefore -= 0.05f;
            ++m->stage;
        }

        // Stop latency: raised 0.5 s into pass 1 (after seeding's progress).
        hv::util::Interruper stop;
        auto s = makeMatcher(calibration, level, 8, hull);
        s->setInterrupt(&stop);
        std::atomic<bool> seeded{false};
        QObject::connect(s.get(), &PMVS3::CfindMatch::percentageCompleted, [&](int) { seeded = true; });
        Clock::time_point raised;
        std::thread stopper([&] {
            while (!seeded.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            raised = Clock::now();
            stop.interrupt();
        });
        s->run();
        const Clock::time_point ended = Clock::now();
        stopper.join();
        std::printf("%s_stop_latency_seconds %.4f\n", name, std::chrono::duration<double>(ended - raised).count());
    } catch (const PMVS3::DenseError& e) {
        std::fprintf(stderr, "dense stage failed: %s\n", e.what());
        return false;
    }
    return true;
}

int sphere()
{
    const morvex::testkit::TexturedScene scene(morvex::testkit::TexturedScene::denseSphere());
    QTemporaryDir dir;
    std::vector<std::string> paths;
    Clock::time_point start = Clock::now();
    if (!scene.writePhotos(dir.path().toStdString(), paths)) {
        std::fprintf(stderr, "cannot write the rendered photos\n");
        return 1;
    }
    std::printf("sphere_render_seconds %.3f\n", since(start));
    const auto points = scene.makeSparsePoints(600, 0.005 * 1.4, 7u);
    std::printf("sphere_sparse_points %zu\n", points.size());
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    if (!scene.load(calibration, points, paths)) {
        std::fprintf(stderr, "the calibration refused the scene\n");
        return 1;
    }
    if (!seedingFigures(calibration, 1, "sphere"))
        return 1;
    DenseTruth truth;
    truth.scene = &scene;
    if (!denseFigures(calibration, 1, "sphere", truth, false))
        return 1;
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    return 0;
}

int clusteringRing(int cameraCount)
{
    if (cameraCount < 2) {
        std::fprintf(stderr, "need at least two cameras\n");
        return 2;
    }
    const double none[5] = {0, 0, 0, 0, 0};
    morvex::testkit::RingScene scene(0, 0);
    for (int c = 0; c < cameraCount; ++c) {
        const double a = 2.0 * M_PI * c / cameraCount;
        scene.cameras.push_back(
            morvex::testkit::RingScene::lookAt(Eigen::Vector3d(4.0 * std::cos(a), 4.0 * std::sin(a), 0.0),
                                               Eigen::Vector3d::Zero(), 800.0, 640, 480, none));
    }
    // Cylinder of radius 1 and height 1.2 around the z axis.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI), height(-0.6, 0.6);
    const double cosLimit = std::cos(30.0 * M_PI / 180.0);
    while (scene.points.size() < 10000) {
        const double a = angle(random);
        const Eigen::Vector3d normal(std::cos(a), std::sin(a), 0.0);
        const Eigen::Vector3d X(normal.x(), normal.y(), height(random));
        std::vector<int> seen;
        std::vector<double> uv;
        for (int c = 0; c < cameraCount; ++c)
            if (normal.dot((scene.cameras[c].C - X).normalized()) >= cosLimit) {
                seen.push_back(c);
                const Eigen::Vector2d u = scene.projectO(c, X);
                uv.push_back(u.x());
                uv.push_back(u.y());
            }
        if (seen.size() < 2)
            continue;
        scene.points.push_back(X);
        scene.cameraLists.push_back(seen);
        scene.positions.push_back(uv);
    }
    scene.colours.assign(scene.points.size() * 3, 128);
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    if (!scene.load(calibration)) {
        std::fprintf(stderr, "the calibration refused the scene\n");
        return 1;
    }
    QTemporaryDir dir;
    std::vector<std::string> paths;
    const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    for (int c = 0; c < cameraCount; ++c) {
        paths.push_back(QDir(dir.path()).filePath(QStringLiteral("ring%1.png").arg(c)).toStdString());
        cv::imwrite(paths.back(), flat);
    }
    calibration.setUndistortedImagePaths(paths);
    std::vector<std::vector<double>> points;
    for (const Eigen::Vector3d& X : scene.points)
        points.push_back({X.x(), X.y(), X.z()});

    try {
        // The stages of Cbundle::run, timed one by one.
        CMVS::Cbundle bundle;
        const Clock::time_point total = Clock::now();
        Clock::time_point start = Clock::now();
        bundle.prepare(&calibration, points, scene.cameraLists, 16, 5, 0.7f, 0.7f, 0, 2);
        std::printf("clustering_load_seconds %.3f\n", since(start));
        bundle.pointWeights.assign(bundle.pointCoords.size(), 1);
        bundle.pointStates.assign(bundle.pointCoords.size(), CMVS::PointState());
        start = Clock::now();
        bundle.setPointThresholds();
        std::printf("clustering_thresholds_seconds %.3f\n", since(start));
        start = Clock::now();
        bundle.keepStrongestNeighbours();
        std::printf("clustering_neighbours_seconds %.3f\n", since(start));
        start = Clock::now();
        bundle.removeRedundantImages();
        bundle.dropRemovedImages();
        std::printf("clustering_removal_seconds %.3f\n", since(start));
        start = Clock::now();
        bundle.mergeNearbyPoints();
        bundle.pointStates.assign(bundle.pointCoords.size(), CMVS::PointState());
        bundle.setPointThresholds();
        bundle.setImageNeighbours();
        bundle.keepStrongestNeighbours();
        std::printf("clustering_merging_seconds %.3f\n", since(start));
        std::printf("clustering_merged_points %zu\n", bundle.pointCoords.size());
        double splitting = 0.0, growing = 0.0;
        start = Clock::now();
        bundle.makeInitialClusters();
        splitting += since(start);
        for (bool split = true; split;) {
            start = Clock::now();
            bundle.growClusters();
            growing += since(start);
            start = Clock::now();
            std::vector<std::vector<int>> next;
            split = false;
            for (const std::vector<int>& cluster : bundle.clusters) {
                if (static_cast<int>(cluster.size()) > bundle.maxClusterSize) {
                    bundle.splitCluster(cluster, next);
                    split = true;
                } else {
                    next.push_back(cluster);
                }
            }
            bundle.clusters = std::move(next);
            splitting += since(start);
        }
        std::printf("clustering_splitting_seconds %.3f\n", splitting);
        std::printf("clustering_growing_seconds %.3f\n", growing);
        std::printf("clustering_total_seconds %.3f\n", since(total));
        int removed = 0;
        for (int r : bundle.removedImages)
            removed += r;
        std::printf("clustering_removed_images %d\n", removed);
        std::printf("clustering_clusters %zu\n", bundle.clusters.size());
        std::string sizes;
        for (const auto& cluster : bundle.clusters)
            sizes += (sizes.empty() ? "" : ",") + std::to_string(cluster.size());
        std::printf("clustering_cluster_sizes %s\n", sizes.c_str());

        // The driver's own entry, end to end.
        CMVSWrapper wrapper;
        wrapper.calibration = &calibration;
        wrapper.setInput(points, scene.cameraLists);
        start = Clock::now();
        wrapper.computeClusters();
        std::printf("compute_clusters_seconds %.3f\n", since(start));
    } catch (const PMVS3::DenseError& e) {
        std::fprintf(stderr, "clustering failed: %s\n", e.what());
        return 1;
    }
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    return 0;
}

// The dense driver as the program calls it, clusters and all.
bool clusteredFigures(Calibration_Info& calibration, const DenseTruth& truth, bool hull)
{
    hv::ProjectData data;
    PMVSWrapper wrapper;
    wrapper.setCalibration(&calibration);
    wrapper.setProjectData(&data);
    if (hull)
        wrapper.enableHullBound();
    const Clock::time_point start = Clock::now();
    const double cpuStart = cpuSeconds();
    wrapper.computeDensePoints();
    const double seconds = since(start);
    const double cpu = cpuSeconds() - cpuStart;
    if (!wrapper.lastRunSucceeded()) {
        std::fprintf(stderr, "clustered run failed: %s\n", wrapper.lastError().c_str());
        return false;
    }
    std::printf("clustered_report %s\n", wrapper.clusteringReport().c_str());
    std::printf("clustered_processor_seconds %.3f\n", cpu);
    std::printf("clustered_clusters %zu\n", data.clusterPoints.size());
    std::string sizes;
    for (const auto& points : data.clusterPoints)
        sizes += (sizes.empty() ? "" : ",") + std::to_string(points.size());
    std::printf("clustered_cluster_points %s\n", sizes.c_str());
    std::printf("clustered_seconds %.3f\n", seconds);
    std::printf("clustered_points %zu\n", data.densePoints.size());
    truthFigures(data, truth, "clustered");
    return true;
}

// The refinement's dense step on a rendered ring all around a textured
// sphere (radius 0.7, 640 x 480, f 1400, cameras at radius 4, height 1.5),
// clustered or not, against its truth: completeness at 0.5 % of the object's
// diagonal over the surface that two cameras see, errors, and the covered
// share of every 30-degree sector of azimuth.
int ringFigures(int cameraCount, int lowerCount, bool clustered, double focal)
{
    morvex::testkit::TexturedScene::Options o = morvex::testkit::TexturedScene::denseSphere();
    o.cameraCount = cameraCount;
    o.lowerCameraCount = lowerCount;
    if (focal > 0.0) {
        // A smaller object in the frame: the texture scaled with it.
        o.featureSize *= o.focal / focal;
        o.focal = focal;
    }
    const morvex::testkit::TexturedScene scene(o);
    QTemporaryDir dir;
    std::vector<std::string> paths;
    if (!scene.writePhotos(dir.path().toStdString(), paths)) {
        std::fprintf(stderr, "cannot write the rendered photos\n");
        return 1;
    }
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    if (!scene.load(calibration, scene.makeSparsePoints(1500, 0.002, 7u), paths)) {
        std::fprintf(stderr, "the calibration refused the scene\n");
        return 1;
    }
    float low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = static_cast<float>(-1.05 * o.size);
        high[a] = static_cast<float>(1.05 * o.size);
    }
    calibration.set_hull_limits(low, high);
    hv::ProjectData data;
    PMVSWrapper wrapper;
    wrapper.setCalibration(&calibration);
    wrapper.setProjectData(&data);
    wrapper.enableHullBound();
    wrapper.useClustering = clustered;
    const Clock::time_point start = Clock::now();
    const double cpuStart = cpuSeconds();
    wrapper.computeDensePoints();
    const double seconds = since(start);
    const double cpu = cpuSeconds() - cpuStart;
    if (!wrapper.lastRunSucceeded()) {
        std::fprintf(stderr, "ring run failed: %s\n", wrapper.lastError().c_str());
        return 1;
    }
    const char* name = clustered ? "ring_clustered" : "ring_unclustered";
    std::printf("%s_report %s\n", name, wrapper.clusteringReport().c_str());
    std::printf("%s_seconds %.3f\n", name, seconds);
    std::printf("%s_processor_seconds %.3f\n", name, cpu);
    std::printf("%s_points %zu\n", name, data.densePoints.size());
    std::vector<Eigen::Vector3d> cloud;
    for (const cv::Point3d& P : data.densePoints)
        cloud.emplace_back(P.x, P.y, P.z);
    const double diagonal = morvex::testkit::objectDiagonal(scene);
    const morvex::testkit::DenseCoverage c = morvex::testkit::measureDenseCoverage(scene, cloud, 0.005 * diagonal);
    std::printf("%s_completeness_percent %.2f\n", name, 100.0 * c.completeness);
    std::printf("%s_median_error_percent_of_diagonal %.3f\n", name, 100.0 * c.medianError / diagonal);
    std::printf("%s_p90_error_percent_of_diagonal %.3f\n", name, 100.0 * c.p90Error / diagonal);
    std::string sectors;
    for (std::size_t k = 0; k < c.sectorSamples.size(); ++k)
        sectors += (sectors.empty() ? "" : ",") +
                   std::to_string(c.sectorSamples[k] ? 100 * c.sectorCovered[k] / c.sectorSamples[k] : 0);
    std::printf("%s_sector_completeness_percent %s\n", name, sectors.c_str());
    // The same over the surface seen within 75 and 60 degrees of its normal
    // by two cameras: what a matcher can reach on a sphere's lower half.
    for (const double angle : {75.0, 60.0})
        std::printf(
            "%s_completeness_within_%.0f_degrees_percent %.2f\n", name, angle,
            100.0 * morvex::testkit::measureDenseCoverage(scene, cloud, 0.005 * diagonal, 20000, angle).completeness);
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <folder> [--no-sparse] [--no-seeding] [--no-dense] [--clustered] [--hull] "
                     "[--box x0 y0 z0 x1 y1 z1] | "
                     "--sphere | --clustering-ring <cameras> | "
                     "--ring <cameras> [--lower <cameras>] [--unclustered] [--focal f]\n",
                     argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--sphere") == 0)
        return sphere();
    if (std::strcmp(argv[1], "--clustering-ring") == 0)
        return clusteringRing(argc > 2 ? std::atoi(argv[2]) : 200);
    if (std::strcmp(argv[1], "--ring") == 0) {
        QCoreApplication app(argc, argv);
        bool unclustered = false;
        double focal = 0.0;
        int lower = 0;
        for (int i = 3; i < argc; ++i) {
            unclustered = unclustered || std::strcmp(argv[i], "--unclustered") == 0;
            if (std::strcmp(argv[i], "--focal") == 0 && i + 1 < argc)
                focal = std::atof(argv[++i]);
            if (std::strcmp(argv[i], "--lower") == 0 && i + 1 < argc)
                lower = std::atoi(argv[++i]);
        }
        return ringFigures(argc > 2 ? std::atoi(argv[2]) : 32, lower, !unclustered, focal);
    }
    QCoreApplication app(argc, argv);
    bool sparse = true, seeding = true, dense = true, hull = false, clustered = false;
    DenseTruth truth;
    for (int i = 2; i < argc; ++i) {
        sparse = sparse && std::strcmp(argv[i], "--no-sparse") != 0;
        seeding = seeding && std::strcmp(argv[i], "--no-seeding") != 0;
        dense = dense && std::strcmp(argv[i], "--no-dense") != 0;
        hull = hull || std::strcmp(argv[i], "--hull") == 0;
        clustered = clustered || std::strcmp(argv[i], "--clustered") == 0;
        if (std::strcmp(argv[i], "--box") == 0 && i + 6 < argc) {
            truth.hasBox = true;
            for (int a = 0; a < 3; ++a) {
                truth.low[a] = std::atof(argv[i + 1 + a]);
                truth.high[a] = std::atof(argv[i + 4 + a]);
            }
            i += 6;
        }
    }

    morvex::testkit::MiddleburySet set;
    Clock::time_point start = Clock::now();
    if (!set.load(argv[1])) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], set.error().c_str());
        return 1;
    }
    std::printf("cameras %zu\n", set.cameras.size());
    std::printf("camera_load_seconds %.3f\n", since(start));

    if (sparse) {
        start = Clock::now();
        if (!set.makeSparsePoints()) {
            std::fprintf(stderr, "sparse points failed: %s\n", set.error().c_str());
            return 1;
        }
        std::printf("sparse_points_seconds %.3f\n", since(start));
    }
    std::printf("sparse_points %zu\n", set.points.size());

    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    if (!set.loadWithSparsePoints(calibration)) {
        std::fprintf(stderr, "the calibration refused the set\n");
        return 1;
    }

    // The box grown by 1 mm is the calibration's hull; only the runs that
    // bound their expansion read it.
    if (hull && truth.hasBox) {
        float low[3], high[3];
        for (int a = 0; a < 3; ++a) {
            low[a] = static_cast<float>(truth.low[a] - 0.001);
            high[a] = static_cast<float>(truth.high[a] + 0.001);
        }
        calibration.set_hull_limits(low, high);
    }
    if (clustered) {
        if (!clusteredFigures(calibration, truth, hull && truth.hasBox))
            return 1;
        std::printf("peak_rss_mib %.1f\n", peakRssMiB());
        return 0;
    }

    const int level = 1;
    try {
        start = Clock::now();
        Image::CphotoSetS photos;
        photos.init(&calibration, level + 3, 7, 1);
        std::printf("photo_set_seconds %.3f\n", since(start));
        start = Clock::now();
        photos.computeCameraDistances();
        std::printf("camera_distances_seconds %.6f\n", since(start));
    } catch (const PMVS3::DenseError& e) {
        std::fprintf(stderr, "photo set failed: %s\n", e.what());
        return 1;
    }
    if (seeding && !seedingFigures(calibration, level, "folder"))
        return 1;
    if (dense && !denseFigures(calibration, level, "folder", truth, hull && truth.hasBox))
        return 1;
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    return 0;
}
