// Speed of the library's own detectors, the M-SURF descriptor and the
// default detection path on one photograph:
//   bench_features <photo> [width height] [benchmark flags]
// The photograph is resized to width x height when both are given (e.g. a
// 12-megapixel 4000 x 3000). OpenCV runs single-threaded, so that every
// figure is one core's. Each benchmark reports its key points, seconds and
// key points per second; SIFT and the covariant path are there for reference.

#include "calibration_module_bundler/src/fasthessiandetector.h"
#include "calibration_module_bundler/src/featuredetectionthread.h"
#include "calibration_module_bundler/src/hessiandetector.h"
#include "calibration_module_bundler/src/legacyfeatures.h"
#include "calibration_module_bundler/src/matcher.h"
#include "calibration_module_bundler/src/msurf.h"
#include "calibration_module_bundler/src/starkeypointdetector.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QReadWriteLock>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Times feature detectors and descriptors on one photograph that main prepares once and shares
// through a global pointer. Each benchmark function hands a lambda to timed, which measures the
// call, passes the time to the benchmark library and has report publish the counters. The
// detectors called directly read the grey image in memory and the descriptor benchmark reads the
// colour one, while the thread and matcher benchmarks are given only the file path. The pointer
// must therefore be set, and the file written, before the benchmarks run.
struct Input {
    cv::Mat grey;
    cv::Mat colour;
    std::string path; // the photograph at the benchmarked size, as a file
};

// Points at a local of main, which outlives the runs because they finish inside main. The
// benchmarks dereference it without a null check.
Input* input = nullptr;

// A zero time gives a rate of 0 instead of a division by zero; 3000 key points in 0.5 seconds give
// 6000 per second.
void report(benchmark::State& state, std::size_t keys, double seconds)
{
    state.counters["keypoints"] = static_cast<double>(keys);
    state.counters["seconds"] = seconds;
    state.counters["keypoints_per_s"] = seconds > 0.0 ? static_cast<double>(keys) / seconds : 0.0;
}

// The work returns its key point count. Count and seconds are overwritten on each pass, so the
// counters describe the last iteration; main registers one iteration, which makes that the whole
// run.
void timed(benchmark::State& state, const std::function<std::size_t()>& work)
{
    std::size_t keys = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        keys = work();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Required by UseManualTime in main: the library takes this value as the iteration's time.
        state.SetIterationTime(seconds);
    }
    report(state, keys, seconds);
}

std::vector<cv::KeyPoint> surfKeys()
{
    std::vector<cv::KeyPoint> keys;
    FastHessianDetector().detect(input->grey, keys);
    retainBestKeyPoints(keys, 3000);
    return keys;
}

void BM_SurfType(benchmark::State& state)
{
    timed(state, [] {
        std::vector<cv::KeyPoint> keys;
        FastHessianDetector().detect(input->grey, keys);
        return keys.size();
    });
}

void BM_Star(benchmark::State& state)
{
    timed(state, [] {
        std::vector<cv::KeyPoint> keys;
        StarKeyPointDetector(128, 20, 30, 20, 1).detect(input->grey, keys);
        return keys.size();
    });
}

void BM_Orb(benchmark::State& state)
{
    timed(state, [] {
        std::vector<cv::KeyPoint> keys;
        // Keeps at most 1000 key points over 8 pyramid levels scaled by 1.2. Only detect is
        // called, so no descriptors are timed.
        cv::ORB::create(1000, 1.2f, 8, 41, 0, 2, cv::ORB::FAST_SCORE, 31)->detect(input->grey, keys);
        return keys.size();
    });
}

void BM_Mser(benchmark::State& state)
{
    timed(state, [] { return detectMserKeyPoints(input->grey).size(); });
}

void BM_SingleScaleHessian(benchmark::State& state)
{
    timed(state, [] {
        HessianDetectorParams params;
        params.sigma = legacyDetectorSigma(input->grey.rows, input->grey.cols);
        std::vector<cv::KeyPoint> keys;
        params.detect(input->grey, keys, 2000);
        return keys.size();
    });
}

