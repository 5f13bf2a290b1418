/*
 * Checks how hv::ProjectInfo turns a working directory, a project name and the list of calibrated
 * image ids into folders, file names and per-image lists. Two parameterized suites go in opposite
 * directions: one builds paths from directory and name, the other recovers directory and name from
 * a project file path. The remaining tests fill the public fields by hand, call one or more
 * builders and compare the fields afterwards. Order matters there: directory and name are set
 * before buildProjectPaths, folders are created after it, and the ids are set before the per-image
 * lists are built.
 */
#include "common_libs/SharedData/projectinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Brings an expected path into the platform's separator form. Where the native separator is "/"
// the text stays as it is; on Windows each "/" becomes a backslash, so one literal serves both.
QString nat(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

struct PathCase {
    // Both texts are UTF-8 bytes. The directory has no trailing slash, because the test joins the
    // parts with "/" itself.
    const char* workingDirectory;
    const char* projectName;
};

class BuildProjectPaths : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(BuildProjectPaths, FoldersAndFileNamesFollowTheProjectName)
{
    const PathCase c = GetParam();
    const QString w = QString::fromUtf8(c.workingDirectory);
    const QString n = QString::fromUtf8(c.projectName);
    // buildProjectPaths reads the two fields set here, so they have to be in place before the
    // call.
    hv::ProjectInfo info;
    info.workingDirectory = w;
    info.projectName = n;
    info.buildProjectPaths();

    // The folders are compared in native form. The undistort folder is nested in the data folder,
    // while mask, images and data lie directly in the project folder.
    EXPECT_EQ(info.projectFolder, nat(w + "/" + n));
    EXPECT_EQ(info.dataFolder, nat(w + "/" + n + "/data"));
    EXPECT_EQ(info.maskFolder, nat(w + "/" + n + "/mask"));
    EXPECT_EQ(info.imagesFolder, nat(w + "/" + n + "/images"));
    EXPECT_EQ(info.undistortFolder, nat(w + "/" + n + "/data/undistort"));

    // File names carry no folder and are the project name with a suffix glued on, without a
    // separator: "vase" gives "vaseVisualHullPoints.obj".
    EXPECT_EQ(info.visualHullPointsFileName, n + "VisualHullPoints.obj");
    EXPECT_EQ(info.visualHullMeshFileName, n + "VisualHullMesh.obj");
    EXPECT_EQ(info.visualHullParameterizedMeshFileName, n + "VisualHullParameterizedMesh.obj");
    EXPECT_EQ(info.visualHullTextureFileName, n + "VisualHullTexture.jpg");
    EXPECT_EQ(info.optimizedMeshFileName, n + "OptimizedMesh.obj");
    EXPECT_EQ(info.optimizedParameterizedMeshFileName, n + "OptimizedParameterizedMesh.obj");
    EXPECT_EQ(info.optimizedMeshTextureFileName, n + "OtimizedMeshTexture.jpg");
    EXPECT_EQ(info.densePointsFileName, n + "DensePoints.hvdpdat");
    EXPECT_EQ(info.markerDataFileName, n + "MarkerData.hvmdat");
    EXPECT_EQ(info.calibrationFileName, n + ".hvcalib");

    // Only the folder part is in native form here; the last separator is a plain "/". For "/tmp"
    // and "Temple Ring" the result is "/tmp/Temple Ring/Temple Ring.hvgeom" where "/" is native.
    EXPECT_EQ(info.geometryFilePath(), nat(w + "/" + n) + "/" + n + ".hvgeom");
    // These getters join the stored dataFolder and the stored file name, so they depend on
    // buildProjectPaths having filled both.
    EXPECT_EQ(info.visualHullParameterizedMeshPath(), info.dataFolder + "/" + n + "VisualHullParameterizedMesh.obj");
    EXPECT_EQ(info.visualHullTexturePath(), info.dataFolder + "/" + n + "VisualHullTexture.jpg");
    EXPECT_EQ(info.optimizedParameterizedMeshPath(), info.dataFolder + "/" + n + "OptimizedParameterizedMesh.obj");
    EXPECT_EQ(info.optimizedMeshTexturePath(), info.dataFolder + "/" + n + "OtimizedMeshTexture.jpg");
}

// The cases cover a plain name, a name with a space, one with an underscore and digits, and
// non-ASCII letters written as two UTF-8 bytes each. A hex escape swallows every hex digit that
// follows, so the letter after the last escape has to be a non-hex one, as "t" and "s" are here.
INSTANTIATE_TEST_SUITE_P(Projects, BuildProjectPaths,
                         ::testing::Values(PathCase{"/home/user/projects", "vase"}, PathCase{"/tmp", "Temple Ring"},
                                           PathCase{"/data/scans/2026", "castle_v2"},
                                           PathCase{"/srv/p\xC3\xA4th", "b\xC3\xBCste"}));

// The folder the file lies in and the folder derived from the project name are kept apart, because
// they can differ: "old/vase.hvp" lies in "old" but belongs to project folder "vase".
struct ProjectFileCase {
    const char* file;       // relative to the temporary working root
    const char* name;       // expected project name
    const char* folderName; // expected projectFolderName
    const char* folder;     // expected project folder, relative to the root
};

class SetPathsFromProjectFile : public ::testing::TestWithParam<ProjectFileCase>
{
};

TEST_P(SetPathsFromProjectFile, WorkingDirectoryIsTheFolderAboveTheFilesFolder)
{
    const ProjectFileCase c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The expected directory is made absolute because workingDirectory is compared with it
    // character by character.
    const QString w = QFileInfo(root.path()).absoluteFilePath();
    hv::ProjectInfo info;
    // No file is created at this path, so the result has to come from the path text alone.
    info.projectFilePath = w + "/" + QString::fromUtf8(c.file);
    info.setPathsFromProjectFile();
    EXPECT_EQ(info.projectName, QString::fromUtf8(c.name));
    // For "a.b/a.b.hvp" the name is "a" and this field is "a.b", while projectFolder below is
    // rebuilt as "a" under the root.
    EXPECT_EQ(info.projectFolderName, QString::fromUtf8(c.folderName));
    EXPECT_EQ(info.workingDirectory, w);
    EXPECT_EQ(info.projectFolder, nat(w + "/" + QString::fromUtf8(c.folder)));
    // A name derived from the project name shows that the file names are rebuilt too, not just the
    // folders.
    EXPECT_EQ(info.calibrationFileName, QString::fromUtf8(c.name) + ".hvcalib");
}

INSTANTIATE_TEST_SUITE_P(Files, SetPathsFromProjectFile,
                         ::testing::Values(ProjectFileCase{"vase/vase.hvp", "vase", "vase", "vase"},
                                           // A file outside a folder of its name: the folder is rebuilt from the name.
                                           ProjectFileCase{"old/vase.hvp", "vase", "old", "vase"},
                                           // The name ends at the first dot.
                                           ProjectFileCase{"a.b/a.b.hvp", "a", "a.b", "a"}));

TEST(ProjectInfo, CreateProjectFoldersMakesTheProjectTree)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    hv::ProjectInfo info;
    info.workingDirectory = root.path();
    info.projectName = "vase";
    // createProjectFolders works on the folder fields that this call fills, so the order of the
    // two cannot be swapped.
    info.buildProjectPaths();
    info.createProjectFolders();
    // The undistort folder lies inside the data folder, so the tree needs more than one level
    // below the project folder.
    for (const QString& folder :
         {info.projectFolder, info.maskFolder, info.imagesFolder, info.dataFolder, info.undistortFolder})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    // A second call over existing folders changes nothing.
    info.createProjectFolders();
    // This is the deepest folder, so its presence also implies that the data and project folders
    // are still there.
    EXPECT_TRUE(QFileInfo(info.undistortFolder).isDir());
}

