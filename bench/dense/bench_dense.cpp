// Dense stereo figures, one per line:
//   bench_dense <folder> [--no-sparse] [--no-seeding]
// loads a Middlebury-style folder's ground-truth cameras, makes the sparse
// points with the project's matcher, builds the photo set at level 1 (4
// pyramid levels, everything read), then seeds at level 1 with 1, 4 and 8
// threads;
//   bench_dense --sphere
// renders the test kit's textured sphere (12 views, 640 x 480) and seeds it
// the same way. Times in seconds; seeds tried, patches kept and refinements
// per second per thread; the peak resident memory.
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
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/middleburyset.h"
#include "testkit/ringscene.h"
#include "testkit/texturedscene.h"

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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
        bundle.mergeNearbyPoints();
        bundle.pointStates.assign(bundle.pointCoords.size(), CMVS::PointState());
        bundle.setPointThresholds();
        std::printf("clustering_merging_seconds %.3f\n", since(start));
        std::printf("clustering_merged_points %zu\n", bundle.pointCoords.size());
        start = Clock::now();
        bundle.removeRedundantImages();
        bundle.dropRemovedImages();
        bundle.setImageNeighbours();
        bundle.keepStrongestNeighbours();
        std::printf("clustering_removal_seconds %.3f\n", since(start));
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <folder> [--no-sparse] [--no-seeding] | --sphere | --clustering-ring <cameras>\n",
                     argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--sphere") == 0)
        return sphere();
    if (std::strcmp(argv[1], "--clustering-ring") == 0)
        return clusteringRing(argc > 2 ? std::atoi(argv[2]) : 200);
    bool sparse = true, seeding = true;
    for (int i = 2; i < argc; ++i) {
        sparse = sparse && std::strcmp(argv[i], "--no-sparse") != 0;
        seeding = seeding && std::strcmp(argv[i], "--no-seeding") != 0;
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
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    return 0;
}
