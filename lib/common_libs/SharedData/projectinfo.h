#ifndef HV_PROJECTINFO_H
#define HV_PROJECTINFO_H

#include "hvmodelglobal.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace hv
{

class ProjectData;

// Everything about the open project that is not geometry: its name and
// folders, the file names of its files, the photographs and their initial
// focal lengths, which images are aligned, the alignment settings, the 3D box,
// the superpixel label files and the per-image silhouette bookkeeping.
//
// The calibration library works on the program's instance through this same
// definition, so the member order is fixed.
//
// Lists indexed by aligned image use the position in calibratedImageIds, which
// is the camera index of the calibration.
class HVMODEL_EXPORT ProjectInfo : public QObject
{
    Q_OBJECT
public:
    ProjectInfo();
    ~ProjectInfo() override;

    // Path and name builders.
    void buildProjectPaths();
    void setPathsFromProjectFile();
    void createProjectFolders();
    QString geometryFilePath() const;
    QString visualHullParameterizedMeshPath() const;
    QString visualHullTexturePath() const;
    QString optimizedParameterizedMeshPath() const;
    QString optimizedMeshTexturePath() const;

    // Index operations: an index outside its list gives an empty path (scale
    // 1.0) and a warning; project files can be inconsistent.
    QString imagePath(int i) const;
    QString calibratedImagePath(int i) const;
    QString labelImagePath(int i) const;
    QString silhouettePath(int i) const;
    float silhouetteScale(int i) const;
    int imageCount() const;

    // List builders, each over the number of calibrated ids.
    void buildCalibratedImagePaths();
    void createSilhouetteFileNames();
    void createLabelImageFileNames();
    void resizeLabelFlags();
    void resetSegmentationOrder();
    void computeSilhouetteScales();

    // Empties the lists and flags for the next project; keeps texts and the box.
    void clear();

    // Silhouette workflow over the project data's camera model. Both walk the
    // voxels of the 3D box (boxDivisions, k fastest).
    // Recomputes the data's hullOccupancy: a voxel is foreground when its
    // outline meets the silhouette of every confirmed (silhouetteFixed)
    // camera of silhouetteCameraIds.
    void computeForegroundVoxels(ProjectData* data);
    // Hands the centres of the voxels with a corner inside every usable
    // silhouette to ProjectData::setVisualHullPoints.
    void updateVisualHullPoints(ProjectData* data);

Q_SIGNALS:
    void percentageCompleted(int);

public:
    QString projectFilePath;
    QString dataFolder;
    QString undistortFolder;
    QString maskFolder;
    QString imagesFolder;
    QString workingDirectory;
    QString projectFolder;
    QString projectName;
    QString projectFolderName;
    QString dataFolderName;
    QString undistortFolderName;
    QString maskFolderName;
    QString imagesFolderName;
    QString projectExtension;
    QString hullExtension;
    QString calibrationExtension;
    QString bundleCalibrationExtension;
    QString visualHullPointsExtension;
    QString visualHullMeshExtension;
    QString parameterizedMeshExtension;
    QString textureExtension;
    QString optimizedMeshExtension;
    QString densePointsExtension;
    QString markerDataExtension;
    QString geometryExtension;
    bool imagesShown;
    bool imagesPresent;
    std::vector<QString> referenceImagePaths;
    std::vector<QString> imageFileNames;
    std::vector<double> initialFocalLengths;
    std::vector<int> calibratedImageIds;
    std::vector<QString> calibratedImageFileNames;
    bool calibrated;
    bool alignedImagesShown;
    QString calibrationFileName;
    QString patternImagePath;
    bool patternImageChosen;
    bool patternCalibration;
    bool fastCalibration;
    bool boxDefined;
    std::int32_t boxDivisions[3];
    float boxWidths[3];
    bool superPixelsGenerated;
    std::vector<QString> labelImageFileNames;
    std::vector<unsigned char> labelImageComputed;
    bool reuseComputedLabels;
    QString markerDataFileName;
    bool silhouettesListed;
    bool silhouettesUpdated;
    std::vector<QString> silhouetteFileNames;
    std::vector<int> silhouetteCameraIds;
    std::vector<float> silhouetteScales;
    std::vector<unsigned char> silhouetteFixed;
    std::vector<unsigned char> silhouetteIgnored;
    bool densePointsComputed;
    QString densePointsFileName;
    bool visualHullFileFlags[4];
    QString visualHullPointsFileName;
    QString visualHullMeshFileName;
    QString visualHullParameterizedMeshFileName;
    QString visualHullTextureFileName;
    bool optimizedMeshFileFlags[3];
    QString optimizedMeshFileName;
    QString optimizedParameterizedMeshFileName;
    QString optimizedMeshTextureFileName;
};

} // namespace hv

#endif
