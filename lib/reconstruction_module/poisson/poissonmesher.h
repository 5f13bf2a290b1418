#ifndef HV_POISSONMESHER_H
#define HV_POISSONMESHER_H

#include "hvpoisson_export.h"

#include <array>
#include <vector>

class vtkPolyData;

namespace hv
{

// Turns oriented points (positions with normals, any frame, any normal
// length) into a closed triangle mesh by Poisson surface reconstruction over
// an adaptive octree of degree-2 B-splines. The output is in the caller's
// frame, oriented outward (from where the normals point away).
//
// Use: construct, setPointsAndNormals, computeMesh, getMesh.
//
// Threading: computeMesh runs in the caller's thread and spreads parallel
// loops over the process's task pool. The octree code keeps process-wide pools
// and a mode flag, so computeMesh calls are serialised by a process-wide lock:
// a second caller waits. With a fixed pool size the output is the same on
// every run.
//
// Bad input: positions that are not finite (as 32-bit reals) are dropped;
// samples with a zero-length or invalid normal are not splatted; unequal
// point and normal counts are refused (warning, empty output); a point set
// without extent gives an empty mesh and a warning. Running out of memory
// drops the run: the output is empty and a warning goes to standard error.
// computeMesh never throws.
class HVPOISSON_EXPORT PoissonMesher
{
public:
    // The reconstruction's settings; the defaults are the program's.
    struct Parameters {
        int maxDepth = 6;
        int solverBlockDepth = 8;
        int samplesPerNode = 1;
        int isoBlockDepth = 8;
        int splitPolygonsAtCentroid = 0;
        int keepPolygons = 0;
        int refineDistance = 3;
        int adaptiveSampleDepth = 1;
        double boundingScale = 1.25;
        double normalsAsConfidence = 0.0;
    };

    PoissonMesher();
    explicit PoissonMesher(const Parameters& parameters);
    virtual ~PoissonMesher();
    PoissonMesher(const PoissonMesher&) = delete;
    PoissonMesher& operator=(const PoissonMesher&) = delete;

    void setPointsAndNormals(const std::vector<std::array<double, 3>>& points,
                             const std::vector<std::array<double, 3>>& normals);
    void computeMesh();
    // Makes target a shallow copy of the output (it shares the arrays).
    void getMesh(vtkPolyData* target) const;

    const Parameters& parameters() const { return parameters_; }

private:
    std::vector<std::array<double, 3>> points_;
    std::vector<std::array<double, 3>> normals_;
    Parameters parameters_;
    vtkPolyData* outputMesh_;

    bool run();
};

} // namespace hv

#endif
