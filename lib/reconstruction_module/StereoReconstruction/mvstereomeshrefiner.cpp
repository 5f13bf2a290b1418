/*
 * Refines a triangle surface towards a dense stereo point cloud. refineSurface() obtains the cloud
 * if needed, picks a starting mesh, then repeats runIteration(), which ties vertices to nearby
 * cloud points, pulls them along their normals, remeshes, smooths and publishes the result to the
 * project. The mesh lives in workingMesh_ between steps and is turned into an OGF surface for
 * remeshing and displacement. meanEdgeLength_, measured after each remesh, scales the search
 * distance and the step size. Stop requests are polled between steps, and a run counts as
 * successful only if it reaches the end.
 */
#include "mvstereomeshrefiner.h"

#include "pmvswrapper.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/interruper.h"
#include "common_libs/util/stagetimer.h"
#include "hvcamera/calibrationinfo.h"
#include "hvmeshkit/graphitemeshrepair.h"
#include "hvmeshkit/graphitesurfaceremesher.h"
#include "hvmeshkit/ogf/mapbuilder.h"
#include "hvmeshkit/ogf/mapenumerator.h"
#include "hvmeshkit/ogf/surface.h"

#include <QDebug>

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

namespace hv
{
namespace reconstruction
{

namespace
{

// PMVSWrapper behind the engine interface.
class PMVSEngine : public DensePointEngine
{
public:
    PMVSEngine()
    {
        // Direct delivery forwards progress on the thread that computes, without needing an event
        // loop there.
        QObject::connect(&wrapper_, &PMVSWrapper::percentageCompleted, this, &DensePointEngine::percentageCompleted,
                         Qt::DirectConnection);
    }
    void enableHullBound() override { wrapper_.enableHullBound(); }
    void setCalibration(Calibration_Info* calibration) override { wrapper_.setCalibration(calibration); }
    void setInterrupt(hv::util::Interruper* interrupt) override { wrapper_.setInterrupt(interrupt); }
    void setProjectData(hv::ProjectData* projectData) override { wrapper_.setProjectData(projectData); }
    void setPercentageLimits(int first, int last) override { wrapper_.setPercentageLimits(first, last); }
    void computeDensePoints() override { wrapper_.computeDensePoints(); }
    bool lastRunSucceeded() const override { return wrapper_.lastRunSucceeded(); }

private:
    PMVSWrapper wrapper_;
};

// Looks only at polygon cells, so a mesh made of lines or loose points has no triangle.
bool hasTriangle(vtkPolyData* mesh)
{
    if (!mesh || mesh->GetNumberOfPoints() < 3)
        return false;
    vtkCellArray* polys = mesh->GetPolys();
    if (!polys)
        return false;
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (polys->InitTraversal(); polys->GetNextCell(ids);)
        if (ids->GetNumberOfIds() >= 3)
            return true;
    return false;
}

// Replaces the mesh by a copy of the filter's output. The copy is a new object, so the previous
// mesh, often the filter's input, is not written to.
template <class Filter> void deepCopyOutput(Filter* filter, vtkSmartPointer<vtkPolyData>& mesh)
{
    filter->Update();
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    copy->DeepCopy(filter->GetOutput());
    mesh = copy;
}

} // namespace

DensePointEngine::~DensePointEngine() = default;

MVStereoMeshRefiner::MVStereoMeshRefiner()
    : workingMesh_(vtkSmartPointer<vtkPolyData>::New()),
      denseEngineFactory_([] { return std::unique_ptr<DensePointEngine>(new PMVSEngine); })
{
}

MVStereoMeshRefiner::~MVStereoMeshRefiner() = default;

void MVStereoMeshRefiner::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
}

void MVStereoMeshRefiner::setProjectData(ProjectData* data)
{
    projectData_ = data;
}

void MVStereoMeshRefiner::setContextData(ContextData* context)
{
    context_ = context;
    // Points into the context, which therefore has to outlive the runs that use it.
    stop_ = context ? &context->refinementStop : nullptr;
}

void MVStereoMeshRefiner::resetIterations()
{
    freshStart_ = true;
}

void MVStereoMeshRefiner::setDenseEngineFactory(DensePointEngineFactory factory)
{
    // An empty function is ignored, so that the factory stays callable.
    if (factory)
        denseEngineFactory_ = std::move(factory);
}

bool MVStereoMeshRefiner::stopRequested() const
{
    return stop_ && stop_->isInterrupted();
}

// Tests in dependency order: the calibration is read only once the project is known to exist.
// Project info is not required, since computeDensePoints() checks it before use.
bool MVStereoMeshRefiner::checkInputs() const
{
    if (!projectData_)
        qWarning() << " surface refinement: no project data ";
    else if (!projectData_->calibration)
        qWarning() << " surface refinement: no calibration ";
    else if (!context_)
        qWarning() << " surface refinement: no settings ";
    else
        return true;
    return false;
}

void MVStereoMeshRefiner::refineSurface()
{
    runSucceeded_ = false;
    stageSeconds_ = StageSeconds();
    if (!checkInputs())
        return;
    if (freshStart_)
        currentPercentage_ = startPercentage_;
    Q_EMIT percentageCompleted(currentPercentage_);

    if (!projectData_->densePointsValid || context_->refinementSettings.recomputePointCloud) {
        if (stopRequested())
            return;
        Step dense = Step::Failed;
        {
            util::StageTimer timer(stageSeconds_.densePoints);
            dense = computeDensePoints();
        }
        if (dense != Step::Done || stopRequested())
            return;
    }

    if (initializeMesh() != Step::Done)
        return;
    Q_EMIT meshInitializedSignal();
    if (stopRequested())
        return;

    statusStep_ = 1;
    Q_EMIT displayProcessInfoSignal(processNumber_, statusStep_);

    // Shares the percentage still left among the iterations. The running value is cut to an
    // integer each time: from 30, with 70 left for 8 iterations, it goes 38, 46, 54 and ends at
    // 94, and the final emit supplies the end value.
    const double increment = static_cast<double>(endPercentage_ - currentPercentage_) / iterationCount_;
    targetEdgeLength_ = static_cast<double>(projectData_->calibration->computeAverageEdgeLength());
    remeshingOn_ = true;
    if (freshStart_)
        iterationCounter_ = 0;

    util::StageTimer timer(stageSeconds_.iterations);
    while (iterationCounter_ < iterationCount_) {
        if (runIteration() != Step::Done || stopRequested())
            return;
        // Two extra publications before the last iteration, each with a
        // chance to subdivide, so that detail can still grow late in the run.
        if (iterationCounter_ >= 6 && iterationCounter_ != iterationCount_ - 1) {
            std::cout << " update display " << std::endl;
            // The counter starts at zero, so with nine iterations this part would run for 6 and 7
            // and skip 8. Normals come after the subdivision because it adds points.
            subdivideIfCoarse();
            computeNormals();
            projectData_->setOptimizedMesh(workingMesh_);
            if (stopRequested()) {
                if (iterationCounter_ > 1)
                    Q_EMIT hasNewDataToSaveSignal();
                return;
            }
        }
        currentPercentage_ = static_cast<int>(static_cast<double>(currentPercentage_) + increment);
        Q_EMIT percentageCompleted(currentPercentage_);
        ++iterationCounter_;
    }

    if (iterationCounter_ > 1)
        Q_EMIT hasNewDataToSaveSignal();
    Q_EMIT percentageCompleted(endPercentage_);
    statusStep_ = 2;
    Q_EMIT displayProcessInfoSignal(processNumber_, statusStep_);
    workingMesh_ = vtkSmartPointer<vtkPolyData>::New();
    vertexPointLists_.clear();
    freshStart_ = false;
    runSucceeded_ = true;
}

MVStereoMeshRefiner::Step MVStereoMeshRefiner::computeDensePoints()
{
    statusStep_ = 0;
    if (stopRequested())
        return Step::Stopped;
    Q_EMIT displayProcessInfoSignal(processNumber_, statusStep_);

    // Dense stereo gets the first 30 percent of the bar; a range of 0 to 100 gives a window of 30,
    // and the iterations share the rest.
    const int window = static_cast<int>((endPercentage_ - startPercentage_) * 0.3);
    std::unique_ptr<DensePointEngine> engine = denseEngineFactory_();
    // The cloud is computed aside and adopted only when complete, so that a
    // pause or a failure leaves the project's previous cloud as it was.
    ProjectData computed;
    computed.calibration = projectData_->calibration;
    computed.projectInfo = projectData_->projectInfo;
    engine->enableHullBound();
    engine->setCalibration(projectData_->calibration);
    engine->setInterrupt(stop_);
    engine->setProjectData(&computed);
    engine->setPercentageLimits(startPercentage_, startPercentage_ + window);
    const QMetaObject::Connection relay = connect(engine.get(), &DensePointEngine::percentageCompleted, this,
                                                  &MVStereoMeshRefiner::percentageCompleted, Qt::DirectConnection);

    if (stopRequested())
        return Step::Stopped;
    engine->computeDensePoints();
    disconnect(relay);
    // Checked before the engine's own result, so that a pause is returned as Stopped and logs no
    // failure.
    if (stopRequested())
        return Step::Stopped;
    if (!engine->lastRunSucceeded()) {
        qWarning() << " surface refinement: the dense point cloud could not be computed ";
        return Step::Failed;
    }
    projectData_->adoptDenseCloud(computed);
    projectData_->rebuildDensePointCloud();
    // Set after the cloud is in place. From then on refineSurface() skips this stage unless the
    // settings ask for a new cloud.
    projectData_->densePointsValid = true;
    if (projectInfo_)
        projectInfo_->densePointsComputed = true;
    Q_EMIT hasNewDataToSaveSignal();
    currentPercentage_ = startPercentage_ + window;
    return Step::Done;
}

// Chooses the surface to start from: the visual hull when the settings ask for it, otherwise the
// project's optimized mesh if it has more than 10 cells, with the hull as fallback. An optimized
// mesh of exactly 10 cells is thus ignored.
MVStereoMeshRefiner::Step MVStereoMeshRefiner::initializeMesh()
{
    const bool fromHull = context_->refinementSettings.initializeFromVisualHull;
    // Copies, not references: the 3D view holds the shared objects.
    auto hull = vtkSmartPointer<vtkPolyData>::New();
    projectData_->copyVisualHullSurface(hull);
    vtkSmartPointer<vtkPolyData> source = hull;
    if (!fromHull) {
        auto optimized = vtkSmartPointer<vtkPolyData>::New();
        projectData_->copyOptimizedMesh(optimized);
        if (optimized->GetNumberOfCells() > 10)
            source = optimized;
    }
    if (!hasTriangle(source)) {
        qWarning() << " surface refinement: the starting surface has no triangle ";
        return Step::Failed;
    }
    workingMesh_ = source;
    // Overwrites the project's optimized mesh, so an earlier result is replaced even if the run
    // stops soon after.
    if (fromHull)
        projectData_->setOptimizedMesh(hull);
    // The setting and the internal choice run opposite ways: 0 selects vtkSmoothPolyDataFilter in
    // smoothMesh(), any other value the windowed sinc filter.
    smoothingChoice_ = context_->refinementSettings.smoothingFilter == 0 ? 1 : 0;
    return Step::Done;
}

// One round of associating, displacing, remeshing, smoothing and publishing. The project is
// updated in the last step, so a stop or failure midway leaves it with the mesh published before.
MVStereoMeshRefiner::Step MVStereoMeshRefiner::runIteration()
{
    OGF::Surface surface;
    polyDataToSurface(surface);
    // Later iterations of a fresh run start from a mesh the previous one remeshed at its end. The
    // first needs this call also because it sets meanEdgeLength_, which the association depends
    // on.
    if (iterationCounter_ == 0 || !freshStart_) {
        if (!repairAndRemesh(surface))
            return Step::Failed;
    }
    // Writing the surface back makes the point ids of workingMesh_ equal to the vertex numbers,
    // which lets associateDensePoints() look up a vertex's normal by its number.
    surfaceToPolyData(surface);
    computeNormals();
    Step association = Step::Failed;
    {
        util::StageTimer timer(stageSeconds_.association);
        association = associateDensePoints(surface);
    }
    if (association != Step::Done)
        return association;

    // Repeats the numbering used in associateDensePoints(). It matches because the surface has not
    // changed since, and it must, as vertexPointLists_ is indexed by it.
    OGF::MapVertexAttribute<int> number;
    OGF::MapEnumerator::enumerate_vertices(surface, number, 0, 1);
    {
        util::StageTimer timer(stageSeconds_.displacement);
        // The lists stay fixed while positions are updated in place, so later vertices and passes
        // see the moves already made. With unit normals a vertex travels at most 5 times 0.5, or
        // 2.5 mean edge lengths.
        for (int pass = 0; pass < 5; ++pass) {
            if (stopRequested())
                return Step::Stopped;
            for (auto v : surface.vertices())
                moveVertex(number[v], surface, v.index());
        }
    }

    // Remeshing can change the vertex set, so the point lists no longer apply after this; the next
    // iteration rebuilds them.
    if (!repairAndRemesh(surface))
        return Step::Failed;
    surfaceToPolyData(surface);
    if (stopRequested())
        return Step::Stopped;
    smoothMesh();
    if (stopRequested())
        return Step::Stopped;
    computeNormals();
    projectData_->setOptimizedMesh(workingMesh_);
    return Step::Done;
}

// Vertices are added in point order, so the point ids in each cell address them directly.
void MVStereoMeshRefiner::polyDataToSurface(OGF::Surface& surface)
{
    OGF::MapBuilder builder(&surface);
    builder.begin_surface();
    const vtkIdType P = workingMesh_->GetNumberOfPoints();
    for (vtkIdType k = 0; k < P; ++k) {
        double p[3];
        workingMesh_->GetPoint(k, p);
        builder.add_vertex(p[0], p[1], p[2]);
    }
    const vtkIdType cells = workingMesh_->GetNumberOfCells();
    for (vtkIdType c = 0; c < cells; ++c) {
        vtkIdType n = 0;
        const vtkIdType* ids = nullptr;
        workingMesh_->GetCellPoints(c, n, ids);
        // Reversed: the repair winds the surface outward again.
        builder.begin_facet();
        for (vtkIdType k = n - 1; k >= 0; --k)
            builder.add_vertex_to_facet(static_cast<int>(ids[k]));
        builder.end_facet();
    }
    builder.end_surface();
}

void MVStereoMeshRefiner::surfaceToPolyData(const OGF::Surface& surface)
{
    OGF::MapVertexAttribute<int> vertexNumber;
    OGF::MapFacetAttribute<int> facetNumber;
    const int vertices = OGF::MapEnumerator::enumerate_vertices(surface, vertexNumber, 0, 1);
    const int facets = OGF::MapEnumerator::enumerate_facets(surface, facetNumber, 0, 1);
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetDataTypeToDouble();
    points->Allocate(vertices, 1000);
    // Points go in by iteration order while the cells use vertexNumber; the two have to agree, or
    // the cells would join the wrong points.
    for (auto v : surface.vertices()) {
        const OGF::Point3d& p = surface.point(v);
        points->InsertNextPoint(p.x, p.y, p.z);
    }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->AllocateEstimate(facets, 3);
    std::vector<vtkIdType> ids;
    for (auto f : surface.facets()) {
        ids.clear();
        const OGF::Map::Halfedge first = surface.halfedge(f);
        OGF::Map::Halfedge h = first;
        // Walks the halfedges round the facet. The size test ends a ring that never returns to its
        // first halfedge: with 4 vertices it stops at 5 ids.
        do {
            ids.push_back(vertexNumber[surface.vertex(h)]);
            h = surface.next(h);
        } while (h != first && ids.size() <= static_cast<std::size_t>(vertices));
        mesh->InsertNextCell(ids.size() == 3 ? VTK_TRIANGLE : VTK_POLYGON, static_cast<vtkIdType>(ids.size()),
                             ids.data());
    }
    mesh->SetPoints(points);
    workingMesh_ = vtkSmartPointer<vtkPolyData>::New();
    workingMesh_->DeepCopy(mesh);
}

// Repairs the surface in place, remeshes it towards targetEdgeLength_ and measures the mean edge.
// A false return makes the iteration fail.
bool MVStereoMeshRefiner::repairAndRemesh(OGF::Surface& surface)
{
    util::StageTimer timer(stageSeconds_.remeshing);
    GraphiteMeshRepair repair(surface);
    if (!repair.repair()) {
        qWarning() << " surface refinement: the surface could not be repaired " << repair.report().c_str();
        return false;
    }
    GraphiteSurfaceRemesher remesher;
    RemeshingParameters params = remesher.get_params();
    params.target_edge_length = targetEdgeLength_;
    if (remeshingOn_) {
        remesher.set_params(params);
        remesher.load_mesh(&surface);
        if (!remesher.remesh()) {
            qWarning() << " surface refinement: the surface could not be remeshed " << remesher.report().c_str();
            return false;
        }
    }
    meanEdgeLength_ = surface.mean_edge_length();
    // Written as a negation so that NaN is rejected too.
    if (!(meanEdgeLength_ > 0.0)) {
        qWarning() << " surface refinement: the surface has no edge ";
        return false;
    }
    return true;
}

// Gives each vertex ten dense points to be pulled towards. The locator returns the 30 nearest,
// closest first, and the first ten that pass the normal and distance tests are kept. A vertex that
// finds fewer stays where it is. Without a usable cloud the lists are empty and the step still
// succeeds.
MVStereoMeshRefiner::Step MVStereoMeshRefiner::associateDensePoints(const OGF::Surface& surface)
{
    const std::vector<cv::Point3d>& dense = projectData_->densePoints;
    const std::vector<cv::Point3d>& denseNormals = projectData_->denseNormals;
    // Locator ids map back to dense ids; points that are not finite are left
    // out (they would break the locator's bounds).
    std::vector<vtkIdType> denseId;
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetDataTypeToDouble();
    points->Allocate(static_cast<vtkIdType>(dense.size()), 1000);
    for (std::size_t k = 0; k < dense.size(); ++k) {
        const cv::Point3d& p = dense[k];
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
            points->InsertNextPoint(p.x, p.y, p.z);
            // If dense point 1 is not finite, locator ids 0 and 1 stand for dense ids 0 and 2.
            denseId.push_back(static_cast<vtkIdType>(k));
        }
    }
    if (stopRequested())
        return Step::Stopped;
    // The cut-off below is twice this, eight mean edges: a mean edge of 0.5 gives 2 here and 4
    // there.
    const double e = 4.0 * meanEdgeLength_;
    if (stopRequested())
        return Step::Stopped;
    const bool usable = !denseId.empty() && denseNormals.size() == dense.size();
    if (!denseId.empty() && !usable)
        qWarning() << " surface refinement: " << denseNormals.size() << " dense normals for " << dense.size()
                   << " dense points; no point is associated ";
    auto cloud = vtkSmartPointer<vtkPolyData>::New();
    cloud->SetPoints(points);
    auto locator = vtkSmartPointer<vtkPointLocator>::New();
    if (usable) {
        locator->SetDataSet(cloud);
        locator->BuildLocator();
    }
    if (stopRequested())
        return Step::Stopped;

