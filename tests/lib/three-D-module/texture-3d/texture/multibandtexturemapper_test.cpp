// The multi-band texture mapper against scenes whose texture is known: a
// square seen by one camera (orientation, exact colours), flat-coloured
// photographs of a sphere, and the edge cases of its inputs.

#include "texturetestscene.h"

#include "three-D-module/texture-3d/texture/multibandtexturemapper.h"
#include "three-D-module/texture-3d/texture/textureimage.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/util/taskpool.h"
#include "hvcamera/calibrationinfo.h"
#include "testkit/texturedobj.h"

#include <QFile>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <QTemporaryDir>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkOBJReader.h>
#include <vtkPointData.h>
#include <vtkImageData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using morvex::testkit::TexturedScene;
using morvex::texturetest::SceneCameras;

// One mapper wired to a project model, recording its progress and status.
struct MapperRun {
    // Both models are handed over by address and the slots capture this, so a MapperRun must stay
    // where it was built. Neither connection names a receiver, so the lambdas run directly in the
    // thread that emits the signal.
    MapperRun()
    {
        mapper.setProjectData(&data);
        mapper.setContextData(&context);
        mapper.setMeshType(0);
        QObject::connect(&mapper, &hv::TextureMapper::percentageCompleted, [this](int p) { progress.push_back(p); });
        QObject::connect(&mapper, &hv::MultiBandTextureMapper::displayProcessInfoSignal,
                         [this](int process, int step) { status.emplace_back(process, step); });
    }

    // The mesh does not go to the mapper directly: it is stored in the project model, from which
    // compute() takes its input for mesh type 0. Calibration and camera lists are set on the
    // mapper itself. The result of compute() is passed on, and what it stored is read back through
    // data.texturedMesh(0).
    bool run(Calibration_Info* calibration, vtkSmartPointer<vtkPolyData> mesh,
             const std::vector<std::vector<int>>& lists)
    {
        data.setVisualHullParameterizedMesh(mesh);
        mapper.setCalibration(calibration);
        mapper.setVertexCameraLists(lists);
        return mapper.compute();
    }

    // Gives the stored vtkImageData as a matrix in RGB order whose row 0 is v = 0, so rows run
    // upwards compared with the picture stored beside it.
    cv::Mat texture() { return morvex::texturetest::textureFromImageData(data.texturedMesh(0).image); }

    // Data and context are declared before the mapper and so destroyed after it; the pointers the
    // mapper got in the constructor hold for its whole life.
    hv::ProjectData data;
    ContextData context;
    hv::MultiBandTextureMapper mapper;
    std::vector<int> progress;
    std::vector<std::pair<int, int>> status;
};

// A square in front of camera 0 of a one-camera scene, facing it: its lower
// half in the photograph carries texture v < 0.5.
struct SquareScene {
    // Builds the photograph, the mesh, its texture coordinates and its camera lists so that they
    // agree with each other. The result of prepare() is kept in ready because a constructor cannot
    // use ASSERT_TRUE; a test that uses the two-colour photograph checks it first.
    SquareScene() : cameras(options())
    {
        const TexturedScene::Options& o = cameras.scene.options();
        // OpenCV colours are in BGR order: the upper half is green and the lower half, painted
        // next, is red.
        photo = cv::Mat(o.height, o.width, CV_8UC3, cv::Scalar(0, 255, 0));
        photo.rowRange(o.height / 2, o.height).setTo(cv::Scalar(0, 0, 255));
        ready = cameras.prepare({photo});
        // The rows of R are the camera's axes in world coordinates, so row 0 points to the right
        // in the image and row 1 down. Building the square from them makes it parallel to the
        // image plane wherever the camera stands.
        const Eigen::Vector3d x = cameras.scene.cameras[0].R.row(0).transpose();
        const Eigen::Vector3d y = cameras.scene.cameras[0].R.row(1).transpose(); // image down
        const double a = 0.4;
        // In the photograph the order is lower left, lower right, upper right, upper left, since
        // +y points down. The texture coordinates below follow the same order, which ties small v
        // to the lower, red half. The square has side 0.8 and its middle at the world origin.
        const Eigen::Vector3d corners[4] = {-a * x + a * y, a * x + a * y, a * x - a * y, -a * x - a * y};
        mesh = vtkSmartPointer<vtkPolyData>::New();
        auto points = vtkSmartPointer<vtkPoints>::New();
        for (const Eigen::Vector3d& c : corners)
            points->InsertNextPoint(c.x(), c.y(), c.z());
        mesh->SetPoints(points);
        auto polys = vtkSmartPointer<vtkCellArray>::New();
        const vtkIdType t0[3] = {0, 1, 2};
        const vtkIdType t1[3] = {0, 2, 3};
        polys->InsertNextCell(3, t0);
        polys->InsertNextCell(3, t1);
        mesh->SetPolys(polys);
        // Inside the texture: texels beyond its border are not painted.
        uv = {{0.02f, 0.02f}, {0.98f, 0.02f}, {0.98f, 0.98f}, {0.02f, 0.98f}};
        // With 2048 texels a side, 0.02 and 0.98 put the square's edges at about texels 41 and
        // 2007, which leaves a margin on every side.
        morvex::texturetest::setTextureCoordinates(mesh, uv);
        lists.assign(4, {0});
    }

