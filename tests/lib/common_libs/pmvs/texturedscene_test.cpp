// The test kit's scenes: the rendered textured object against its own truth,
// and the Middlebury temple set against its ground-truth file.

#include "renderedscene.h"

#include <Eigen/LU>

#include <gtest/gtest.h>

namespace
{

using morvex::testkit::TexturedScene;

TEST(TexturedScene, RenderedSurfaceShowsItsAlbedoAndBlackElsewhere)
{
    for (const auto shape : {morvex::testkit::SceneShape::Sphere, morvex::testkit::SceneShape::Box}) {
        TexturedScene::Options o;
        o.shape = shape;
        o.cameraCount = 8;
        o.width = 320;
        o.height = 240;
        o.focal = 400.0;
        const TexturedScene scene(o);
        const cv::Mat image = scene.render(2);
        ASSERT_EQ(image.cols, 320);
        EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
        // Points the camera sees frontally: the pixel at their projection has
        // their albedo, up to the blur of one pixel's footprint.
        const auto points = scene.makeSparsePoints(400, 0.0, 1u, 8.0, 89.0);
        std::vector<double> errors;
        for (const auto& p : points) {
            const Eigen::Vector3d ray = (scene.cameras[2].C - p.surface).normalized();
            if (std::find(p.cameras.begin(), p.cameras.end(), 2) == p.cameras.end() ||
                ray.dot(scene.surfaceNormal(p.surface)) < 0.7)
                continue;
            const Eigen::Vector2d u = scene.project(2, p.surface);
            const cv::Vec3b px =
                image.at<cv::Vec3b>(static_cast<int>(std::lround(u.y())), static_cast<int>(std::lround(u.x())));
            const Eigen::Vector3d a = scene.albedo(p.surface);
            for (int ch = 0; ch < 3; ++ch)
                errors.push_back(std::fabs(px[ch] - a[ch]));
        }
        ASSERT_GT(errors.size(), 30u);
        EXPECT_LT(densetest::median(errors), 12.0);
    }
}

TEST(TexturedScene, VisibilityFollowsOcclusion)
{
    TexturedScene::Options o;
    o.shape = morvex::testkit::SceneShape::Box;
    o.cameraCount = 4;
    const TexturedScene scene(o);
    const Eigen::Vector3d C = scene.cameras[0].C; // on the +x side
    // The near face is seen, the far face is behind the box, a side face
    // point that faces away from the camera is not.
    EXPECT_TRUE(scene.sees(0, Eigen::Vector3d(0.5, 0.0, 0.1)));
    EXPECT_FALSE(scene.sees(0, Eigen::Vector3d(-0.5, 0.0, 0.1)));
    EXPECT_FALSE(scene.sees(0, Eigen::Vector3d(0.0, 0.0, -0.5)));
    EXPECT_GT(C.x(), 0.0);
    EXPECT_NEAR(scene.surfaceDistance(Eigen::Vector3d(0.6, 0.0, 0.0)), 0.1, 1e-12);
    EXPECT_EQ(scene.surfaceNormal(Eigen::Vector3d(0.49, 0.1, 0.2)), Eigen::Vector3d(1, 0, 0));
    // Rays through the image hit the surface where the camera sees it.
    for (const Eigen::Vector3d& X : scene.visibleSurfaceSamples(0, 16)) {
        EXPECT_LT(scene.surfaceDistance(X), 1e-9);
        EXPECT_TRUE(scene.sees(0, X));
    }
    // Every camera a sparse point lists sees it; the others do not.
    for (const auto& p : scene.makeSparsePoints(200, 0.0, 3u, 0.0, 90.0))
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(std::count(p.cameras.begin(), p.cameras.end(), c) == 1, scene.sees(c, p.surface, 0.0));
}

TEST(MiddleburySet, TempleCamerasMatchTheFileAndPointsReproject)
{
    const auto& set = densetest::templeSet();
    ASSERT_EQ(set.cameras.size(), 8u);
    // The README's intrinsics, the same for every view.
    for (const auto& c : set.cameras) {
        EXPECT_NEAR(c.K(0, 0), 1520.4, 0.05);
        EXPECT_NEAR(c.K(1, 1), 1525.9, 0.05);
        EXPECT_NEAR(c.K(0, 2), 302.32, 0.005);
        EXPECT_NEAR(c.K(1, 2), 246.87, 0.005);
        EXPECT_NEAR(c.R.determinant(), 1.0, 1e-4);
    }
    EXPECT_EQ(set.cameras[0].name, "templeSR0001.png");
    EXPECT_EQ(set.cameras[7].name, "templeSR0008.png");
    ASSERT_GT(set.points.size(), 200u);
    for (const auto& p : set.points)
        for (std::size_t v = 0; v < p.cameras.size(); ++v)
            ASSERT_LE((set.project(p.cameras[v], p.X) - p.pixels[v]).norm(), 2.0);
}

} // namespace
