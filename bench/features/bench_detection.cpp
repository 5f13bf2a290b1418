// The detection stage alone on a folder of photographs:
//   bench_detection [--fast] [--runs N] <folder>
// <folder> holds the photographs, or has them in its "images" subfolder. Each
// run detects every photograph as the matcher's detection thread does (the
// upsampled first octave unless --fast) and prints its wall time, the
// process's processor time over it, the key points found and a checksum of
// every image's key points and descriptors (bit for bit: two builds that print
// the same checksum found the same features in the same order). The last line
// gives the process's peak resident memory.

#include "calibration_module_bundler/src/featuredetectionthread.h"

#include "common_libs/SharedData/projectinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QReadWriteLock>

#include <opencv2/core.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

QStringList photographsIn(QDir& dir)
{
    const QStringList filters = {"*.png", "*.PNG", "*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.tif", "*.tiff"};
    if (dir.entryList(filters, QDir::Files).isEmpty() && dir.exists(QStringLiteral("images")))
        dir.cd(QStringLiteral("images"));
    return dir.entryList(filters, QDir::Files, QDir::Name);
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// FNV-1a over the bytes of every key point position and descriptor.
struct Checksum {
    std::uint64_t value = 1469598103934665603ull;
    void add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < bytes; ++k) {
            value ^= p[k];
            value *= 1099511628211ull;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    bool fast = false;
    int runs = 1;
    std::string folderArg;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--fast") == 0)
            fast = true;
        else if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc)
            runs = std::max(1, std::atoi(argv[++a]));
        else
            folderArg = argv[a];
    }
    if (folderArg.empty()) {
        std::fprintf(stderr, "usage: %s [--fast] [--runs N] <photo folder>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(folderArg.c_str()));
    const QStringList photos = photographsIn(dir);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "no photographs in %s\n", folderArg.c_str());
        return 2;
    }
    std::vector<std::string> paths;
    for (const QString& name : photos)
        paths.push_back(dir.filePath(name).toStdString());

    hv::ProjectInfo info;
    info.fastCalibration = fast;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::vector<cv::KeyPoint>> keyPoints(paths.size());
        std::vector<std::vector<float>> descriptors(paths.size());
        QReadWriteLock lock;
        std::atomic<int> counter{0};
        FeatureDetectionThread detection(keyPoints, descriptors, paths, lock, counter);
        detection.setProjectInfo(&info);
        detection.set_limit(0, static_cast<int>(paths.size()));

        const double cpuStart = processorSeconds();
        const auto start = std::chrono::steady_clock::now();
        detection.detectCovariantFeatures();
        const auto end = std::chrono::steady_clock::now();
        const double cpu = processorSeconds() - cpuStart;

        Checksum sum;
        long total = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            total += static_cast<long>(keyPoints[i].size());
            for (const cv::KeyPoint& k : keyPoints[i]) {
                sum.add(&k.pt.x, sizeof(float));
                sum.add(&k.pt.y, sizeof(float));
            }
            sum.add(descriptors[i].data(), descriptors[i].size() * sizeof(float));
        }
        std::printf("run %d detection_seconds %.3f processor_seconds %.3f key_points %ld checksum %016llx\n", run,
                    std::chrono::duration<double>(end - start).count(), cpu, total,
                    static_cast<unsigned long long>(sum.value));
        std::fflush(stdout);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_resident_mb %.0f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
