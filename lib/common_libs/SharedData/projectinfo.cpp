/*
 * Derives a project's folders and file names from its working directory and name, builds the lists
 * that run parallel to the aligned images, and tests the voxels of the 3D box against the
 * silhouettes. setPathsFromProjectFile feeds buildProjectPaths, whose folders the path getters
 * then join with stored file names. The list builders take their length from calibratedImageIds,
 * so the ids must be filled first, and again before a rebuild when they change. The two voxel
 * methods read the camera lists and flags kept here, but leave their results in the ProjectData
 * they are given.
 */
#include "projectinfo.h"

#include "hvcamera/calibrationinfo.h"
#include "projectdata.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <iostream>
#include <utility>

namespace hv
{

namespace
{

QString join(const QString& folder, const QString& name)
{
    return folder + QDir::separator() + name;
}

// Logs a refused index with the name and size of its list, so an inconsistent project file shows
// up in the log while the getters carry on with their fallback value.
template <typename List> bool validIndex(const List& list, int i, const char* what)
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
    // Zero by zero rather than QSize's invalid -1 by -1; computeSilhouetteScales turns it into a
    // scale of 1.0.
    return QSize(0, 0);
}

} // namespace

// The folder names and extensions set here are the inputs of buildProjectPaths; the folder paths
// themselves stay empty until that method has run. The default box of 100 x 100 x 100 divisions
// makes 1,000,000 voxels, well within the limit of usableDivisions.
ProjectInfo::ProjectInfo()
    : QObject(nullptr), dataFolderName(QStringLiteral("data")), undistortFolderName(QStringLiteral("undistort")),
      maskFolderName(QStringLiteral("mask")), imagesFolderName(QStringLiteral("images")),
      projectExtension(QStringLiteral("hvp")), hullExtension(QStringLiteral("hvh")),
      calibrationExtension(QStringLiteral("hvcalib")), bundleCalibrationExtension(QStringLiteral("hvbcalib")),
      visualHullPointsExtension(QStringLiteral("obj")), visualHullMeshExtension(QStringLiteral("obj")),
      parameterizedMeshExtension(QStringLiteral("obj")), textureExtension(QStringLiteral("jpg")),
      optimizedMeshExtension(QStringLiteral("obj")), densePointsExtension(QStringLiteral("hvdpdat")),
      markerDataExtension(QStringLiteral("hvmdat")), geometryExtension(QStringLiteral("hvgeom")), imagesShown(false),
      imagesPresent(false), calibrated(false), alignedImagesShown(false), patternImageChosen(false),
      patternCalibration(false), fastCalibration(false),
      boxDefined(false), boxDivisions{100, 100, 100}, boxWidths{0.0f, 0.0f, 0.0f}, superPixelsGenerated(false),
      reuseComputedLabels(false), silhouettesListed(false), silhouettesUpdated(false),
      densePointsComputed(false), visualHullFileFlags{false, false, false, false}, optimizedMeshFileFlags{false, false,
                                                                                                          false}
{
}

ProjectInfo::~ProjectInfo() = default;