TEST(ProjectInfo, ListBuildersNumberByPositionNotById)
{
    hv::ProjectInfo info;
    // The ids are unsorted and have gaps, so a name built from an id would differ from one built
    // from a position: position 0 holds id 7 but gets "CalibratedImage0.jpg".
    info.calibratedImageIds = {7, 2, 11};
    info.buildCalibratedImagePaths();
    info.createSilhouetteFileNames();
    info.createLabelImageFileNames();
    EXPECT_EQ(info.imageCount(), 3);
    EXPECT_EQ(info.calibratedImageFileNames,
              (std::vector<QString>{"CalibratedImage0.jpg", "CalibratedImage1.jpg", "CalibratedImage2.jpg"}));
    EXPECT_EQ(info.silhouetteFileNames, (std::vector<QString>{"mask0.hvsil", "mask1.hvsil", "mask2.hvsil"}));
    EXPECT_EQ(info.labelImageFileNames,
              (std::vector<QString>{"LabelImage0.hvsp", "LabelImage1.hvsp", "LabelImage2.hvsp"}));
    // Creating the label file names also sets one "not computed" flag per image, which keeps the
    // two lists equally long.
    EXPECT_EQ(info.labelImageComputed, (std::vector<unsigned char>{0, 0, 0}));

    // Rebuilding replaces rather than appends.
    info.calibratedImageIds = {4};
    info.buildCalibratedImagePaths();
    info.createSilhouetteFileNames();
    EXPECT_EQ(info.calibratedImageFileNames, (std::vector<QString>{"CalibratedImage0.jpg"}));
    EXPECT_EQ(info.silhouetteFileNames, (std::vector<QString>{"mask0.hvsil"}));
}

