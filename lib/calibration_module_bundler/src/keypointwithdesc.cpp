/*
 * Takes over descriptor bytes by move and lends them out by pointer.
 */
#include "keypointwithdesc.h"

#include <utility>

KeypointWithDesc::KeypointWithDesc(float px, float py, std::vector<unsigned char> desc)
    : Keypoint(px, py), descriptor(std::move(desc))
{
}

KeypointWithDesc::~KeypointWithDesc() = default;

const unsigned char* KeypointWithDesc::GetDescriptor() const
{
    // data() of an empty vector may be non-null, so emptiness is tested explicitly.
    return descriptor.empty() ? nullptr : descriptor.data();
}
