#pragma once

#include "hvcamera_export.h"
#include "voxel.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QDataStream;

namespace hv
{
class Silhoutte;
}

// The project's camera model: calibrated cameras (OpenCV convention,
// x_c = R*X + t, z forward), the sparse points with their views, the 3D box
// with its voxel grid, and access to the project's silhouette records.
//
// Pixel frames: U = undistorted image (every operation unless said otherwise),
// O = original photograph (project_point, project_points and the stored view
// positions). Both at full resolution, x right, y down.
//
// Threading: every const operation (writeCalibration, carve_space and
// generate_visual_hull_silhoutte included) may run from any number of threads
// at once. The writers (non-const operations) must not overlap any other call.
//
// Bad indices give neutral results (false, 0, -1, zero vectors, empty lists)
// and a rate-limited warning.
class HVCAMERA_EXPORT Calibration_Info
{
public:
    // Built over the project's silhouette records and their per-image flags;
    // both containers are kept by reference for life and never resized here.
    Calibration_Info(std::vector<hv::Silhoutte>& sils, std::vector<unsigned char>& silFlags);
    ~Calibration_Info();
    Calibration_Info(const Calibration_Info&) = delete;
    Calibration_Info& operator=(const Calibration_Info&) = delete;
    Calibration_Info(Calibration_Info&&) = delete;
    Calibration_Info& operator=(Calibration_Info&&) = delete;

    // ---- Hand-over and camera model -------------------------------------

    // Replaces the model with copies of the structure-from-motion result.
    // Rotations with det < 0 (engine hand-over, z backward) are converted to
    // the stored z-forward convention by negating R and t.
    bool load_calibration(std::vector<std::string> names, int k, int m, double** R, double** t, double** K,
                          double** dist, int distCount, std::vector<double> objectPoints,
                          std::vector<std::vector<double>> imagePositions, std::vector<int> viewCounts,
                          std::vector<std::vector<int>> cameraLists, std::vector<unsigned char>& colours);

    // Forgets cameras, points, paths, sizes, box, grid and frame transform.
    void clear();

    int get_cam_count() const { return camCount_; }
    int get_point_count() const { return pointCount_; }

    void get_intrinsic(int c, cv::Mat& K) const;   // 3x3 CV_64F
    void get_distortion(int c, cv::Mat& D) const;  // 1x5 CV_64F (k1, k2, p1, p2, k3)
    void get_rotation(int c, cv::Mat& R) const;    // 3x3 CV_64F
    void get_translation(int c, cv::Mat& T) const; // 3x1 CV_64F

    void get_camera_center(int c, Eigen::Vector3d& C) const;
    void get_camera_center(int c, cv::Point3f& C) const;
    void get_camera_center(int c, double* xyz) const;

    // Unit viewing direction (third row of R).
    Eigen::Vector3d computePrincipalRay(int c) const;

    // Whether X lies in front of camera c (z_c > 0).
    bool cheirality(int c, const Eigen::Vector3d& X) const;
    bool cheirality(int c, const cv::Point3f& X) const;
    bool cheirality(int c, const cv::Point3d& X) const;

    // P = K [R | t], row-major; P*(X,1) = (u, v, w) with w > 0 in front.
    void computeProjectionMatrix(int c, double P[12]) const;

    // Applies a similarity (row-major 4x4) to points and cameras; the box and
    // grid are dropped.
    void transform_coordinate_frame(double* m16);

    // Model length of a few pixels at the object distance of camera c.
    float getAverageEdgeLength(int c) const;
    float computeAverageEdgeLength() const;

    int get_image_width(int c) const;
    int get_image_height(int c) const;

    // ---- Projection and rays ---------------------------------------------

    // Projection into U. Returns false when X is not in front (the result is
    // still finite).
    bool projectPointU(Eigen::Vector3d X, int c, Eigen::Vector2d& u) const;
    bool projectPointU(Eigen::Vector3d X, int c, cv::Point2f& u) const;

    // As projectPointU; only flag 0 is defined.
    bool project_point_without_distortion(const cv::Point3f& X, int c, cv::Point2f& u, int flag) const;
    bool project_point_without_distortion(const cv::Point3d& X, int c, cv::Point2d& u, int flag) const;
    bool project_point_without_distortion(const Eigen::Vector3d& X, int c, Eigen::Vector2d& u, int flag) const;

