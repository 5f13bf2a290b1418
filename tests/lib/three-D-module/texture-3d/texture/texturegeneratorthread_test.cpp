// The texture generation thread: its signals, stops, second runs, the
// refined surface's double signal and the view reading the hand-over.

#include "texturetestscene.h"

#include "threadproject.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/waitlimit.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <iostream>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <vector>

namespace
{

using hv::TextureGeneratorThread;
using morvex::testkit::TexturedScene;
using morvex::texturetest::Project;
using morvex::texturetest::Recording;

// The blocks share one project and must run in this order: later ones are judged against the mesh
// and picture that earlier ones left. A block that interrupts also resets the stop flag, since a
// flag left set would end the next run too.
TEST(TextureGeneratorThread, StopsAndSecondRuns)
{
    Project project(Project::smallScene(), 30);
    ASSERT_TRUE(project.ready);
    // Only the size of this image is compared later, so its unset pixels do not matter.
    const QImage marker(4, 4, QImage::Format_ARGB32);
    {
        SCOPED_TRACE("stop before start: started, then 0");
        project.context.texturingStop.interrupt();
        const Recording r = project.run();
        EXPECT_EQ(r.started, 1);
        EXPECT_EQ(r.progress, std::vector<int>{0});
        EXPECT_TRUE(r.status.empty());
        EXPECT_FALSE(project.thread.lastRunSucceeded());
        project.context.texturingStop.reset();
    }
    {
        SCOPED_TRACE("stop during the atlas: the previous normal map stays, no texture");
        project.data.setNormalMap(marker);
        // A lambda connected without a receiver object runs in the emitting thread, so the flag is
        // up before that thread takes its next step. It is raised on the opening 0; the second 0
        // in the expected list is the report of the stop itself.
        const auto connection =
            QObject::connect(&project.thread, &TextureGeneratorThread::percentageCompleted, [&](int p) {
                if (p == 0)
                    project.context.texturingStop.interrupt();
            });
        const Recording r = project.run();
        // Left connected, the lambda would stop the full run below at its first 0.
        QObject::disconnect(connection);
        project.context.texturingStop.reset();
        EXPECT_EQ(r.progress, (std::vector<int>{0, 0}));
        EXPECT_EQ(r.completed, 0);
        EXPECT_EQ(r.hullTexture, 0);
        EXPECT_EQ(project.data.normalMap().size(), QSize(4, 4));
        EXPECT_EQ(project.data.texturedMesh(0).mesh->GetNumberOfPoints(), 0);
        EXPECT_FALSE(project.thread.lastRunSucceeded());
    }
    vtkSmartPointer<vtkPolyData> firstAtlas;
    {
        SCOPED_TRACE("a full run");
        const Recording r = project.run();
        EXPECT_TRUE(project.thread.lastRunSucceeded());
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.hullTexture, 1);
        EXPECT_EQ(project.data.normalMap().size(), QSize(2048, 2048));
        // Holding a reference keeps this mesh alive, so its address cannot be given to a new mesh
        // and the later pointer comparison is meaningful.
        firstAtlas = project.data.texturedMesh(0).mesh;
    }
    {
        SCOPED_TRACE("stop during the mapping: new atlas kept, its texture not present");
        const QImage previous = project.data.texturedMesh(0).picture;
        const auto connection =
            QObject::connect(&project.thread, &TextureGeneratorThread::percentageCompleted, [&](int p) {
                // The bounds are strict because 30 is already reported when the atlas is done and
                // hole filling begins from 65; the values between come from the mapping of single
                // cameras.
                if (p > 30 && p < 65)
                    project.context.texturingStop.interrupt();
            });
        const Recording r = project.run();
        QObject::disconnect(connection);
        project.context.texturingStop.reset();
        ASSERT_FALSE(r.progress.empty());
        EXPECT_EQ(r.progress.back(), 0);
        EXPECT_EQ(r.completed, 0);
        EXPECT_EQ(r.hullTexture, 0);
        // The old picture is still stored beside the new atlas, whose coordinates it was not made
        // for, so this flag, not the presence of a picture, tells whether the texture may be used.
        EXPECT_FALSE(project.data.visualHullTextureValid);
        EXPECT_NE(project.data.texturedMesh(0).mesh, firstAtlas); // the atlas step finished
        EXPECT_EQ(project.data.texturedMesh(0).picture, previous);
        EXPECT_EQ(std::count(r.status.begin(), r.status.end(), std::make_pair(9, 1)), 0);
    }
    {
        SCOPED_TRACE("a second full run recomputes everything");
        const vtkSmartPointer<vtkPolyData> before = project.data.texturedMesh(0).mesh;
        const Recording r = project.run();
        EXPECT_TRUE(project.thread.lastRunSucceeded());
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.progress.front(), 0);
        EXPECT_EQ(r.progress[1], 30);
        EXPECT_NE(project.data.texturedMesh(0).mesh, before);
        EXPECT_TRUE(project.data.visualHullTextureValid);
    }
}

// Mesh type 1 has its own slot, valid flag and signal. The same surface serves both types, so the
// checks on slot 0 and the hull signal show that nothing was delivered to the wrong one.
TEST(TextureGeneratorThread, RefinedSurfaceSendsItsTextureSignalTwice)
{
    Project project(Project::smallScene(), 30);
    ASSERT_TRUE(project.ready);
    project.data.setOptimizedMesh(project.surface);
    project.thread.setMeshType(1);
    const Recording r = project.run();
    EXPECT_TRUE(project.thread.lastRunSucceeded());
    EXPECT_EQ(r.refinedTexture, 2);
    EXPECT_EQ(r.hullTexture, 0);
    EXPECT_TRUE(project.data.optimizedTextureValid);
    EXPECT_EQ(project.data.texturedMesh(1).picture.size(), QSize(2048, 2048));
    EXPECT_TRUE(project.data.texturedMesh(0).picture.isNull());
}

TEST(TextureGeneratorThread, TheViewReadsTheStoredTextureWhileARunHandsOver)
{
    // The GUI thread's part: take the current texture set, as the 3D view
    // does on every frame, while the worker replaces it; the replaced objects
    // are released here when the texture signal arrives.
    Project project(Project::smallScene(), 30);
    ASSERT_TRUE(project.ready);
    long long reads = 0;
    // The first run fills an empty slot and the second replaces a texture already being read, so
    // the reading loop meets both kinds of hand-over.
    for (int run = 0; run < 2; ++run) {
        project.recording = Recording();
        project.thread.start();
        while (!project.thread.isFinished()) {
            const hv::ProjectData::TexturedMesh textured = project.data.texturedMesh(0);
            int dims[3] = {0, 0, 0};
            if (textured.image)
                textured.image->GetDimensions(dims);
            // Summing the sizes makes the loop touch the picture, the image and the mesh it was
            // handed; the leading 1 counts a pass even while the slot is still empty.
            reads += 1 + textured.picture.width() + dims[0] + (textured.mesh ? textured.mesh->GetNumberOfPoints() : 0);
            reads += project.data.normalMap().width();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(project.thread.wait(morvex::testkit::waitLimit(600000)));
        // Signals queued near the end of the run may still be waiting after the loop, and the
        // counts below need them.
        QCoreApplication::processEvents();
        EXPECT_EQ(project.recording.completed, 1);
        EXPECT_EQ(project.recording.hullTexture, 1);
    }
    EXPECT_GT(reads, 2);
}

} // namespace
