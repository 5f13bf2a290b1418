#ifndef BUNDLERAPP_H
#define BUNDLERAPP_H

#include "baseapp.h"
#include "hvsfmglobal.h"

#include <QObject>

#include <string>
#include <utility>
#include <vector>

struct CameraParams;

// The structure-from-motion engine: the reconstruction data of BaseApp plus
// the options that steer every step. The calibrator derives from it.
class HVSFM_EXPORT BundlerApp : public QObject, public BaseApp
{
    Q_OBJECT

public:
    BundlerApp();
    ~BundlerApp() override;

    // --- tracks
    // Groups the (symmetric) match lists into tracks breadth first, fills
    // every image's visible tracks and keys and empties the match table.
    void ComputeTracks();

    // --- pairwise verification
    // Verifies every matched pair against a fundamental matrix, fits the
    // pairwise homographies, builds the tracks and leaves an empty entry in
    // both directions for every two images that share a track. False when
    // the match-table file had to be read and could not be.
    bool ComputeGeometricConstraints(int = 0, int = 0);
    void RemoveMatchesNearBorder(int i, int j, int margin);
    void RemoveMatchesNearBottom(int i, int j, int margin);
    void EstimateAllFMatrices();
    bool EstimatePairFMatrix(int i, int j);
    void ComputeAllTransforms();
    bool ComputeTransform(int i, int j);

    // --- image and camera helpers
    // Focal-length constraint (slot 6) from the image's estimate, when it has one.
    void ApplyFocalConstraint(const SfmImageRecord& image, CameraParams& cam) const;
    // Constraint slots of a camera from its image (7 and 8: radial terms).
    void SetCameraConstraints(int image, CameraParams& cam) const;
    // The image (not added, not ignored) that sees the most reconstructed
    // tracks; -1 and a count of 0 when none sees any.
    int FindImageWithMostMatches(int num_added, const int* added_order, const PointViewList& point_views,
                                 int& best_count) const;
    // Re-triangulates count points against their views plus the new camera
    // (positions q in it); returns the RMS reprojection error in the new camera.
    double PolishPoints(int count, v3_t* X, const v2_t* q, const int* point_indices, const CameraParams* cameras,
                        const int* added_order, const PointViewList& point_views, const CameraParams& new_camera) const;
    // Parameters per camera in bundle adjustment.
    int NumCameraParameters() const;

    // --- initial pair and two-view start
    // The pair to start from: a configured pair, else the pair with the most
    // shared tracks whose matches a homography explains poorly, else the best
    // backup, else images 0 and 1.
    void PickInitialPair(int& i_best, int& j_best, bool restrict_to_focal_estimates);
    // The initial-pair rule every start asks: over pairs i < j of images that
    // take part (not ignored; with require_focal_estimates only images with a
    // focal estimate) and share more than 32 tracks, the main pair is the one
    // with the most shared tracks among those whose homography score beats
    // the threshold (2, or 0.2 when the score is ignored); the backups are the
    // pairs with more than 80 shared tracks, each listed when its score became
    // the best so far (the last is the best). Clears every track's point.
    struct InitialPairCandidates {
        int main_i = -1;
        int main_j = -1;
        std::vector<std::pair<int, int>> backups;
    };
    InitialPairCandidates ScoreInitialPairs(bool require_focal_estimates);
    // Poses camera2 against camera1 (untouched) by five-point RANSAC over the
    // match list of (image1, image2); image1 < image2. False when no pose was found.
    bool EstimateRelativePose(int image1, int image2, const CameraParams& camera1, CameraParams& camera2);
    // First points of a reconstruction from the tracks of the pair i < j
    // (cameras 0 and 1); returns the number of points made.
    int StartFromInitialPair(int i_best, int j_best, double& init_focal1, double& init_focal2, CameraParams* cameras,
                             v3_t* points, v3_t* colours, PointViewList& point_views);

    // --- adding points
    // Triangulates the tracks that at least min_views added cameras see and
    // that have no point yet; returns the new number of points.
    int AddAllNewPoints(int num_points, int num_cameras, const int* added_order, CameraParams* cameras, v3_t* points,
                        v3_t* colours, PointViewList& point_views, double max_error, int min_views);
    // Point of an observation list (camera, key); error = RMS reprojection error in pixels,
    // infinite when the point cannot be formed.
    v3_t TriangulateTrack(const std::vector<TrackView>& views, const int* added_order, const CameraParams* cameras,
                          double& error, bool explicit_centre) const;
    // Point on the first view's ray; error is 0, or infinite when the ray cannot be formed.
    v3_t PlaceTrackOnFirstRay(const std::vector<TrackView>& views, const int* added_order, const CameraParams* cameras,
                              double& error, bool explicit_centre) const;

