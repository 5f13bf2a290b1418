/*
 * Imports photographs into a project on a worker thread: each source is decoded, written as a JPEG
 * into the images folder and entered in the project info with a starting focal length. Paths,
 * project info and percentage limits are set before the start; run() then works through a copy of
 * the path list. Created paths, thumbnails, skipped sources and size sums are guarded by the
 * mutex, and the getters return copies. The project info is written without that lock, so other
 * threads must leave it alone during a run.
 */
#include "imagecreatorthread.h"

#include "calibration_module_bundler/src/imagepropertyextractor.h"
#include "common_libs/SharedData/projectinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringList>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <iostream>

namespace
{

// Qt's plugins decide which formats QImageReader knows; OpenCV's codecs
// cover the rest of what the filter offers (TIFF above all).
QImage readPhotograph(const QString& source)
{
    QImageReader reader(source);
    // Neither decoder applies the stored orientation, so both return the pixels as they lie in the
    // file.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (!image.isNull())
        return image;
    const cv::Mat decoded =
        cv::imread(QFile::encodeName(source).toStdString(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (decoded.empty() || decoded.type() != CV_8UC3)
        return QImage();
    // The QImage only borrows the matrix's memory, which is freed on return, hence the deep copy.
    // The step is passed because rows may be padded.
    return QImage(decoded.data, decoded.cols, decoded.rows, static_cast<int>(decoded.step), QImage::Format_BGR888)
        .copy();
}

} // namespace

QString ImageCreatorThread::photographFilter()
{
    static const char* const extensions[] = {"jpg", "jpeg", "jpe", "png", "tif", "tiff",
                                             "bmp", "pbm",  "pgm", "ppm", "pnm", "xpm"};
    QStringList patterns;
    for (const char* e : extensions)
        patterns << QStringLiteral("*.") + QLatin1String(e);
    // Upper-case patterns serve case-sensitive matching. The 12 extensions give 24 patterns; a
    // mixed form such as "Jpg" may then need the All Files entry.
    for (const char* e : extensions)
        patterns << QStringLiteral("*.") + QString::fromLatin1(e).toUpper();
    return tr("Images (%1);;All Files (*)").arg(patterns.join(QLatin1Char(' ')));
}

ImageCreatorThread::ImageCreatorThread()
    : firstPercentage(0), lastPercentage(100), projectInfo(nullptr), widthSum(0), heightSum(0), summedImages(0)
{
}

ImageCreatorThread::~ImageCreatorThread()
{
    // The thread uses the members, so it must end before they are destroyed. The flag is read
    // between photographs, so the wait can last as long as one import.
    stop.interrupt();
    wait();
}

void ImageCreatorThread::setProjectInfo(hv::ProjectInfo* info)
{
    projectInfo = info;
}

void ImageCreatorThread::setImagePaths(const std::vector<QString>& paths)
{
    QMutexLocker lock(&mutex);
    sourcePaths = paths;
}

void ImageCreatorThread::setPercentageLimits(int first, int last)
{
    firstPercentage = first;
    lastPercentage = last;
}

std::vector<QString> ImageCreatorThread::createdImagePaths() const
{
    QMutexLocker lock(&mutex);
    return createdPaths;
}

std::vector<QImage> ImageCreatorThread::thumbnails() const
{
    QMutexLocker lock(&mutex);
    return thumbnailImages;
}

std::vector<QString> ImageCreatorThread::skippedPaths() const
{
    QMutexLocker lock(&mutex);
    return skipped;
}

bool ImageCreatorThread::hasBigImages() const
{
    QMutexLocker lock(&mutex);
    // The mean is taken over the photographs the sums cover: after a project
    // is loaded from disk the sums hold only the photographs added since.
    if (summedImages <= 0)
        return false;
    // Mean width times mean height, in pixels. Two photographs of 2000 x 1500 give 4000 * 3000 / 4
    // = 3000000, which is not above the limit. Doubles keep the product from overflowing.
    const double m = static_cast<double>(summedImages);
    const double value = (static_cast<double>(widthSum) * static_cast<double>(heightSum)) / (m * m);
    std::cout << " number of megapixels : " << value << std::endl;
    return value > 3000000.0;
}

void ImageCreatorThread::clear()
{
    QMutexLocker lock(&mutex);
    widthSum = 0;
    heightSum = 0;
    summedImages = 0;
    sourcePaths.clear();
    createdPaths.clear();
    thumbnailImages.clear();
    skipped.clear();
    // A stop request outlasts the run it ended; without this reset the next run would break off at
    // its first photograph.
    stop.reset();
}

void ImageCreatorThread::requestStop()
{
    stop.interrupt();
}

bool ImageCreatorThread::importOne(const QString& source)
{
    const QImage image = readPhotograph(source);
    if (image.isNull())
        return false;

    // The number is the count of photographs already in the project: with 5 present the next is
    // image5.jpg. A failed import adds nothing, so its number is used again.
    const QString name = QStringLiteral("image%1.jpg").arg(projectInfo->referenceImagePaths.size());
    const QString target = projectInfo->imagesFolder + QDir::separator() + name;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed save leaves
    // no partial picture under the target name.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPG") || !file.commit())
        return false;

    const QString suffix = QFileInfo(source).suffix();
    // The default is in pixels: 4000 x 3000 gives 6000. The source's own properties replace it
    // only for the suffixes "jpg" and "JPG".
    double focal = 1.5 * std::max(image.width(), image.height());
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("JPG"))
        focal = Image_Property_Extractor(source.toStdString()).get_focal_length_x();

    // The three lists share one index, so they grow together, and only after the file is in place.
    projectInfo->referenceImagePaths.push_back(source);
    projectInfo->imageFileNames.push_back(name);
    projectInfo->initialFocalLengths.push_back(focal);

    const QImage thumbnail = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QMutexLocker lock(&mutex);
    widthSum += image.width();
    heightSum += image.height();
    ++summedImages;
    createdPaths.push_back(target);
    thumbnailImages.push_back(thumbnail);
    return true;
}

// Clears the results of the last run but keeps the size sums, which add up until clear().
void ImageCreatorThread::run()
{
    std::vector<QString> sources;
    {
        QMutexLocker lock(&mutex);
        createdPaths.clear();
        thumbnailImages.clear();
        skipped.clear();
        sources = sourcePaths;
    }
    const int n = static_cast<int>(sources.size());
    const int span = lastPercentage - firstPercentage;
    for (int i = 0; i < n && projectInfo; ++i) {
        if (stop.isInterrupted())
            break;
        if (!importOne(sources[static_cast<std::size_t>(i)])) {
            QMutexLocker lock(&mutex);
            skipped.push_back(sources[static_cast<std::size_t>(i)]);
        }
        const float share = static_cast<float>(i) / static_cast<float>(n);
        // With four photographs and limits 20 to 60 the values are 20, 30, 40 and 50; the closing
        // signal brings 60.
        Q_EMIT percentageCompleted(firstPercentage + static_cast<int>(share * static_cast<float>(span)));
    }
    // Both closing signals also go out after a stop or with an empty list. Photographs not reached
    // are not listed as skipped.
    Q_EMIT percentageCompleted(lastPercentage);
    Q_EMIT bigImageSignal(hasBigImages());
}
