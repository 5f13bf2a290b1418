#pragma once

#include "hvstereo_export.h"

#include <QObject>

#include <vtkSmartPointer.h>

#include <functional>
#include <memory>
#include <vector>

class Calibration_Info;
class ContextData;
class vtkPolyData;

namespace OGF
{
class Surface;
}

namespace hv
{
class ProjectData;
class ProjectInfo;
namespace util
{
class Interruper;
}

namespace reconstruction
{

// The dense point engine as the refiner drives it: PMVSWrapper in the
// program. computeDensePoints fills the given project data's dense lists and
// reports its progress between the limits.
class HVSTEREO_EXPORT DensePointEngine : public QObject
{
    Q_OBJECT
public:
    ~DensePointEngine() override;
    virtual void enableHullBound() = 0;
    virtual void setCalibration(Calibration_Info* calibration) = 0;
    virtual void setInterrupt(hv::util::Interruper* interrupt) = 0;
    virtual void setProjectData(hv::ProjectData* projectData) = 0;
    virtual void setPercentageLimits(int first, int last) = 0;
    virtual void computeDensePoints() = 0;
    // Whether the last computeDensePoints ran to its end.
    virtual bool lastRunSucceeded() const = 0;

Q_SIGNALS:
    void percentageCompleted(int);
};

using DensePointEngineFactory = std::function<std::unique_ptr<DensePointEngine>()>;

// Refines the project's surface against its dense point cloud. A run
// computes the cloud when the project has none (or the settings ask for a new
// one), starts from the visual-hull surface or the last refined mesh, and
// runs the iterations: repair and remesh to the calibration's edge length,
// attach to each vertex ten nearby dense points whose normals agree with it,
// move the vertex along its normal towards their centroid (five passes of at
// most half a mean edge each), remesh, smooth, and publish the result as the
// project's optimized mesh.
//
// Units: model units; the target edge length comes from the calibration.
// Progress goes out between the start (0) and end (100) percentages; status
// pairs are those of process 8 (0 dense points, 1 refining, 2 done).
//
// Threading: refineSurface runs on the caller's thread (the refinement
// thread); the stop flag is polled. The project data's meshes are handed over
// through its setters, so the 3D view may read the published mesh meanwhile.
//
// Bad input: a run without project data, calibration or context, or whose
// starting surface has no triangle, or whose dense step or mesh repair fails,
// ends at once with a warning, publishes nothing and reports
// lastRunSucceeded() false. A stopped dense step keeps the project's previous
// cloud and its flags. Dense normals of another count than the points give no
// association; dense points that are not finite are never associated.
class HVSTEREO_EXPORT MVStereoMeshRefiner : public QObject
{
    Q_OBJECT
public:
    MVStereoMeshRefiner();
    ~MVStereoMeshRefiner() override;

    void setProjectInfo(ProjectInfo* info);
    void setProjectData(ProjectData* data);
    void setContextData(ContextData* context);
    void resetIterations();
    void refineSurface();

    // True after a run that went to its end; false after a stopped or failed one.
    bool lastRunSucceeded() const { return runSucceeded_; }

    // Wall time of the last run's stages, in seconds (for the benchmarks).
    struct StageSeconds {
        double densePoints = 0.0;
        double iterations = 0.0; // all iterations, the parts below included
        double remeshing = 0.0;  // repair and remeshing
        double association = 0.0;
        double displacement = 0.0;
        double smoothing = 0.0;
    };
    const StageSeconds& lastStageSeconds() const { return stageSeconds_; }

    // The dense engine built for every dense step (PMVSWrapper unless set).
    void setDenseEngineFactory(DensePointEngineFactory factory);

    int iterationCounter() const { return iterationCounter_; }
    int currentPercentage() const { return currentPercentage_; }
    double meanEdgeLength() const { return meanEdgeLength_; }
    double targetEdgeLength() const { return targetEdgeLength_; }
    int smoothingChoice() const { return smoothingChoice_; }
    bool freshStart() const { return freshStart_; }

Q_SIGNALS:
    void percentageCompleted(int);
    void displayProcessInfoSignal(int, int);
    void hasNewDataToSaveSignal();
    void meshInitializedSignal();

private:
    friend class MVStereoMeshRefinerProbe; // the tests' access to the steps

    enum class Step { Done, Stopped, Failed };

    bool stopRequested() const;
    bool checkInputs() const;
    Step computeDensePoints();
    Step initializeMesh();
    Step runIteration();
    void polyDataToSurface(OGF::Surface& surface);
    void surfaceToPolyData(const OGF::Surface& surface);
    bool repairAndRemesh(OGF::Surface& surface);
    Step associateDensePoints(const OGF::Surface& surface);
    void moveVertex(int number, OGF::Surface& surface, int vertex);
    void subdivideIfCoarse();
    void smoothMesh();
    void computeNormals();

    ProjectInfo* projectInfo_ = nullptr;
    ProjectData* projectData_ = nullptr;
    ContextData* context_ = nullptr;
    hv::util::Interruper* stop_ = nullptr;
    std::vector<std::vector<int>> vertexPointLists_;
    vtkSmartPointer<vtkPolyData> workingMesh_;
    int startPercentage_ = 0;
    int endPercentage_ = 100;
    int currentPercentage_ = 0;
    const int iterationCount_ = 9;
    const int cellLimit_ = 800000;
    int iterationCounter_ = 0;
    double targetEdgeLength_ = 1.0;
    double meanEdgeLength_ = 1.0;
    // Nothing turns remeshing off today; the flag keeps the repair-only path.
    bool remeshingOn_ = true;
    bool freshStart_ = false;
    int smoothingChoice_ = 0; // 0 windowed sinc, 1 Laplacian
    const int processNumber_ = 8;
    int statusStep_ = 0;
    bool runSucceeded_ = false;
    DensePointEngineFactory denseEngineFactory_;
    StageSeconds stageSeconds_;
};

} // namespace reconstruction
} // namespace hv