    // Static because the constructor calls it to initialise cameras, the first member, before the
    // others exist. Tests also start from it to make scenes with two cameras.
    static TexturedScene::Options options()
    {
        TexturedScene::Options o;
        o.cameraCount = 1;
        o.width = 320;
        o.height = 240;
        o.focal = 400.0;
        return o;
    }

    SceneCameras cameras;
    cv::Mat photo;
    bool ready = false;
    vtkSmartPointer<vtkPolyData> mesh;
    std::vector<cv::Point2f> uv;
    std::vector<std::vector<int>> lists;
};

// Calls computeFaceVisibility() on its own, without a project model or compute(). The matrix has
// one row per cell of the mesh and one column per camera, and an entry is 1 only if the corners
// that count all list that camera.
TEST(MultiBandTextureMapper, FaceVisibilityNeedsAllThreeCornersOfACell)
{
    SquareScene square;
    ASSERT_TRUE(square.ready);
    TexturedScene::Options two = SquareScene::options();
    two.cameraCount = 2;
    SceneCameras cameras(two);
    ASSERT_TRUE(cameras.prepare());

    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    // A deep copy, as the added line and quad must not reach the square's own mesh.
    mesh->DeepCopy(square.mesh);
    auto lines = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType line[2] = {0, 1};
    lines->InsertNextCell(2, line);
    mesh->SetLines(lines); // cell 0: a line, before the polygons
    const vtkIdType quad[4] = {0, 1, 2, 3};
    mesh->GetPolys()->InsertNextCell(4, quad);

    struct Case {
        const char* name;
        std::vector<std::vector<int>> lists;
        std::vector<std::vector<int>> expected; // per cell: camera 0, camera 1
    };
    // The line's row stays 0 throughout. The quad is judged by its first three corners: with no
    // camera at point 3, triangle (0, 2, 3) drops to 0 while quad (0, 1, 2, 3) keeps 1. Camera
    // numbers outside 0 and 1 count for nothing, and a point past the end of the lists counts as
    // seen by no camera.
    const std::vector<Case> cases = {
        {"all see both", {{0, 1}, {1, 0}, {0, 1}, {1, 0}}, {{0, 0}, {1, 1}, {1, 1}, {1, 1}}},
        {"point 3 sees none", {{0, 1}, {0, 1}, {0, 1}, {}}, {{0, 0}, {1, 1}, {0, 0}, {1, 1}}},
        {"point 1 sees only 1", {{0, 1}, {1}, {0, 1}, {0, 1}}, {{0, 0}, {0, 1}, {1, 1}, {0, 1}}},
        {"unknown cameras ignored", {{0, 7, -1}, {0, 2}, {0}, {0}}, {{0, 0}, {1, 0}, {1, 0}, {1, 0}}},
        {"lists shorter than points", {{0}, {0}, {0}}, {{0, 0}, {1, 0}, {0, 0}, {1, 0}}},
    };
    hv::MultiBandTextureMapper mapper;
    mapper.setCalibration(cameras.calibration.get());
    mapper.setInputMesh(mesh, {}, {});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        mapper.setVertexCameraLists(k.lists);
        // Starts with the wrong size and type on purpose: the call has to replace both, as the
        // checks after it show.
        cv::Mat visibility(1, 1, CV_32F);
        mapper.computeFaceVisibility(visibility);
        ASSERT_EQ(visibility.type(), CV_8UC1);
        ASSERT_EQ(visibility.rows, 4);
        ASSERT_EQ(visibility.cols, 2);
        for (int f = 0; f < 4; ++f)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(visibility.at<uchar>(f, c), k.expected[static_cast<size_t>(f)][static_cast<size_t>(c)])
                    << "cell " << f << " camera " << c;
    }
}

