// The default detection path of the detection thread: the library's own
// SURF-type and Star detectors, ORB and MSER, described by M-SURF.
#include "featuredetectionthread.h"

#include "calibrationstop.h"
#include "fasthessiandetector.h"
#include "hessiandetector.h"
#include "legacyfeatures.h"
#include "msurf.h"
#include "starkeypointdetector.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <QDebug>

#include <algorithm>
#include <exception>

// Turns one grey picture into a single key point list by running four detectors in a fixed order,
// and drives this over the thread's range of images. Each image's list is then described from the
// same image file, and storeImage takes both lists, counts the image and says whether to go on. A
// stop request is looked at between images, so an image that has been started is carried through
// to its descriptors.
std::vector<cv::KeyPoint> FeatureDetectionThread::detectDefaultKeyPoints(const cv::Mat& grey,
                                                                         DefaultDetectorCounts* counts)
{
    DefaultDetectorCounts found;
    std::vector<cv::KeyPoint> keyPoints;
    if (grey.empty()) {
        if (counts)
            *counts = found;
        return keyPoints;
    }

    std::vector<cv::KeyPoint> surf;
    FastHessianDetector(200.0, 4, 2, true, false).detect(grey, surf);
    // Cut before counting and appending, so found.surf is the length of this block in the joined
    // list.
    retainBestKeyPoints(surf, 3000);
    found.surf = static_cast<int>(surf.size());
    keyPoints.insert(keyPoints.end(), surf.begin(), surf.end());

    // A throw from ORB costs only its own points: found.orb stays 0, the SURF points already in
    // the list remain and the later detectors still run.
    try {
        std::vector<cv::KeyPoint> orb;
        cv::ORB::create(1000, 1.2f, 8, 41, 0, 2, cv::ORB::FAST_SCORE, 31)->detect(grey, orb);
        found.orb = static_cast<int>(orb.size());
        keyPoints.insert(keyPoints.end(), orb.begin(), orb.end());
    } catch (const std::exception& error) {
        qDebug() << " ORB detection failed : " << error.what();
    }

    // Both sides must be below the limit: 999 x 999 is searched, 1000 x 600 is not and leaves
    // found.mser at 0.
    if (grey.rows < 1000 && grey.cols < 1000) {
        std::vector<cv::KeyPoint> mser = detectMserKeyPoints(grey);
        // MSER gives no responses: its strongest are its first, in detector order.
        retainBestKeyPoints(mser, 500);
        found.mser = static_cast<int>(mser.size());
        keyPoints.insert(keyPoints.end(), mser.begin(), mser.end());
    }

    std::vector<cv::KeyPoint> star;
    StarKeyPointDetector(128, 20, 30, 20, 1).detect(grey, star);
    retainBestKeyPoints(star, 1000);
    found.star = static_cast<int>(star.size());
    keyPoints.insert(keyPoints.end(), star.begin(), star.end());

    if (counts)
        *counts = found;
    return keyPoints;
}

// Works on its own copy of the key points, so the caller's list stays as it was.
void FeatureDetectionThread::compute_mu_surf_descriptor(std::vector<cv::KeyPoint> keyPoints,
                                                        std::vector<float>& descriptors, std::string imagePath)
{
    appendMSurfDescriptors(imagePath, keyPoints, descriptors);
}

void FeatureDetectionThread::detectDefaultFeatures()
{
    detectDefaultFeatures(calibrationStopOf(context_data));
}

void FeatureDetectionThread::detectDefaultFeatures(const hv::util::Interruper& stop)
{
    const int end = rangeEnd();
    // A negative start is raised to 0 because i becomes an unsigned index below.
    for (int i = std::max(0, first_image); i < end; ++i) {
        if (stop.isInterrupted())
            return;
        const std::size_t slot = static_cast<std::size_t>(i);
        const std::string& path = image_paths[slot];
        // An empty picture gives an empty list, which takes the branch below and is still stored.
        std::vector<cv::KeyPoint> keyPoints = detectDefaultKeyPoints(readGreyPhoto(path));
        std::vector<float> descriptors;
        // Key points without descriptors would shift every later row: an image
        // that cannot be described keeps neither.
        if (keyPoints.empty() || !appendMSurfDescriptors(path, keyPoints, descriptors)) {
            // Asked before the clear, after which an image that failed only in description would
            // look the same.
            if (keyPoints.empty())
                qDebug().noquote() << " no key points in image " << QString::fromStdString(path);
            keyPoints.clear();
            descriptors.clear();
        }
        if (!storeImage(slot, std::move(keyPoints), std::move(descriptors), stop))
            break;
    }
}
