#ifndef KEYPOINT_H
#define KEYPOINT_H

#include "hvsfmglobal.h"

// One detected feature of an image. Positions are centred and y-up:
// x = column - width/2 - 0.5, y = height/2 - row - 0.5, in pixels.
class HVSFM_EXPORT Keypoint
{
public:
    Keypoint() = default;
    Keypoint(float x, float y);
    Keypoint(const Keypoint&) = default;
    Keypoint(Keypoint&&) noexcept = default;
    Keypoint& operator=(const Keypoint&) = default;
    Keypoint& operator=(Keypoint&&) noexcept = default;
    virtual ~Keypoint();

    // Descriptor bytes of the key; a plain key has none.
    virtual const unsigned char* GetDescriptor() const;

    float x = 0.0f;
    float y = 0.0f;
    // The pixel under the key as the image loader delivers it: blue, green, red.
    // Zero for a key on the first row or column or outside the image.
    unsigned char colour[3] = {0, 0, 0};
    // Index of the reconstructed point the key observes: -1 none, -2 removed
    // as an outlier by bundle adjustment.
    int extra = -1;
    // Index of the track the key belongs to, -1 none.
    int track = -1;
};

#endif