// Pins down the vertical direction in both stored forms of the texture, which are flipped against
// each other, and then the order of progress and status signals.
TEST(MultiBandTextureMapper, VZeroIsImageDataRowZeroAndThePicturesBottomLine)
{
    SquareScene square;
    ASSERT_TRUE(square.ready);
    MapperRun run;
    ASSERT_TRUE(run.run(square.cameras.calibration.get(), square.mesh, square.lists));
    const cv::Mat texture = run.texture(); // RGB, row = v * 2048
    ASSERT_EQ(texture.rows, 2048);
    ASSERT_EQ(texture.cols, 2048);
    const cv::Vec3b red(255, 0, 0);
    const cv::Vec3b green(0, 255, 0);
    // One camera: low band plus its own high band gives the photograph back.
    for (int x : {100, 1024, 1900}) {
        // The colours meet at v = 0.5, row 1024. Rows 900 and 1150 lie more than 120 texels from
        // it, over four photograph pixels, so the exact colours can be demanded there.
        EXPECT_EQ(texture.at<cv::Vec3b>(100, x), red);
        EXPECT_EQ(texture.at<cv::Vec3b>(900, x), red);
        EXPECT_EQ(texture.at<cv::Vec3b>(1150, x), green);
        EXPECT_EQ(texture.at<cv::Vec3b>(1947, x), green);
    }
    const QImage picture = run.data.texturedMesh(0).picture;
    ASSERT_EQ(picture.size(), QSize(2048, 2048));
    // The picture counts rows from the top: its row 2047 - 100 is row 100 of the matrix, near v =
    // 0.05 and therefore red.
    EXPECT_EQ(picture.pixel(1024, 2047 - 100), qRgba(255, 0, 0, 255));
    EXPECT_EQ(picture.pixel(1024, 100), qRgba(0, 255, 0, 255));
    // The texels around the square are grown from its edge rows.
    EXPECT_GT(qRed(picture.pixel(1024, 2047)), 200);
    // Row 0 of the picture lies beyond the square's edge at v = 0.98, so its colour comes from
    // growing. Only a strong red or green is asked for here, not the exact value.
    EXPECT_GT(qGreen(picture.pixel(1024, 0)), 200);
    // Progress 30, 65, then the end; status (9, 0) then (9, 1).
    ASSERT_GE(run.progress.size(), 3u);
    EXPECT_EQ(run.progress[0], 30);
    EXPECT_EQ(run.progress[1], 65);
    EXPECT_EQ(run.progress.back(), 100);
    EXPECT_EQ(run.status, (std::vector<std::pair<int, int>>{{9, 0}, {9, 1}}));
}

