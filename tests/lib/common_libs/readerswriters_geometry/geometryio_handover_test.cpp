// Loading a textured project on a thread of its own while the project data's
// thread draws the surfaces and textures and a worker copies them: the reader
// must hand over new objects and never change one that someone else holds.
#include "hvcamera/calibrationinfo.h"
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "testkit/ringscene.h"
#include "geometryproject.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTexture.h>
#include <vtkWeakPointer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

constexpr int kSide = 60;

using Project = GeometryProject;

// A wavy n x n sheet of triangles with a texture coordinate per point: large
// enough that reading it takes a while.
vtkSmartPointer<vtkPolyData> sheet(int n, double height)
{
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto tc = vtkSmartPointer<vtkFloatArray>::New();
    tc->SetNumberOfComponents(2);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            points->InsertNextPoint(x, y, height * ((x * 7 + y * 3) % 5));
            tc->InsertNextTuple2(static_cast<float>(x) / n, static_cast<float>(y) / n);
        }
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const vtkIdType a = y * n + x;
            const vtkIdType lower[3] = {a, a + 1, a + n};
            const vtkIdType upper[3] = {a + 1, a + n + 1, a + n};
            polys->InsertNextCell(3, lower);
            polys->InsertNextCell(3, upper);
        }
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    mesh->GetPointData()->SetTCoords(tc);
    return mesh;
}

QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    return image;
}

// What a loaded surface must look like: empty (the load cleared it) or the
// saved one whole, with a texture coordinate per point when it is textured.
bool wholeOrEmpty(vtkPolyData* mesh, vtkIdType points, bool textured)
{
    const vtkIdType n = mesh->GetNumberOfPoints();
    if (n == 0)
        return true;
    if (n != points || mesh->GetNumberOfPolys() != 2 * (kSide - 1) * (kSide - 1))
        return false;
    if (!textured)
        return true;
    vtkDataArray* tc = mesh->GetPointData()->GetTCoords();
    return tc && tc->GetNumberOfTuples() == n;
}

// Gives the project a small calibrated ring of cameras.
bool calibrate(Project& project)
{
    morvex::testkit::RingScene scene(4, 40);
    if (!scene.load(project.calibration))
        return false;
    project.info.calibrated = true;
    return true;
}

// The event loop's application, for the queued release of retired objects.
struct Application {
    int argc = 1;
    char name[25] = "geometryio_handover_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

} // namespace

TEST(GeometryIOHandOver, LoadingATexturedProjectNeverChangesWhatOthersHold)
{
    Application app;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int side = kSide;
    const vtkIdType points = side * side;
    {
        Project saved(dir.path());
        ASSERT_TRUE(calibrate(saved));
        hv::ProjectData& d = saved.data;
        d.setVisualHullSurface(sheet(side, 0.1));
        d.setVisualHullParameterizedMesh(sheet(side, 0.2));
        d.visualHullTextureImage = picture(64, 32);
        d.visualHullTextureValid = true;
        d.setOptimizedMesh(sheet(side, 0.3));
        d.setOptimizedParameterizedMesh(sheet(side, 0.4));
        d.optimizedTextureImage = picture(48, 40);
        d.optimizedTextureValid = true;
        ASSERT_TRUE(saved.io().writeFile(saved.info.geometryFilePath()));
    }

    Project loaded(dir.path());
    const QString path = loaded.info.geometryFilePath();
    ASSERT_TRUE(loaded.io().readFile(path));

    constexpr int kLoads = 20;
    std::atomic<bool> loading{true};
    std::atomic<int> loads{0};
    std::atomic<int> workerCopies{0};
    std::atomic<int> workerFaults{0};

    std::thread loader([&] {
        for (int i = 0; i < kLoads; ++i) {
            hv::GeometryIO io = loaded.io();
            if (io.readFile(path))
                ++loads;
        }
        loading = false;
    });
    // A worker copies the surfaces while the project loads.
    std::thread worker([&] {
        auto copy = vtkSmartPointer<vtkPolyData>::New();
        while (loading) {
            loaded.data.copyVisualHullSurface(copy);
            bool ok = wholeOrEmpty(copy, points, false);
            loaded.data.copyOptimizedMesh(copy);
            ok = ok && wholeOrEmpty(copy, points, false);
            for (int type : {0, 1}) {
                loaded.data.copyParameterizedMesh(type, copy);
                ok = ok && wholeOrEmpty(copy, points, true);
            }
            if (!ok)
                ++workerFaults;
            ++workerCopies;
        }
    });

    // The project data's thread draws: it takes the current objects, reads
    // them through, lets them go, and releases what the loader retired.
    int draws = 0;
    int drawFaults = 0;
    while (loading) {
        for (int type : {0, 1}) {
            const hv::ProjectData::TexturedMesh t = loaded.data.texturedMesh(type);
            if (!t.mesh || !t.image || !t.texture || !wholeOrEmpty(t.mesh, points, true)) {
                ++drawFaults;
                continue;
            }
            double sum = 0.0;
            for (vtkIdType i = 0; i < t.mesh->GetNumberOfPoints(); ++i)
                sum += t.mesh->GetPoint(i)[2];
            int dims[3] = {0, 0, 0};
            t.image->GetDimensions(dims);
            // The image, its picture and the texture over it are one set.
            if (sum < 0.0 || t.texture->GetInput() != t.image.Get() || dims[0] != t.picture.width() ||
                dims[1] != t.picture.height())
                ++drawFaults;
        }
        for (const vtkSmartPointer<vtkPolyData>& mesh :
             {loaded.data.visualHullSurfaceSnapshot(), loaded.data.optimizedMeshSnapshot()})
            if (!wholeOrEmpty(mesh, points, false))
                ++drawFaults;
        QCoreApplication::sendPostedEvents();
        ++draws;
    }
    loader.join();
    worker.join();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(loads.load(), kLoads);
    EXPECT_EQ(drawFaults, 0);
    EXPECT_EQ(workerFaults.load(), 0);
    EXPECT_GT(draws, 0);
    EXPECT_GT(workerCopies.load(), 0);

    // The last load is whole.
    for (int type : {0, 1}) {
        const hv::ProjectData::TexturedMesh t = loaded.data.texturedMesh(type);
        EXPECT_EQ(t.mesh->GetNumberOfPoints(), points);
        EXPECT_TRUE(wholeOrEmpty(t.mesh, points, true));
        int dims[3] = {0, 0, 0};
        t.image->GetDimensions(dims);
        EXPECT_EQ(dims[0], type == 0 ? 64 : 48);
        EXPECT_EQ(dims[1], type == 0 ? 32 : 40);
        EXPECT_EQ(t.texture->GetInput(), t.image.Get());
    }
    EXPECT_EQ(loaded.data.visualHullSurfaceSnapshot()->GetNumberOfPoints(), points);
    EXPECT_EQ(loaded.data.optimizedMeshSnapshot()->GetNumberOfPoints(), points);
    EXPECT_TRUE(loaded.data.visualHullTextureValid);
    EXPECT_TRUE(loaded.data.optimizedTextureValid);
}

