#pragma once

#include "cphoto.h"
#include "hvpmvs_export.h"
#include "vectors.h"

#include <map>
#include <vector>

class Calibration_Info;

namespace Image
{

// The ordered photos of one dense stereo run, filled from the project's
// calibration: photo i is the undistorted image and the projection matrix
// (Calibration_Info::computeProjectionMatrix, taken unchanged) of camera i,
// or of the i-th listed camera. Ids are the positions 0 .. n-1.
//
// Besides the photos the set gives the geometric helpers the matcher's steps
// share: normalised camera distances, the viewing-angle test, depths and the
// mask test of a point (world frame, w = 1).
//
// Threading: init, initForImages, computeEdges and computeCameraDistances run
// in the set-up thread before any worker starts; afterwards the set is
// read-only and shared by the workers without locks.
//
// Bad input: a null calibration or a camera index outside the calibration
// throws PMVS3::DenseError; so do identical optical centres in
// computeCameraDistances. A photo that cannot be decoded is 0 x 0 and named on
// the error stream; the run goes on without it.
class HVPMVS_EXPORT CphotoSetS
{
public:
    CphotoSetS();
    virtual ~CphotoSetS();
    CphotoSetS(const CphotoSetS&) = delete;
    CphotoSetS& operator=(const CphotoSetS&) = delete;

    // readAll 0 reads only the image sizes (view clustering); otherwise the
    // whole pyramids of levelCount levels. size: the matcher's window size.
    void init(const Calibration_Info* calibration, int levelCount, int size, int readAll);
    void initForImages(const Calibration_Info* calibration, std::vector<int> cameras, int levelCount, int size,
                       int readAll);

    void computeEdges(float threshold);
    void computeCameraDistances();

    // 0 when some pair of the listed photos sees the point under an angle
    // strictly between minAngle and maxAngle (radians), else 1.
    int checkViewAngles(const PMVS3::Vec4f& point, const std::vector<int>& photoList, float minAngle,
                        float maxAngle) const;
    float computeDepth(int position, const PMVS3::Vec4f& point) const;
    // 0 when the point falls on a zero mask pixel of a photo with a mask at
    // the level, else 1.
    int getMask(const PMVS3::Vec4f& point, int level) const;
    int getWidth(int position, int level) const;
    int getHeight(int position, int level) const;

    const Cphoto& photo(int position) const;

    std::vector<int> imageIds;
    std::vector<Cphoto> photos;
    std::map<int, int> idMap;
    int photoCount = 0;
    int levelCount = 1;
    int windowSize = 1;
    std::vector<std::vector<float>> cameraDistances;

private:
    void fill(const Calibration_Info* calibration, const std::vector<int>& cameras, int levels, int size, int readAll,
              bool verbose);
};

} // namespace Image