    // Projection into O (lens distortion applied).
    bool project_point(const cv::Point3f& X, int c, cv::Point2f& u, int flag) const;
    bool project_point(const cv::Point3d& X, int c, cv::Point2d& u, int flag) const;
    bool project_point(const Eigen::Vector3d& X, int c, Eigen::Vector2d& u, int flag) const;
    void project_points(int c, const double (*in)[3], double (*out)[2], int flag, int count = 4) const;

    // x = P*X without division; (d, 0) gives the vanishing point of d.
    void projectHomogeneous(const Eigen::Vector4d& X, int c, Eigen::Vector3d& x) const;
    Eigen::Vector3d projectHomogeneous(const Eigen::Vector4d& X, int c) const;

    // Centre of voxel v projected into U.
    cv::Point2f project_voxel(int c, const Voxel& v) const;

    // Unit direction of the viewing ray through the U pixel u.
    void getRay(int c, const cv::Point2f& u, Eigen::Vector3d& d) const;
    void getRay(int c, const Eigen::Vector2d& u, Eigen::Vector3d& d) const;
    Eigen::Vector3d getRay(int c, const cv::Point2f& u) const;
    Eigen::Vector3d getRay(int c, const Eigen::Vector2d& u) const;
    cv::Vec3f get_ray(int c, const cv::Point2f& u) const;

    // 0 <= x < width and 0 <= y < height.
    bool isInsideImage(int c, const cv::Point2f& u) const;
    bool isInsideImage(int c, const Eigen::Vector2d& u) const;
    bool is_inside_image(int c, const cv::Point2f& u) const;
    bool is_inside_image(int c, const cv::Point2d& u) const;

    // ---- Epipolar geometry and triangulation -----------------------------

    // Epipolar line in camera b of the U pixel ua of camera a, scaled so that
    // l . (x, y, 1) is a pixel distance; (0,0,0) when a == b or degenerate.
    void getEpiline(int a, int b, const cv::Point2f& ua, Eigen::Vector3d& l) const;
    void getEpiline(int a, int b, const Eigen::Vector2d& ua, Eigen::Vector3d& l) const;
    Eigen::Vector3d getEpiline(int a, int b, const cv::Point2f& ua) const;
    cv::Vec3f get_epiline(int a, int b, const cv::Point2f& ua) const;

    // Whether the line meets the object of silhouette c (true without one).
    bool isLineSilhoutteConsistent(int c, const cv::Vec3f& l) const;
    bool isLineSilhoutteConsistent(int c, const Eigen::Vector3d& l) const;

    // Midpoint of the shortest segment between the rays of ur (camera r) and
    // un (camera n); undistortedPixels false: pixels in O.
    Eigen::Vector3d triangulate2(const cv::Point2f& ur, const cv::Point2f& un, int r, int n,
                                 bool undistortedPixels) const;
    Eigen::Vector3d triangulate2(const Eigen::Vector2d& ur, const Eigen::Vector2d& un, int r, int n,
                                 bool undistortedPixels) const;

    // ---- Sparse points and visibility (positions in O) -------------------

    void get_object_point(int k, cv::Point3f& X) const;
    void get_object_point(int k, double* xyz) const;
    void get_object_point(int k, Eigen::Vector3d& X) const;
    cv::Point3f get_object_point(int k) const;
    void getObjectPoint(int k, Eigen::Vector3d& X) const;
    void getObjectPoint(int k, cv::Point3f& X) const;

    // Colour as handed over (blue, green, red).
    void get_point_color(int k, cv::Vec3b& bgr) const;
    // x, y, z of every point.
    std::vector<double> get_all_object_points() const;
    // Cameras of point k in view order (first = main camera).
    std::vector<int> get_visible_cameras(int k) const;
    // Per point, its cameras.
    std::vector<std::vector<int>> get_visibility_list() const;
    // Points seen by camera c in increasing id order, with their stored positions.
    std::vector<cv::Point3f> get_visible_points(int c, std::vector<cv::Point2f>& pos) const;
    std::vector<cv::Point3f> get_visible_points(int c) const;
    std::vector<int> get_visible_points_with_ids(int c, std::vector<cv::Point2f>& pos) const;
    void get_visible_points_with_ids(int c, std::vector<int>& ids) const;
    // Stored position of view `entry` of point k.
    cv::Point2f get_image_point(int k, int entry) const;
    bool is_cam_visible(int c, int k) const;
    // Among the cameras not in done, the one sharing most points with done; -1 when none.
    int get_highest_match_cam(const std::vector<int>& done) const;