// Saving on a thread of its own while the project data's thread hands over
// new textured surfaces and pictures and releases the replaced ones: the
// writer saves from copies, so every saved file holds one whole surface and a
// picture of one of the sizes handed over.
TEST(GeometryIOHandOver, SavingATexturedProjectWhileTexturingHandsOver)
{
    Application app;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const vtkIdType points = kSide * kSide;
    Project project(dir.path());
    ASSERT_TRUE(calibrate(project));
    hv::ProjectData& d = project.data;
    const vtkSmartPointer<vtkPolyData> sheets[2] = {sheet(kSide, 0.2), sheet(kSide, 0.4)};
    const QImage pictures[2] = {picture(64, 32), picture(48, 40)};
    auto handOver = [&](int i) {
        for (int type : {0, 1}) {
            d.replaceMesh(type == 0 ? hv::ProjectData::MeshMember::VisualHullParameterized
                                    : hv::ProjectData::MeshMember::OptimizedParameterized,
                          sheets[i % 2]);
            auto image = vtkSmartPointer<vtkImageData>::New();
            image->SetDimensions(pictures[i % 2].width(), pictures[i % 2].height(), 1);
            image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
            d.storeTexture(type, image, pictures[i % 2]);
        }
    };
    handOver(0);
    d.visualHullTextureValid = true;
    d.optimizedTextureValid = true;

    constexpr int kSaves = 20;
    std::atomic<bool> saving{true};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        for (int i = 0; i < kSaves; ++i) {
            hv::GeometryIO io = project.io();
            if (io.writeFile(dir.filePath(QStringLiteral("saved%1.hvgeom").arg(i))))
                ++saves;
        }
        saving = false;
    });
    int handOvers = 0;
    while (saving) {
        handOver(++handOvers);
        // The texture signals release what the hand-over retired.
        Q_EMIT d.has_new_data_visual_hull_surface_texture();
        Q_EMIT d.has_new_data_optimized_surface_texture();
        QCoreApplication::sendPostedEvents();
    }
    saver.join();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(saves.load(), kSaves);
    EXPECT_GT(handOvers, 0);

    // Every saved file loads whole, with a picture of one of the two sizes.
    for (int i = 0; i < kSaves; ++i) {
        Project loaded(dir.path());
        ASSERT_TRUE(loaded.io().readFile(dir.filePath(QStringLiteral("saved%1.hvgeom").arg(i)))) << i;
        for (int type : {0, 1}) {
            const hv::ProjectData::TexturedMesh t = loaded.data.texturedMesh(type);
            EXPECT_EQ(t.mesh->GetNumberOfPoints(), points) << i;
            EXPECT_TRUE(wholeOrEmpty(t.mesh, points, true)) << i;
            EXPECT_TRUE(t.picture.size() == pictures[0].size() || t.picture.size() == pictures[1].size()) << i;
        }
    }
}

// Clearing the project lets go of the textures a hand-over retired, as it
// does of the retired surfaces.
TEST(GeometryIOHandOver, ClearingReleasesRetiredTextures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project project(dir.path());
    hv::ProjectData& d = project.data;
    vtkWeakPointer<vtkImageData> firstImage;
    vtkWeakPointer<vtkTexture> firstTexture;
    vtkWeakPointer<vtkPolyData> firstMesh;
    {
        auto image = vtkSmartPointer<vtkImageData>::New();
        firstImage = image;
        d.storeTexture(0, image, picture(8, 8));
        firstTexture = d.texturedMesh(0).texture;
        auto mesh = sheet(4, 0.1);
        d.replaceMesh(hv::ProjectData::MeshMember::VisualHullParameterized, mesh);
        firstMesh = d.texturedMesh(0).mesh;
    }
    // Replaced on another thread: the first objects are retired, not released.
    std::thread worker([&] {
        d.storeTexture(0, vtkSmartPointer<vtkImageData>::New(), picture(4, 4));
        d.replaceMesh(hv::ProjectData::MeshMember::VisualHullParameterized, sheet(4, 0.2));
    });
    worker.join();
    ASSERT_TRUE(firstImage);
    ASSERT_TRUE(firstTexture);
    ASSERT_TRUE(firstMesh);
    d.clear();
    EXPECT_FALSE(firstImage);
    EXPECT_FALSE(firstTexture);
    EXPECT_FALSE(firstMesh);
}