    // --- bundle adjustment with outlier removal
    // Adjusts cameras and points, removes points beyond each camera's
    // adaptive threshold and adjusts again until nothing is removed. The
    // optional blocks are the reduced camera matrix, the camera information
    // blocks, the point information blocks and the camera-point coupling.
    // Returns the mean reprojection error of the last pass in pixels, a very
    // large value when fewer than 20 points are left, and NaN when the
    // adjustment itself failed (memory or linear algebra).
    double RunSFM(int num_points, int num_cameras, int num_fixed_cameras, bool fix_points, CameraParams* cameras,
                  v3_t* points, const int* added_order, v3_t* colours, PointViewList& point_views, double eps2,
                  double* reduced_camera_matrix, double* camera_information, double* point_information,
                  double* coupling_matrix, bool remove_outliers);
    // Removes points whose widest pair of rays is under half the ray-angle
    // threshold; returns the number removed.
    int RemoveBadPointsAndCameras(int num_points, int num_cameras, const int* added_order, CameraParams* cameras,
                                  v3_t* points, v3_t* colours, PointViewList& point_views);

    // --- adding cameras
    // Images not added, not ignored, that see at least n reconstructed points,
    // as (image, parent = -1).
    std::vector<std::pair<int, int>> FindImagesWithNMatches(int n, int num_cameras, const int* added_order,
                                                            const PointViewList& point_views) const;
    // One batch of the batch loops: every image (not added, not ignored)
    // that sees at least round(0.75 b) reconstructed points, b the best
    // count, resected in turn into the next free camera slot (no parent, no
    // point refinement); an image that fails is flagged ignored and its slot
    // goes to the next. Returns the number of cameras added, or -1 when b is
    // below min_camera_points (the loop ends).
    int AddImageBatch(int batch, int num_cameras, int num_points, int* added_order, CameraParams* cameras, v3_t* points,
                      PointViewList& point_views);
    int ScoreCandidateImages(int num_cameras, int num_points, const int* added_order, int& parent_idx,
                             int& max_matches);
    // Resects the camera of image_idx against the points it sees;
    // added_order[camera_idx] already holds the image.
    CameraParams BundleInitializeImage(SfmImageRecord& image, int image_idx, int camera_idx, int num_cameras,
                                       int num_points, const int* added_order, v3_t* points, const CameraParams* parent,
                                       CameraParams* cameras, PointViewList& point_views, bool& success,
                                       bool refine_points);
    double BundleInitializeImageFullBundle(int image_idx, int parent_idx, int camera_idx, int num_points,
                                           int* added_order, CameraParams* cameras, v3_t* points, v3_t* colours,
                                           PointViewList& point_views);
    // Retries the ignored images at the end of a reconstruction.
    double AddIgnoredImages(int& num_cameras, CameraParams* cameras, int* added_order, int& num_points, v3_t* points,
                            v3_t* colours, PointViewList& point_views);
    // Camera refinement alternating with point re-triangulation.
    void RefineCameraAndPoints(std::vector<int>& inliers, const SfmImageRecord& image, int n, v3_t* points,
                               v2_t* projections, int* point_indices, const CameraParams* cameras,
                               const int* added_order, const PointViewList& point_views, CameraParams& camera,
                               bool remove_outliers) const;

    // --- reconstruction loops
    // The engine's own loops: resume from the stored reconstruction or start
    // from the initial pair, add images one at a time (BundleAdjust) or in
    // batches (BundleAdjustFast), and store the result in the engine.
    void BundleAdjust();
    void BundleAdjustFast();
    void InitializeBundleAdjust(int& num_cameras, std::vector<int>& added_order, std::vector<int>& added_order_inv,
                                std::vector<CameraParams>& cameras, std::vector<v3_t>& points,
                                std::vector<v3_t>& colours, PointViewList& point_views, bool apply_image_constraints);
    void ReRunSFM(double* reduced_camera_matrix = nullptr, double* camera_information = nullptr,
                  double* point_information = nullptr, double* coupling_matrix = nullptr);
    int CheckPointKeyConsistency(PointViewList point_views, const int* added_order) const;

    // --- scene edits of the engine's own start-up
    bool RotateCameras(const std::string& path);
    bool ScaleFocal(const std::string& path);
    bool ScaleAllFocalLengths(double factor);
    void ZeroDistortion();

