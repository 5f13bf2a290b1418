#include "projectinfo.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace hv {

namespace {

QString join(const QString& folder, const QString& name)
{
    return folder + QDir::separator() + name;
}

template <typename List>
bool validIndex(const List& list, int i, const char* what)
{
    if (i >= 0 && static_cast<size_t>(i) < list.size())
        return true;
    qWarning() << " project information: index" << i << "outside" << what << "of size" << list.size() << " ";
    return false;
}

// Size of an image from its header where the format allows, else by decoding
// it; an empty size when the file cannot be read.
QSize imageSize(const QString& path)
{
    QImageReader reader(path);
    QSize size = reader.size();
    if (size.isValid())
        return size;
    QImage image;
    if (reader.read(&image))
        return image.size();
    return QSize(0, 0);
}

} // namespace

ProjectInfo::ProjectInfo()
    : QObject(nullptr),
      dataFolderName(QStringLiteral("data")),
      undistortFolderName(QStringLiteral("undistort")),
      maskFolderName(QStringLiteral("mask")),
      imagesFolderName(QStringLiteral("images")),
      projectExtension(QStringLiteral("hvp")),
      hullExtension(QStringLiteral("hvh")),
      calibrationExtension(QStringLiteral("hvcalib")),
      bundleCalibrationExtension(QStringLiteral("hvbcalib")),
      visualHullPointsExtension(QStringLiteral("obj")),
      visualHullMeshExtension(QStringLiteral("obj")),
      parameterizedMeshExtension(QStringLiteral("obj")),
      textureExtension(QStringLiteral("jpg")),
      optimizedMeshExtension(QStringLiteral("obj")),
      densePointsExtension(QStringLiteral("hvdpdat")),
      markerDataExtension(QStringLiteral("hvmdat")),
      geometryExtension(QStringLiteral("hvgeom")),
      imagesShown(false),
      imagesPresent(false),
      calibrated(false),
      alignedImagesShown(false),
      patternImageChosen(false),
      patternCalibration(false),
      fastCalibration(false),
      boxDefined(false),
      boxDivisions{100, 100, 100},
      boxWidths{0.0f, 0.0f, 0.0f},
      superPixelsGenerated(false),
      reuseComputedLabels(false),
      silhouettesListed(false),
      silhouettesUpdated(false),
      densePointsComputed(false),
      visualHullFileFlags{false, false, false, false},
      optimizedMeshFileFlags{false, false, false}
{
}

ProjectInfo::~ProjectInfo() = default;

void ProjectInfo::buildProjectPaths()
{
    projectFolder = QDir::toNativeSeparators(join(workingDirectory, projectName));
    dataFolder = QDir::toNativeSeparators(join(projectFolder, dataFolderName));
    maskFolder = QDir::toNativeSeparators(join(projectFolder, maskFolderName));
    imagesFolder = QDir::toNativeSeparators(join(projectFolder, imagesFolderName));
    undistortFolder = QDir::toNativeSeparators(join(dataFolder, undistortFolderName));

    visualHullPointsFileName = projectName + QStringLiteral("VisualHullPoints.") + visualHullPointsExtension;
    visualHullMeshFileName = projectName + QStringLiteral("VisualHullMesh.") + visualHullMeshExtension;
    visualHullParameterizedMeshFileName =
        projectName + QStringLiteral("VisualHullParameterizedMesh.") + parameterizedMeshExtension;
    visualHullTextureFileName = projectName + QStringLiteral("VisualHullTexture.") + textureExtension;
    optimizedMeshFileName = projectName + QStringLiteral("OptimizedMesh.") + optimizedMeshExtension;
    optimizedParameterizedMeshFileName =
        projectName + QStringLiteral("OptimizedParameterizedMesh.") + parameterizedMeshExtension;
    optimizedMeshTextureFileName = projectName + QStringLiteral("OtimizedMeshTexture.") + textureExtension;
    densePointsFileName = projectName + QStringLiteral("DensePoints.") + densePointsExtension;
    markerDataFileName = projectName + QStringLiteral("MarkerData.") + markerDataExtension;
    calibrationFileName = projectName + QStringLiteral(".") + calibrationExtension;
}

void ProjectInfo::setPathsFromProjectFile()
{
    const QFileInfo file(projectFilePath);
    projectName = file.baseName();
    workingDirectory = file.absolutePath();
    projectFolderName = QDir(workingDirectory).dirName();
    workingDirectory = QFileInfo(workingDirectory).absolutePath();
    buildProjectPaths();
}

void ProjectInfo::createProjectFolders()
{
    // The data and undistort folders are written into by the surface and image
    // stages, so they are made here as well.
    for (const QString& folder : {projectFolder, maskFolder, imagesFolder, dataFolder, undistortFolder}) {
        if (folder.isEmpty())
            continue;
        QDir dir(folder);
        if (!dir.exists())
            dir.mkdir(folder);
    }
}

