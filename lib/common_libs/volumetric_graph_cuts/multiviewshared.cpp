/*
 * Ranks neighbouring cameras by viewing direction and turns superpixel states into a camera's
 * silhouette mask. The two functions are independent and keep no state between calls. The mask
 * writer copies the image size and path under the project lock, paints the mask with no lock held,
 * and locks the camera's image only to replace its record, so the per-pixel loop holds up no other
 * thread.
 */
#include "multiviewshared.h"

#include "colourmodels.h"
#include "common_libs/SharedData/globallocks.h"
#include "common_libs/silhoutte/silhoutte.h"
#include "hvcamera/calibrationinfo.h"

#include <opencv2/imgproc.hpp>

#include <QReadLocker>

#include <algorithm>
#include <cmath>
#include <string>

namespace hv
{
namespace multiview
{

std::vector<std::vector<int>> principalRayNeighbours(const Calibration_Info& calibration,
                                                     const std::vector<int>& cameras, int limit)
{
    const int n = calibration.get_cam_count();
    std::vector<std::vector<int>> lists(static_cast<size_t>(std::max(0, n)));
    const float threshold = 1.0f / std::sqrt(2.0f);
    for (int c : cameras) {
        if (c < 0 || c >= n)
            continue;
        const Eigen::Vector3d rc = calibration.computePrincipalRay(c);
        std::vector<std::pair<int, float>> kept;
        for (int d : cameras) {
            if (d == c || d < 0 || d >= n)
                continue;
            // The threshold is an angle test only for rays of unit length: 30 degrees apart gives
            // 0.87 and is kept, 60 degrees gives 0.5 and is dropped.
            const float dot = static_cast<float>(rc.dot(calibration.computePrincipalRay(d)));
            if (dot > threshold)
                kept.emplace_back(d, dot);
        }
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<int>& list = lists[static_cast<size_t>(c)];
        for (size_t k = 0; k < kept.size() && k < static_cast<size_t>(std::max(0, limit)); ++k)
            list.push_back(kept[k].first);
    }
    return lists;
}

void writeSuperpixelMask(Calibration_Info& calibration, GlobalLocks& locks, int camera, float scale,
                         const cv::Mat& labels, const std::vector<unsigned char>& states,
                         const std::function<void()>& whileLocked)
{
    if (camera < 0 || camera >= calibration.get_cam_count() || camera >= static_cast<int>(locks.imageLocks.size()))
        return;
    int width = 0, height = 0;
    std::string path;
    {
        QReadLocker global(&locks.projectLock);
        width = calibration.get_image_width(camera);
        height = calibration.get_image_height(camera);
        path = calibration.get_image_path(camera);
    }
    if (width <= 0 || height <= 0)
        return;
    cv::Mat mask(height, width, CV_8UC3, cv::Scalar::all(0));
    const int count = static_cast<int>(states.size());
    for (int x = 0; x < width; ++x) {
        // scale takes a full-image coordinate into the label image: with 0.5, x = 101 gives 50.5
        // and so column 50. Pixels that land outside the labels stay black.
        const int column = static_cast<int>(static_cast<float>(x) * scale);
        if (column < 0 || column >= labels.cols)
            continue;
        for (int y = 0; y < height; ++y) {
            const int row = static_cast<int>(static_cast<float>(y) * scale);
            if (row < 0 || row >= labels.rows)
                continue;
            const int l = labels.at<int>(row, column);
            if (l >= 0 && l < count && colourmodels::isObjectState(states[static_cast<size_t>(l)]))
                mask.at<cv::Vec3b>(y, x) = cv::Vec3b(255, 255, 255);
        }
    }
    // The image lock is taken before the project lock is given up, so no writer of the project can
    // get in between finding the record and locking it.
    locks.projectLock.lockForRead();
    QReadWriteLock& imageLock = *locks.imageLocks[static_cast<size_t>(camera)];
    imageLock.lockForWrite();
    Silhoutte& record = calibration.silhoutte(camera);
    locks.projectLock.unlock();
    record.set_scale(scale);
    const float stored = record.get_scale();
    cv::Mat resized;
    // The size uses the scale read back from the record, so the mask matches what the record
    // holds. At least one pixel per side is kept because cv::resize rejects an empty size.
    cv::resize(mask, resized,
               cv::Size(std::max(1, static_cast<int>(width * stored)), std::max(1, static_cast<int>(height * stored))),
               0, 0, cv::INTER_LINEAR);
    record.clear();
    record.set_mask_from_colour_image(resized, path, cv::Vec3b(255, 255, 255), cv::Vec3b(0, 0, 0));
    if (whileLocked)
        whileLocked();
    imageLock.unlock();
}

} // namespace multiview
} // namespace hv