    OGF::MapVertexAttribute<int> number;
    const int vertices = OGF::MapEnumerator::enumerate_vertices(surface, number, 0, 1);
    vertexPointLists_.assign(static_cast<std::size_t>(vertices), {});
    vtkDataArray* normals = workingMesh_->GetPointData()->GetNormals();
    const vtkIdType normalCount = normals ? normals->GetNumberOfTuples() : 0;
    std::cout << vertexPointLists_.size() << " " << normalCount << " " << dense.size() << " " << meanEdgeLength_
              << std::endl;

    int variable = 0;
    auto found = vtkSmartPointer<vtkIdList>::New();
    std::vector<int> accepted;
    for (auto v : surface.vertices()) {
        if (stopRequested())
            return Step::Stopped;
        const int i = number[v];
        if (!usable || i >= normalCount)
            continue;
        double n[3];
        normals->GetTuple(i, n);
        const OGF::Point3d& p = surface.point(v);
        const double x[3] = {p.x, p.y, p.z};
        locator->FindClosestNPoints(30, x, found);
        accepted.clear();
        for (vtkIdType k = 0; k < found->GetNumberOfIds() && accepted.size() < 10; ++k) {
            const vtkIdType c = denseId[static_cast<std::size_t>(found->GetId(k))];
            const cv::Point3d& N = denseNormals[static_cast<std::size_t>(c)];
            const cv::Point3d& q = dense[static_cast<std::size_t>(c)];
            const double distance =
                std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z));
            // A positive dot product means less than 90 degrees between the normals, which keeps
            // out points on the opposite side of a thin part.
            if (n[0] * N.x + n[1] * N.y + n[2] * N.z > 0.0 && distance < 2.0 * e)
                accepted.push_back(static_cast<int>(c));
        }
        // The loop stops at ten, so a list is either full or left empty.
        if (accepted.size() == 10) {
            vertexPointLists_[static_cast<std::size_t>(i)] = accepted;
            ++variable;
        }
    }
    std::cout << " num variable vertices : " << variable << " " << vertexPointLists_.size() << " " << 0 << std::endl;
    return Step::Done;
}

