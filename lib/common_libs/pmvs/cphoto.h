#pragma once

#include "ccamera.h"
#include "cimage.h"
#include "hvpmvs_export.h"

#include <array>
#include <string>

namespace Image
{

// One photograph of the dense stereo engine: its image pyramid and its
// camera in one object. Same frames, threading and bad-input behaviour as
// Cimage and Ccamera; a photo has no fields of its own.
class HVPMVS_EXPORT Cphoto : public Cimage, public Ccamera
{
public:
    Cphoto();
    ~Cphoto() override;
    Cphoto(const Cphoto&) = default;
    Cphoto& operator=(const Cphoto&) = default;

    // Takes the image's place of (name, mask, edge, levels): the third name
    // is a camera file here.
    void init(const std::string& name, const std::string& maskName, const std::string& cameraFileName,
              int levelCount) override;
    void init(const std::string& name, const std::string& maskName, int levelCount) override;
    virtual void init(const std::string& name, const std::string& maskName, const std::string& edgeName,
                      const std::string& cameraFileName, int levelCount);
    // The road of the program: image file and projection matrix (row-major 3x4).
    virtual void init(const std::string& name, const std::array<double, 12>& projection, int levelCount);

    // The camera part keeps its own set-up from a matrix or a camera file.
    using Ccamera::init;
    using Cimage::getEdge;
    // 1 without an edge map at the level; 0 when the point projects outside
    // the level (or onto its last row or column); else the edge map there.
    int getEdge(const PMVS3::Vec4f& point, int level) const;
};

} // namespace Image
