// Times the superpixel generation of whole photo sets and one single-image
// mask (superpixel load, seeds from a box, cut, mask written), and prints the
// peak memory. Usage: bench_segmentation [datasets folder]
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A project over the photographs of one set (linked, not copied), with the
// label files in a temporary folder.
struct SetProject {
    QTemporaryDir dir;
    hv::ProjectInfo info;
    hv::ProjectData data;
    int images = 0;

    bool open(const QString& folder, const QStringList& filters)
    {
        const QStringList names = QDir(folder).entryList(filters, QDir::Files, QDir::Name);
        info.imagesFolder = dir.path();
        for (int i = 0; i < names.size(); ++i) {
            info.calibratedImageIds.push_back(i);
            if (!QFile::link(QDir(folder).absoluteFilePath(names[i]),
                             dir.filePath(QString("CalibratedImage%1.jpg").arg(i))))
                return false;
        }
        info.buildCalibratedImagePaths();
        info.createLabelImageFileNames();
        info.computeSilhouetteScales();
        images = names.size();
        return images > 0;
    }
};

double generate(SetProject& p, int threads)
{
    hv::util::TaskPool::setThreadCount(threads);
    SuperPixelGeneratorThread generator;
    generator.setProjectInfo(&p.info);
    generator.setProjectData(&p.data);
    const auto t0 = std::chrono::steady_clock::now();
    generator.start();
    generator.wait();
    return seconds(t0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString(argv[1]) : QString(MORVEX_DATASETS_DIR);
    const int cores = hv::util::TaskPool::instance().threadCount();
    std::printf("| stage | threads | seconds | per image |\n|---|---|---|---|\n");

    SetProject temple;
    if (!temple.open(root + "/templeSparseRing/images", {"*.png"})) {
        std::fprintf(stderr, "templeSparseRing not found under %s\n", qPrintable(root));
        return 1;
    }
    for (int threads : {cores, 1}) {
        const double t = generate(temple, threads);
        std::printf("| superpixels, templeSparseRing (%d x 640x480) | %d | %.2f | %.3f |\n", temple.images, threads, t,
                    t / temple.images);
    }

    SetProject castle;
    if (!castle.open(root + "/sceauxCastle/images", {"*.JPG", "*.jpg"})) {
        std::fprintf(stderr, "sceauxCastle not found under %s\n", qPrintable(root));
        return 1;
    }
    for (int threads : {cores, 1}) {
        const double t = generate(castle, threads);
        std::printf("| superpixels, sceauxCastle (%d JPEG, scale %.3f) | %d | %.2f | %.3f |\n", castle.images,
                    castle.info.silhouetteScale(0), threads, t, t / castle.images);
    }
    hv::util::TaskPool::setThreadCount(0);

    // One mask: the centre half of the castle's first image as the box.
    hv::SuperPixelGCObjectSegmenter segmenter;
    hv::Silhoutte silhouette;
    const float scale = castle.info.silhouetteScale(0);
    const int W = static_cast<int>(1000 / scale + 0.5f), H = static_cast<int>(751 / scale + 0.5f);
    const std::vector<std::vector<QPointF>> strokes;
    const std::vector<unsigned char> none;
    const std::vector<int> widths;
    const auto t0 = std::chrono::steady_clock::now();
    const int runs = 5;
    for (int r = 0; r < runs; ++r) {
        std::vector<std::vector<int>> neighbours;
        hv::neighbourListsFromStored(castle.data.superpixelFeatures[0],
                                     static_cast<int>(castle.data.superpixelCentres[0].size()), neighbours);
        segmenter.loadSuperPixels(castle.info.labelImagePath(0).toStdString(), castle.data.superpixelCentres[0],
                                  castle.data.superpixelValues[0], neighbours);
        segmenter.setSeedsFromMarkers(scale, W, H, cv::Rect(W / 4, H / 4, W / 2, H / 2), strokes, none, none, widths);
        segmenter.segment();
        silhouette.set_scale(scale);
        segmenter.writeSilhouette(silhouette);
    }
    std::printf("| one single-view mask (load, seeds, cut, write), sceauxCastle image 0 | 1 | %.3f | |\n",
                seconds(t0) / runs);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