// Recomputes, apart from the mapper, which photograph pixel each sampled texel should show, and
// demands equality in all three channels. Noise makes a shift of even one pixel visible, which
// flat colours would hide.
TEST(MultiBandTextureMapper, OneCameraGivesItsPhotographBackTexelForTexel)
{
    SquareScene square;
    // Replace the two-colour photograph by noise: every pixel its own colour.
    cv::Mat noise(square.photo.size(), CV_8UC3);
    // The upper bound is exclusive, so channels run from 1 to 254. A texel left black can
    // therefore never pass as a match.
    cv::randu(noise, cv::Scalar::all(1), cv::Scalar::all(255));
    ASSERT_TRUE(square.cameras.prepare({noise}));
    MapperRun run;
    ASSERT_TRUE(run.run(square.cameras.calibration.get(), square.mesh, square.lists));
    const cv::Mat texture = run.texture(); // RGB
    // Texel (x, y) of a face shows the pixel its affine map sends it to.
    int checked = 0;
    int wrong = 0;
    const vtkIdType faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& face : faces) {
        std::vector<cv::Point2f> source(3);
        std::vector<cv::Point2f> target(3);
        for (int k = 0; k < 3; ++k) {
            // From texture coordinates to texels: the corner (0.02, 0.02) becomes about (41, 41).
            source[static_cast<size_t>(k)] = square.uv[static_cast<size_t>(face[k])] * 2048.0f;
            double x[3];
            square.mesh->GetPoint(face[k], x);
            cv::Point2d u;
            // The other end of the map: the pixel at which camera 0 sees the same corner.
            square.cameras.calibration->project_point_without_distortion(cv::Point3d(x[0], x[1], x[2]), 0, u, 0);
            target[static_cast<size_t>(k)] = cv::Point2f(static_cast<float>(u.x), static_cast<float>(u.y));
        }
        cv::Mat m;
        // Three point pairs fix the affine map from texels to pixels, a 2x3 matrix of doubles. An
        // affine map suffices because the square is parallel to the image plane.
        triangleToTriangleTransform(source, target, m);
        for (int y = 0; y < 2048; y += 37) {
            for (int x = 0; x < 2048; x += 37) {
                // Well inside the face: more than two photograph pixels (26
                // texels each) from its edges.
                const cv::Point2f p(static_cast<float>(x), static_cast<float>(y));
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    const cv::Point2f a = source[static_cast<size_t>(k)];
                    const cv::Point2f b = source[static_cast<size_t>((k + 1) % 3)];
                    const cv::Point2f e = b - a;
                    // The cross product divided by the edge's length is the signed distance of p
                    // from that edge, positive on the inner side because both faces run in the
                    // same direction in texture space. The limit of 60 texels exceeds two pixels
                    // of 26 texels, 52.
                    if ((e.x * (p.y - a.y) - e.y * (p.x - a.x)) / cv::norm(e) < 60.0)
                        inside = false;
                }
                if (!inside)
                    continue;
                const double qx = m.at<double>(0, 0) * x + m.at<double>(0, 1) * y + m.at<double>(0, 2);
                const double qy = m.at<double>(1, 0) * x + m.at<double>(1, 1) * y + m.at<double>(1, 2);
                // The cast drops the fraction: a position of 150.7 reads column 150. Rounding
                // would pick the neighbour for half of the texels.
                const cv::Vec3b bgr = noise.at<cv::Vec3b>(static_cast<int>(qy), static_cast<int>(qx));
                ++checked;
                if (texture.at<cv::Vec3b>(y, x) != cv::Vec3b(bgr[2], bgr[1], bgr[0]))
                    ++wrong;
            }
        }
    }
    // Keeps the test from passing with few or no texels compared.
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(wrong, 0);
}

