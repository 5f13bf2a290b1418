#ifndef FEATUREDETECTIONTHREAD_H
#define FEATUREDETECTIONTHREAD_H

#include "covariantdetectorsettings.h"
#include "hvsfmglobal.h"
#include "common_libs/util/workerthread.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class ContextData;
class QReadWriteLock;

namespace hv::util
{
class Interruper;
}

namespace cv
{
class KeyPoint;
class Mat;
} // namespace cv

namespace hv
{
class ProjectInfo;
}

// Worker thread of the matcher that detects the features of a contiguous range
// of images and writes each image's key points and descriptors into entry i of
// the matcher's lists. The lists must have at least `last` entries before the
// thread starts; the thread writes only the entries of its own range.
class HVSFM_EXPORT FeatureDetectionThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    FeatureDetectionThread(std::vector<std::vector<cv::KeyPoint>>& keyPoints,
                           std::vector<std::vector<float>>& descriptors, std::vector<std::string>& paths,
                           QReadWriteLock& lock, std::atomic<int>& counter);
    ~FeatureDetectionThread() override;

    void set_limit(int first, int last);
    void setContextData(ContextData* context);
    void setProjectInfo(hv::ProjectInfo* info);

    // The covariant path over the range: each image is read as grey values,
    // detected with the hvfeatures detector (upsampled first octave unless the
    // project asks for fast calibration), stored, counted and reported. An
    // image that cannot be read gets empty lists. Several images are detected
    // at once on the process's task pool (as many as a 3 GiB working-memory
    // budget allows, all of their candidates first, then their descriptions
    // largest first); storing, the progress signal, the "num key points" line
    // and the stop test still follow image order, one image at a time, so
    // results and reports are those of a serial walk.
    void detectCovariantFeatures();
    // The same, polling `stop` after every image.
    void detectCovariantFeatures(const hv::util::Interruper& stop);

    // The default path over the range: per image the SURF-type key points
    // (the 3000 strongest), ORB's, MSER's (500 strongest, images under 1000
    // pixels on both sides only) and the Star key points (1000 strongest), in
    // that order, with 64-float M-SURF descriptors. An unreadable image gets
    // empty lists (logged).
    void detectDefaultFeatures();
    void detectDefaultFeatures(const hv::util::Interruper& stop);
    // How many key points each detector gave to one image's list.
    struct DefaultDetectorCounts {
        int surf = 0;
        int orb = 0;
        int mser = 0;
        int star = 0;
    };
    // The default path's key points of one 8-bit grey image, in list order.
    static std::vector<cv::KeyPoint> detectDefaultKeyPoints(const cv::Mat& grey,
                                                            DefaultDetectorCounts* counts = nullptr);
    // Appends the M-SURF descriptors (64 floats per key point, orientation
    // computed) of the image at `imagePath`, read in colour; appends nothing
    // (logged) when it cannot be read.
    void compute_mu_surf_descriptor(std::vector<cv::KeyPoint> keyPoints, std::vector<float>& descriptors,
                                    std::string imagePath);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    void run() override;

private:
    class OrderedStore; // stores finished images in image order
    void reportImageDone();
    // End of the range, cut to the lists' lengths.
    int rangeEnd() const;
    // Stores image `slot`'s lists, counts and reports it; false when the
    // stop flag asks the pass to end.
    bool storeImage(std::size_t slot, std::vector<cv::KeyPoint> keyPoints, std::vector<float> descriptors,
                    const hv::util::Interruper& stop);
    // Largest detection working memory over images [first, end), from their
    // sizes; 0 when none can be read.
    std::int64_t largestWorkingBytes(const CovariantDetectorSettings& settings, int first, int end) const;
    // Image i as grey values in floats; empty when it cannot be read, the
    // reason on the debug output. Never throws.
    cv::Mat readPixels(int i) const;
    // Detects image i, read already as `pixels` (readPixels), within `share`;
    // false (lists empty) when it could not be read or detection fails, the
    // reason on the debug output.
    bool detectImage(int i, const cv::Mat& pixels, bool fast, const CovariantDetectorSettings::Share& share,
                     std::vector<cv::KeyPoint>& keyPoints, std::vector<float>& descriptors) const;
    // detectImage in its two steps (CovariantDetectorSettings::beginDetection);
    // an unreadable image (empty pixels) leaves nothing pending and its second
    // step fails.
    void beginImage(int i, const cv::Mat& pixels, bool fast, const CovariantDetectorSettings::Share& share,
                    CovariantDetectorSettings::PendingDetection& pending) const;
    bool finishImage(int i, CovariantDetectorSettings::PendingDetection& pending, std::vector<cv::KeyPoint>& keyPoints,
                     std::vector<float>& descriptors) const;
    // The range's images one after the other, each on the whole pool, the next
    // one read while the current one is detected (images too large to detect
    // two at once).
    void detectOneAtATime(int first, int end, bool fast, OrderedStore& store) const;
    // The range in batches of `batch` images detected at once.
    void detectInBatches(int first, int end, int batch, bool fast, OrderedStore& store) const;

    std::vector<std::vector<cv::KeyPoint>>& key_point_lists;
    std::vector<std::vector<float>>& descriptor_lists;
    std::vector<std::string>& image_paths;
    std::atomic<int>& progress_counter;
    QReadWriteLock& lock;
    std::int32_t first_image;
    std::int32_t last_image;
    ContextData* context_data;
    hv::ProjectInfo* project_info;
    std::int32_t detection_mode;
};

#endif
