// Times the superpixel generation of whole photo sets, one single-image mask
// (superpixel load, seeds from a box, cut, mask written) and the mask
// propagation over dinoSparseRing with its true cameras, and prints the peak
// memory. The propagation's visual-hull points are written as a PLY point
// cloud, checked with meshlabserver when it is installed.
// Usage: bench_segmentation [datasets folder [hull PLY path]]
#include "common_libs/SharedData/confirmsilhouettetask.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/util/taskpool.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "testkit/maskproject.h"
#include "user_interface/worker_threads/mvspgcpropagationthread.h"
#include "user_interface/worker_threads/singleviewobjectsegmenterthread.h"
#include "user_interface/worker_threads/superpixelgeneratorthread.h"

#include <vtkPolyData.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

// Measures wall time on the steady clock, so a change of the system time during a run cannot
// distort a figure; 1500 ms come back as 1.5.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A project over the photographs of one set (linked, not copied), with the
// label files in a temporary folder.
struct SetProject {
    // Declared first and so destroyed last: the folder, with the links and label files in it,
    // outlives info and data. Removing it deletes the links, not the photographs they point to.
    QTemporaryDir dir;
    hv::ProjectInfo info;
    hv::ProjectData data;
    int images = 0;

    bool open(const QString& folder, const QStringList& filters)
    {
        // Sorting by name makes image index i the same photograph on every run. A folder that does
        // not exist gives an empty list, which ends as false at the return below.
        const QStringList names = QDir(folder).entryList(filters, QDir::Files, QDir::Name);
        info.imagesFolder = dir.path();
        for (int i = 0; i < names.size(); ++i) {
            info.calibratedImageIds.push_back(i);
            // The link target has to be absolute, since a relative one would be resolved from the
            // temporary folder. The link ends in .jpg for PNG sources too, so its extension does
            // not tell the format.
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

// The thread count is set for the whole process and stays in force after the return, so the caller
// has to reset it. The superpixels stay in p.data, and the castle's are used again for the single
// mask in main.
double generate(SetProject& p, int threads)
{
    hv::util::TaskPool::setThreadCount(threads);
    SuperPixelGeneratorThread generator;
    generator.setProjectInfo(&p.info);
    generator.setProjectData(&p.data);
    const auto t0 = std::chrono::steady_clock::now();
    generator.start();
    // Blocks until the worker has finished; the local generator may only be destroyed after that,
    // and the time covers the whole run including the thread's start.
    generator.wait();
    return seconds(t0);
}

// The points as an ASCII PLY point cloud.
bool writePointCloud(const QString& path, vtkPolyData* points)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // run leaves an earlier PLY untouched.
    QSaveFile file(path);
    if (!points || !file.open(QIODevice::WriteOnly))
        return false;
    const vtkIdType n = points->GetNumberOfPoints();
    // The header must state the vertex count before the data. A cloud of zero points still gives a
    // complete file, whereas a null pointer was refused above.
    QByteArray text = "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(static_cast<qlonglong>(n)) +
                      "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (vtkIdType i = 0; i < n; ++i) {
        double p[3];
        points->GetPoint(i, p);
        // Seven significant digits match the float properties of the header: -0.061897012 is
        // written as -0.06189701. QByteArray::number ignores the locale, so the decimal separator
        // is a point, as PLY needs.
        text += QByteArray::number(p[0], 'g', 7) + ' ' + QByteArray::number(p[1], 'g', 7) + ' ' +
                QByteArray::number(p[2], 'g', 7) + '\n';
    }
    return file.write(text) == text.size() && file.commit();
}

// Whether meshlabserver, when installed, loads the PLY with all its points
// (under a virtual display when there is none: it needs OpenGL).
bool checkWithMeshLab(const QString& plyPath, long long points)
{
    const QString meshlab = QStandardPaths::findExecutable(QStringLiteral("meshlabserver"));
    // A missing meshlabserver counts as success, so the benchmark also completes on machines
    // without it.
    if (meshlab.isEmpty()) {
        std::printf("meshlabserver not installed: PLY check skipped\n");
        return true;
    }
    QTemporaryDir out;
    QString program = meshlab;
    QStringList arguments = {QStringLiteral("-i"), plyPath, QStringLiteral("-o"), out.filePath("copy.ply")};
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !xvfb.isEmpty()) {
        // The original command becomes the argument list of xvfb-run: xvfb-run -a meshlabserver -i
        // <ply> -o <copy>. The -a option picks a free display number, so parallel runs do not
        // collide.
        arguments = QStringList{QStringLiteral("-a"), meshlab} + arguments;
        program = xvfb;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Gives up after two minutes. The result is also false when the program could not be started,
    // and the exit code below is only looked at after a true one.
    const bool finished = process.waitForFinished(120000);
    const QByteArray log = process.readAll();
    // An exit code of 0 is not enough: the log must also name the expected count, for instance
    // "loaded has 500 vn" for 500 points. Merged channels make this work whichever stream the line
    // is printed to.
    const bool loaded =
        finished && process.exitCode() == 0 && log.contains("loaded has " + QByteArray::number(points) + " vn");
    std::printf("meshlabserver loads the PLY with its %lld points: %s\n", points, loaded ? "yes" : "NO");
    if (!loaded)
        std::fprintf(stderr, "%s\n", log.constData());
    return loaded;
}

// Confirms one view of dinoSparseRing from a box and two strokes, then times
// the propagation to the 15 others (the box of 84 x 100 x 85 voxels).
int benchPropagation(const QString& root, const QString& plyPath)
{
    // Declared before the project that works in it, so the folder is removed only after the
    // project is gone.
    QTemporaryDir dir;
    morvex::testkit::MaskProject p;
    auto t0 = std::chrono::steady_clock::now();
    // The box sides are 0.072794, 0.087101 and 0.07334. With 100 voxels on the longest, the others
    // need 83.6 and 84.2, rounded up to 84 and 85. Hull points are sampled only when open()
    // succeeded.
    if (!p.open((root + "/dinoSparseRing").toStdString(), dir.path(), {-0.061897, -0.018874, -0.057845},
                {0.010897, 0.068227, 0.015495}, 0.1, 100) ||
        !p.sampleHullPoints(500, 21)) {
        std::fprintf(stderr, "dinoSparseRing: %s\n", p.error().c_str());
        return 1;
    }
    const int threads = hv::util::TaskPool::instance().threadCount();
    std::printf("| dinoSparseRing project (cameras, truth, box %d x %d x %d, 500 hull points) | %d | %.2f | |\n",
                p.divisions[0], p.divisions[1], p.divisions[2], threads, seconds(t0));

    SuperPixelGeneratorThread generator;
    generator.setProjectInfo(&p.info);
    generator.setProjectData(&p.data);
    t0 = std::chrono::steady_clock::now();
    generator.start();
    generator.wait();
    // Set by hand once the generator has been waited for and before the two workers that build on
    // the superpixels start.
    p.data.superpixelsReady = true;
    std::printf("| superpixels, dinoSparseRing (16 x 640x480) | %d | %.2f | |\n", threads, seconds(t0));

    SingleViewObjectSegmenterThread single;
    single.setProjectInfo(&p.info);
    single.setProjectData(&p.data);
    single.setCalibrationInfo(p.calibration.get());
    single.setSuperPixelGenerator(&generator);
    const int first = p.goodViews.front();
    // The strokes and the current camera have to be in place before the worker starts, as nothing
    // is passed to start() itself.
    p.markImage(first);
    p.shared.currentCamera = first;
    t0 = std::chrono::steady_clock::now();
    single.start();
    single.wait();
    std::printf("| one single-view mask, dinoSparseRing view %d | 1 | %.3f | |\n", first, seconds(t0));

    // Confirming the mask carves the box by it, as the mask tool does.
    confirmSilhouetteTask(first, &p.info, &p.data, &p.shared);
    p.data.propagationPending.store(1);
    ContextData context;
    MVSPGCPropagationThread propagation;
    propagation.setProjectInfo(&p.info);
    propagation.setProjectData(&p.data);
    propagation.setSharedData2D(&p.shared);
    propagation.setContextData(&context);
    propagation.setCalibrationInfo(p.calibration.get());
    propagation.setSuperPixelGenerator(&generator);
    t0 = std::chrono::steady_clock::now();
    propagation.start();
    propagation.wait();
    const double t = seconds(t0);
    // A null hull is reported as 0 points in the table and then makes writePointCloud fail, so the
    // benchmark ends with 1.
    vtkPolyData* hull = p.data.visualHullPoints;
    const long long hullPoints = hull ? static_cast<long long>(hull->GetNumberOfPoints()) : 0;
    // The divisor is fixed: 16 views less the one confirmed by hand.
    std::printf("| propagation, dinoSparseRing (15 images, %lld hull points) | %d | %.2f | %.3f |\n", hullPoints,
                threads, t, t / 15);

    if (!writePointCloud(plyPath, hull)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(plyPath));
        return 1;
    }
    std::printf("\nhull points written to %s\n", qPrintable(plyPath));
    if (!checkWithMeshLab(plyPath, hullPoints))
        return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin on construction;
    // offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString(argv[1]) : QString(MORVEX_DATASETS_DIR);
    // Read before generate() changes the pool, so it holds the machine's default count for the
    // multi-threaded passes.
    const int cores = hv::util::TaskPool::instance().threadCount();
    std::printf("| stage | threads | seconds | per image |\n|---|---|---|---|\n");

