// The texture generation thread end to end: a textured sphere photographed by
// a ring of known cameras is parameterised, textured and judged against the
// scene's albedo; damaged meshes and missing photographs end cleanly.

#include "texturetestscene.h"

#include "threadproject.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/readerswriters/geometryio.h"
#include "common_libs/utility-2d/geometry2d.h"
#include "common_libs/utility-2d/polygonraster.h"
#include "hvcamera/calibrationinfo.h"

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

#include <cmath>
#include <vector>

namespace
{

using hv::TextureGeneratorThread;
using morvex::testkit::TexturedScene;
using morvex::texturetest::Project;
using morvex::texturetest::Recording;

std::vector<cv::Point2f> textureCoordinates(vtkPolyData* mesh)
{
    std::vector<cv::Point2f> uv;
    vtkDataArray* t = mesh->GetPointData()->GetTCoords();
    if (!t)
        return uv;
    for (vtkIdType p = 0; p < t->GetNumberOfTuples(); ++p)
        uv.emplace_back(static_cast<float>(t->GetComponent(p, 0)), static_cast<float>(t->GetComponent(p, 1)));
    return uv;
}

// The result is a copy of the corner ids, so callers can change the mesh's polygons while using
// it. Cells with another corner count are left out, so an index here need not be a cell id.
std::vector<std::array<vtkIdType, 3>> triangles(vtkPolyData* mesh)
{
    std::vector<std::array<vtkIdType, 3>> out;
    auto ids = vtkSmartPointer<vtkIdList>::New();
    vtkCellArray* polys = mesh->GetPolys();
    for (vtkIdType i = 0; i < polys->GetNumberOfCells(); ++i) {
        polys->GetCellAtId(i, ids);
        if (ids->GetNumberOfIds() == 3)
            out.push_back({ids->GetId(0), ids->GetId(1), ids->GetId(2)});
    }
    return out;
}

// Finds the representative of i and shortens the path on the way by pointing visited entries at
// their grandparents. With parents 0 -> 1 -> 2 -> 3, a call for 0 links 0 to 2, steps to 2 and
// ends at 3.
int findRoot(std::vector<int>& parent, int i)
{
    while (parent[static_cast<size_t>(i)] != i)
        i = parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    return i;
}

// Atlas checks: coordinates in [0, 1], positive texture area for every face
// of positive area, and no texel reached by two charts (charts are the
// components of the mesh, seams duplicate points).
void checkAtlas(vtkPolyData* mesh)
{
    const std::vector<cv::Point2f> uv = textureCoordinates(mesh);
    // A failed ASSERT leaves this function alone; the calling test goes on.
    ASSERT_EQ(static_cast<vtkIdType>(uv.size()), mesh->GetNumberOfPoints());
    for (const cv::Point2f& t : uv) {
        // Written as comparisons that must hold, so NaN fails too.
        ASSERT_TRUE(t.x >= 0.0f && t.x <= 1.0f && t.y >= 0.0f && t.y <= 1.0f) << t;
    }
    const auto faces = triangles(mesh);
    // Union-find over points: each point starts as its own chart and each face joins its three
    // corners. Faces (0, 1, 2) and (2, 3, 4) become one chart through point 2, whereas two seam
    // points at the same position have different ids and join nothing.
    std::vector<int> parent(uv.size());
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = static_cast<int>(i);
    for (const auto& f : faces) {
        for (int k = 1; k < 3; ++k) {
            const int a = findRoot(parent, static_cast<int>(f[0]));
            const int b = findRoot(parent, static_cast<int>(f[static_cast<size_t>(k)]));
            parent[static_cast<size_t>(a)] = b;
        }
    }
    constexpr int T = 2048;
    std::vector<int> owner(static_cast<size_t>(T) * T, -1);
    const cv::Mat size(T, T, CV_8UC1);
    std::vector<cv::Point2f> triangle(3);
    std::vector<cv::Point2f> spans;
    long long shared = 0;
    int flat = 0;
    for (const auto& f : faces) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            mesh->GetPoint(f[static_cast<size_t>(k)], p[k]);
        const cv::Vec3d e1(p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]);
        const cv::Vec3d e2(p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]);
        const double area = 0.5 * cv::norm(e1.cross(e2));
        for (int k = 0; k < 3; ++k)
            triangle[static_cast<size_t>(k)] =
                uv[static_cast<size_t>(f[static_cast<size_t>(k)])] * static_cast<float>(T);
        // Faces of practically no area in space are exempt, as no texture area can be demanded of
        // them. The negated comparison also counts a NaN area as flat.
        if (area > 1e-12 && !(triangleArea(triangle[0], triangle[1], triangle[2]) > 0.0))
            ++flat;
        const int chart = findRoot(parent, static_cast<int>(f[0]));
        spans.clear();
        rasterizeTriangleSpans(size, triangle, spans);
        for (const cv::Point2f& s : spans) {
            int& o = owner[static_cast<size_t>(s.y) * T + static_cast<size_t>(s.x)];
            // Faces of one chart may touch the same texel along a common edge, so only a change of
            // chart counts. Visits by charts 5, 5 and 8 add one.
            if (o >= 0 && o != chart)
                ++shared;
            o = chart;
        }
    }
    EXPECT_EQ(flat, 0);
    EXPECT_EQ(shared, 0);
}

