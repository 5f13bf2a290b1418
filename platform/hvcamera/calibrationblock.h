#pragma once

#include "hvcamera_export.h"

#include <array>
#include <vector>

class QDataStream;

namespace hv
{

class CameraModel;
class SparsePointSet;
class VoxelGrid;

// The calibration as one self-delimiting block of a caller's stream:
// quint32 "HVCB", quint16 major, quint16 minor, QByteArray body,
// QByteArray SHA-256 of the body. The body is a big-endian stream of the
// cameras, points, box state and frame transform, ending with "ENDB".
class HVCAMERA_EXPORT CalibrationBlock
{
public:
    static constexpr unsigned kMagic = 0x48564342u;     // "HVCB"
    static constexpr unsigned kEndMarker = 0x454E4442u; // "ENDB"
    static constexpr int kMajor = 1;
    static constexpr int kMinor = 0;

    static void write(QDataStream& out, const std::vector<CameraModel>& cameras, const SparsePointSet& points,
                      const VoxelGrid& grid, const std::array<double, 16>& frame);

    // Reads one block. On success fills the outputs and returns true. On
    // failure the outputs are untouched and the stream status tells why:
    // ReadCorruptData for a wrong magic, ReadPastEnd for truncated framing,
    // Ok when the framing was complete but the content was rejected.
    static bool read(QDataStream& in, std::vector<CameraModel>& cameras, SparsePointSet& points, VoxelGrid& grid,
                     std::array<double, 16>& frame);
};

} // namespace hv
