/*
 * Builds numbered states of a small project, saves and loads them through the worker threads, and
 * tells from a loaded session which state it holds. build() derives focal lengths, cameras and
 * dense cloud from one number k; stateOf() reads k back from the first focal length and checks the
 * rest against it with the same formulas, so both must change together. build() writes no images:
 * writePhotos() has to put them into the folder for loads that should find them intact.
 */
#include "savedstates.h"

#include "testkit/ringscene.h"
#include "user_interface/worker_threads/projectdataloaderthread.h"
#include "user_interface/worker_threads/projectdatawriterthread.h"
#include "user_interface/worker_threads/projectinfoloaderthread.h"
#include "user_interface/worker_threads/projectinfowriterthread.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace morvex::test::savedstates
{

namespace
{

// The last of the 40000 points lies at k + 0.039999, so the ranges of two states do not overlap.
// stateOf() compares exactly, which works because it evaluates this same expression.
double pointX(int k, int i)
{
    return k + i * 1e-6;
}

} // namespace

int cameraCount(int k)
{
    // States 2, 3 and 4 have 5, 3 and 4 cameras: neighbouring states always differ.
    return 3 + k % 3;
}

void writePhotos(const QString& workingDirectory)
{
    Session s;
    // State 2 has five cameras, the largest count, so its aligned images cover those of the other
    // states.
    build(s, workingDirectory, 2);
    const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    for (int i = 0; i < kImages; ++i)
        cv::imwrite(s.info.imagePath(i).toStdString(), image);
    for (int i = 0; i < cameraCount(2); ++i)
        cv::imwrite(s.info.calibratedImagePath(i).toStdString(), image);
}

// Appends to the lists of s, so a session that already holds a state would end up with too many
// images.
void build(Session& s, const QString& workingDirectory, int k)
{
    hv::ProjectInfo& info = s.info;
    info.workingDirectory = workingDirectory;
    info.projectName = QStringLiteral("vase");
    info.buildProjectPaths();
    info.createProjectFolders();
    info.projectFilePath = info.projectFolder + QStringLiteral("/vase.hvp");
    for (int i = 0; i < kImages; ++i) {
        info.imageFileNames.push_back(QStringLiteral("image%1.jpg").arg(i));
        info.initialFocalLengths.push_back(1000.0 + k + i);
    }
    info.imagesPresent = true;
    info.boxDefined = true;
    info.boxWidths[0] = info.boxWidths[1] = info.boxWidths[2] = 1.5f;
    info.boxDivisions[0] = info.boxDivisions[1] = info.boxDivisions[2] = 10;

    const int n = cameraCount(k);
    morvex::testkit::RingScene scene(n, 40);
    scene.load(s.cal);
    for (int c = 0; c < n; ++c)
        info.calibratedImageIds.push_back(c);
    info.calibrated = true;
    info.buildCalibratedImagePaths();

    s.data.densePoints.resize(kDensePoints);
    s.data.denseNormals.assign(kDensePoints, cv::Point3d(0, 0, 1));
    // The remainder keeps the value within a byte: state 300 gets 44.
    s.data.denseColours.assign(3 * static_cast<size_t>(kDensePoints), k % 256);
    for (int i = 0; i < kDensePoints; ++i)
        s.data.densePoints[static_cast<size_t>(i)] = cv::Point3d(pointX(k, i), std::sin(i), std::cos(k + i));
    s.data.densePointsValid = true;
}

QString save(Session& s)
{
    ProjectInfoWriterThread infoWriter;
    infoWriter.setProjectInfo(&s.info);
    ProjectDataWriterThread dataWriter;
    dataWriter.setProjectData(&s.data);
    dataWriter.setProjectInfo(&s.info);
    // Both writers are started before either is waited for, so the two saves may overlap.
    dataWriter.requestSave();
    infoWriter.requestSave();
    infoWriter.wait();
    // Both threads must have ended before a result is returned, as they are local and work on the
    // caller's session.
    dataWriter.wait();
    if (!infoWriter.lastSaveSucceeded())
        return infoWriter.errorString();
    if (!dataWriter.lastSaveSucceeded())
        return dataWriter.errorString();
    return QString();
}

QString load(Session& s, const QString& workingDirectory, std::vector<QString>* damaged)
{
    return loadFile(s, workingDirectory + QStringLiteral("/vase/vase.hvp"), damaged);
}

QString loadFile(Session& s, const QString& projectFile, std::vector<QString>* damaged)
{
    s.info.projectFilePath = projectFile;
    s.info.setPathsFromProjectFile();
    ProjectInfoLoaderThread infoLoader;
    infoLoader.setProjectInfo(&s.info);
    infoLoader.start();
    infoLoader.wait();
    // Leaves out the photograph thumbnails, which stateOf() does not look at.
    s.info.imagesShown = true;
    ProjectDataLoaderThread dataLoader;
    dataLoader.setProjectData(&s.data);
    dataLoader.setProjectInfo(&s.info);
    dataLoader.setSharedData2D(&s.shared);
    dataLoader.setProjectInfoLoader(&infoLoader);
    dataLoader.start();
    dataLoader.wait();
    // Filled in even when the load failed.
    if (damaged)
        *damaged = dataLoader.damagedImages();
    return dataLoader.lastLoadSucceeded() ? QString() : dataLoader.errorString();
}

int stateOf(const Session& s, std::string& why)
{
    const hv::ProjectInfo& info = s.info;
    if (info.initialFocalLengths.size() != static_cast<size_t>(kImages)) {
        why = "the project file lists " + std::to_string(info.initialFocalLengths.size()) + " images";
        return -1;
    }
    // A first focal length of 1007 gives state 7. The size check above makes this access valid.
    const int k = static_cast<int>(std::lround(info.initialFocalLengths[0] - 1000.0));
    for (int i = 0; i < kImages; ++i) {
        if (info.initialFocalLengths[static_cast<size_t>(i)] != 1000.0 + k + i) {
            why = "the focal lengths are of more than one state";
            return -1;
        }
    }
    // States 4 and 7 both have four cameras, so a matching count is not proof enough; the cloud's
    // x values below tell them apart.
    if (s.cal.get_cam_count() != cameraCount(k) ||
        info.calibratedImageIds.size() != static_cast<size_t>(cameraCount(k))) {
        why = "state " + std::to_string(k) + " with " + std::to_string(s.cal.get_cam_count()) + " cameras";
        return -1;
    }
    const hv::ProjectData& d = s.data;
    // The size is tested before front() and back() are used. The two end points and the first
    // colour stand for the whole cloud.
    if (!d.densePointsValid || d.densePoints.size() != static_cast<size_t>(kDensePoints) ||
        d.densePoints.front().x != pointX(k, 0) || d.densePoints.back().x != pointX(k, kDensePoints - 1) ||
        d.denseColours.front() != k % 256) {
        why = "the dense points are not those of state " + std::to_string(k);
        return -1;
    }
    return k;
}

} // namespace morvex::test::savedstates