// Needs workingDirectory and projectName to be set, and must run again after either changes,
// because the results are stored and not computed on demand.
void ProjectInfo::buildProjectPaths()
{
    projectFolder = QDir::toNativeSeparators(join(workingDirectory, projectName));
    // The order matters from here: the subfolders are joined to projectFolder, and undistortFolder
    // lies inside dataFolder, so each parent has to be built before its children.
    dataFolder = QDir::toNativeSeparators(join(projectFolder, dataFolderName));
    maskFolder = QDir::toNativeSeparators(join(projectFolder, maskFolderName));
    imagesFolder = QDir::toNativeSeparators(join(projectFolder, imagesFolderName));
    undistortFolder = QDir::toNativeSeparators(join(dataFolder, undistortFolderName));

    // Bare file names without a folder; the path getters below add dataFolder. A project called
    // "demo" gets "demoVisualHullPoints.obj" here and "demo.hvcalib" as its calibration file.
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

// Works backwards from projectFilePath. For "/work/demo/demo.hvp" the name becomes "demo",
// workingDirectory is first "/work/demo", which gives the folder name "demo", and then moves up to
// "/work".
void ProjectInfo::setPathsFromProjectFile()
{
    const QFileInfo file(projectFilePath);
    projectName = file.baseName();
    workingDirectory = file.absolutePath();
    projectFolderName = QDir(workingDirectory).dirName();
    // Treating the folder as a file entry makes absolutePath return its parent. projectFolderName
    // has to be taken before this step, while workingDirectory still points at the project's own
    // folder.
    workingDirectory = QFileInfo(workingDirectory).absolutePath();
    buildProjectPaths();
}

void ProjectInfo::createProjectFolders()
{
    // The data and undistort folders are written into by the surface and image
    // stages, so they are made here as well.
    for (const QString& folder : {projectFolder, maskFolder, imagesFolder, dataFolder, undistortFolder}) {
        // A path is empty as long as buildProjectPaths has not run.
        if (folder.isEmpty())
            continue;
        QDir dir(folder);
        // mkdir creates a single level only, so the list above names projectFolder before its
        // subfolders and dataFolder before undistortFolder. The working directory itself has to
        // exist already.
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

// Indexes the imported photographs, whose count can differ from imageCount(), which counts aligned
// images only.
QString ProjectInfo::imagePath(int i) const
{
    if (!validIndex(imageFileNames, i, "imageFileNames"))
        return QString();
    return join(imagesFolder, imageFileNames[static_cast<size_t>(i)]);
}

// Takes the camera index, not the photograph's index, and finds a name only after
// buildCalibratedImagePaths has filled the list. Photographs, aligned images and label images
// share imagesFolder, while silhouettes go to maskFolder.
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

// Counts the aligned images, not the imported ones. The builders below use it as the common length
// of their lists.
int ProjectInfo::imageCount() const
{
    return static_cast<int>(calibratedImageIds.size());
}

void ProjectInfo::buildCalibratedImagePaths()
{
    const int n = imageCount();
    std::vector<QString> names;
    names.reserve(static_cast<size_t>(n));
    // The number in the name is the position in calibratedImageIds, not the id stored there: ids 4
    // and 7 give CalibratedImage0.jpg and CalibratedImage1.jpg.
    for (int i = 0; i < n; ++i)
        names.push_back(QStringLiteral("CalibratedImage") + QString::number(i) + QStringLiteral(".jpg"));
    // Names that are already right are left alone: after an alignment the
    // window builds them before it asks for a save, and the undistortion
    // builds them again while that save may be reading them.
    if (names != calibratedImageFileNames)
        calibratedImageFileNames = std::move(names);
}

void ProjectInfo::createSilhouetteFileNames()
{
    const int n = imageCount();
    silhouetteFileNames.clear();
    silhouetteFileNames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        silhouetteFileNames.push_back(QStringLiteral("mask") + QString::number(i) + QStringLiteral(".hvsil"));
}

// Also marks each label image as not computed, so calling it discards what was recorded about
// earlier results. Use resizeLabelFlags where those marks should survive.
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

// Keeps the marks when their number still fits the aligned images. On a mismatch they are all
// reset, since a mark could then belong to a different image.
void ProjectInfo::resizeLabelFlags()
{
    const size_t n = static_cast<size_t>(imageCount());
    if (labelImageComputed.size() != n)
        labelImageComputed.assign(n, 0);
}

// Lists each camera once in index order, 0 to n-1, and withdraws every confirmation.
void ProjectInfo::resetSegmentationOrder()
{
    const int n = imageCount();
    silhouetteCameraIds.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        silhouetteCameraIds[static_cast<size_t>(i)] = i;
    silhouetteFixed.assign(static_cast<size_t>(n), 0);
    // Unlike assign above, resize keeps the entries already present and fills only new ones with
    // 0: flags 1, 0 grown to three cameras become 1, 0, 0. The user's ignored cameras therefore
    // outlast a reset of the order.
    silhouetteIgnored.resize(static_cast<size_t>(n), 0);
}

// Reads the aligned images from disk, so the folder paths, the calibrated file names and the image
// files themselves must exist before this is called.
void ProjectInfo::computeSilhouetteScales()
{
    const int n = imageCount();
    silhouetteScales.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QSize size = imageSize(calibratedImagePath(i));
        const float m = static_cast<float>(std::max(size.width(), size.height()));
        // Limits the longer side of a mask to 1000 pixels and never enlarges. A 4000 x 3000 image
        // gets 0.25 and thus a 1000 x 750 mask; an 800 x 600 image keeps 1.0, as does one that
        // cannot be read, whose m is 0.
        silhouetteScales[static_cast<size_t>(i)] = m > 1000.0f ? 1000.0f / m : 1.0f;
    }
}

void ProjectInfo::clear()
{
    referenceImagePaths.clear();
    imageFileNames.clear();
    initialFocalLengths.clear();
    // From here on imageCount() returns 0, so a list builder called before the next alignment
    // produces empty lists.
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

namespace
{

// The silhouette cameras that take part: listed, inside the camera model and
// with a silhouette record.
std::vector<int> listedCameras(const std::vector<int>& ids, const ProjectData& data, int cams)
{
    // The callers use these ids as indexes into the camera model and data.silhouettes without
    // another check, so both bounds are tested here. Order and repeated ids are kept.
    std::vector<int> out;
    for (int c : ids)
        if (c >= 0 && c < cams && static_cast<size_t>(c) < data.silhouettes.size())
            out.push_back(c);
    return out;
}

// An index beyond the list counts as not set, so a flag list shorter than the camera list is read
// without going out of bounds.
template <typename T> bool flagSet(const std::vector<T>& list, int i)
{
    return i >= 0 && static_cast<size_t>(i) < list.size() && list[static_cast<size_t>(i)] != 0;
}

// Accepts a box whose three divisions are positive and whose voxel count is at most 2^30. 1024 x
// 1024 x 1024 is exactly the limit and passes, while 2048 x 2048 x 2048 makes 2^33 and is refused.
bool usableDivisions(const std::int32_t d[3])
{
    const long long limit = 1LL << 30;
    long long total = 1;
    for (int a = 0; a < 3; ++a) {
        if (d[a] <= 0)
            return false;
        total *= d[a];
        // Testing after each factor keeps the product from overflowing: total is at most 2^30
        // before a multiplication and a division is below 2^31, so the result stays under 2^61.
        if (total > limit)
            return false;
    }
    return true;
}

} // namespace

void ProjectInfo::computeForegroundVoxels(ProjectData* data)
{
    if (!data)
        return;
    std::cout << " num computed sils : " << silhouetteCameraIds.size() << std::endl;
    // Leaves before hullOccupancy is touched, so an unusable box keeps the previous occupancy.
    if (!usableDivisions(boxDivisions))
        return;
    const Calibration_Info* cal = data->calibration;
    // Without a calibration the count is 0, which empties the camera list below; the voxel loop
    // then never reaches cal.
    const int cams = cal ? cal->get_cam_count() : 0;
    std::vector<int> fixed;
    for (int c : listedCameras(silhouetteCameraIds, *data, cams))
        if (flagSet(silhouetteFixed, c))
            fixed.push_back(c);

    // The divisions are widened to size_t before they are multiplied. The loops visit voxels with
    // k fastest, so voxel (i, j, k) has the index (i * Y + j) * Z + k; in a box of 100 divisions a
    // side, (1, 2, 3) is entry 10203.
    const int X = boxDivisions[0], Y = boxDivisions[1], Z = boxDivisions[2];
    // One entry per voxel of the whole box.
    data->hullOccupancy.resize(static_cast<size_t>(X) * static_cast<size_t>(Y) * static_cast<size_t>(Z));
    size_t index = 0;
    size_t foreground = 0;
    // Shared by all voxels so that its memory is reused from one footprint to the next.
    std::vector<cv::Point2f> outline;
    for (int i = 0; i < X; ++i)
        for (int j = 0; j < Y; ++j)
            for (int k = 0; k < Z; ++k, ++index) {
                // With no confirmed camera the loop below does not run and the voxel counts as
                // foreground, so the whole box is filled.
                bool inside = true;
                for (int c : fixed) {
                    cal->compute_voxel_foot_print(c, i, j, k, outline);
                    const hv::Silhoutte& sil = data->silhouettes[static_cast<size_t>(c)];
                    // One outline point inside the silhouette is enough for this camera, and an
                    // empty outline fails. The first camera that misses the voxel settles it as
                    // background.
                    inside = std::any_of(outline.begin(), outline.end(),
                                         [&sil](const cv::Point2f& p) { return sil.is_inside(p); });
                    if (!inside)
                        break;
                }
                data->hullOccupancy[index] = inside ? 1 : 0;
                foreground += inside ? 1 : 0;
            }
    std::cout << " num fg voxels : " << foreground << std::endl;
}

void ProjectInfo::updateVisualHullPoints(ProjectData* data)
{
    if (!data)
        return;
    // Stays empty without a calibration or a usable box; setVisualHullPoints is still called at
    // the end, with no points.
    std::vector<cv::Point3f> points;
    const Calibration_Info* cal = data->calibration;
    if (cal && usableDivisions(boxDivisions)) {
        const int cams = cal->get_cam_count();
        std::vector<int> usable;
        // A camera takes part unless the user ignores it, provided its silhouette flag is set in
        // the project data. Confirmation does not matter here, unlike in computeForegroundVoxels.
        for (int c : listedCameras(silhouetteCameraIds, *data, cams))
            if (!flagSet(silhouetteIgnored, c) && flagSet(data->imageSilhouetteFlags, c))
                usable.push_back(c);
        std::vector<Eigen::Vector3d> corners;
        for (int i = 0; i < boxDivisions[0]; ++i)
            for (int j = 0; j < boxDivisions[1]; ++j)
                for (int k = 0; k < boxDivisions[2]; ++k) {
                    cal->get_voxel_corners(i, j, k, corners);
                    bool kept = false;
                    // A single corner has to lie inside every usable silhouette; corners that each
                    // satisfy only some of the cameras do not add up. The search ends at the first
                    // corner that passes, which is the very first one when no camera is usable.
                    for (const Eigen::Vector3d& corner : corners) {
                        bool passes = true;
                        for (int c : usable) {
                            Eigen::Vector2d u;
                            cal->projectPointU(corner, c, u);
                            if (!data->silhouettes[static_cast<size_t>(c)].is_inside_projection(u)) {
                                passes = false;
                                break;
                            }
                        }
                        if (passes) {
                            kept = true;
                            break;
                        }
                    }
                    if (kept) {
                        // The corners only decide; the point stored is the voxel's centre, so a
                        // voxel contributes at most one point.
                        cv::Point3f centre;
                        cal->get_voxel_coordinates(i, j, k, centre);
                        points.push_back(centre);
                    }
                }
    }
    data->setVisualHullPoints(points);
}

} // namespace hv
