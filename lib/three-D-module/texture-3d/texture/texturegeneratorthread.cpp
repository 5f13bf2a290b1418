/*
 * Textures one mesh on a worker thread: it copies the mesh from the project data, has an atlas and
 * normal map made, finds the cameras that see each vertex, and lets the owned mapper paint. The
 * setters store the run's inputs and pass those the mapper shares on to it, so they belong before
 * the start. run() drives the atlas step, which leaves its mesh in the mapper, and then the
 * mapping step, which paints that mesh. A stop flag is polled between stages, and both steps
 * return done, stopped or failed, from which run() picks its ending.
 */
#include "texturegeneratorthread.h"

#include "meshcameravisibility.h"
#include "multibandtexturemapper.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "hvmeshkit/graphiteatlasgenerator.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QImage>

#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <array>
#include <iostream>
#include <vector>

namespace hv
{

namespace
{

// The atlas's normal map, RGBA bytes row by row, as an ARGB32 picture.
QImage normalMapPicture(int width, int height, const unsigned char* rgba)
{
    if (width <= 0 || height <= 0 || !rgba)
        return QImage();
    QImage picture(width, height, QImage::Format_ARGB32);
    if (picture.isNull())
        return picture;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Source rows are packed without padding, so row y starts at byte y * width * 4: with a
        // width of 2048, row 1 begins at 8192. The cast comes first so that the product is formed
        // in size_t and not in int.
        const unsigned char* s = rgba + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, s += 4)
            line[x] = qRgba(s[0], s[1], s[2], s[3]);
    }
    return picture;
}

} // namespace

TextureGeneratorThread::TextureGeneratorThread()
    : mapper_(std::make_unique<MultiBandTextureMapper>()), calibration_(nullptr),
      workingMesh_(vtkSmartPointer<vtkPolyData>::New()), projectData_(nullptr), projectInfo_(nullptr),
      context_(nullptr), parameterized_(false), stagedMode_(false), meshType_(0), processNumber_(9), succeeded_(false)
{
    // The mapper runs on this thread's worker: its signals are re-emitted
    // there and reach the GUI queued, in order with this thread's own.
    connect(mapper_.get(), &TextureMapper::percentageCompleted, this, &TextureGeneratorThread::percentageCompleted,
            Qt::DirectConnection);
    connect(mapper_.get(), &MultiBandTextureMapper::displayProcessInfoSignal, this,
            &TextureGeneratorThread::displayProcessInfoSignal, Qt::DirectConnection);
}

TextureGeneratorThread::~TextureGeneratorThread()
{
    // The run uses the mapper and the other members, which are destroyed right after this body, so
    // it has to be over first.
    wait();
}

void TextureGeneratorThread::setCalibration(Calibration_Info* calibration)
{
    calibration_ = calibration;
    // The mapper gets the same pointer that runMappingStep() gives to the visibility containers,
    // so camera indices mean the same in both. Nothing here deletes it; it must outlive the run.
    mapper_->setCalibration(calibration);
}

void TextureGeneratorThread::setProjectData(ProjectData* data)
{
    projectData_ = data;
    mapper_->setProjectData(data);
}

void TextureGeneratorThread::setProjectInfo(ProjectInfo* info)
{
    projectInfo_ = info;
    mapper_->setProjectInfo(info);
}

void TextureGeneratorThread::setContextData(ContextData* context)
{
    context_ = context;
    mapper_->setContextData(context);
}

void TextureGeneratorThread::setMeshType(int type)
{
    meshType_ = type;
    // Both copies of the type must agree: this class picks the source mesh and the flags by it,
    // the mapper the mesh its texture is stored for.
    mapper_->setMeshType(type);
}

void TextureGeneratorThread::setWorkingDirectory(QString directory)
{
    workingDirectory_ = std::move(directory);
}

void TextureGeneratorThread::setProjectName(QString name)
{
    projectName_ = std::move(name);
}

bool TextureGeneratorThread::stopRequested() const
{
    // Without a context there is no flag to read, and the run cannot be stopped.
    return context_ && context_->texturingStop.isInterrupted();
}

