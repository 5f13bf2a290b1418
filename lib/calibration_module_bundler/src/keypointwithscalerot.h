/*
 * Adds two plain floats to the described key, while copying, moving and descriptor access work as
 * in the base class.
 */
#ifndef KEYPOINTWITHSCALEROT_H
#define KEYPOINTWITHSCALEROT_H

#include "keypointwithdesc.h"

// A key with descriptor, detection scale and orientation.
class HVSFM_EXPORT KeypointWithScaleRot : public KeypointWithDesc
{
public:
    // No constructor takes values, so scale, orientation and the inherited fields are filled in
    // after construction.
    KeypointWithScaleRot() = default;
    KeypointWithScaleRot(const KeypointWithScaleRot&) = default;
    KeypointWithScaleRot(KeypointWithScaleRot&&) noexcept = default;
    KeypointWithScaleRot& operator=(const KeypointWithScaleRot&) = default;
    KeypointWithScaleRot& operator=(KeypointWithScaleRot&&) noexcept = default;
    ~KeypointWithScaleRot() override;

    float scale = 0.0f;
    float orientation = 0.0f;
};

#endif
