// The engine's own start-up: a whole run from its files and options. The
// calibrator has its own; this one keeps the engine usable by itself.

#include "bundlerapp.h"
#include "fisheyeparameters.h"

#include <algorithm>
#include <cstdio>

namespace
{

// PrintUsage writes each entry as one line. The defaults quoted here are plain text with no tie to
// the fields, so a changed default has to be edited here as well.
const char* const kUsage[] = {
    "Usage: bundler <list.txt> [options]",
    "  The options are the engine's fields; this text is help only.",
    "",
    "[Action options]",
    "  --run_bundle            Reconstruct the scene from the matches",
    "  --rerun_bundle          Re-optimise the scene of --bundle",
    "  --compress_list         Keep only the registered images in the list",
    "",
    "[Bundle adjustment options]",
    "  [Focal length options]",
    "  --init_focal_length <f> Focal length of images without an estimate",
    "                          (default 532.0)",
    "  --variable_focal_length Let every image have its own focal length",
    "  --fixed_focal_length    Keep the focal lengths at their initial values",
    "  --use_focal_estimate    Start from the images' focal estimates",
    "  --trust_focal_estimate  Hold the focal lengths near their estimates",
    "  --constrain_focal       Tie each focal length to its estimate",
    "  --constrain_focal_weight <w>",
    "                          Weight of that tie (default 0.0001)",
    "  --fisheye <file>        Fisheye parameter file of the flagged images",
    "",
    "  [Other bundle adjustment options]",
    "  --init_pair1 <i>        First image of the initial pair",
    "  --init_pair2 <j>        Second image of the initial pair",
    "  --estimate_distortion   Estimate two radial distortion terms",
    "  --ray_angle_threshold <a>",
    "                          Smallest ray angle of a new point, degrees",
    "                          (default 2.0)",
    "  --projection_estimation_threshold <t>",
    "                          Inlier threshold of camera resection, pixels",
    "                          (default 4.0)",
    "  --min_proj_error_threshold <t>",
    "                          Lowest outlier threshold, pixels (default 8.0)",
    "  --max_proj_error_threshold <t>",
    "                          Highest outlier threshold, pixels",
    "                          (default 16.0)",
    "  --bundle <file>         Scene file to start from or to edit",
    "  --ignore_file <file>    Images to leave out, one index a line",
    "  --slow_bundle           Add images one at a time instead of in batches",
    "",
    "[Output options]",
    "  --output <file>         Scene file of the result",
    "  --output_all <prefix>   Scene file after every added image",
    "  --output_dir <dir>      Folder of every output file (default .)",
    "",
    "[Other options]",
    "  --options_file <file>   Read the options from a file",
    "  --match_dir <dir>       Folder of the match files",
    "  --help                  Print this text",
};

// The start-up's lists are only opened and closed: their images are in the
// engine already.
bool CanOpenForReading(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

} // namespace

void BundlerApp::PrintUsage() const
{
    for (const char* line : kUsage)
        printf("%s\n", line);
}

// Checks the option combinations, fills in the lens data, and then takes one of three routes:
// re-optimising a read scene, editing a read scene, or a full reconstruction, which can also
// follow an edit. The return value and exit_status are separate answers: a run that reconstructs
// nothing returns true with status 1, so a caller has to look at both.
bool BundlerApp::OnInit()
{
    // Remains -1 on the routes that set no status of their own, such as a scene edit that ends the
    // run or a start with run_bundle off, unless a method called on the way changes it.
    exit_status = -1;
    printf("[OnInit] Running program %s\n", argv.empty() ? "" : argv[0].c_str());
    // Both the count and the vector are tested because argv[1] is read next, and the two are
    // separate fields that need not agree. Printing the help counts as success.
    if (argc < 2 || argv.size() < 2) {
        PrintUsage();
        exit_status = 0;
        return true;
    }
    const std::string& list_file = argv[1];
    printf("Loading images from file '%s'\n", list_file.c_str());
    printf("[BundlerApp::OnInit] Processing options...\n");
    printf("%s  \n", match_table_file.c_str());

    // Contradictory options are refused here, before any file is opened or any scene is changed.
    if (use_intrinsics && estimate_distortion) {
        printf("Error: --intrinsics and --estimate_distortion are incompatible\n");
        exit_status = 1;
        return false;
    }
    if (fixed_focal_length && estimate_distortion) {
        printf("Error: --fixed_focal_length and --estimate_distortion are currently incompatible\n");
        exit_status = 1;
        return false;
    }

    printf("[BundlerApp::OnInit] Loading frame...\n");
    printf("[BundlerApp::OnInit] Loading images...\n");
    fflush(stdout);
    if (!CanOpenForReading(list_file)) {
        printf("[BundlerApp::OnInit] Error opening file %s for reading\n", list_file.c_str());
        exit_status = 1;
        return false;
    }

    if (fisheye) {
        FisheyeParameters lens;
        // A lens file that cannot be read does not stop the run; the images then keep the lens
        // values they already had. Only images flagged as fisheye receive the new ones.
        if (ReadFisheyeParameters(fisheye_file, lens)) {
            for (SfmImageRecord& rec : images) {
                if (!rec.fisheye)
                    continue;
                rec.fisheye_centre_x = lens.centre_x;
                rec.fisheye_centre_y = lens.centre_y;
                rec.fisheye_radius = lens.radius;
                rec.fisheye_angle = lens.angle;
                rec.fisheye_focal = lens.focal;
            }
        }
    }

    // A scene that cannot be read leaves nothing to edit or re-optimise.
    auto readScene = [this]() {
        printf("[BundlerApp::OnInit] Reading bundle file...\n");
        if (!ReadBundleFile(bundle_file))
            return false;
        // Scenes with a version below 0.3 are mirrored straight after reading, so the edits and
        // the re-optimisation work on the reflected scene.
        if (bundle_version < 0.3) {
            printf("[BundlerApp::OnInit] Reflecting scene...\n");
            FixReflectionBug();
        }
        return true;
    };

    // This route returns before the camera constraints and the ignore file are read, so neither of
    // those files is loaded for a re-run.
    if (rerun_bundle) {
        if (!readScene()) {
            exit_status = 1;
            return false;
        }
        ReRunSFM();
        exit_status = 0;
        return true;
    }

    // Constraints and ignored images are loaded before the scene is edited or adjusted, so that
    // they are in place when the reconstruction starts. Ignored images, for one, are left out when
    // the initial pair is scored.
    if (use_camera_constraints)
        ReadCameraConstraints();
    if (!ignore_file.empty()) {
        printf("[BundlerApp::OnInit] Reading ignore file...\n");
        ReadIgnoreFile();
    }

    if (read_bundle) {
        if (!readScene()) {
            exit_status = 1;
            return false;
        }
        // True means that the edit was the whole job, so no reconstruction follows even if
        // run_bundle is set.
        if (ApplySceneEdit())
            return false;
    }

    if (!run_bundle)
        return true;
    if (fast_bundle)
        BundleAdjustFast();
    else
        BundleAdjust();
    // A run that could not start (matches unreadable, no initial pair)
    // leaves no camera: that is a failure, not a result.
    if (std::none_of(images.begin(), images.end(), [](const SfmImageRecord& rec) { return rec.camera_valid; })) {
        printf("[BundlerApp::OnInit] Error: nothing was reconstructed\n");
        exit_status = 1;
        return true;
    }
    if (bundle_version < 0.3)
        FixReflectionBug();
    exit_status = 0;
    return true;
}

// Tries the edits in a fixed order, and the first one that returns true ends the job. With both
// prune_read_scene and a world_scale of 2, the scene is pruned but not scaled. False tells OnInit
// to carry on, either to the reconstruction or to its normal end.
bool BundlerApp::ApplySceneEdit()
{
    // These only receive the outputs of RepositionScene. Nothing here reads them back; the calls
    // are made for their effect on the scene.
    double centre[3], rotation[9], scale = 0.0;
    if (stop_after_read)
        return true;
    if (reposition_only) {
        RepositionScene(centre, rotation, scale);
        return true;
    }
    if (prune_read_scene) {
        SetupImagePoints(3);
        RemoveBadImages(24);
        PruneBadPoints();
        return true;
    }
    // Exactly 1.0 stands for no scaling and lets the later edits have their turn.
    if (world_scale != 1.0) {
        ScaleAllFocalLengths(world_scale);
        return true;
    }
    if (!focal_scale_file.empty()) {
        ScaleFocal(focal_scale_file);
        return true;
    }
    // Rotating the cameras and writing the tracks do not return, so they combine with each other
    // and with the edits below. The rotation comes first, which means that everything after it
    // works on the rotated cameras.
    if (!rotation_file.empty())
        RotateCameras(rotation_file);
    if (!track_file.empty()) {
        CreateTracksFromPoints();
        WriteTrackFile(track_file);
    }
    if (zero_distortion) {
        ZeroDistortion();
        return true;
    }
    if (output_relative_pose) {
        RepositionScene(centre, rotation, scale);
        RepositionScene(centre, rotation, scale);
        OutputRelativePose3D(relative_pose_file);
        return true;
    }
    if (compute_covariance) {
        ComputeCameraCovariance();
        return true;
    }

    // Only for a read scene that no reconstruction will follow. The matches are rebuilt from the
    // points of the scene before the image points are set up, and bad images are removed before
    // the orientations are computed and the scene is repositioned.
    if (!run_bundle) {
        SetMatchesFromPoints(3);
        printf("[BundlerApp::OnInit] Setting up image points and lines...\n");
        SetupImagePoints(3);
        RemoveBadImages(6);
        // Naming a constraint file is enough to switch point constraints on; the flag is set
        // before the file is read.
        if (!point_constraint_file.empty()) {
            printf("[BundlerApp::OnInit] Reading point constraints...\n");
            use_point_constraints = true;
            ReadPointConstraints();
        }
        printf("[BundlerApp::OnInit] Scaling world...\n");
        printf("[BundlerApp::OnInit] Computing camera orientations...\n");
        ComputeImageRotations();
        RepositionScene(centre, rotation, scale);
    }

    if (!add_images_file.empty()) {
        printf("[BundlerApp::OnInit] Adding additional images...\n");
        // A list that cannot be opened only prints an error. The method still returns false, so
        // OnInit continues as if no list had been given.
        if (!CanOpenForReading(add_images_file))
            printf("[BundlerApp::OnInit] Error opening file %s for reading\n", add_images_file.c_str());
        else if (bundle_version < 0.3)
            FixReflectionBug();
    }
    return false;
}