void BM_MSurfDescriptors(benchmark::State& state)
{
    // Detected before timed starts, so the figure covers description alone.
    const std::vector<cv::KeyPoint> keys = surfKeys();
    timed(state, [&keys] {
        std::vector<float> descriptors;
        appendMSurfDescriptors(input->colour, keys, descriptors);
        // A descriptor is 64 floats, so 192000 floats count as 3000 key points.
        return descriptors.size() / 64;
    });
}

// One image through a detection thread's path, on this thread.
std::size_t throughThread(bool covariant)
{
    // The result vectors have one slot per path, and the thread object is declared after
    // everything handed to it, so it is destroyed first.
    std::vector<std::string> paths = {input->path};
    std::vector<std::vector<cv::KeyPoint>> keys(1);
    std::vector<std::vector<float>> descriptors(1);
    QReadWriteLock lock;
    std::atomic<int> counter(0);
    FeatureDetectionThread thread(keys, descriptors, paths, lock, counter);
    thread.set_limit(0, 1);
    if (covariant)
        thread.detectCovariantFeatures();
    else
        thread.detectDefaultFeatures();
    return keys[0].size();
}

void BM_DefaultPath(benchmark::State& state)
{
    timed(state, [] { return throughThread(false); });
}

void BM_CovariantPath(benchmark::State& state)
{
    timed(state, [] { return throughThread(true); });
}

void BM_MatcherRunFeatureDetection(benchmark::State& state)
{
    timed(state, [] {
        Matcher matcher;
        matcher.setPathList({input->path});
        matcher.runFeatureDetection();
        return matcher.key_point_list()[0].size();
    });
}

void BM_Sift(benchmark::State& state)
{
    timed(state, [] {
        std::vector<cv::KeyPoint> keys;
        cv::Mat descriptors;
        // Computes descriptors too, so this time covers more than the detect-only benchmarks.
        cv::SIFT::create()->detectAndCompute(input->grey, cv::noArray(), keys, descriptors);
        return keys.size();
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_features <photo> [width height] [benchmark flags]\n");
        return 2;
    }
    cv::setNumThreads(1);
    Input data;
    // Ignoring the orientation tag keeps width and height as stored; the colour flag guarantees
    // the three channels that the grey conversion needs.
    data.colour = cv::imread(argv[1], cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (data.colour.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Counts the arguments used here, program name included. atoi yields 0 for a flag, so flags
    // straight after the photograph are not taken for a size.
    int consumed = 2;
    if (argc >= 4 && std::atoi(argv[2]) > 0 && std::atoi(argv[3]) > 0) {
        cv::resize(data.colour, data.colour, cv::Size(std::atoi(argv[2]), std::atoi(argv[3])), 0, 0, cv::INTER_CUBIC);
        consumed = 4;
    }
    cv::cvtColor(data.colour, data.grey, cv::COLOR_BGR2GRAY);
    // Deletes its folder when destroyed, so it has to live until the benchmarks end. PNG is
    // lossless, so the file keeps the pixels of the colour image.
    QTemporaryDir folder;
    data.path = QDir(folder.path()).filePath("photo.png").toStdString();
    if (!folder.isValid() || !cv::imwrite(data.path, data.colour)) {
        std::fprintf(stderr, "cannot write the resized photograph\n");
        return 1;
    }
    input = &data;
    std::cout << "photo " << data.grey.cols << " x " << data.grey.rows << std::endl;

    for (const auto& [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"SurfType", BM_SurfType},
             {"Star", BM_Star},
             {"Orb", BM_Orb},
             {"Mser", BM_Mser},
             {"SingleScaleHessian", BM_SingleScaleHessian},
             {"MSurfDescriptors", BM_MSurfDescriptors},
             {"DefaultPath", BM_DefaultPath},
             {"MatcherRunFeatureDetection", BM_MatcherRunFeatureDetection},
             {"CovariantPath", BM_CovariantPath},
             {"Sift", BM_Sift}})
        benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

    // The library expects the program name first, followed by its own flags. With a size and two
    // flags, argc is 6 and consumed 4, giving 3.
    int benchArgc = argc - consumed + 1;
    std::vector<char*> benchArgv = {argv[0]};
    for (int i = consumed; i < argc; ++i)
        benchArgv.push_back(argv[i]);
    benchmark::Initialize(&benchArgc, benchArgv.data());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
