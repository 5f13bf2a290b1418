#pragma once

#include "testkit/ringscene.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

class Calibration_Info;

namespace morvex::testkit
{

// A synthetic photographed object with known truth, for the dense stereo
// tests and benchmark: a sphere or an axis-aligned box centred at the origin,
// covered with a view-independent procedural albedo (smooth value noise whose
// blobs are `featureSize` across) on a black background, seen by an
// undistorted ring of RingScene cameras.
//
// Rendering is a CPU ray-caster with 4 x 4 supersampling per pixel; integer
// pixel coordinates are pixel centres, as in the camera layer. Colours are
// blue, green, red bytes (OpenCV order). Optional Lambertian shading under a
// fixed light; without it a surface point has the same colour in every view.
//
// Sparse points are surface samples, each listed with the cameras that see
// it (in front, inside the image with a margin, facing the camera and not
// occluded along the ray), optionally moved off the surface by Gaussian noise
// from a seeded generator.
//
// Threading: const operations may run from any number of threads.
enum class SceneShape { Sphere, Box };

// Settings of a TexturedScene (the class is below).
struct TexturedSceneOptions {
    SceneShape shape = SceneShape::Sphere;
    // Sphere radius or half the box's side.
    double size = 0.5;
    int cameraCount = 8;
    int width = 640;
    int height = 480;
    double focal = 800.0;
    // Ring radius and height of the cameras (they look at the origin).
    double ringRadius = 4.0;
    double ringHeight = 1.5;
    // A second ring below the object (at -ringHeight, its cameras half a step
    // round from the first ring's), numbered after the first ring's cameras.
    int lowerCameraCount = 0;
    // Blob size of the albedo in world units.
    double featureSize = 0.03;
    bool shading = false;
    int supersampling = 4;
};

class TexturedScene
{
public:
    using Shape = SceneShape;
    using Options = TexturedSceneOptions;

    struct SparsePoint {
        Eigen::Vector3d X;        // noisy position handed to the calibration
        Eigen::Vector3d surface;  // the surface sample it came from
        std::vector<int> cameras; // ascending
    };

    TexturedScene();
    explicit TexturedScene(const Options& options);

    // The dense stereo tests' and benchmark's sphere: radius 0.7 seen by 12
    // cameras of 640 x 480 at f = 1400, albedo blobs of 0.018 (about 3.5
    // pixels at pyramid level 1).
    static Options denseSphere();

    const Options& options() const { return options_; }
    std::vector<RingScene::Camera> cameras;

    // First hit of the ray origin + t * direction (direction unit) with t > 0.
    bool intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double& t,
                   Eigen::Vector3d& normal) const;
    // Albedo at a surface point, blue, green, red in 0 .. 255.
    Eigen::Vector3d albedo(const Eigen::Vector3d& X) const;
    // Unsigned distance of X to the surface, and the outward normal of the
    // surface point nearest to X.
    double surfaceDistance(const Eigen::Vector3d& X) const;
    Eigen::Vector3d surfaceNormal(const Eigen::Vector3d& X) const;
    // Pixel of X in camera c (undistorted, full resolution).
    Eigen::Vector2d project(int c, const Eigen::Vector3d& X) const;
    // Whether camera c sees the surface point X: in front, inside the image
    // by `margin` pixels, facing the camera and the first hit along its ray.
    bool sees(int c, const Eigen::Vector3d& X, double margin = 0.0) const;

    // The photograph of camera c (CV_8UC3).
    cv::Mat render(int c) const;

    // count surface samples (deterministic spread); noise is the standard
    // deviation of the Gaussian offset in world units, drawn from seed. A
    // camera lists a point when it sees it within maxViewAngle degrees of the
    // surface normal, as a feature matcher would find it. Points seen by
    // fewer than two cameras are left out.
    std::vector<SparsePoint> makeSparsePoints(int count, double noise, std::uint32_t seed, double margin = 8.0,
                                              double maxViewAngle = 60.0) const;

    // Surface points hit by the rays of camera c through every step-th pixel.
    std::vector<Eigen::Vector3d> visibleSurfaceSamples(int c, int step) const;

    // Renders every camera into folder as "scene<c>.png" (through QSaveFile);
    // false when one cannot be written.
    bool writePhotos(const std::string& folder, std::vector<std::string>& paths) const;
    // Hands cameras and points to the calibration (no distortion) with the
    // photos as its images and undistorted images.
    bool load(Calibration_Info& calibration, const std::vector<SparsePoint>& points,
              const std::vector<std::string>& photoPaths) const;

private:
    Options options_;
};

} // namespace morvex::testkit