QString ProjectInfo::geometryFilePath() const
{
    return join(projectFolder, projectName + QStringLiteral(".") + geometryExtension);
}

QString ProjectInfo::visualHullParameterizedMeshPath() const
{
    return join(dataFolder, visualHullParameterizedMeshFileName);
}

QString ProjectInfo::visualHullTexturePath() const
{
    return join(dataFolder, visualHullTextureFileName);
}

QString ProjectInfo::optimizedParameterizedMeshPath() const
{
    return join(dataFolder, optimizedParameterizedMeshFileName);
}

QString ProjectInfo::optimizedMeshTexturePath() const
{
    return join(dataFolder, optimizedMeshTextureFileName);
}

QString ProjectInfo::imagePath(int i) const
{
    if (!validIndex(imageFileNames, i, "imageFileNames"))
        return QString();
    return join(imagesFolder, imageFileNames[static_cast<size_t>(i)]);
}

QString ProjectInfo::calibratedImagePath(int i) const
{
    if (!validIndex(calibratedImageFileNames, i, "calibratedImageFileNames"))
        return QString();
    return join(imagesFolder, calibratedImageFileNames[static_cast<size_t>(i)]);
}

QString ProjectInfo::labelImagePath(int i) const
{
    if (!validIndex(labelImageFileNames, i, "labelImageFileNames"))
        return QString();
    return join(imagesFolder, labelImageFileNames[static_cast<size_t>(i)]);
}

QString ProjectInfo::silhouettePath(int i) const
{
    if (!validIndex(silhouetteFileNames, i, "silhouetteFileNames"))
        return QString();
    return join(maskFolder, silhouetteFileNames[static_cast<size_t>(i)]);
}

float ProjectInfo::silhouetteScale(int i) const
{
    if (!validIndex(silhouetteScales, i, "silhouetteScales"))
        return 1.0f;
    return silhouetteScales[static_cast<size_t>(i)];
}

int ProjectInfo::imageCount() const
{
    return static_cast<int>(calibratedImageIds.size());
}

void ProjectInfo::buildCalibratedImagePaths()
{
    const int n = imageCount();
    calibratedImageFileNames.clear();
    calibratedImageFileNames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        calibratedImageFileNames.push_back(QStringLiteral("CalibratedImage") + QString::number(i) +
                                           QStringLiteral(".jpg"));
}

void ProjectInfo::createSilhouetteFileNames()
{
    const int n = imageCount();
    silhouetteFileNames.clear();
    silhouetteFileNames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        silhouetteFileNames.push_back(QStringLiteral("mask") + QString::number(i) + QStringLiteral(".hvsil"));
}

void ProjectInfo::createLabelImageFileNames()
{
    const int n = imageCount();
    labelImageFileNames.clear();
    labelImageComputed.clear();
    labelImageComputed.assign(static_cast<size_t>(n), 0);
    labelImageFileNames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        labelImageFileNames.push_back(QStringLiteral("LabelImage") + QString::number(i) + QStringLiteral(".hvsp"));
}

void ProjectInfo::resizeLabelFlags()
{
    const size_t n = static_cast<size_t>(imageCount());
    if (labelImageComputed.size() != n)
        labelImageComputed.assign(n, 0);
}

void ProjectInfo::resetSegmentationOrder()
{
    const int n = imageCount();
    silhouetteCameraIds.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        silhouetteCameraIds[static_cast<size_t>(i)] = i;
    silhouetteFixed.assign(static_cast<size_t>(n), 0);
    silhouetteIgnored.resize(static_cast<size_t>(n), 0);
}

void ProjectInfo::computeSilhouetteScales()
{
    const int n = imageCount();
    silhouetteScales.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QSize size = imageSize(calibratedImagePath(i));
        const float m = static_cast<float>(std::max(size.width(), size.height()));
        silhouetteScales[static_cast<size_t>(i)] = m > 1000.0f ? 1000.0f / m : 1.0f;
    }
}

void ProjectInfo::clear()
{
    referenceImagePaths.clear();
    imageFileNames.clear();
    initialFocalLengths.clear();
    calibratedImageIds.clear();
    calibratedImageFileNames.clear();
    labelImageFileNames.clear();
    labelImageComputed.clear();
    silhouetteFileNames.clear();
    silhouetteCameraIds.clear();
    silhouetteScales.clear();
    silhouetteFixed.clear();
    silhouetteIgnored.clear();

    imagesShown = false;
    imagesPresent = false;
    calibrated = false;
    alignedImagesShown = false;
    patternImageChosen = false;
    patternCalibration = false;
    fastCalibration = false;
    boxDefined = false;
    superPixelsGenerated = false;
    reuseComputedLabels = false;
    silhouettesListed = false;
    silhouettesUpdated = false;
    densePointsComputed = false;
    visualHullFileFlags[0] = visualHullFileFlags[1] = visualHullFileFlags[2] = false;
    optimizedMeshFileFlags[0] = optimizedMeshFileFlags[1] = optimizedMeshFileFlags[2] = false;
}

} // namespace hv
