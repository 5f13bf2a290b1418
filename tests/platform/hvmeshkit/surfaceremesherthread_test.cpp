// The remesher thread: a run repairs and remeshes; a raised flag leaves the input.

#include "meshchecks.h"
#include "meshfixtures.h"

#include "hvmeshkit/surfaceremesherthread.h"

#include "common_libs/util/interruper.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(SurfaceRemesherThread, RunRemeshesAndStopLeavesInput)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    const meshfixtures::Soup sphere = meshfixtures::icosphere(3);
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "complete");
        hv::util::Interruper flag;
        if (stop)
            flag.interrupt();
        hv::SurfaceRemesherThread thread;
        thread.setInputMesh(meshfixtures::toPolyData(sphere));
        hv::RemeshingParameters p;
        p.target_edge_length = 0.08;
        thread.setParams(p);
        thread.setInterrupt(&flag);
        QSignalSpy spy(&thread, &hv::SurfaceRemesherThread::remeshingFinished);
        thread.start();
        ASSERT_TRUE(thread.wait(60000));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toBool(), !stop);
        auto out = vtkSmartPointer<vtkPolyData>::New();
        thread.getOutputMesh(out);
        const meshfixtures::Soup result = meshfixtures::fromPolyData(out);
        if (stop) {
            EXPECT_EQ(result.points, sphere.points);
            EXPECT_EQ(result.triangles, sphere.triangles);
        } else {
            const auto topo = meshfixtures::analyze(result);
            EXPECT_TRUE(topo.closed);
            EXPECT_EQ(topo.euler, 2);
            EXPECT_NE(result.triangles.size(), sphere.triangles.size());
        }
    }
}