    // ---- Images and paths ------------------------------------------------

    void setImagePaths(std::vector<std::string>& p);
    void setUndistortedImagePaths(std::vector<std::string>& p);
    // Reads every camera's image size from its file header.
    void initializeImageDimensions();
    std::string get_image_path(int c) const;
    std::string get_undistorted_image_path(int c) const;

    // ---- Box, voxel grid, carving, silhouettes ---------------------------

    void set_hull_limits(float* min3, float* max3);
    void generate_hull_sizes(float side);
    bool is_hull_created() const;
    bool isInsideHull(const Eigen::Vector3d& X) const;
    bool isInsideHull(const cv::Point3f& X) const;
    bool is_inside_hull(const cv::Point3f& X) const;
    bool is_inside_hull(const Eigen::Vector3d& X) const;
    void get_hull_limits(float* min3, float* max3) const;
    void get_hull_limits(cv::Point3f& minP, cv::Point3f& maxP) const;
    std::array<int, 3> get_hull_size() const;
    void get_hull_size(int* n3) const;
    float get_voxel_side_length() const;
    std::array<float, 3> GetVoxelSideLengths() const;
    void GetVoxelSideLengths(float* s3) const;
    void get_voxel_coordinates(int i, int j, int k, cv::Point3f& centre) const;
    void get_voxel_coordinates(int i, int j, int k, Eigen::Vector3d& centre) const;
    cv::Point3f get_voxel_coordinates(const Voxel& v) const;
    void get_voxel_corners(int i, int j, int k, std::vector<Eigen::Vector3d>& corners) const;
    void get_voxel_corners(int i, int j, int k, std::vector<cv::Point3f>& corners) const;
    // Convex outline (counter-clockwise) of the voxel in U; empty when a corner
    // is not in front of the camera.
    void compute_voxel_foot_print(int c, int i, int j, int k, std::vector<cv::Point2f>& out) const;
    void compute_voxel_foot_print(int c, const Voxel& v, std::vector<cv::Point2f>& out) const;
    // Ray-box test: hits 0 (miss), 1 (origin inside), 2 (through).
    bool hull_line_intersection(const cv::Point3f& O, const cv::Vec3f& d, cv::Point3f& entry, cv::Point3f& exit,
                                int& hits) const;
    // Inside every silhouette provided (true when none is).
    bool is_inside_silhouttes(const cv::Point3f& X) const;
    bool is_inside_silhouttes(const Eigen::Vector3d& X) const;
    // Centres of the grid voxels accepted by at least ceil(factor * q) of the q
    // cameras providing a silhouette (i slowest, k fastest).
    void carve_space(std::vector<cv::Point3f>& pts, float factor) const;

    hv::Silhoutte& silhoutte(int c);
    const hv::Silhoutte& silhoutte(int c) const;
    bool is_silhoutte_provided(int c) const;
    bool is_silhoutte_editable(int c) const;
    bool load_silhoutte(const hv::Silhoutte& S, int c, bool editable);
    // Silhouette of camera c predicted from the other cameras' silhouettes.
    hv::Silhoutte generate_visual_hull_silhoutte(int c, float scale) const;

    // ---- Persistence -----------------------------------------------------

    // The whole calibration as one self-delimiting block.
    void writeCalibration(QDataStream& out) const;
    bool readCalibration(QDataStream& in);

private:
    friend class FilterCalibrationThread;
    struct Data;

    void syncCounts();
    // Drops views behind their camera or farther than maxError pixels from
    // project_point, then points left with fewer than two views.
    void filterObservations(double maxError, int& droppedViews, int& droppedPoints);

    std::vector<hv::Silhoutte>& sils_;
    std::vector<unsigned char>& silFlags_;
    std::unique_ptr<Data> d_;
    int camCount_ = 0;
    int pointCount_ = 0;
    // Debug builds: overlap detection between readers and writers.
    mutable std::atomic<int> activeReaders_{0};
    std::atomic<int> activeWriters_{0};
};
