/*
 * Keeps pixels and projection in step by giving the image part and the camera part the same level
 * count, and joins them when a world point is looked up in the edge map.
 */
#include "cphoto.h"

namespace Image
{

Cphoto::Cphoto() = default;

Cphoto::~Cphoto() = default;

void Cphoto::init(const std::string& name, const std::string& maskName, const std::string& cameraFileName,
                  int levelCount)
{
    Cimage::init(name, maskName, levelCount);
    Ccamera::init(cameraFileName, levelCount);
}

// Sets up the image part alone; the camera part stays as it was.
void Cphoto::init(const std::string& name, const std::string& maskName, int levelCount)
{
    Cimage::init(name, maskName, levelCount);
}

void Cphoto::init(const std::string& name, const std::string& maskName, const std::string& edgeName,
                  const std::string& cameraFileName, int levelCount)
{
    Cimage::init(name, maskName, edgeName, levelCount);
    Ccamera::init(cameraFileName, levelCount);
}

void Cphoto::init(const std::string& name, const std::array<double, 12>& projection, int levelCount)
{
    Cimage::init(name, std::string(), levelCount);
    Ccamera::init(projection, levelCount);
}

int Cphoto::getEdge(const PMVS3::Vec4f& point, int level) const
{
    if (!hasEdge(level))
        return 1;
    const PMVS3::Vec3f p = project(point, level);
    const float w = static_cast<float>(getWidth(level));
    const float h = static_cast<float>(getHeight(level));
    // The negated test also turns a NaN coordinate into 0. With w = 640, p[0] = 638.9 passes and
    // 639 does not.
    if (!(p[0] >= 0.0f && p[0] < w - 1 && p[1] >= 0.0f && p[1] < h - 1))
        return 0;
    return Cimage::getEdge(p[0], p[1], level);
}

} // namespace Image