// Each block has its own MapperRun, so signals, stored results and the stop flag do not carry over
// from one case to the next.
TEST(MultiBandTextureMapper, EdgeCasesOfItsInputs)
{
    SquareScene square;
    ASSERT_TRUE(square.ready);
    MapperRun reference;
    ASSERT_TRUE(reference.run(square.cameras.calibration.get(), square.mesh, square.lists));
    const cv::Mat expected = reference.texture();

    {
        SCOPED_TRACE("no camera: everything black");
        std::vector<hv::Silhoutte> none;
        std::vector<unsigned char> flags;
        Calibration_Info empty(none, flags);
        MapperRun run;
        // The lists still name camera 0, which this calibration lacks. The run is expected to
        // succeed and store a texture all the same.
        ASSERT_TRUE(run.run(&empty, square.mesh, square.lists));
        const cv::Mat texture = run.texture();
        ASSERT_EQ(texture.size(), cv::Size(2048, 2048));
        // countNonZero takes one channel only; the reshape lays the three channels out side by
        // side.
        EXPECT_EQ(cv::countNonZero(texture.reshape(1)), 0);
    }
    {
        SCOPED_TRACE("a face flat in the texture adds nothing");
        auto mesh = vtkSmartPointer<vtkPolyData>::New();
        mesh->DeepCopy(square.mesh);
        const vtkIdType p = mesh->GetPoints()->InsertNextPoint(0.0, 0.0, 0.0);
        const vtkIdType sliver[3] = {0, 2, p}; // a real triangle in space
        mesh->GetPolys()->InsertNextCell(3, sliver);
        std::vector<cv::Point2f> uv = square.uv;
        uv.emplace_back(0.5f, 0.5f); // on the diagonal: zero area in the texture
        morvex::texturetest::setTextureCoordinates(mesh, uv);
        std::vector<std::vector<int>> lists = square.lists;
        // The new point has to list camera 0 as well. Without this the added face would count as
        // unseen and the case of zero texture area would not be reached.
        lists.push_back({0});
        MapperRun run;
        ASSERT_TRUE(run.run(square.cameras.calibration.get(), mesh, lists));
        EXPECT_EQ(cv::norm(run.texture(), expected, cv::NORM_INF), 0.0);
    }
    {
        SCOPED_TRACE("no texture coordinates: nothing stored, progress 0");
        auto mesh = vtkSmartPointer<vtkPolyData>::New();
        // Points and polygons are shared with the square, but the point data is not, so this mesh
        // has the same shape and no texture coordinates.
        mesh->SetPoints(square.mesh->GetPoints());
        mesh->SetPolys(square.mesh->GetPolys());
        MapperRun run;
        EXPECT_FALSE(run.run(square.cameras.calibration.get(), mesh, square.lists));
        EXPECT_EQ(run.data.texturedMesh(0).picture.isNull(), true);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), 0);
    }
    {
        SCOPED_TRACE("missing photograph: camera skipped, progress still advances");
        TexturedScene::Options two = SquareScene::options();
        two.cameraCount = 2;
        SceneCameras cameras(two);
        ASSERT_TRUE(cameras.prepare({square.photo, square.photo}));
        // Removed after prepare(), so the calibration still has two cameras and the lists may name
        // both; only the image file is gone.
        ASSERT_TRUE(QFile::remove(QString::fromStdString(cameras.photoPaths[1])));
        MapperRun run;
        ASSERT_TRUE(run.run(cameras.calibration.get(), square.mesh, std::vector<std::vector<int>>(4, {0, 1})));
        EXPECT_EQ(run.progress[0], 30);
        // The 35 points between 30 and 65 are shared among the cameras: after one of two, 30 +
        // 17.5 is reported as 47. The skipped camera still brings its share.
        EXPECT_EQ(run.progress[1], 47);
        EXPECT_EQ(run.progress[2], 65);
        EXPECT_EQ(run.progress.back(), 100);
    }
    {
        SCOPED_TRACE("stop flag raised: nothing stored");
        MapperRun run;
        // Raised before compute() starts, so the run has to notice it without any signal from
        // outside while it works.
        run.context.texturingStop.interrupt();
        EXPECT_FALSE(run.run(square.cameras.calibration.get(), square.mesh, square.lists));
        EXPECT_TRUE(run.data.texturedMesh(0).picture.isNull());
    }
}

// If all cameras show one colour, blending them must give that colour again, whichever cameras a
// face uses. A deviation points to the weights or the bands rather than to the photographs.
TEST(MultiBandTextureMapper, FlatColouredPhotographsGiveAFlatTexture)
{
    TexturedScene::Options o;
    o.cameraCount = 12;
    o.width = 320;
    o.height = 240;
    o.focal = 500.0;
    SceneCameras cameras(o);
    const cv::Scalar colour(40, 120, 200);
    ASSERT_TRUE(cameras.prepare(std::vector<cv::Mat>(12, cv::Mat(o.height, o.width, CV_8UC3, colour))));
    auto mesh = morvex::texturetest::sphereMesh(o.size, 40, 40);
    const std::vector<cv::Point2f> uv = morvex::texturetest::longitudeLatitude(mesh, o.size, 0.05);
    morvex::texturetest::setTextureCoordinates(mesh, uv);
    MapperRun run;
    ASSERT_TRUE(run.run(cameras.calibration.get(), mesh, morvex::texturetest::truthCameraLists(cameras.scene, mesh)));
    const cv::Mat texture = run.texture();
    ASSERT_EQ(texture.size(), cv::Size(2048, 2048));
    cv::Mat difference;
    // The photographs are BGR and the texture RGB, so the expected colour is turned round to (200,
    // 120, 40).
    cv::absdiff(texture, cv::Scalar(colour[2], colour[1], colour[0]), difference); // stored RGB
    // Judged where the photographs paint: the texels of faces that a camera
    // sees, away from the longitude seam (whose faces span the texture).
    const cv::Mat painted = morvex::texturetest::seenTexels(mesh, uv, run.mapper, 0.5f);
    // At least half of the texture must be left to judge, or a mask that is nearly empty would let
    // the test pass.
    ASSERT_GT(cv::countNonZero(painted), 2048 * 2048 / 2);
    double worst = 0.0;
    cv::Mat channels[3];
    // minMaxLoc with a mask works on a single channel, hence the split; worst keeps the largest
    // deviation of the three.
    cv::split(difference, channels);
    for (const cv::Mat& channel : channels) {
        double w = 0.0;
        cv::minMaxLoc(channel, nullptr, &w, nullptr, nullptr, painted);
        worst = std::max(worst, w);
    }
    EXPECT_LE(worst, 3.0);
}

