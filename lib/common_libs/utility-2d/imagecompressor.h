#ifndef HV_IMAGECOMPRESSOR_H
#define HV_IMAGECOMPRESSOR_H

#include "utility2d_export.h"
#include "common_libs/util/workerthread.h"

#include <string>
#include <vector>

namespace hv
{

// The step between the alignment command and the alignment itself. A pass
// measures every input photograph and keeps the mean factor that would bring
// the longer side of each image to 1000 pixels (1 unless every image is
// longer than that), with the list of the inputs it handled. It writes no
// file; what the alignment relies on is only that QThread::started() comes
// first and completed() last, in every case.
//
// The setters are called on the GUI thread before start(); run() touches only
// the compressor's own members. An unreadable image counts as not big.
class HVUTILITY2D_EXPORT ImageCompressor : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    ImageCompressor();
    ~ImageCompressor() override;

    void setInputImages(const std::vector<std::string>& paths);
    void setRootFolder(std::string folder);
    void setSubFolder(std::string folder);
    void setFilePrefix(std::string prefix);

    // Results of the last pass; read after completed().
    double scaleFactor() const { return scale; }
    const std::vector<std::string>& processedImages() const { return processed; }

Q_SIGNALS:
    void completed();
    // Declared for the stage's progress wiring; a pass is too short to report.
    void percentageCompleted(int);

protected:
    void run() override;

private:
    std::vector<std::string> inputPaths;
    std::vector<std::string> processed;
    std::string rootFolder;
    std::string subFolder;
    // Kept with the folders for the name pattern of compressed copies, which
    // no pass writes.
    std::string separator;
    std::string filePrefix;
    double scale;
};

} // namespace hv

#endif