TEST(ProjectInfo, ResizeLabelFlagsKeepsFlagsOfTheRightLength)
{
    hv::ProjectInfo info;
    info.calibratedImageIds = {0, 1};
    // Two flags for two images: the length fits, so the 1 has to survive the call.
    info.labelImageComputed = {1, 0};
    info.resizeLabelFlags();
    EXPECT_EQ(info.labelImageComputed, (std::vector<unsigned char>{1, 0}));
    info.calibratedImageIds = {0, 1, 2};
    // Two flags now face three images. The whole list starts again at 0, and the 1 of image 0 is
    // not carried over.
    info.resizeLabelFlags();
    EXPECT_EQ(info.labelImageComputed, (std::vector<unsigned char>{0, 0, 0}));
}

TEST(ProjectInfo, ResetSegmentationOrderKeepsIgnoreFlags)
{
    hv::ProjectInfo info;
    info.calibratedImageIds = {3, 5, 8};
    // The three lists start with two entries for three images, so the reset also has to bring them
    // to full length.
    info.silhouetteCameraIds = {2, 0};
    info.silhouetteFixed = {1, 1};
    info.silhouetteIgnored = {0, 1};
    // The order becomes 0, 1, 2 and the fixed flags are cleared. The ignore flags {0, 1} keep
    // their values and are padded with 0 to {0, 1, 0}.
    info.resetSegmentationOrder();
    EXPECT_EQ(info.silhouetteCameraIds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(info.silhouetteFixed, (std::vector<unsigned char>{0, 0, 0}));
    EXPECT_EQ(info.silhouetteIgnored, (std::vector<unsigned char>{0, 1, 0}));
}

TEST(ProjectInfo, SilhouetteScalesLimitTheLongerSideTo1000)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    hv::ProjectInfo info;
    info.workingDirectory = root.path();
    info.projectName = "p";
    info.buildProjectPaths();
    info.createProjectFolders();
    info.calibratedImageIds = {0, 1, 2, 3};
    info.buildCalibratedImagePaths();

    // The scale is 1000 divided by the longer side, but at most 1. Thus 4000 x 3000 gives 0.25,
    // 1000 x 800 sits exactly on the limit and gives 1, and 1200 x 1600 has the height as its
    // longer side and gives 0.625.
    const QSize sizes[] = {{4000, 3000}, {1000, 800}, {1200, 1600}};
    for (int i = 0; i < 3; ++i) {
        QImage image(sizes[i], QImage::Format_Grayscale8);
        image.fill(0);
        // The explicit format overrides the one the .jpg ending would select. Saving needs the
        // images folder, which createProjectFolders made above.
        ASSERT_TRUE(image.save(info.calibratedImagePath(i), "PNG"));
    }
    // Image 3 is missing.
    info.computeSilhouetteScales();
    // The missing image must still have an entry. silhouetteScale also returns 1 for a position
    // outside the list, so without this size check the last expectation could not tell an entry
    // from the fallback.
    ASSERT_EQ(info.silhouetteScales.size(), 4u);
    EXPECT_FLOAT_EQ(info.silhouetteScale(0), 0.25f);
    EXPECT_FLOAT_EQ(info.silhouetteScale(1), 1.0f);
    EXPECT_FLOAT_EQ(info.silhouetteScale(2), 1000.0f / 1600.0f);
    EXPECT_FLOAT_EQ(info.silhouetteScale(3), 1.0f);
}