// PSNR of the texture against the scene's albedo over the texels of the faces
// that some camera sees whole, away from their edges.
double texturePsnr(const TexturedScene& scene, vtkPolyData* mesh, const cv::Mat& rgb, double& judged)
{
    constexpr int T = 2048;
    const std::vector<cv::Point2f> uv = textureCoordinates(mesh);
    const auto lists = morvex::texturetest::truthCameraLists(scene, mesh);
    double squared = 0.0;
    long long count = 0;
    long long candidates = 0;
    for (const auto& f : triangles(mesh)) {
        bool seen = false;
        // One camera must see all three corners. Lists {0, 1}, {1, 2}, {1, 3} pass through camera
        // 1; {0, 1}, {1, 2}, {0, 2} fail although each pair of corners shares a camera.
        for (int c : lists[static_cast<size_t>(f[0])]) {
            const auto& l1 = lists[static_cast<size_t>(f[1])];
            const auto& l2 = lists[static_cast<size_t>(f[2])];
            if (std::find(l1.begin(), l1.end(), c) != l1.end() && std::find(l2.begin(), l2.end(), c) != l2.end())
                seen = true;
        }
        const cv::Point2d a = cv::Point2d(uv[static_cast<size_t>(f[0])]) * T;
        const cv::Point2d b = cv::Point2d(uv[static_cast<size_t>(f[1])]) * T;
        const cv::Point2d c = cv::Point2d(uv[static_cast<size_t>(f[2])]) * T;
        // Twice the signed texture area. Dividing by it keeps the weights below positive inside
        // the face for either corner order; a value near zero would make them meaningless.
        const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (std::abs(det) < 1e-9)
            continue;
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            mesh->GetPoint(f[static_cast<size_t>(k)], p[k]);
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(T - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(T - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // Barycentric weights of the texel at its integer position. For a = (0, 0), b =
                // (10, 0), c = (0, 10) and texel (2, 3), det is 100, giving l1 = 0.2, l2 = 0.3 and
                // l0 = 0.5.
                const double l1 = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / det;
                const double l2 = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / det;
                const double l0 = 1.0 - l1 - l2;
                if (l0 < 0.05 || l1 < 0.05 || l2 < 0.05)
                    continue;
                // Counted before the visibility test, so that judged becomes the share of inner
                // texels that could be compared.
                ++candidates;
                if (!seen)
                    continue;
                Eigen::Vector3d X;
                for (int k = 0; k < 3; ++k)
                    X[k] = l0 * p[0][k] + l1 * p[1][k] + l2 * p[2][k];
                // The interpolated point lies on the flat face, slightly inside the sphere, so it
                // is moved out to the scene's radius before the albedo is looked up.
                X = X.normalized() * scene.options().size;
                const Eigen::Vector3d truth = scene.albedo(X); // blue, green, red
                const cv::Vec3b& got = rgb.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k) {
                    // The texture is stored red first and the albedo blue first, hence the
                    // reversed index: k = 0 compares red with truth[2].
                    const double d = got[k] - truth[2 - k];
                    squared += d * d;
                }
                count += 3;
            }
        }
    }
    judged = candidates > 0 ? static_cast<double>(count / 3) / static_cast<double>(candidates) : 0.0;
    // With nothing compared the mean would be 0 / 0; the 0 dB returned instead fails a lower
    // limit.
    if (count == 0)
        return 0.0;
    const double mse = squared / static_cast<double>(count);
    // A mean squared error of 100 gives 10 * log10(65025 / 100) = 28.1 dB. The floor keeps a
    // perfect match finite, at about 168 dB.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

