// Dense stereo figures for one Middlebury-style photo folder:
//   bench_dense <folder> [--no-sparse]
// loads the ground-truth cameras, makes the sparse points with the project's
// matcher, builds the photo set at level 1 (4 pyramid levels, everything
// read) and prints one figure per line: times in seconds, the sparse-point
// count and the peak resident memory.

#include "common_libs/pmvs/cphotosets.h"
#include "common_libs/pmvs/denseerror.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/middleburyset.h"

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--no-sparse]\n", argv[0]);
        return 2;
    }
    const bool sparse = !(argc > 2 && std::strcmp(argv[2], "--no-sparse") == 0);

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
    std::printf("peak_rss_mib %.1f\n", peakRssMiB());
    return 0;
}