void TextureGeneratorThread::endEarly(StepResult result)
{
    // Only a failure is logged. A step that finished just as the stop came in arrives here as Done
    // and, like Stopped, just resets the progress.
    if (result == StepResult::Failed)
        qWarning() << "texturing failed: no texture was made";
    Q_EMIT percentageCompleted(0);
}

void TextureGeneratorThread::run()
{
    // Cleared first, so that a run that ends early does not report the success or the times of the
    // one before; steps it never reached read 0 seconds.
    succeeded_ = false;
    timings_ = Timings();
    QElapsedTimer total;
    total.start();
    Q_EMIT started();
    if (stopRequested()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    Q_EMIT displayProcessInfoSignal(processNumber_, 0);
    if (!projectData_) {
        endEarly(StepResult::Failed);
        return;
    }
    if (!stagedMode_ || !parameterized_) {
        const StepResult atlas = runAtlasStep();
        // The flag is polled again because a stop may arrive after the step's own last check, when
        // its result is already Done.
        if (atlas != StepResult::Done || stopRequested()) {
            endEarly(atlas);
            return;
        }
        if (stagedMode_) {
            if (meshType_ == 0)
                Q_EMIT visualHullParameterizationCompleted();
            else if (meshType_ == 1)
                Q_EMIT optimizedMeshParameterizationCompleted();
        }
    }
    if (!stagedMode_ || parameterized_) {
        const StepResult mapping = runMappingStep();
        if (mapping != StepResult::Done || stopRequested()) {
            endEarly(mapping);
            return;
        }
    }
    timings_.total = total.nsecsElapsed() * 1e-9;
    // A stop seen this late withholds only the success flag, completed() and the final status; a
    // texture the mapping step has stored stays in the project data.
    if (stopRequested()) {
        Q_EMIT percentageCompleted(0);
        return;
    }
    // Set before completed() is emitted, so that a slot asking lastRunSucceeded() in answer to the
    // signal gets true.
    succeeded_ = true;
    Q_EMIT completed();
    Q_EMIT displayProcessInfoSignal(processNumber_, 1);
}

TextureGeneratorThread::StepResult TextureGeneratorThread::runAtlasStep()
{
    if (stopRequested())
        return StepResult::Stopped;
    if (meshType_ != 0 && meshType_ != 1)
        return StepResult::Done; // no such mesh: nothing to do
    // Copied under the hand-over lock; this thread takes no reference to the
    // object the view draws.
    workingMesh_ = vtkSmartPointer<vtkPolyData>::New();
    if (meshType_ == 0)
        projectData_->copyVisualHullSurface(workingMesh_);
    else
        projectData_->copyOptimizedMesh(workingMesh_);
    if (stopRequested())
        return StepResult::Stopped;
    Q_EMIT percentageCompleted(0);

    QElapsedTimer timer;
    timer.start();
    GraphiteAtlasGenerator generator;
    // The generator watches the same flag as stopRequested(), which is how a false result from
    // compute() can be told apart below as a stop or a failure.
    generator.setInterrupt(context_ ? &context_->texturingStop : nullptr);
    generator.set_input_mesh(workingMesh_);
    // A stopped or failed atlas has no result; storing its empty normal map
    // and mesh would wipe the previous ones.
    if (!generator.compute())
        return stopRequested() ? StepResult::Stopped : StepResult::Failed;
    timings_.atlas = timer.nsecsElapsed() * 1e-9;
    Q_EMIT percentageCompleted(30);

    int width = 0;
    int height = 0;
    unsigned char* rgba = nullptr;
    generator.getNormalMap(width, height, rgba);
    // normalMapPicture() copies the bytes into a picture that owns its pixels, so the stored map
    // does not depend on the generator's buffer.
    projectData_->setNormalMap(normalMapPicture(width, height, rgba));

    auto parameterized = vtkSmartPointer<vtkPolyData>::New();
    std::vector<bool> borderPoints;
    std::vector<char> faceFlags;
    generator.get_output_mesh(parameterized, borderPoints, faceFlags);
    // The mapper takes a deep copy, made before the flip below: it paints on the mesh as the atlas
    // wound it, while the project data receives the outward-facing one.
    mapper_->setInputMesh(parameterized, borderPoints, faceFlags);
    parameterized_ = true;
    if (stopRequested())
        return StepResult::Stopped;

    // The atlas winds its triangles inward; flipping makes them and the
    // normals face outward.
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputData(parameterized);
    normals->FlipNormalsOn();
    normals->ComputePointNormalsOn();
    normals->ConsistencyOn();
    normals->Update();
    parameterized = vtkSmartPointer<vtkPolyData>::New();
    // A deep copy into a new object shares no arrays with the filter, so what is handed over is
    // independent of this function's pipeline.
    parameterized->DeepCopy(normals->GetOutput());
    if (stopRequested())
        return StepResult::Stopped;

    // The stored texture belongs to the previous parameterisation; it is no
    // longer shown or saved with the new one until the mapping step ends.
    if (meshType_ == 0) {
        projectData_->setVisualHullParameterizedMesh(parameterized);
        projectData_->visualHullTextureValid = false;
    } else {
        projectData_->setOptimizedParameterizedMesh(parameterized);
        projectData_->optimizedTextureValid = false;
    }
    return stopRequested() ? StepResult::Stopped : StepResult::Done;
}

TextureGeneratorThread::StepResult TextureGeneratorThread::runMappingStep()
{
    // The atlas step gives the same answer, so a run with another mesh type passes both steps
    // without touching any mesh.
    if (meshType_ != 0 && meshType_ != 1)
        return StepResult::Done;
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    projectData_->copyParameterizedMesh(meshType_, mesh);
    // Both are references into the project data: the visibility results below are written there
    // directly, and the mapper is then given copies.
    std::vector<std::vector<int>>& lists =
        meshType_ == 0 ? projectData_->visualHullVertexCameras() : projectData_->optimizedMeshVertexCameras();
    std::vector<int>& chosen =
        meshType_ == 0 ? projectData_->visualHullChosenCameras : projectData_->optimizedChosenCameras;

    QElapsedTimer timer;
    timer.start();
    {
        MeshCameraVisibility visibility;
        visibility.setMesh(mesh);
        visibility.setCalibration(calibration_);
        visibility.computeVisibility();
        std::vector<std::array<double, 3>> positions;
        visibility.copyOut(positions, lists);

        // The second container chooses one camera per vertex from the lists the first has just
        // written, so copyOut() has to come before this. The enclosing block releases both
        // containers before painting starts.
        MeshCameraVisibility choice;
        choice.setMesh(mesh);
        choice.setCalibration(calibration_);
        choice.assignCameras(lists);
        chosen = choice.chosenCameras();
    }
    timings_.visibility = timer.nsecsElapsed() * 1e-9;
    mapper_->setChosenCameras(chosen);
    mapper_->setVertexCameraLists(lists);
    const bool painted = mapper_->compute();
    // Taken over before the result is tested, so that a paint that was stopped or failed still
    // reports its times.
    timings_.cameras = mapper_->lastTimings().cameras;
    timings_.holeFilling = mapper_->lastTimings().holeFilling;
    if (!painted)
        return stopRequested() ? StepResult::Stopped : StepResult::Failed;
    mapper_->copyMeshTo(workingMesh_);

    // Reached only after a successful paint; otherwise the texture-present flag stays as the atlas
    // step left it.
    if (meshType_ == 0) {
        projectData_->updateVisualHullTexture();
        Q_EMIT projectData_->has_new_data_visual_hull_surface_texture();
        projectData_->visualHullTextureValid = true;
    } else {
        projectData_->updateOptimizedTexture();
        Q_EMIT projectData_->has_new_data_optimized_surface_texture();
        projectData_->optimizedTextureValid = true;
        auto refined = vtkSmartPointer<vtkPolyData>::New();
        // This copy serves only the cell count printed next.
        projectData_->copyOptimizedMesh(refined);
        std::cout << " num of cells : " << mesh->GetNumberOfCells() << " " << refined->GetNumberOfCells() << std::endl;
    }
    return StepResult::Done;
}

} // namespace hv
