/*
 * Wires a texture generation thread to a calibrated test scene and its project data, runs it to
 * its end and returns what the thread and the data signalled. The constructor gives the thread raw
 * pointers to members of the same object and connects the recording; each run() then starts from
 * an empty recording. The value of ready has to be looked at before run(), since construction goes
 * on even when the cameras could not be prepared.
 */
#pragma once

// A project with a textured-sphere scene, its hull surface and a texture
// generation thread whose signals are recorded, for the thread's tests.

#include "texturetestscene.h"

#include "three-D-module/texture-3d/texture/texturegeneratorthread.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/waitlimit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <utility>
#include <vector>

namespace morvex::texturetest
{

using hv::TextureGeneratorThread;
using morvex::testkit::TexturedScene;

inline void ensureApplication()
{
    // QCoreApplication refers to argc and argv for as long as it lives, and it is never deleted
    // here, so these have to be static.
    static int argc = 1;
    static char name[] = "hvtexture_thread_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// What a run sent, in order.
struct Recording {
    std::vector<int> progress;
    std::vector<std::pair<int, int>> status;
    int started = 0;
    int completed = 0;
    int hullTexture = 0;
    int refinedTexture = 0;
};

// A project with a textured-sphere scene, its hull surface and the thread.
struct Project {
    explicit Project(const TexturedScene::Options& options, int resolution) : cameras(options)
    {
        ensureApplication();
        ready = cameras.prepare();
        data.setCalibrationInfo(cameras.calibration.get());
        data.projectInfo = &info;
        surface = morvex::texturetest::sphereMesh(options.size, resolution, resolution);
        data.setVisualHullSurface(surface);
        thread.setCalibration(cameras.calibration.get());
        thread.setProjectData(&data);
        thread.setProjectInfo(&info);
        thread.setContextData(&context);
        thread.setMeshType(0);
        // Connected without a context object, the lambdas are called directly in the thread that
        // sends the signal, so run() returns the recording only after waiting for the thread.
        QObject::connect(&thread, &TextureGeneratorThread::percentageCompleted,
                         [this](int p) { recording.progress.push_back(p); });
        QObject::connect(&thread, &TextureGeneratorThread::displayProcessInfoSignal,
                         [this](int a, int b) { recording.status.emplace_back(a, b); });
        QObject::connect(&thread, &TextureGeneratorThread::started, [this] { ++recording.started; });
        QObject::connect(&thread, &TextureGeneratorThread::completed, [this] { ++recording.completed; });
        QObject::connect(&data, &hv::ProjectData::has_new_data_visual_hull_surface_texture,
                         [this] { ++recording.hullTexture; });
        QObject::connect(&data, &hv::ProjectData::has_new_data_optimized_surface_texture,
                         [this] { ++recording.refinedTexture; });
    }

    // Runs the thread once and delivers its signals.
    Recording run()
    {
        recording = Recording();
        thread.start();
        EXPECT_TRUE(thread.wait(morvex::testkit::waitLimit(600000)));
        // Handles events posted to objects of this thread during the run, so that signals their
        // slots send are counted before the recording is copied.
        QCoreApplication::processEvents();
        return recording;
    }

    static TexturedScene::Options smallScene()
    {
        TexturedScene::Options o;
        o.cameraCount = 8;
        o.width = 320;
        o.height = 240;
        o.focal = 500.0;
        o.featureSize = 0.06;
        return o;
    }

    SceneCameras cameras;
    bool ready = false;
    hv::ProjectData data;
    hv::ProjectInfo info;
    ContextData context;
    vtkSmartPointer<vtkPolyData> surface;
    // Declared after the cameras, data, info and context it points to, so that it is destroyed
    // before them.
    TextureGeneratorThread thread;
    Recording recording;
};

} // namespace morvex::texturetest
