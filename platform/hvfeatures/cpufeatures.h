#pragma once

namespace hvfeatures
{

// Whether the processor runs the layer's AVX2 loops. Tested at run time (a
// resolver chosen by the loader would run before the thread sanitizer's run
// time is up). MORVEX_NO_AVX2 set to anything but "0" forces the plain loops,
// so that they are tested on processors that have AVX2.
bool hasAvx2();

} // namespace hvfeatures
