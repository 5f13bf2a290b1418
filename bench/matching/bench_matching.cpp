// Wall time of the two matcher passes over a folder of photographs:
//   bench_matching [--fast] <folder> [benchmark flags]
// <folder> holds the photographs, or has them in its "images" subfolder.
// --fast starts detection at full size (the project's fast calibration); the
// default starts from the upsampled image, as an ordinary alignment does.
// Prints each pass's wall time, the key points of every image and the matches
// of every pair. Peak memory: run it under /usr/bin/time -v.

#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectinfo.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// State shared by both passes and by the report in main(). The matcher is given pointers to
// context and info, so they are declared before it and destroyed after it.
struct Session {
    ContextData context;
    hv::ProjectInfo info;
    Matcher matcher;
    double detectionSeconds = 0.0;
    double matchingSeconds = 0.0;
};

// Benchmark functions receive only their State, so they reach the matcher through this pointer.
// main() sets it before any benchmark runs.
Session* session = nullptr;

double secondsOf(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Leaves its key points in the shared matcher, where the matching pass and the report find them.
// The time is also stored in the session because main() prints it after the library is done.
void BM_Detection(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        session->matcher.runFeatureDetection2();
        session->detectionSeconds = secondsOf(start);
    }
    // Counted after the timed loop, so the sum doesn't add to the measured time.
    std::size_t keys = 0;
    for (const auto& list : session->matcher.key_point_list())
        keys += list.size();
    state.counters["images"] = static_cast<double>(session->matcher.get_num_cam());
    state.counters["keypoints"] = static_cast<double>(keys);
}

// Works on the same matcher as BM_Detection and relies on that pass having run first.
void BM_Matching(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        session->matcher.runFeatureMatching2();
        session->matchingSeconds = secondsOf(start);
    }
    std::size_t matches = 0;
    // A match takes two entries in its list, so 240 entries are 120 matches.
    for (const auto& list : session->matcher.get_matches())
        matches += list.size() / 2;
    state.counters["pairs"] = static_cast<double>(session->matcher.get_matches().size());
    state.counters["matches"] = static_cast<double>(matches);
}

std::vector<std::string> photographsIn(QString folder)
{
    const QStringList filters = {"*.png", "*.PNG", "*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.tif", "*.tiff"};
    QDir dir(folder);
    // The subfolder is used only when the folder itself holds no photographs.
    if (dir.entryList(filters, QDir::Files).isEmpty() && dir.exists(QStringLiteral("images")))
        dir.cd(QStringLiteral("images"));
    std::vector<std::string> paths;
    // Name order fixes each image's index, so the pair numbers in the report stay the same between
    // runs.
    for (const QString& name : dir.entryList(filters, QDir::Files, QDir::Name))
        paths.push_back(dir.filePath(name).toStdString());
    return paths;
}

} // namespace

int main(int argc, char** argv)
{
    bool fast = false;
    QString folder;
    // Collects what goes to the benchmark library, which expects the program name first. The first
    // argument without a dash becomes the folder; later ones and unknown flags end up here.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fast") == 0)
            fast = true;
        else if (argv[i][0] != '-' && folder.isEmpty())
            folder = QString::fromLocal8Bit(argv[i]);
        else
            rest.push_back(argv[i]);
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--fast] <photo folder> [benchmark flags]\n", argv[0]);
        return 2;
    }
    // Initialize() takes out the flags it knows and lowers the count, so it gets a variable of its
    // own.
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    Session local;
    session = &local;
    local.info.fastCalibration = fast;
    // The context and project settings are handed over before the paths and before either pass
    // runs.
    local.matcher.setContextData(&local.context);
    local.matcher.setProjectInfo(&local.info);
    local.matcher.setPathList(photographsIn(folder));
    if (local.matcher.image_path_list().empty()) {
        std::fprintf(stderr, "no photographs in %s\n", folder.toLocal8Bit().constData());
        return 2;
    }

    // One iteration each, as the library would otherwise repeat a pass to fill its minimum time.
    // Benchmarks run in the order they are registered, so detection comes before matching.
    benchmark::RegisterBenchmark("detection", BM_Detection)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("matching", BM_Matching)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& paths = local.matcher.image_path_list();
    const auto& keys = local.matcher.key_point_list();
    const auto& matches = local.matcher.get_matches();
    std::printf("\nfolder %s, %zu images, first octave %s\n", folder.toLocal8Bit().constData(), paths.size(),
                fast ? "0 (fast)" : "-1 (upsampled)");
    std::printf("detection %.3f s, matching %.3f s, total %.3f s\n", local.detectionSeconds, local.matchingSeconds,
                local.detectionSeconds + local.matchingSeconds);
    std::printf("\nkey points per image\n");
    // Key point lists and paths share the image index; dirName() returns the last part of the
    // path, here the file name.
    for (std::size_t i = 0; i < keys.size(); ++i)
        std::printf("  %3zu %-40s %6zu\n", i,
                    QDir(QString::fromStdString(paths[i])).dirName().toLocal8Bit().constData(), keys[i].size());
    std::printf("\nmatches per pair (k, j)\n");
    // Pairs are numbered with j outside and k < j inside: (0, 1) is 0, (0, 2) is 1, (1, 2) is 2
    // and (0, 3) is 3, or j * (j - 1) / 2 + k. This must follow the order of the matcher's lists.
    // The size test skips pairs without a list.
    int pair = 0;
    for (int j = 1; j < static_cast<int>(keys.size()); ++j)
        for (int k = 0; k < j; ++k, ++pair)
            if (static_cast<std::size_t>(pair) < matches.size())
                std::printf("  (%2d, %2d) %6zu\n", k, j, matches[static_cast<std::size_t>(pair)].size() / 2);
    return 0;
}