TEST(TextureGeneratorThread, TexturesASphereAsItsPhotographsShowIt)
{
    TexturedScene::Options o;
    o.cameraCount = 12;
    o.width = 640;
    o.height = 480;
    o.focal = 900.0;
    // Albedo blobs of about 50 photograph pixels. The low band (sigma 12
    // pixels) is blended over every camera that sees a face, oblique ones
    // and ones whose blur reaches the black background included, so finer
    // albedo is smoothed; the pixel-exact mapping of one camera is checked by
    // the mapper's own tests.
    o.featureSize = 0.25;
    Project project(o, 100);
    ASSERT_TRUE(project.ready);
    ASSERT_GE(project.surface->GetNumberOfCells(), 19000);
    const Recording r = project.run();
    ASSERT_TRUE(project.thread.lastRunSucceeded());

    // Signals: 0, 30 (atlas), 30 (mapper), one step per camera, hole filling
    // from 65 upward, 100; status (9, 0) twice and (9, 1) twice.
    ASSERT_GE(r.progress.size(), 16u);
    EXPECT_EQ(r.progress[0], 0);
    EXPECT_EQ(r.progress[1], 30);
    EXPECT_EQ(r.progress[2], 30);
    // Integer division: step 1 gives 30 + 35 / 12 = 32, step 6 gives 30 + 210 / 12 = 47 and step
    // 12 gives 65.
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(r.progress[static_cast<size_t>(2 + k)], 30 + 35 * k / 12) << k;
    // Three opening values and twelve camera steps fill the indices up to 14. Index 14 holds 65,
    // so the first value of the hole filling must already be above it.
    for (size_t i = 15; i < r.progress.size(); ++i)
        EXPECT_GT(r.progress[i], r.progress[i - 1]);
    EXPECT_EQ(r.progress.back(), 100);
    EXPECT_EQ(r.status, (std::vector<std::pair<int, int>>{{9, 0}, {9, 0}, {9, 1}, {9, 1}}));
    EXPECT_EQ(r.started, 1);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.hullTexture, 1);
    EXPECT_EQ(r.refinedTexture, 0);

    const hv::ProjectData::TexturedMesh textured = project.data.texturedMesh(0);
    ASSERT_TRUE(project.data.visualHullTextureValid);
    ASSERT_EQ(textured.picture.size(), QSize(2048, 2048));
    EXPECT_EQ(project.data.normalMap().size(), QSize(2048, 2048));
    EXPECT_EQ(project.data.normalMap().format(), QImage::Format_ARGB32);
    // Sized by the points of the atlas mesh, not of the input surface, because seams duplicate
    // points.
    EXPECT_EQ(project.data.visualHullVertexCameras().size(), static_cast<size_t>(textured.mesh->GetNumberOfPoints()));
    EXPECT_EQ(project.data.visualHullChosenCameras.size(), static_cast<size_t>(textured.mesh->GetNumberOfPoints()));
    checkAtlas(textured.mesh);

    double judged = 0.0;
    const double psnr = texturePsnr(project.cameras.scene, textured.mesh,
                                    morvex::texturetest::textureFromImageData(textured.image), judged);
    std::cout << "texture PSNR " << psnr << " dB over " << judged * 100.0 << " % of the chart texels\n";
    // 28 dB is a root mean square error of about 10 levels out of 255. The second limit keeps a
    // good value on a few texels from passing.
    EXPECT_GE(psnr, 28.0);
    EXPECT_GE(judged, 0.6);

    // Saved to the geometry file and read back: the same texture
    // coordinates and picture.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("sphere.hvgeom");
    project.info.calibrated = true;
    project.data.superpixelsReady = true;
    hv::GeometryIO writer;
    writer.setProjectData(&project.data);
    writer.setProjectInfo(&project.info);
    ASSERT_TRUE(writer.writeFile(path)) << writer.errorString().toStdString();
    // Separate calibration, data and info objects receive the file, so nothing compared below can
    // come from the first project.
    std::vector<hv::Silhoutte> silhouettes;
    std::vector<unsigned char> flags;
    Calibration_Info calibration(silhouettes, flags);
    hv::ProjectData loaded;
    hv::ProjectInfo loadedInfo;
    loaded.setCalibrationInfo(&calibration);
    loaded.projectInfo = &loadedInfo;
    hv::GeometryIO reader;
    reader.setProjectData(&loaded);
    reader.setProjectInfo(&loadedInfo);
    ASSERT_TRUE(reader.readFile(path)) << reader.errorString().toStdString();
    const hv::ProjectData::TexturedMesh back = loaded.texturedMesh(0);
    EXPECT_TRUE(loaded.visualHullTextureValid);
    // QImage compares unequal when the formats differ, so the picture read back is brought to
    // RGB32 first.
    EXPECT_EQ(back.picture.convertToFormat(QImage::Format_RGB32), textured.picture);
    const std::vector<cv::Point2f> before = textureCoordinates(textured.mesh);
    const std::vector<cv::Point2f> after = textureCoordinates(back.mesh);
    ASSERT_EQ(before.size(), after.size());
    double worst = 0.0;
    for (size_t i = 0; i < before.size(); ++i)
        worst = std::max(worst, static_cast<double>(cv::norm(before[i] - after[i])));
    // In a texture 2048 wide this limit is about 0.002 texel.
    EXPECT_LE(worst, 1e-6);
}