    SetProject temple;
    if (!temple.open(root + "/templeSparseRing/images", {"*.png"})) {
        std::fprintf(stderr, "templeSparseRing not found under %s\n", qPrintable(root));
        return 1;
    }
    // Both passes work on the same project, so the second one repeats the generation over the
    // first one's results.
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
    // The last pass left the pool at one thread; this lifts that before benchPropagation reads the
    // count.
    hv::util::TaskPool::setThreadCount(0);

    // One mask: the centre half of the castle's first image as the box.
    hv::SuperPixelGCObjectSegmenter segmenter;
    hv::Silhoutte silhouette;
    const float scale = castle.info.silhouetteScale(0);
    // Turns the reduced size back into the full image size, rounded to the nearest pixel: a scale
    // of 0.5 gives 2000 x 1502. The numbers fit this photo set only.
    const int W = static_cast<int>(1000 / scale + 0.5f), H = static_cast<int>(751 / scale + 0.5f);
    const std::vector<std::vector<QPointF>> strokes;
    const std::vector<unsigned char> none;
    const std::vector<int> widths;
    const auto t0 = std::chrono::steady_clock::now();
    const int runs = 5;
    for (int r = 0; r < runs; ++r) {
        // Rebuilt in every round, so the cost of the neighbour lists is part of the measured time.
        std::vector<std::vector<int>> neighbours;
        hv::neighbourListsFromStored(castle.data.superpixelFeatures[0],
                                     static_cast<int>(castle.data.superpixelCentres[0].size()), neighbours);
        segmenter.loadSuperPixels(castle.info.labelImagePath(0).toStdString(), castle.data.superpixelCentres[0],
                                  castle.data.superpixelValues[0], neighbours);
        // For 2000 x 1502 the box starts at (500, 375) and measures 1000 x 751. With no strokes
        // given, the box is the only marker the seeds come from.
        segmenter.setSeedsFromMarkers(scale, W, H, cv::Rect(W / 4, H / 4, W / 2, H / 2), strokes, none, none, widths);
        segmenter.segment();
        silhouette.set_scale(scale);
        segmenter.writeSilhouette(silhouette);
    }
    std::printf("| one single-view mask (load, seeds, cut, write), sceauxCastle image 0 | 1 | %.3f | |\n",
                seconds(t0) / runs);

    const QString ply = argc > 2 ? QString(argv[2]) : QDir::temp().filePath("dinoSparseRing_hull.ply");
    if (benchPropagation(root, ply) != 0)
        return 1;

    // The maximum covers the whole process up to here, not one stage, and leaves out meshlabserver
    // as a child process. Linux gives it in kilobytes, hence the division by 1024.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
