/*
 * Gives the scaled key's virtual destructor its single out-of-line definition.
 */
#include "keypointwithscalerot.h"

KeypointWithScaleRot::~KeypointWithScaleRot() = default;
