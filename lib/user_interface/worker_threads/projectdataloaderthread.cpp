#include "projectdataloaderthread.h"

#include "hvcamera/calibrationinfo.h"
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/readerswriters/projectcommit.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "projectinfoloaderthread.h"
#include "common_libs/SharedData/shareddata2d.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUndoStack>

#include <iostream>
#include <string>
#include <vector>

namespace
{

// A JPEG image is whole when its end-of-image marker follows the scan. One
// cut short still decodes (the missing rows come out grey) but lacks it.
// Cameras often append data after the marker, and an EXIF thumbnail before
// the scan carries a marker of its own: so the segments are walked to the
// first scan, and the marker is looked for after it. Inside the scan a 0xFF
// byte is always followed by 0x00 or a restart marker, so 0xFF 0xD9 there is
// the end of the image.
bool cutShortJpeg(const QByteArray& bytes)
{
    if (!bytes.startsWith(QByteArray("\xFF\xD8", 2)))
        return false;
    const auto byteAt = [&bytes](int i) { return static_cast<unsigned char>(bytes[i]); };
    int i = 2;
    for (;;) {
        if (i >= bytes.size() || byteAt(i) != 0xFF)
            return true;
        while (i < bytes.size() && byteAt(i) == 0xFF)
            ++i;
        if (i >= bytes.size())
            return true;
        const unsigned char marker = byteAt(i++);
        if (marker == 0xD9)
            return true; // an end before any scan: no image data
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (i + 2 > bytes.size())
            return true;
        const int length = (byteAt(i) << 8) | byteAt(i + 1);
        if (length < 2)
            return true;
        i += length;
        if (marker == 0xDA)
            break;
    }
    return i > bytes.size() || bytes.indexOf(QByteArray("\xFF\xD9", 2), i) < 0;
}

// The 64 x 64 thumbnail of the image at path (null when the image cannot be
// used), and why it cannot be used (empty when it can).
QString readThumbnail(const QString& path, QImage& thumbnail)
{
    thumbnail = QImage();
    const QFileInfo about(path);
    if (!about.exists())
        return QStringLiteral("the file is missing");
    QFile file(path);
    if (!about.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read");
    if (file.size() == 0)
        return QStringLiteral("the file is empty");
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
        return QStringLiteral("the file cannot be read");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QImage image = reader.read();
    if (image.isNull())
        return QStringLiteral("the image cannot be decoded");
    if (cutShortJpeg(bytes))
        return QStringLiteral("the image is cut short");
    thumbnail = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return QString();
}

} // namespace

ProjectDataLoaderThread::ProjectDataLoaderThread()
    : hv::util::WorkerThread(nullptr), projectData(nullptr), projectInfo(nullptr), sharedData2D(nullptr),
      infoLoader(nullptr), progressStart(0), progressEnd(100), processNumber(1), succeeded(true), alignedDamaged(false)
{
}

ProjectDataLoaderThread::~ProjectDataLoaderThread()
{
    wait();
}

void ProjectDataLoaderThread::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void ProjectDataLoaderThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void ProjectDataLoaderThread::setSharedData2D(hv::SharedData2D* data)
{
    sharedData2D = data;
}

void ProjectDataLoaderThread::setProjectInfoLoader(const ProjectInfoLoaderThread* loader)
{
    infoLoader = loader;
}

bool ProjectDataLoaderThread::lastLoadSucceeded() const
{
    return succeeded;
}

QString ProjectDataLoaderThread::errorString() const
{
    return lastError;
}

std::vector<QString> ProjectDataLoaderThread::damagedImages() const
{
    return damaged;
}

bool ProjectDataLoaderThread::alignedImagesDamaged() const
{
    return alignedDamaged;
}

void ProjectDataLoaderThread::run()
{
    lastError.clear();
    damaged.clear();
    alignedDamaged = false;
    Q_EMIT displayProcessInfoSignal(processNumber, 0);
    succeeded = load();
    if (!succeeded) {
        std::cerr << " project load aborted: " << lastError.toStdString() << " " << std::endl;
        Q_EMIT percentageCompleted(0);
        Q_EMIT displayProcessInfoSignal(processNumber, 2);
        return;
    }
    Q_EMIT percentageCompleted(progressEnd);
    Q_EMIT displayProcessInfoSignal(processNumber, 1);
}

bool ProjectDataLoaderThread::abort(const QString& why)
{
    lastError = why;
    return false;
}

bool ProjectDataLoaderThread::load()
{
    if (!projectData || !projectInfo || !sharedData2D || !projectData->calibration)
        return abort(QStringLiteral("the loader has no project to load into"));
    if (infoLoader && !infoLoader->lastLoadSucceeded())
        return abort(QStringLiteral("the project file could not be read: ") + infoLoader->errorString());
    hv::ProjectData& data = *projectData;
    hv::ProjectInfo& info = *projectInfo;
    Calibration_Info& calibration = *data.calibration;
    const int window = progressEnd - progressStart;

    hv::GeometryIO io;
    io.setProjectData(projectData);
    io.setProjectInfo(projectInfo);
    std::cout << (data.visualHullTextureValid ? " has hull texture missing " : " visual hull texture missing ")
              << std::endl;
    // The geometry file the project file was saved with: the current one, or
    // the one kept by a save that was cut short.
    QString geometryPath;
    QString geometryError;
    if (!hv::ProjectCommit::geometryFileToLoad(info, geometryPath, geometryError))
        return abort(geometryError);
    if (!io.readFile(geometryPath))
        return abort(io.errorString());
    if (data.visualHullTextureValid)
        std::cout << " visual hull texture present " << std::endl;

    // The project file is outside input: its lists must agree with each
    // other and with the cameras before anything is indexed with them.
    const size_t calibratedCount = info.calibratedImageIds.size();
    if (info.calibrated) {
        if (info.calibratedImageFileNames.size() != calibratedCount ||
            static_cast<size_t>(calibration.get_cam_count()) != calibratedCount)
            return abort(QStringLiteral("the aligned images of the project file do not match its cameras"));
        for (int id : info.calibratedImageIds)
            if (id < 0 || static_cast<size_t>(id) >= info.imageFileNames.size())
                return abort(QStringLiteral("the project file names an aligned image that it does not list"));
    }
    if (info.boxDefined && info.silhouettesListed) {
        const size_t perCamera = info.calibrated ? calibratedCount : 0;
        for (int m : info.silhouetteCameraIds)
            if (m < 0 || static_cast<size_t>(m) >= perCamera ||
                static_cast<size_t>(m) >= info.silhouetteFileNames.size())
                return abort(QStringLiteral("the project file lists a silhouette of an unknown camera"));
    }

    // All-image thumbnails.
    int p = progressStart;
    if (info.imagesPresent && !info.imagesShown) {
        sharedData2D->allThumbnails.clear();
        const size_t count = info.imageFileNames.size();
        const double a = count ? window * 0.25 / static_cast<double>(count) : 0.0;
        for (size_t i = 0; i < count; ++i) {
            const QString path = info.imagePath(static_cast<int>(i));
            QImage small;
            const QString why = readThumbnail(path, small);
            if (!why.isEmpty())
                damaged.push_back(QFileInfo(path).fileName() + QStringLiteral(": ") + why);
            sharedData2D->allThumbnails.push_back(small);
            p = static_cast<int>(p + a);
            Q_EMIT percentageCompleted(p);
        }
    }

    // Aligned images and the camera model's image paths and sizes.
    if (info.calibrated) {
        const size_t n = info.calibratedImageFileNames.size();
        std::cout << " images are calibrated " << n << std::endl;
        sharedData2D->alignedThumbnails.clear();
        const double b = n ? window * 0.25 / static_cast<double>(n) : 0.0;
        int q = static_cast<int>(window * 0.3 + p);
        std::vector<std::string> alignedPaths;
        std::vector<std::string> photoPaths;
        for (size_t i = 0; i < n; ++i) {
            const QString aligned = info.calibratedImagePath(static_cast<int>(i));
            alignedPaths.push_back(aligned.toStdString());
            photoPaths.push_back(info.imagePath(info.calibratedImageIds[i]).toStdString());
            // A damaged aligned image is never shown or taken for the
            // photograph it replaces: the window offers the alignment that
            // makes it again.
            QImage small;
            const QString why = readThumbnail(aligned, small);
            if (!why.isEmpty()) {
                damaged.push_back(QFileInfo(aligned).fileName() + QStringLiteral(": ") + why);
                alignedDamaged = true;
            }
            sharedData2D->alignedThumbnails.push_back(small);
            q = static_cast<int>(q + b);
            Q_EMIT percentageCompleted(q);
        }
        calibration.setUndistortedImagePaths(alignedPaths);
        calibration.setImagePaths(photoPaths);
        calibration.initializeImageDimensions();

        // The cloud is a new object: the view is told to show it once it is
        // handed over.
        data.updateSparsePoints();
        Q_EMIT showSparsePoint();
        data.resetUndoStacks(static_cast<int>(n));
        // The stacks are made here but used by the views: they belong to the
        // GUI thread, not to this one, which ends with the load.
        if (QCoreApplication* app = QCoreApplication::instance())
            for (QUndoStack* stack : sharedData2D->undoStacks)
                if (stack)
                    stack->moveToThread(app->thread());
        data.reservedBits.resize(calibratedCount, false);
        data.imageSilhouetteFlags.resize(calibratedCount, 0);
        data.silhouettes.resize(calibratedCount);
    }

    // The 3D box with its voxel grid, and the silhouettes.
    if (info.boxDefined) {
        std::cout << " loading hull limits : " << info.boxWidths[0] << " " << info.boxWidths[1] << " "
                  << info.boxWidths[2] << std::endl;
        std::cout << " num divisions : " << info.boxDivisions[0] << std::endl;
        float lo[3] = {0.0f, 0.0f, 0.0f};
        float hi[3] = {info.boxWidths[0], info.boxWidths[1], info.boxWidths[2]};
        calibration.set_hull_limits(lo, hi);
        if (info.boxDivisions[0] > 0)
            calibration.generate_hull_sizes(info.boxWidths[0] / static_cast<float>(info.boxDivisions[0]));
        if (info.silhouettesListed) {
            for (int m : info.silhouetteCameraIds) {
                hv::Silhoutte& sil = data.silhouettes[static_cast<size_t>(m)];
                sil.set_scale(info.silhouetteScale(m));
                const QString silPath = info.silhouettePath(m);
                if (sil.load_from_file(silPath.toStdString()))
                    data.imageSilhouetteFlags[static_cast<size_t>(m)] = 1;
                else if (QFileInfo::exists(silPath))
                    // A camera without a mask yet has no file; one that has a
                    // file that cannot be taken is worth telling about.
                    std::cerr << " silhouette not loaded: " << sil.errorText() << std::endl;
            }
            data.initializeSegmentationState(projectInfo);
            info.computeForegroundVoxels(projectData);
        }
    }
    std::cout << " loaded volumetric segmentation " << std::endl;

    // The file keeps the dense points as lists; the 3D view draws a cloud,
    // built here and handed over as the refiner hands over its own, so that a
    // refined project shows its dense points again. Before the surface below,
    // which the view shows last.
    if (data.densePointsValid && !data.densePoints.empty())
        data.rebuildDensePointCloud();

    // Tell the views about the best surface that was loaded.
    if (data.optimizedTextureValid)
        data.updateOptimizedTexture();
    else if (data.optimizedMeshValid)
        data.optimizedMeshModified();
    else if (data.visualHullTextureValid)
        data.updateVisualHullTexture();
    else if (data.visualHullSurfaceValid)
        Q_EMIT data.has_new_data_visual_hull_surface();
    return true;
}
