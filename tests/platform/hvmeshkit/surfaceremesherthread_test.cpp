// The remesher thread: a run repairs and remeshes; a raised flag leaves the input.

#include "meshchecks.h"
#include "meshfixtures.h"

#include "hvmeshkit/surfaceremesherthread.h"

#include "common_libs/util/interruper.h"
#include "testkit/waitlimit.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

// Runs the thread twice over one sphere mesh, first with the flag down and then with it raised
// before start. Raising it beforehand makes the stopped case independent of timing. Both rounds
// must report exactly once, and only then is the output read.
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
        // The result travels through a promise, a hand-over the race detector can follow.
        std::promise<bool> finished;
        std::atomic<int> signals{0};
        // The direct connection runs the lambda in whichever thread emits. No event loop runs in
        // this test, so a queued call would never be delivered.
        QObject::connect(
            &thread, &hv::SurfaceRemesherThread::remeshingFinished, &thread,
            [&](bool ok) {
                // A second set_value on the same promise would throw, so only the first signal
                // sets it, while the counter still records extras for the check below.
                if (signals.fetch_add(1) == 0)
                    finished.set_value(ok);
            },
            Qt::DirectConnection);
        thread.start();
        auto outcome = finished.get_future();
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(outcome.get(), !stop);
        // Joining first makes the signal count final before it is compared.
        ASSERT_TRUE(thread.wait(morvex::testkit::waitLimit(60000)));
        EXPECT_EQ(signals.load(), 1);
        auto out = vtkSmartPointer<vtkPolyData>::New();
        thread.getOutputMesh(out);
        const meshfixtures::Soup result = meshfixtures::fromPolyData(out);
        if (stop) {
            EXPECT_EQ(result.points, sphere.points);
            EXPECT_EQ(result.triangles, sphere.triangles);
        } else {
            const auto topo = meshfixtures::analyze(result);
            EXPECT_TRUE(topo.closed);
            // V - E + F is 2 for a sphere; the input has 642 - 1920 + 1280 = 2, and remeshing has
            // to keep that.
            EXPECT_EQ(topo.euler, 2);
            // Input edges average roughly 0.15 on the unit sphere, so a target of 0.08 has to
            // change the triangle count.
            EXPECT_NE(result.triangles.size(), sphere.triangles.size());
        }
    }
}
