#pragma once

#include "surfacesamples.h"

#include <string>

namespace morvex::testkit
{

// Binary little-endian PLY files, committed through QSaveFile.
// Oriented points in the layout every reader of the comparison takes:
// x y z nx ny nz (float) red green blue (uchar, grey).
bool writeOrientedPointsPly(const std::string& path, const OrientedSamples& samples, std::string* error = nullptr);
// A triangle mesh: x y z (float) vertices, faces as uchar count + int indices.
bool writeMeshPly(const std::string& path, const TriangleMesh& mesh, std::string* error = nullptr);

} // namespace morvex::testkit
