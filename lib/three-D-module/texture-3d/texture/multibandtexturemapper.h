#ifndef HV_MULTIBANDTEXTUREMAPPER_H
#define HV_MULTIBANDTEXTUREMAPPER_H

#include "texturemapper.h"

class ContextData;

namespace hv
{

class ProjectData;
class ProjectInfo;

// Paints the 2048 x 2048 texture of a parameterised mesh from the project's
// undistorted photographs, in two frequency bands: the low band (15 x 15
// Gaussian, sigma 12) is blended over every camera that sees a face, weighted
// by the face's area in the photograph over its area in the texture; the high
// band (photograph minus low band) comes from the one camera in which the face
// covers the largest area. Texels no camera reaches are grown in from their
// painted neighbours (fillTextureHoles). The result goes to the project data
// as the texture image and picture of the chosen mesh (storeTexture).
//
// Frames: texture coordinates u right, v up in 0..1; texel (x, y) = (u, v) *
// 2048 is kept in buffer row 2047 - y and, after the final flip, v = 0 lies in
// row 0 of the image data. Photographs are in the undistorted frame.
//
// Bad input: a mesh without a 2-component texture-coordinate array with one
// tuple per point stores nothing and compute() returns false; faces with fewer
// than three points, or a zero or non-finite area in the texture, are skipped;
// a photograph that is missing or unreadable skips its camera (logged).
//
// Threading: compute() runs on the caller's thread and uses the process's
// task pool (the next photograph is read while the current one is painted,
// and texel-disjoint groups of faces are painted in parallel); the output is
// the same, byte for byte, for any thread count. The texturing stop flag is
// polled between cameras.
class HVTEXTURE_EXPORT MultiBandTextureMapper : public TextureMapper
{
    Q_OBJECT
public:
    static constexpr int textureSize = 2048;

    // Seconds spent in the parts of the last compute().
    struct Timings {
        double cameras = 0.0;
        double holeFilling = 0.0;
        double total = 0.0;
    };

    MultiBandTextureMapper();
    ~MultiBandTextureMapper() override;

    void setProjectData(ProjectData* data);
    void setProjectInfo(ProjectInfo* info);
    void setContextData(ContextData* context);
    void setMeshType(int type);

    // Builds the texture and stores it; false when stopped or when the mesh
    // cannot be textured (then nothing is stored and progress ends at 0).
    bool compute();

    // The hole filling of compute(), over this mapper's progress window.
    void fillHoles(cv::Mat& texture, cv::Mat& coverage);

    const Timings& lastTimings() const { return timings_; }

Q_SIGNALS:
    void displayProcessInfoSignal(int process, int step);

private:
    bool stopRequested() const;
    void stop();

    ProjectData* projectData_;
    ProjectInfo* projectInfo_;
    ContextData* context_;
    int processNumber_;
    int progressStart_;
    int progressEnd_;
    int meshType_;
    Timings timings_;
};

} // namespace hv

#endif