// Moves a vertex towards the centroid of its dense points, but only along its normal, so any
// sideways offset is ignored.
void MVStereoMeshRefiner::moveVertex(int number, OGF::Surface& surface, int vertex)
{
    if (number < 0 || static_cast<std::size_t>(number) >= vertexPointLists_.size())
        return;
    const std::vector<int>& list = vertexPointLists_[static_cast<std::size_t>(number)];
    if (list.size() < 4)
        return;
    OGF::Point3d c;
    for (int k : list) {
        const cv::Point3d& q = projectData_->densePoints[static_cast<std::size_t>(k)];
        c += OGF::Point3d(q.x, q.y, q.z);
    }
    c = c / static_cast<double>(list.size());
    const OGF::Map::Vertex v(vertex);
    const OGF::Vector3d n = surface.vertex_normal(v);
    const OGF::Point3d p = surface.point(v);
    const double h = n.dot(c - p);
    // Caps the move at half a mean edge and keeps the sign apart: with a mean edge of 1, h of -0.8
    // moves the vertex by -0.5 and h of 0.3 by 0.3.
    const double step = std::min(std::abs(h), 0.5 * meanEdgeLength_);
    surface.set_point(v, p + n * (h < 0 ? -step : step));
}

// Splits each triangle into four when the edges are well above target and the mesh is below 60
// percent of cellLimit_, counted before the split. With a target of 1, a mean edge of 1.5 passes
// the first test.
void MVStereoMeshRefiner::subdivideIfCoarse()
{
    if (!(meanEdgeLength_ > 1.4 * targetEdgeLength_) || !(0.6 * cellLimit_ > workingMesh_->GetNumberOfCells()))
        return;
    auto subdivide = vtkSmartPointer<vtkLinearSubdivisionFilter>::New();
    subdivide->SetInputData(workingMesh_);
    subdivide->SetNumberOfSubdivisions(1);
    deepCopyOutput(subdivide.Get(), workingMesh_);
    // An estimate: every edge is halved, and the new diagonal edges are longer.
    meanEdgeLength_ /= std::sqrt(2.0);
}

