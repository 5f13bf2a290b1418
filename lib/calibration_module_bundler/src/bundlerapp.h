#ifndef BUNDLERAPP_H
#define BUNDLERAPP_H

#include "baseapp.h"
#include "hvsfmglobal.h"

#include <QObject>

#include <string>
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
                        const int* added_order, const PointViewList& point_views,
                        const CameraParams& new_camera) const;
    // Parameters per camera in bundle adjustment.
    int NumCameraParameters() const;

    // --- scene edits of the engine's own start-up
    bool RotateCameras(const std::string& path);
    bool ScaleFocal(const std::string& path);
    bool ScaleAllFocalLengths(double factor);
    void ZeroDistortion();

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

private:
    // Writes the stored cameras and points in the version-0.1 scene form.
    bool WriteSimpleSceneFile(const std::string& path, const char* who) const;
};

#endif
