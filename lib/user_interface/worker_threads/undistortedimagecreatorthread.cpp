/*
 * Undistorts the calibrated photographs one after another and collects a small thumbnail of each.
 * run() first waits for pending project saves, then rebuilds the target names and empties the
 * thumbnail list, and passes each position with its image id to undistortOne(). That method
 * appends exactly one thumbnail on every path, which keeps the list in step with the cameras, and
 * records trouble in problemList instead of ending the run. The stop flag is tested between
 * images, so an image once begun is finished.
 */
#include "undistortedimagecreatorthread.h"

#include "common_libs/readerswriters/projectcommit.h"
#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/shareddata2d.h"
#include "common_libs/util/savefilecommit.h"
#include "hvcamera/calibrationinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>
#include <vector>

namespace
{

// OpenCV keeps colour pixels in BGR order while Format_RGB888 reads them as RGB; without the
// conversion red and blue would be swapped.
QImage thumbnailOf(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The row stride is passed explicitly because QImage otherwise assumes rows padded to 4 bytes:
    // a row of 101 pixels takes 303 bytes, not 304, when the matrix is continuous.
    const QImage view(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888);
    return view.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Encoded in memory and renamed into place: a run that is killed or fails
// leaves under the name the whole previous copy, or none, never a cut one.
bool writeJpeg(const QString& target, const cv::Mat& image)
{
    std::vector<uchar> encoded;
    // An encoder exception becomes an ordinary failure, because one that escaped run() would
    // terminate the program.
    try {
        if (!cv::imencode(".jpg", image, encoded))
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 size = static_cast<qint64>(encoded.size());
    if (file.write(reinterpret_cast<const char*>(encoded.data()), size) != size) {
        // After cancelWriting(), commit() discards the temporary file and leaves the target
        // untouched.
        file.cancelWriting();
        file.commit();
        return false;
    }
    QString why;
    return hv::util::commitSaveFile(file, why);
}

QImage greyThumbnail()
{
    QImage grey(64, 64, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    return grey;
}

} // namespace

UndistortedImageCreatorThread::UndistortedImageCreatorThread()
    : hv::util::WorkerThread(nullptr), firstPercentage(0), lastPercentage(100), projectInfo(nullptr),
      sharedData(nullptr), calibration(nullptr), contextData(nullptr)
{
}

UndistortedImageCreatorThread::~UndistortedImageCreatorThread()
{
    // Only waits and does not raise the stop flag: unless someone else has raised it, this blocks
    // until the last image is done.
    wait();
}

void UndistortedImageCreatorThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void UndistortedImageCreatorThread::setSharedData2D(hv::SharedData2D* data)
{
    sharedData = data;
}

void UndistortedImageCreatorThread::setCalibrationInfo(Calibration_Info* info)
{
    calibration = info;
}

void UndistortedImageCreatorThread::setContextData(ContextData* context)
{
    contextData = context;
}

bool UndistortedImageCreatorThread::discardAlignedImages(const hv::ProjectInfo& info)
{
    // The anchors demand the whole name: "CalibratedImage12.jpg" matches, "CalibratedImage.jpg"
    // and "CalibratedImage1.jpg.bak" do not, so other files in the folder are kept. One failed
    // removal does not end the loop; the remaining images are still tried.
    static const QRegularExpression aligned(QStringLiteral("^CalibratedImage[0-9]+\\.jpg$"));
    // No folder is not the working directory.
    if (info.imagesFolder.isEmpty())
        return true;
    QDir folder(info.imagesFolder);
    bool removed = true;
    for (const QString& name : folder.entryList(QDir::Files)) {
        if (aligned.match(name).hasMatch() && !folder.remove(name)) {
            std::cerr << " cannot remove the aligned image " << name.toStdString() << std::endl;
            removed = false;
        }
    }
    return removed;
}

void UndistortedImageCreatorThread::run()
{
    // Cleared before the input test, so that a run which does nothing does not show the problems
    // of the previous one.
    problemList.clear();
    if (!projectInfo || !sharedData || !calibration) {
        Q_EMIT percentageCompleted(lastPercentage);
        return;
    }
    // The cameras of this alignment are on disk before any of its images:
    // an image written earlier could end up beside the cameras before.
    const auto stopped = [this] { return contextData && contextData->calibrationStop.isInterrupted(); };
    // The wait receives the stop test so that it can give up early; the flag is therefore tested
    // again afterwards, before any names or thumbnails are changed.
    hv::ProjectCommit::waitForAnnouncedSaves(stopped);
    if (stopped())
        return;
    const int n = static_cast<int>(projectInfo->calibratedImageIds.size());
    const int span = lastPercentage - firstPercentage;
    projectInfo->buildCalibratedImagePaths();
    sharedData->alignedThumbnails.clear();
    for (int i = 0; i < n; ++i) {
        // An unload raises the flag and waits for this run before it empties the project.
        if (contextData && contextData->calibrationStop.isInterrupted())
            return;
        undistortOne(i, projectInfo->calibratedImageIds[static_cast<std::size_t>(i)]);
        // With 4 images and the range 0 to 100 this gives 0, 25, 50 and 75; the emit after the
        // loop adds the final 100. With no images the loop is skipped, so n is never a zero
        // divisor here.
        const int p = static_cast<int>(static_cast<float>(firstPercentage) +
                                       static_cast<float>(i) / static_cast<float>(n) * static_cast<float>(span));
        Q_EMIT percentageCompleted(p);
    }
    Q_EMIT percentageCompleted(lastPercentage);
}

void UndistortedImageCreatorThread::undistortOne(int position, int id)
{
    const QString source = projectInfo->imagePath(id);
    const QString target = projectInfo->calibratedImagePath(position);
    cv::Mat image;
    try {
        image = cv::imread(source.toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        image.release();
    }
    // imread() reports an unreadable file by an empty matrix. The position test keeps the calls
    // below from asking for a camera the calibration does not have.
    if (image.empty() || position >= calibration->get_cam_count()) {
        // A grey stand-in keeps thumbnail i on camera i.
        problemList.push_back(QFileInfo(source).fileName() + QStringLiteral(": the photograph cannot be read"));
        sharedData->alignedThumbnails.push_back(greyThumbnail());
        return;
    }
    cv::Mat K;
    cv::Mat D;
    calibration->get_intrinsic(position, K);
    calibration->get_distortion(position, D);
    cv::Mat result;
    // undistort() cannot work in place, hence the separate result. With no new camera matrix
    // given, K also describes the output.
    cv::undistort(image, result, K, D);
    if (!writeJpeg(target, result))
        problemList.push_back(QFileInfo(target).fileName() +
                              QStringLiteral(": the undistorted copy cannot be written"));
    // From memory: a failed write leaves an older file under the name.
    sharedData->alignedThumbnails.push_back(thumbnailOf(result));
}
