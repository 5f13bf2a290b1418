/*
 * Extends the plain key with a byte vector, so copying a key duplicates its bytes and moving one
 * hands them over.
 */
#ifndef KEYPOINTWITHDESC_H
#define KEYPOINTWITHDESC_H

#include "keypoint.h"

#include <vector>

// A key that carries its descriptor bytes. The key owns them.
class HVSFM_EXPORT KeypointWithDesc : public Keypoint
{
public:
    KeypointWithDesc() = default;
    KeypointWithDesc(float x, float y, std::vector<unsigned char> desc);
    KeypointWithDesc(const KeypointWithDesc&) = default;
    KeypointWithDesc(KeypointWithDesc&&) noexcept = default;
    KeypointWithDesc& operator=(const KeypointWithDesc&) = default;
    KeypointWithDesc& operator=(KeypointWithDesc&&) noexcept = default;
    ~KeypointWithDesc() override;

    // The pointer aims into descriptor: resizing or assigning that vector, or destroying the key,
    // invalidates it.
    const unsigned char* GetDescriptor() const override;

    std::vector<unsigned char> descriptor;
};

#endif
