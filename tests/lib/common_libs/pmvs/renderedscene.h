#pragma once

#include "densefixtures.h"

#include "common_libs/pmvs/cfindmatch.h"
#include "common_libs/pmvs/coption.h"
#include "support/datasets.h"
#include "testkit/middleburyset.h"
#include "testkit/texturedscene.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace densetest
{

// A rendered textured sphere photographed by a ring of cameras, its PNGs and
// its calibration with sparse points jittered by 0.5 % of the sphere's size.
//
// ctest runs every test in a process of its own, so the photos are kept in a
// folder of the system's temporary folder named after the scene and the test
// binary's build time: the processes of one build render them once. Each
// photo is written whole or not at all (QSaveFile), so a process that finds
// all of them can use them.
struct RenderedScene {
    explicit RenderedScene(const morvex::testkit::TexturedScene::Options& options, double noiseFraction = 0.005)
        : scene(options)
    {
        const QFileInfo binary(QStringLiteral("/proc/self/exe"));
        const QString key = QStringLiteral("morvex-dense-scene-%1-%2x%3-f%4-s%5-a%6-r%8-h%9-%7")
                                .arg(options.cameraCount)
                                .arg(options.width)
                                .arg(options.height)
                                .arg(options.focal)
                                .arg(options.size)
                                .arg(options.featureSize)
                                .arg(binary.symLinkTarget().isEmpty()
                                         ? 0
                                         : QFileInfo(binary.symLinkTarget()).lastModified().toMSecsSinceEpoch())
                                .arg(options.ringRadius)
                                .arg(options.ringHeight);
        const QString folder = QDir(QDir::tempPath()).filePath(key);
        QDir().mkpath(folder);
        for (int c = 0; c < options.cameraCount; ++c)
            paths.push_back(QDir(folder).filePath(QStringLiteral("scene%1.png").arg(c)).toStdString());
        const bool cached = std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
            return QFileInfo::exists(QString::fromStdString(p));
        });
        if (!cached) {
            EXPECT_TRUE(scene.writePhotos(folder.toStdString(), paths));
        }
        points = scene.makeSparsePoints(600, noiseFraction * objectSize(), 7u);
        EXPECT_TRUE(scene.load(cal.cal, points, paths));
    }

    // Diameter of the sphere (side of the box).
    double objectSize() const { return 2.0 * scene.options().size; }

    static RenderedScene& sphere()
    {
        static RenderedScene shared(morvex::testkit::TexturedScene::denseSphere());
        return shared;
    }

    morvex::testkit::TexturedScene scene;
    std::vector<std::string> paths;
    std::vector<morvex::testkit::TexturedScene::SparsePoint> points;
    Calibration cal;
};

// n cameras with R = I at (0.01 k, 0, -4) looking along +z (f = 512,
// principal point (32, 24)) and flat 64 x 48 photos of the given colours
// (blue, green, red; grey when none). At level 1 a point (x, y, 0) projects
// to (16 + 64 (x - 0.01 k), 12 + 64 y): dyadic coordinates give exact pixels.
struct PlaneRig {
    explicit PlaneRig(int n, const std::vector<cv::Scalar>& colours = {})
    {
        std::vector<morvex::testkit::RingScene::Camera> cameras;
        for (int k = 0; k < n; ++k) {
            morvex::testkit::RingScene::Camera c;
            c.K << 512, 0, 32, 0, 512, 24, 0, 0, 1;
            for (double& d : c.D)
                d = 0.0;
            c.R.setIdentity();
            c.C = Eigen::Vector3d(0.01 * k, 0.0, -4.0);
            c.t = -c.C;
            c.width = 64;
            c.height = 48;
            cameras.push_back(c);
        }
        EXPECT_TRUE(loadScene(cal.cal, cameras, {}, {}));
        std::vector<cv::Mat> images;
        for (int k = 0; k < n; ++k)
            images.emplace_back(48, 64, CV_8UC3,
                                k < static_cast<int>(colours.size()) ? colours[k] : cv::Scalar(90, 100, 110));
        writePhotos(cal.cal, dir, images);
    }

    // Point of the plane z = 0 that projects to (u, v) at level 1 in camera k.
    static PMVS3::Vec4f at(double u, double v, int k = 0)
    {
        return PMVS3::Vec4f(static_cast<float>((u - 16.0) / 64.0 + 0.01 * k), static_cast<float>((v - 12.0) / 64.0),
                            0.0f, 1.0f);
    }

    QTemporaryDir dir;
    Calibration cal;
};

// A patch on the plane z = 0 of a PlaneRig facing the cameras, seen by the
// given images (those whose grid holds it).
inline Patch::Cpatch planePatch(PMVS3::CfindMatch& m, const PMVS3::Vec4f& position,
                                const std::vector<int>& images = {0, 1})
{
    Patch::Cpatch p;
    p.position = position;
    p.normal = PMVS3::Vec4f(0.0f, 0.0f, -1.0f, 0.0f);
    p.depthStep = 0.01f;
    m.patchOrganizer.setImagesAndCells(p, images);
    return p;
}

// Captures what the engine writes to the error stream while it lives.
struct ErrorCapture {
    ErrorCapture() : old(std::cerr.rdbuf(text.rdbuf())) {}
    ~ErrorCapture() { std::cerr.rdbuf(old); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    std::ostringstream text;
    std::streambuf* old;
};

// The first eight templeSparseRing views with sparse points made by the
// project's matcher (half the ring keeps the matcher to a few seconds).
// Made once per test binary.
inline const morvex::testkit::MiddleburySet& templeSet()
{
    static const morvex::testkit::MiddleburySet set = [] {
        morvex::testkit::MiddleburySet s;
        const std::string par = morvex::test::datasetFile("templeSparseRing", "templeSR_par.txt");
        EXPECT_FALSE(par.empty()) << "templeSparseRing is missing (MORVEX_DATASETS)";
        EXPECT_TRUE(s.load(morvex::test::datasetsRoot() + "/templeSparseRing")) << s.error();
        s.select({0, 1, 2, 3, 4, 5, 6, 7});
        EXPECT_TRUE(s.makeSparsePoints()) << s.error();
        return s;
    }();
    return set;
}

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
