/*
 * Builds the photo list of one run and answers geometric questions about it. Both set-up calls end
 * in fill, which gives each photo its path and projection matrix and reads its pixels or only its
 * size. The camera distances need the filled photos, since they compare optical centres and axes.
 * Queries by position go through photo(), which checks the range, while the mask test and the edge
 * computation walk the whole list.
 */
#include "cphotosets.h"

#include "denseerror.h"

#include "hvcamera/calibrationinfo.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <string>

namespace Image
{

using PMVS3::Vec4f;

CphotoSetS::CphotoSetS() = default;

CphotoSetS::~CphotoSetS() = default;

void CphotoSetS::init(const Calibration_Info* calibration, int levels, int size, int readAll)
{
    if (!calibration)
        throw PMVS3::DenseError("No calibration for the photo set");
    std::vector<int> cameras(calibration->get_cam_count());
    std::iota(cameras.begin(), cameras.end(), 0);
    fill(calibration, cameras, levels, size, readAll, true);
}

// The order of cameras decides the positions: with {4, 7}, photo 1 is camera 7 and its id is 1.
void CphotoSetS::initForImages(const Calibration_Info* calibration, std::vector<int> cameras, int levels, int size,
                               int readAll)
{
    if (!calibration)
        throw PMVS3::DenseError("No calibration for the photo set");
    fill(calibration, cameras, levels, size, readAll, false);
}

void CphotoSetS::fill(const Calibration_Info* calibration, const std::vector<int>& cameras, int levels, int size,
                      int readAll, bool verbose)
{
    const int cameraCount = calibration->get_cam_count();
    // The indices are checked before a member changes, so a bad one throws and leaves the set as
    // it was.
    for (int c : cameras)
        if (c < 0 || c >= cameraCount)
            throw PMVS3::DenseError("Camera " + std::to_string(c) + " is not in the calibration (" +
                                    std::to_string(cameraCount) + " cameras)");

    const int n = static_cast<int>(cameras.size());
    photoCount = n;
    imageIds.resize(n);
    std::iota(imageIds.begin(), imageIds.end(), 0);
    for (int i = 0; i < n; ++i)
        idMap[i] = i;
    levelCount = levels <= 1 ? 1 : levels;
    photos.resize(n);

    if (verbose)
        std::cerr << "Reading images: " << std::flush;
    for (int i = 0; i < n; ++i) {
        std::array<double, 12> projection{};
        calibration->computeProjectionMatrix(cameras[i], projection.data());
        const std::string path = calibration->get_undistorted_image_path(cameras[i]);
        if (verbose)
            std::cout << " image path : " << path << std::endl;
        photos[i].init(path, projection, levelCount);
        // The sense flips here: readAll 0 passes 1 to alloc, which then reads sizes only.
        photos[i].alloc(readAll == 0 ? 1 : 0, 0);
    }
    // Forces an odd window, so that it has a centre pixel: 7 stays 7, 6 becomes 7 and 8 becomes 9.
    windowSize = (size / 2) * 2 + 1;
}

void CphotoSetS::computeEdges(float threshold)
{
    for (Cphoto& p : photos)
        p.computeEdges(threshold);
}

// Works in two passes, because the mean must be known before an entry can be divided by it.
// Centres at 0, 1 and 2 on a line give a sum of 8 over 6 ordered pairs, a mean of 1.33, and so
// 0.75 between neighbours before the axis term is added.
void CphotoSetS::computeCameraDistances()
{
    const int n = photoCount;
    cameraDistances.resize(n);
    for (auto& row : cameraDistances)
        row.resize(n);
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i == j) {
                cameraDistances[i][j] = 0.0f;
                continue;
            }
            cameraDistances[i][j] = PMVS3::norm4(photos[i].center - photos[j].center);
            sum += cameraDistances[i][j];
            ++count;
        }
    // With fewer than two photos there is no pair to average; returning here avoids dividing by
    // zero.
    if (count == 0)
        return;
    const float mean = static_cast<float>(sum / count);
    if (mean == 0.0f)
        throw PMVS3::DenseError("All the optical centers are identical..?");
    const float cos10 = static_cast<float>(std::cos(0.17453292519943295));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float axisDot = photos[i].opticalAxis.head<3>().dot(photos[j].opticalAxis.head<3>());
            cameraDistances[i][j] = cameraDistances[i][j] / mean + std::max(0.0f, 1.0f - axisDot - cos10);
        }
}

// Takes unit rays from the point to the camera centres and stops at the first pair inside the
// range. A list of fewer than two photos has no pair and gives 1.
int CphotoSetS::checkViewAngles(const Vec4f& point, const std::vector<int>& photoList, float minAngle,
                                float maxAngle) const
{
    std::vector<Vec4f> rays;
    rays.reserve(photoList.size());
    for (int index : photoList)
        rays.push_back(PMVS3::unit(Vec4f(photo(index).center - point)));
    for (std::size_t i = 0; i < rays.size(); ++i)
        for (std::size_t j = i + 1; j < rays.size(); ++j) {
            // Rounding can push the product of two unit rays just past 1, where acos gives NaN and
            // the range test below would fail.
            const float c = std::clamp(PMVS3::dot4(rays[i], rays[j]), -1.0f, 1.0f);
            const float angle = std::acos(c);
            if (minAngle < angle && angle < maxAngle)
                return 0;
        }
    return 1;
}

float CphotoSetS::computeDepth(int position, const Vec4f& point) const
{
    return photo(position).computeDepth(point);
}

// One zero mask pixel rejects the point; photos without a mask at this level have no say.
int CphotoSetS::getMask(const Vec4f& point, int level) const
{
    for (const Cphoto& p : photos) {
        if (!p.hasMask(level))
            continue;
        const PMVS3::Vec3f x = p.project(point, level);
        if (p.Cimage::getMask(x[0], x[1], level) == 0)
            return 0;
    }
    return 1;
}

int CphotoSetS::getWidth(int position, int level) const
{
    return photo(position).getWidth(level);
}

int CphotoSetS::getHeight(int position, int level) const
{
    return photo(position).getHeight(level);
}

const Cphoto& CphotoSetS::photo(int position) const
{
    if (position < 0 || position >= static_cast<int>(photos.size()))
        throw PMVS3::DenseError("No photo at position " + std::to_string(position));
    return photos[position];
}

} // namespace Image
