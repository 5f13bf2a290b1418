/*
 * Turns stored oriented points into a VTK surface mesh by running the octree's Poisson pipeline.
 * Samples are kept as doubles until computeMesh, which holds a process-wide lock while run filters
 * them to floats, builds and refines the tree, solves it and extracts the iso-surface. The surface
 * passes through an intermediate mesh store and is mapped back to the caller's frame on its way
 * into the output. Setting samples does not touch the output; it changes at the next computeMesh,
 * and getMesh hands out whatever the last one left.
 */
#include "poissonmesher.h"

#include "coredmeshdata.h"
#include "octree.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>

namespace hv
{

using namespace poisson;

namespace
{

// The octree's pools and node mode are process-wide: one run at a time.
std::mutex& runLock()
{
    static std::mutex m;
    return m;
}

// Two points at opposite limits span 2e37, and the default scale of 1.25 gives a cube edge of
// 2.5e37, well below the float maximum of about 3.4e38.
constexpr float kMaxCoordinate = 1e37f;

} // namespace

PoissonMesher::PoissonMesher() : PoissonMesher(Parameters()) {}

// The mesher owns one reference to the output mesh from here until the destructor releases it.
PoissonMesher::PoissonMesher(const Parameters& parameters) : parameters_(parameters), outputMesh_(vtkPolyData::New()) {}

PoissonMesher::~PoissonMesher()
{
    outputMesh_->Delete();
}

void PoissonMesher::setPointsAndNormals(const std::vector<std::array<double, 3>>& points,
                                        const std::vector<std::array<double, 3>>& normals)
{
    std::printf(" num points and normals : %zu %zu\n", points.size(), normals.size());
    if (points.size() != normals.size()) {
        std::fprintf(stderr, "PoissonMesher: %zu points but %zu normals; the samples are refused\n", points.size(),
                     normals.size());
        // Earlier samples go too, so the next computeMesh cannot mesh stale data.
        points_.clear();
        normals_.clear();
        return;
    }
    points_ = points;
    normals_ = normals;
}

void PoissonMesher::getMesh(vtkPolyData* target) const
{
    target->ShallowCopy(outputMesh_);
}

void PoissonMesher::computeMesh()
{
    // Held to the end of the function, so the pools are also released before a waiting caller can
    // start filling them.
    std::lock_guard<std::mutex> lock(runLock());
    try {
        if (!run())
            outputMesh_->Initialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PoissonMesher: the reconstruction was dropped: %s\n", e.what());
        outputMesh_->Initialize();
    }
    // Whatever the outcome, the next run starts from fresh pools; release the
    // memory of this one now.
    OctNode::childPool.configure(0);
    SparseMatrix::entryPool.releaseAll();
}

// Returns false only for points without a usable extent. Expects points_ and normals_ to be
// equally long, which setPointsAndNormals ensures.
bool PoissonMesher::run()
{
    const Parameters& p = parameters_;
    outputMesh_->Initialize();

    // Samples that cannot be placed are dropped before the bounding cube is
    // taken: positions that are not finite as 32-bit reals, or so large that
    // the cube's edge (extent times the bounding scale) could overflow.
    std::vector<Point3f> points, normals;
    points.reserve(points_.size());
    normals.reserve(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        Point3f q, n;
        bool finite = true;
        for (int a = 0; a < 3; ++a) {
            q[a] = float(points_[i][a]);
            n[a] = float(normals_[i][a]);
            finite = finite && std::isfinite(q[a]) && std::fabs(q[a]) <= kMaxCoordinate;
        }
        // Only the position decides; a sample with an invalid normal is passed on.
        if (finite) {
            points.push_back(q);
            normals.push_back(n);
        }
    }
    if (points.size() != points_.size())
        std::fprintf(stderr, "PoissonMesher: %zu samples without a finite position were dropped\n",
                     points_.size() - points.size());

    CoredVectorMeshData mesh;
    OctNodeData::indexMode = true;
    Octree tree;
    const PiecewisePolynomial<2> kernel = PiecewisePolynomial<2>::bSpline(0.5);
    OctNode::pooledChildren = true;
    OctNode::childPool.configure(4096);
    Point3f centre;
    float scale = 1;

    tree.radius = float(std::fabs(kernel.terms.front().start));
    // The degree-2 kernel starts at -1.5, so radius is 1.5 and width is int(3.999998) = 3. Without
    // the small subtraction it would be 4.
    tree.width = int((tree.radius + 0.5 - 1e-6) * 2);
    // One finest cell of a unit cube: depth 6 gives 1/64.
    const float smooth = float(1.0 / (1 << p.maxDepth));
    if (smooth > 0)
        tree.postNormalSmooth = smooth;
    tree.fData.configure(p.maxDepth, kernel, 0, 1);

    if (!points.empty()) {
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a)
            lo[a] = hi[a] = points[0][a];
        for (const Point3f& q : points)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
        float extent = 0;
        for (int a = 0; a < 3; ++a)
            extent = std::max(extent, hi[a] - lo[a]);
        // The longest axis sets the cube, so a flat set still passes: extents 2, 3 and 0 give 3 *
        // 1.25 = 3.75. A very large boundingScale can still overflow here.
        const float cube = extent * float(p.boundingScale);
        if (!(extent > 0) || !std::isfinite(cube)) {
            std::fprintf(stderr, "PoissonMesher: the points have no usable extent; no surface\n");
            return false;
        }
    }

