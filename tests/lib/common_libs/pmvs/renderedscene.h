#pragma once

#include "densefixtures.h"

#include "common_libs/pmvs/cfindmatch.h"
#include "common_libs/pmvs/coption.h"
#include "testkit/texturedscene.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace densetest
{

// A rendered textured sphere photographed by a ring of cameras, its PNGs in
// a temporary folder and its calibration with sparse points jittered by
// 0.5 % of the sphere's size. Rendered once per test binary.
struct RenderedScene {
    explicit RenderedScene(const morvex::testkit::TexturedScene::Options& options, double noiseFraction = 0.005)
        : scene(options)
    {
        EXPECT_TRUE(dir.isValid());
        EXPECT_TRUE(scene.writePhotos(dir.path().toStdString(), paths));
        points = scene.makeSparsePoints(600, noiseFraction * objectSize(), 7u);
        EXPECT_TRUE(scene.load(cal.cal, points, paths));
    }

    // Diameter of the sphere (side of the box).
    double objectSize() const { return 2.0 * scene.options().size; }

    static morvex::testkit::TexturedScene::Options sphereOptions()
    {
        morvex::testkit::TexturedScene::Options o;
        o.cameraCount = 12;
        o.size = 0.7;
        return o;
    }

    static RenderedScene& sphere()
    {
        static RenderedScene shared(sphereOptions());
        return shared;
    }

    morvex::testkit::TexturedScene scene;
    QTemporaryDir dir;
    std::vector<std::string> paths;
    std::vector<morvex::testkit::TexturedScene::SparsePoint> points;
    Calibration cal;
};

// A matcher initialised over every camera of the calibration.
inline std::unique_ptr<PMVS3::CfindMatch> makeMatcher(const Calibration_Info& cal, int level, int threads)
{
    PMVS3::Coption option;
    option.level = level;
    option.threadCount = threads;
    option.init(&cal);
    auto matcher = std::make_unique<PMVS3::CfindMatch>();
    matcher->init(option, &cal);
    return matcher;
}

inline PMVS3::Vec4f point4(const Eigen::Vector3d& X)
{
    return PMVS3::Vec4f(static_cast<float>(X.x()), static_cast<float>(X.y()), static_cast<float>(X.z()), 1.0f);
}

inline PMVS3::Vec4f direction4(const Eigen::Vector3d& n)
{
    return PMVS3::Vec4f(static_cast<float>(n.x()), static_cast<float>(n.y()), static_cast<float>(n.z()), 0.0f);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Angle in degrees between a patch normal and a true normal.
inline double normalError(const PMVS3::Vec4f& normal, const Eigen::Vector3d& truth)
{
    const Eigen::Vector3d n(normal[0], normal[1], normal[2]);
    const double c = std::clamp(n.normalized().dot(truth.normalized()), -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

} // namespace densetest