TEST(TextureGeneratorThread, BadMeshesAndPhotographsEndCleanly)
{
    struct Case {
        const char* name;
        std::function<void(vtkPolyData*)> damage;
        bool removePhotos;
    };
    // Drops faces 3, 10, 17 and so on. The points stay, so the ids used by the other faces remain
    // valid.
    auto dropFaces = [](vtkPolyData* mesh) {
        auto polys = vtkSmartPointer<vtkCellArray>::New();
        const auto faces = triangles(mesh);
        for (size_t i = 0; i < faces.size(); ++i) {
            if (i % 7 == 3)
                continue; // holes
            const vtkIdType ids[3] = {faces[i][0], faces[i][1], faces[i][2]};
            polys->InsertNextCell(3, ids);
        }
        mesh->SetPolys(polys);
    };
    // On the closed sphere the edge between the first two corners of face 10 already has its two
    // faces before the fin is added.
    auto addFin = [](vtkPolyData* mesh) {
        const auto faces = triangles(mesh);
        const vtkIdType p = mesh->GetPoints()->InsertNextPoint(0.9, 0.9, 0.9);
        const vtkIdType fin[3] = {faces[10][0], faces[10][1], p}; // a third face on an edge
        mesh->GetPolys()->InsertNextCell(3, fin);
    };
    // Two ways to have no area: the first face names one point twice, the second has three
    // different ids but its new point lies exactly on its first corner. A check of ids alone would
    // find just the first.
    auto addDegenerate = [](vtkPolyData* mesh) {
        const auto faces = triangles(mesh);
        const vtkIdType repeated[3] = {faces[5][0], faces[5][0], faces[5][1]};
        const vtkIdType p = mesh->GetPoints()->InsertNextPoint(mesh->GetPoint(faces[20][0]));
        const vtkIdType flat[3] = {faces[20][0], faces[20][1], p};
        mesh->GetPolys()->InsertNextCell(3, repeated);
        mesh->GetPolys()->InsertNextCell(3, flat);
    };
    const std::vector<Case> cases = {{"holes", dropFaces, false},
                                     {"non-manifold edge", addFin, false},
                                     {"degenerate faces", addDegenerate, false},
                                     {"no photographs", [](vtkPolyData*) {}, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Project project(Project::smallScene(), 30);
        ASSERT_TRUE(project.ready);
        auto mesh = vtkSmartPointer<vtkPolyData>::New();
        // A deep copy, because the damage functions insert into the point and cell arrays in
        // place, and a shallow copy would share those with project.surface.
        mesh->DeepCopy(project.surface);
        k.damage(mesh);
        project.data.setVisualHullSurface(mesh);
        // The files go after the project is ready, so the run itself meets paths that no longer
        // lead to a photograph.
        if (k.removePhotos) {
            for (const std::string& path : project.cameras.photoPaths)
                ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
        }
        const Recording r = project.run();
        const hv::ProjectData::TexturedMesh textured = project.data.texturedMesh(0);
        // Either ending is accepted; the checks demand that picture, flag and signals agree with
        // the one reported.
        if (project.thread.lastRunSucceeded()) {
            EXPECT_EQ(r.completed, 1);
            EXPECT_EQ(textured.picture.size(), QSize(2048, 2048));
            EXPECT_TRUE(project.data.visualHullTextureValid);
        } else {
            // Nothing partial: no texture, progress back to 0.
            EXPECT_EQ(r.completed, 0);
            EXPECT_TRUE(textured.picture.isNull());
            EXPECT_FALSE(project.data.visualHullTextureValid);
            ASSERT_FALSE(r.progress.empty());
            EXPECT_EQ(r.progress.back(), 0);
        }
        if (k.removePhotos) {
            // No camera painted: the texture is black.
            ASSERT_TRUE(project.thread.lastRunSucceeded());
            const cv::Mat rgb = morvex::texturetest::textureFromImageData(textured.image);
            // countNonZero takes a single channel, so the three colours are laid side by side:
            // 2048 rows of 6144 values.
            EXPECT_EQ(cv::countNonZero(rgb.reshape(1)), 0);
        }
    }
}

} // namespace