    // centre and scale are filled in here and later undo the normalisation of the points.
    tree.buildFromSamples(points, normals, p.maxDepth, p.maxDepth - 2, float(p.samplesPerNode), float(p.boundingScale),
                          centre, scale, p.adaptiveSampleDepth, int(p.normalsAsConfidence));
    tree.refineNearSamples(p.refineDistance);
    // The divergence is the right-hand side of the solve, and the iso value and the extraction
    // need the solved coefficients, so these steps cannot be reordered.
    tree.computeDivergence();
    tree.refineNearDivergence(p.refineDistance);
    tree.solveAllDepths(p.solverBlockDepth);
    const float iso = tree.isoValue();
    if (p.isoBlockDepth != 0)
        tree.extractIsoSurfaceInBlocks(iso, p.isoBlockDepth, mesh, 1, p.splitPolygonsAtCentroid, p.keepPolygons);
    else
        tree.extractIsoSurface(iso, mesh, 1, p.splitPolygonsAtCentroid, p.keepPolygons);
    std::printf(" polygon count : %d\n", mesh.polygonCount());

    const int inCore = int(mesh.inCorePoints.size());
    const vtkIdType P = inCore + mesh.outOfCorePointCount();
    const vtkIdType F = mesh.polygonCount();
    // The store is read back sequentially from its beginning.
    mesh.rewind();
    vtkPoints* vpoints = vtkPoints::New();
    vpoints->Allocate(P, 1000);
    outputMesh_->Allocate(F, 1000);
    auto insert = [&](const Point3f& q) {
        float x[3];
        for (int a = 0; a < 3; ++a)
            x[a] = q[a] * scale + centre[a];
        vpoints->InsertNextPoint(double(x[0]), double(x[1]), double(x[2]));
    };
    // In-core points must go in first, because out-of-core indices are offset by inCore: with 100
    // in-core points, out-of-core vertex 7 gets id 107.
    for (const Point3f& q : mesh.inCorePoints)
        insert(q);
    Point3f q;
    while (mesh.readOutOfCorePoint(q))
        insert(q);
    std::vector<CoredVertex> polygon;
    for (vtkIdType f = 0; f < F; ++f) {
        mesh.readPolygon(polygon);
        vtkIdList* ids = vtkIdList::New();
        for (const CoredVertex& v : polygon)
            ids->InsertNextId(v.inCore ? v.index : v.index + inCore);
        // Loops kept whole go in as polygons; a triangle cell with more than
        // three points would be malformed.
        outputMesh_->InsertNextCell(polygon.size() == 3 ? VTK_TRIANGLE : VTK_POLYGON, ids);
        // The cell array has copied the ids, so the list can go.
        ids->Delete();
    }
    outputMesh_->SetPoints(vpoints);
    // The mesh holds its own reference to the points by now.
    vpoints->Delete();
    return true;
}

} // namespace hv
