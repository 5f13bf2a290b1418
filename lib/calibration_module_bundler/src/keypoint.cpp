/*
 * Defines the plain key, which answers null when asked for descriptor bytes.
 */
#include "keypoint.h"

Keypoint::Keypoint(float px, float py) : x(px), y(py) {}

Keypoint::~Keypoint() = default;

const unsigned char* Keypoint::GetDescriptor() const
{
    return nullptr;
}
