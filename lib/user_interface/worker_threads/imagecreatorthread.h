#ifndef IMAGECREATORTHREAD_H
#define IMAGECREATORTHREAD_H

#include "workerthreads_export.h"
#include "common_libs/util/interruper.h"
#include "common_libs/util/workerthread.h"

#include <QImage>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <vector>

namespace hv
{
class ProjectInfo;
}

// Brings photographs into the open project: each readable source is copied as
// a full-size JPEG "image<k>.jpg" into the project's images folder (k
// continues after the images the project holds), its source path, copy name
// and initial focal length (pixels) are appended to the project information,
// and a 64 x 64 thumbnail is kept for the thumbnail strip.
//
// Initial focal length: the EXIF value converted to pixels for sources whose
// suffix is exactly "jpg" or "JPG", else 1.5 times the longer image side.
//
// Bad input: a source that cannot be read, or whose copy cannot be written, is
// skipped; nothing of it enters the project, and skippedPaths() names it after
// the run. Photographs are read without applying their EXIF orientation; a
// format the Qt image plugins lack (TIFF on a bare Qt) is read with OpenCV.
//
// Threading: one instance is reused for every import. Between start() and
// finished() the run appends to the project information's image lists
// without a lock, so the GUI thread must not touch them; the accessors copy
// under a lock and are meant for after finished(). requestStop() may be called
// from any thread; the run tests it before each image.
class HVWORKERS_EXPORT ImageCreatorThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ImageCreatorThread();
    ~ImageCreatorThread() override;

    // The file-dialog filter of the photographs an import reads: every usual
    // extension of each format, in lower and upper case (desktop dialogs
    // compare names case-sensitively), then "All Files".
    static QString photographFilter();

    void setProjectInfo(hv::ProjectInfo* info);
    void setImagePaths(const std::vector<QString>& paths);
    void setPercentageLimits(int first, int last);

    std::vector<QString> createdImagePaths() const;
    std::vector<QImage> thumbnails() const;
    // Sources of the last run that were not imported.
    std::vector<QString> skippedPaths() const;

    // True when the mean image area of the photographs imported since
    // construction or the last clear() exceeds three million pixels.
    bool hasBigImages() const;

    // Sums and all lists emptied; lowers the stop flag.
    void clear();
    // Asks a running import to end before its next image.
    void requestStop();

Q_SIGNALS:
    void percentageCompleted(int);
    void bigImageSignal(bool);

protected:
    void run() override;

private:
    bool importOne(const QString& source);

    int firstPercentage;
    int lastPercentage;
    hv::ProjectInfo* projectInfo;
    std::vector<QString> sourcePaths;
    std::vector<QString> createdPaths;
    std::vector<QImage> thumbnailImages;
    std::vector<QString> skipped;
    std::int64_t widthSum;
    std::int64_t heightSum;
    // Number of photographs the two sums cover.
    std::int64_t summedImages;
    hv::util::Interruper stop;
    mutable QMutex mutex;
};

#endif