TEST(ProjectInfo, IndexOperationsRejectPositionsOutsideTheirLists)
{
    hv::ProjectInfo info;
    info.calibratedImageIds = {0};
    info.imagesFolder = "/p/images";
    info.maskFolder = "/p/mask";
    info.imageFileNames = {"image0.jpg"};
    info.buildCalibratedImagePaths();
    info.createSilhouetteFileNames();
    info.createLabelImageFileNames();
    // A value other than 1 lets the valid lookup be told apart from the fallback used for bad
    // positions.
    info.silhouetteScales = {0.5f};

    EXPECT_EQ(info.imagePath(0), "/p/images/image0.jpg");
    EXPECT_EQ(info.calibratedImagePath(0), "/p/images/CalibratedImage0.jpg");
    EXPECT_EQ(info.labelImagePath(0), "/p/images/LabelImage0.hvsp");
    EXPECT_EQ(info.silhouettePath(0), "/p/mask/mask0.hvsil");
    EXPECT_FLOAT_EQ(info.silhouetteScale(0), 0.5f);

    // One position below the range, the first one past the end of a one-entry list, and one far
    // beyond it. Paths come back empty and the scale comes back as 1, which leaves an image at its
    // size.
    for (int bad : {-1, 1, 1000}) {
        EXPECT_TRUE(info.imagePath(bad).isEmpty()) << bad;
        EXPECT_TRUE(info.calibratedImagePath(bad).isEmpty()) << bad;
        EXPECT_TRUE(info.labelImagePath(bad).isEmpty()) << bad;
        EXPECT_TRUE(info.silhouettePath(bad).isEmpty()) << bad;
        EXPECT_FLOAT_EQ(info.silhouetteScale(bad), 1.0f) << bad;
    }
}

TEST(ProjectInfo, FreshObjectHasTheDefaults)
{
    hv::ProjectInfo info;
    // Folder names have no separators and extensions no leading dot; whoever joins them has to add
    // these.
    EXPECT_EQ(info.dataFolderName, "data");
    EXPECT_EQ(info.undistortFolderName, "undistort");
    EXPECT_EQ(info.maskFolderName, "mask");
    EXPECT_EQ(info.imagesFolderName, "images");
    EXPECT_EQ(info.projectExtension, "hvp");
    EXPECT_EQ(info.hullExtension, "hvh");
    EXPECT_EQ(info.calibrationExtension, "hvcalib");
    EXPECT_EQ(info.bundleCalibrationExtension, "hvbcalib");
    EXPECT_EQ(info.densePointsExtension, "hvdpdat");
    EXPECT_EQ(info.markerDataExtension, "hvmdat");
    EXPECT_EQ(info.geometryExtension, "hvgeom");
    // With 100 divisions per axis the default box has 100 x 100 x 100 = 1,000,000 voxels.
    EXPECT_EQ(info.boxDivisions[0], 100);
    EXPECT_EQ(info.boxDivisions[1], 100);
    EXPECT_EQ(info.boxDivisions[2], 100);
    EXPECT_FALSE(info.calibrated);
    EXPECT_FALSE(info.imagesPresent);
    EXPECT_FALSE(info.boxDefined);
    EXPECT_EQ(info.imageCount(), 0);
}