// Painting in parallel must not change the result, so the textures from one and from four threads
// are compared texel by texel with no tolerance.
TEST(MultiBandTextureMapper, SameBytesForEveryThreadCount)
{
    TexturedScene::Options o;
    o.cameraCount = 6;
    o.width = 320;
    o.height = 240;
    o.focal = 500.0;
    o.featureSize = 0.05;
    SceneCameras cameras(o);
    ASSERT_TRUE(cameras.prepare());
    // The atlas's charts are painted as texel-disjoint groups in parallel.
    const auto mesh = morvex::texturetest::atlasMesh(morvex::texturetest::sphereMesh(o.size, 30, 30));
    ASSERT_GT(mesh->GetNumberOfCells(), 0);
    // The lists are indexed by point, so they are made from the atlas mesh that is painted, not
    // from the sphere it came from.
    const auto lists = morvex::texturetest::truthCameraLists(cameras.scene, mesh);
    std::vector<cv::Mat> textures;
    for (int threads : {1, 4}) {
        // The thread count is a setting of the whole process, which is why it is put back to 0
        // after the loop.
        hv::util::TaskPool::setThreadCount(threads);
        MapperRun run;
        ASSERT_TRUE(run.run(cameras.calibration.get(), mesh, lists));
        textures.push_back(run.texture());
    }
    hv::util::TaskPool::setThreadCount(0);
    EXPECT_EQ(cv::norm(textures[0], textures[1], cv::NORM_INF), 0.0);
}

} // namespace

namespace
{

// Writes the mapper's result as an OBJ with its PNG and reads both back, checking positions,
// texture coordinates and pixels.
TEST(TexturedObj, ReadsBackWithItsTextureCoordinatesAndFaces)
{
    SquareScene square;
    ASSERT_TRUE(square.ready);
    MapperRun run;
    ASSERT_TRUE(run.run(square.cameras.calibration.get(), square.mesh, square.lists));
    const hv::ProjectData::TexturedMesh textured = run.data.texturedMesh(0);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The base name has no ending; the files read back are this name with .obj and .png added.
    const QString base = folder.filePath("square");
    QString error;
    ASSERT_TRUE(morvex::testkit::writeTexturedObj(base, textured.mesh, textured.picture, &error))
        << error.toStdString();
    auto reader = vtkSmartPointer<vtkOBJReader>::New();
    reader->SetFileName((base + ".obj").toLocal8Bit().constData());
    reader->Update();
    vtkPolyData* back = reader->GetOutput();
    ASSERT_EQ(back->GetNumberOfCells(), 2);
    vtkDataArray* tcoords = back->GetPointData()->GetTCoords();
    ASSERT_NE(tcoords, nullptr);
    // The reader gives every face corner its own point; each carries the
    // coordinates of the corner written.
    const vtkIdType corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    auto ids = vtkSmartPointer<vtkIdList>::New();
    for (vtkIdType f = 0; f < 2; ++f) {
        back->GetCellPoints(f, ids);
        ASSERT_EQ(ids->GetNumberOfIds(), 3);
        for (int k = 0; k < 3; ++k) {
            const cv::Point2f& expected = square.uv[static_cast<size_t>(corners[f][k])];
            // Matching goes by face and corner, not by point number, since the reader's numbering
            // differs from the square's. The tolerance allows for coordinates passing through
            // text.
            EXPECT_NEAR(tcoords->GetComponent(ids->GetId(k), 0), expected.x, 1e-6);
            EXPECT_NEAR(tcoords->GetComponent(ids->GetId(k), 1), expected.y, 1e-6);
            double x[3];
            double y[3];
            back->GetPoint(ids->GetId(k), x);
            square.mesh->GetPoint(corners[f][k], y);
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(x[a], y[a], 1e-6);
        }
    }
    QImage png(base + ".png");
    // PNG is lossless, so the pixels must be equal. The conversion is needed because the format in
    // which the file loads may differ from the stored picture's, and QImage compares formats too.
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), textured.picture);
}

} // namespace
