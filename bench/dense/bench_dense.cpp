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

#include "common_libs/pmvs/cfindmatch.h"
#include "common_libs/pmvs/coption.h"
#include "common_libs/pmvs/cphotosets.h"
#include "common_libs/pmvs/denseerror.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/middleburyset.h"
#include "testkit/texturedscene.h"

#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--no-sparse] [--no-seeding] | --sphere\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--sphere") == 0)
        return sphere();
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