void MVStereoMeshRefiner::smoothMesh()
{
    util::StageTimer timer(stageSeconds_.smoothing);
    if (smoothingChoice_ == 0) {
        auto smooth = vtkSmartPointer<vtkWindowedSincPolyDataFilter>::New();
        smooth->SetInputData(workingMesh_);
        smooth->SetNumberOfIterations(2 * smooth->GetNumberOfIterations());
        // Without normalised coordinates the filter's gain at zero frequency
        // is slightly below one, so every pass draws the whole surface
        // towards the frame's origin (0.2 % of its distance on a sphere);
        // with them the surface stays where it is.
        smooth->NormalizeCoordinatesOn();
        deepCopyOutput(smooth.Get(), workingMesh_);
    } else if (smoothingChoice_ == 1) {
        auto smooth = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
        smooth->SetInputData(workingMesh_);
        smooth->SetNumberOfIterations(2 * smooth->GetNumberOfIterations());
        deepCopyOutput(smooth.Get(), workingMesh_);
    }
}

// Has to follow each step that moves points or rebuilds the mesh, since surfaceToPolyData()
// produces no normals and the association reads them.
void MVStereoMeshRefiner::computeNormals()
{
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputData(workingMesh_);
    // Makes the normals point outward on a closed surface; their sign matters when they are
    // compared with the dense normals.
    normals->AutoOrientNormalsOn();
    normals->ComputeCellNormalsOn();
    normals->ComputePointNormalsOn();
    normals->NonManifoldTraversalOff();
    // Splitting would duplicate points at sharp edges, and point ids would no longer equal vertex
    // numbers.
    normals->SplittingOff();
    deepCopyOutput(normals.Get(), workingMesh_);
}

} // namespace reconstruction
} // namespace hv