TEST(ProjectInfo, ClearEmptiesListsAndFlagsButKeepsTextsAndBox)
{
    hv::ProjectInfo info;
    info.workingDirectory = "/w";
    info.projectName = "vase";
    info.buildProjectPaths();
    // The three values differ from each other and from the default of 100, so a reset or a
    // mixed-up axis would show below.
    info.boxDivisions[0] = 64;
    info.boxDivisions[1] = 80;
    info.boxDivisions[2] = 72;
    info.boxWidths[0] = 1.5f;
    info.referenceImagePaths = {"/src/a.jpg"};
    info.imageFileNames = {"image0.jpg"};
    info.initialFocalLengths = {1200.0};
    // The builders that follow take their length from this list, so it is filled first. Every list
    // checked after clear() needs an entry beforehand, or its emptiness would prove nothing.
    info.calibratedImageIds = {0};
    info.buildCalibratedImagePaths();
    info.createLabelImageFileNames();
    info.createSilhouetteFileNames();
    // Sets up the camera order together with the fixed and ignore flags, which are then checked
    // for being emptied.
    info.resetSegmentationOrder();
    info.silhouetteScales = {1.0f};
    info.imagesShown = info.imagesPresent = info.calibrated = info.alignedImagesShown = true;
    info.patternImageChosen = info.patternCalibration = info.fastCalibration = info.boxDefined = true;
    info.superPixelsGenerated = info.reuseComputedLabels = info.silhouettesListed = true;
    info.silhouettesUpdated = info.densePointsComputed = true;
    // The loop variable is a reference; with a copy the flags would stay false and the check after
    // clear() would pass without testing anything.
    for (bool& f : info.visualHullFileFlags)
        f = true;
    for (bool& f : info.optimizedMeshFileFlags)
        f = true;

    info.clear();

    EXPECT_TRUE(info.referenceImagePaths.empty());
    EXPECT_TRUE(info.imageFileNames.empty());
    EXPECT_TRUE(info.initialFocalLengths.empty());
    EXPECT_TRUE(info.calibratedImageIds.empty());
    EXPECT_TRUE(info.calibratedImageFileNames.empty());
    EXPECT_TRUE(info.labelImageFileNames.empty());
    EXPECT_TRUE(info.labelImageComputed.empty());
    EXPECT_TRUE(info.silhouetteFileNames.empty());
    EXPECT_TRUE(info.silhouetteCameraIds.empty());
    EXPECT_TRUE(info.silhouetteScales.empty());
    EXPECT_TRUE(info.silhouetteFixed.empty());
    EXPECT_TRUE(info.silhouetteIgnored.empty());
    for (bool f :
         {info.imagesShown, info.imagesPresent, info.calibrated, info.alignedImagesShown, info.patternImageChosen,
          info.patternCalibration, info.fastCalibration, info.boxDefined, info.superPixelsGenerated,
          info.reuseComputedLabels, info.silhouettesListed, info.silhouettesUpdated, info.densePointsComputed,
          info.visualHullFileFlags[0], info.visualHullFileFlags[1], info.visualHullFileFlags[2],
          info.optimizedMeshFileFlags[0], info.optimizedMeshFileFlags[1], info.optimizedMeshFileFlags[2]})
        EXPECT_FALSE(f);

    // What describes the project as a whole stays: its name, the paths and file names derived from
    // it, and the box. They can be used after clear() without calling buildProjectPaths again.
    EXPECT_EQ(info.projectName, "vase");
    EXPECT_EQ(info.projectFolder, nat("/w/vase"));
    EXPECT_EQ(info.calibrationFileName, "vase.hvcalib");
    EXPECT_EQ(info.boxDivisions[0], 64);
    EXPECT_EQ(info.boxDivisions[1], 80);
    EXPECT_EQ(info.boxDivisions[2], 72);
    EXPECT_FLOAT_EQ(info.boxWidths[0], 1.5f);
}

} // namespace