    // --- scene set-up and post-processing of the engine's own start-up.
    // They read the options below, so they live here rather than in BaseApp.
    // Scene frame: centre, up, x and z axes (3 doubles each) and the scale;
    // false (nothing written) when axis_reference_image names an image
    // without a camera.
    bool SetupScene(double* centre, double* up, double* x_axis, double* z_axis, double& scale);
    void EstimateAxes(double* up, double* x_axis, double* z_axis);
    // Moves cameras, points and image planes into the scene frame; returns
    // scene_scale / scale, or 0.0 (scene untouched) when set-up failed.
    double RepositionScene(double* centre, double* rotation, double& scale);
    bool ComputeImageRotations();
    void RemoveBadImages(int min_points);
    void PruneBadPoints();
    // Relative poses of matched image pairs to path, and the stored cameras
    // to "groundtruth.txt" in output_dir; false when a file was not written.
    bool OutputRelativePose3D(const std::string& path);
    // Position covariance of every stored camera, from a re-optimisation with
    // the points held in place, to "covariance.txt" in output_dir; false
    // (nothing written) when the camera matrix cannot be inverted or the
    // file cannot be written.
    bool ComputeCameraCovariance();

    // --- options (defaults set by the constructor)
    double scene_scale;
    bool fisheye;
    std::string fisheye_file;
    bool use_intrinsics;
    bool read_bundle;
    std::string bundle_file;
    bool estimate_scene_axes;
    int axis_reference_image;
    bool alternative_point_placement;
    bool add_ignored_images;
    bool skip_match_file;
    bool use_fisheye_mapping;
    int homography_rounds;
    double homography_threshold;
    int fmatrix_rounds;
    double fmatrix_threshold;
    bool skip_homographies;
    bool ignore_homography_score;
    double projection_estimation_threshold;
    double min_proj_error_threshold;
    double max_proj_error_threshold;
    double ray_angle_threshold;
    bool use_focal_estimate;
    bool trust_focal_estimate;
    int min_camera_points;
    std::string output;
    std::string output_all;
    std::string output_dir;
    bool compute_covariance;
    int border_margin;
    int bottom_margin;
    double init_focal_length;
    bool fixed_focal_length;
    bool use_camera_constraints;
    bool constrain_focal;
    double constrain_focal_weight;
    bool use_relative_pose;
    bool estimate_distortion;
    double distortion_constraint_weight;
    bool score_by_connected_matches;
    bool only_images_with_focal_estimate;
    bool retriangulate_initial_pair;
    int init_pair1;
    int init_pair2;
    bool run_bundle;
    bool rerun_bundle;
    bool fast_bundle;
    bool skip_adjust_per_image;
    bool skip_new_points;
    bool prune_read_scene;
    double world_scale;
    // Scene set-up uses the fixed scale 1000.
    bool fixed_scene_scale;

    // Inputs of the engine's own start-up (all off or empty).
    int argc;
    std::vector<std::string> argv;
    bool stop_after_read;
    bool reposition_only;
    std::string focal_scale_file;
    std::string rotation_file;
    std::string track_file;
    bool zero_distortion;
    bool output_relative_pose;
    std::string relative_pose_file;
    std::string add_images_file;

    // --- the engine's own start-up
    // Drives a whole run from the engine's files and options (argv[1] names
    // the image list file, which must exist; the images are already loaded).
    // Returns false after a scene edit and true when no reconstruction is
    // asked for. A reconstruction or a re-optimisation also returns true.
    // Nothing ends the process: exit_status holds the status the legacy
    // program would have ended with (0 after a reconstruction, a
    // re-optimisation or the usage text, 1 after a failure, including a
    // reconstruction that registered no camera), -1 when it would have gone
    // on.
    bool OnInit() override;
    int exit_status = -1;

private:
    struct LoopState;
    // Steps shared by the two loops.
    bool BeginLoop(LoopState& state, bool batches);
    bool StartLoopFromPair(LoopState& state, bool batches);
    void RetriangulateInitialPair(LoopState& state, double focal1, double focal2);
    void AdjustLoop(LoopState& state, bool header);
    void FinishLoop(LoopState& state, bool write_output);
    void PrintUsage() const;
    // The edits of a scene read at start-up; true when one was made (the
    // start-up then stops).
    bool ApplySceneEdit();

    // Writes the stored cameras and points in the version-0.1 scene form.
    bool WriteSimpleSceneFile(const std::string& path, const char* who) const;
};

// Q^code R of a stored camera (Q a quarter turn about the viewing axis): its
// row 1 is the image's up in the world, row 0 its horizontal.
HVSFM_EXPORT void CameraUpInImage(const SfmImageRecord& camera, int code, double* out);
// The plane (n, w) under the 4x4 transform T: (T^-1)^T (n, w) divided by the
// length of its normal. Returns that length; a plane with no normal (or a
// singular T) gives 0.0 and stays as it is.
HVSFM_EXPORT double TransformPlane(const double* plane, const double* T, double* out);

// One point from its positions in two cameras. error: pixel error of the
// two-view fit; in_front: both cameras see the point in front; angle: the
// rays' angle in radians. explicit_centre: the cameras' positions are centres.
HVSFM_EXPORT v3_t TriangulateTwoViews(v2_t p1, v2_t p2, const CameraParams& camera1, const CameraParams& camera2,
                                      double& error, bool& in_front, double& angle, bool explicit_centre);

#endif
