// The exact polyhedral hull: time of one compute, with its vertex count and
// whether every hull edge closed.
// - BM_epvhSphere8: a sphere seen by the eight cameras of the test ring at
//   640 x 480 (exact silhouettes).
// - BM_epvhDinoSparseRing: the 15 good silhouettes of dinoSparseRing with the
//   true cameras of dinoSR_par.txt, made by the set's own recipe (grey level
//   above 0.19, dilated by 10 px, eroded by 7 px). The set is looked for in
//   $MORVEX_DATASETS, else ../shared/datasets.

#include "common_libs/polyhedralhull/epvh.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/middleburyset.h"
#include "testkit/ringscene.h"
#include "testkit/spheresilhouettes.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <string>

namespace
{

void BM_epvhSphere8(benchmark::State& state)
{
    std::vector<hv::Silhoutte> sils;
    std::vector<unsigned char> flags;
    Calibration_Info cal(sils, flags);
    morvex::testkit::RingScene ring(8);
    ring.load(cal);
    morvex::testkit::SphereSilhouettes::build(cal, Eigen::Vector3d::Zero(), 0.5, 1.0f, sils, flags);
    hv::EPVH hull;
    hull.setCameraModel(&cal);
    hull.setCameras({0, 1, 2, 3, 4, 5, 6, 7});
    bool closed = false;
    for (auto _ : state)
        closed = hull.compute();
    state.counters["vertices"] = double(hull.vertices().size());
    state.counters["closed"] = closed ? 1.0 : 0.0;
}
BENCHMARK(BM_epvhSphere8)->Unit(benchmark::kMillisecond);

// The set's silhouette of one photograph, as a mask of 255 (object) and 0.
cv::Mat dinoMask(const std::string& photo)
{
    const cv::Mat colour = cv::imread(photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (colour.empty())
        return {};
    cv::Mat grey, mask;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, mask, 0.19 * 255.0, 255, cv::THRESH_BINARY);
    cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(21, 21)));
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15)));
    return mask;
}

void BM_epvhDinoSparseRing(benchmark::State& state)
{
    const char* env = std::getenv("MORVEX_DATASETS");
    const std::string root = std::string(env && *env ? env : "../shared/datasets") + "/dinoSparseRing";
    morvex::testkit::MiddleburySet set;
    if (!set.load(root)) {
        state.SkipWithError(("cannot load " + root + ": " + set.error()).c_str());
        return;
    }
    std::vector<hv::Silhoutte> sils(set.cameras.size());
    std::vector<unsigned char> flags(set.cameras.size(), 1);
    Calibration_Info cal(sils, flags);
    if (!set.loadCameras(cal)) {
        state.SkipWithError("the calibration refused the cameras");
        return;
    }
    std::vector<int> good;
    int touching = 0; // silhouettes cut by the image border
    for (std::size_t c = 0; c < set.cameras.size(); ++c) {
        // dinoSR0006 is the one view without a usable silhouette.
        if (set.cameras[c].name.find("dinoSR0006") != std::string::npos)
            continue;
        cv::Mat mask = dinoMask(set.cameras[c].photo);
        if (!mask.empty())
            touching += cv::countNonZero(mask.row(0)) + cv::countNonZero(mask.row(mask.rows - 1)) +
                            cv::countNonZero(mask.col(0)) + cv::countNonZero(mask.col(mask.cols - 1)) >
                        0;
        if (mask.empty() || !sils[c].set_mask_from_grey_image(mask, set.cameras[c].photo, 255, 0)) {
            state.SkipWithError(("no silhouette for " + set.cameras[c].photo).c_str());
            return;
        }
        good.push_back(static_cast<int>(c));
    }
    hv::EPVH hull;
    hull.setCameraModel(&cal);
    hull.setCameras(good);
    bool closed = false;
    for (auto _ : state)
        closed = hull.compute();
    int open = 0;
    for (const auto& v : hull.vertices())
        open += !v->linkA || !v->linkB;
    state.counters["cameras"] = double(good.size());
    state.counters["cut_by_border"] = double(touching);
    state.counters["vertices"] = double(hull.vertices().size());
    state.counters["open_vertices"] = double(open);
    state.counters["closed"] = closed ? 1.0 : 0.0;
}
BENCHMARK(BM_epvhDinoSparseRing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
