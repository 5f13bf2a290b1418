#ifndef BASEAPP_H
#define BASEAPP_H

#include "hvsfmglobal.h"
#include "matchtable.h"
#include "matrix.h"
#include "pairgeometry.h"
#include "sfmimagerecord.h"
#include "sfmpoint.h"
#include "sfmtrack.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

struct CameraParams;

// Hash of an ordered image pair for the pairwise-geometry map.
struct MatchIndexHash {
    std::size_t operator()(const MatchIndex& idx) const
    {
        return static_cast<std::size_t>(idx.first) * 1529u + static_cast<std::size_t>(idx.second);
    }
};

// Observations of each point of a reconstruction: (camera index, key).
using PointViewList = std::vector<std::vector<TrackView>>;

// The data of one reconstruction: image records with their keys, the match
// table, the feature tracks, the pairwise geometry and the stored points.
// Every operation runs on the calibration thread; nothing here locks.
class HVSFM_EXPORT BaseApp
{
public:
    BaseApp();
    BaseApp(const BaseApp&) = delete;
    BaseApp& operator=(const BaseApp&) = delete;
    virtual ~BaseApp();

    // Runs a start-up.
    virtual bool OnInit() = 0;

    // --- images and keys
    int GetNumImages() const { return static_cast<int>(images.size()); }
    int GetNumKeys(int image) const { return images[static_cast<std::size_t>(image)].NumKeys(); }
    Keypoint& GetKey(int image, int key)
    {
        return images[static_cast<std::size_t>(image)].keys[static_cast<std::size_t>(key)];
    }
    const Keypoint& GetKey(int image, int key) const
    {
        return images[static_cast<std::size_t>(image)].keys[static_cast<std::size_t>(key)];
    }

    // --- match table
    bool ImagesMatch(int i, int j) const { return matches.Contains(GetMatchIndex(i, j)); }
    void SetMatch(int i, int j) { matches.SetMatch(GetMatchIndex(i, j)); }
    void RemoveAllMatches() { matches.RemoveAll(); }
    // Adds (j, i) as the transpose of every (i, j) with i < j.
    void MakeMatchesSymmetric();
    // Keeps at most one match per second-image key in every list and removes
    // pairs left with fewer than min_pair_matches matches.
    void PruneDoubleMatches();

    // --- tracks
    // Writes each used key's track index for one image.
    void SetTracks(int image);
    // Number of tracks seen by both images. Overwrites the point field of
    // those tracks; callers reset every track's point to -1 afterwards.
    int CountSharedTracks(int a, int b);
    // Rebuilds the list of (a, b) from the tracks both images see.
    void SetMatchesFromTracks(int a, int b);
    // Rebuilds the whole table from stored points with at least n views.
    void SetMatchesFromPoints(int n);
    // One track per stored point.
    void CreateTracksFromPoints();
    // Visible tracks of every image from the stored points with at least n views.
    void SetupImagePoints(int n);

    // --- engine files. Readers treat their files as outside input: a missing
    // or malformed file gives false and a message, never a crash.
    bool LoadMatchesOnce();
    bool LoadMatchTable(const std::string& path);
    // Only prints its progress, by design: each image's key loading does
    // nothing, because the calibrator's import has filled the keys already.
    void LoadKeys(bool descriptors);
    bool DumpOutputFile(const std::string& dir, const std::string& name, int num_images, int num_cameras,
                        int num_points, const int* added_order, const CameraParams* cameras, const v3_t* points,
                        const v3_t* colours, const PointViewList& point_views) const;
    bool DumpPointsToPly(const std::string& dir, const std::string& name, int num_points, int num_cameras,
                         const v3_t* points, const v3_t* colours, const CameraParams* cameras) const;
    bool ReadBundleFile(const std::string& path);
    void FixReflectionBug();
    // Reads "camera-constraints.txt"; true when the file is absent.
    bool ReadCameraConstraints(const std::string& path = "camera-constraints.txt");
    bool ReadPointConstraints();
    bool ReadIgnoreFile();
    bool WriteTrackFile(const std::string& path) const;

    // Version of the last scene file read.
    double bundle_version = 0.1;
    std::vector<SfmImageRecord> images;
    std::vector<SfmPoint> points;
    std::vector<SfmTrack> tracks;

    bool use_point_constraints = false;
    // Three doubles per stored point; a first value of exactly 0.0 means unconstrained.
    std::vector<double> point_constraints;
    double point_constraint_weight = 0.0;

    // Set once the imported or loaded matches have been pruned.
    bool matches_pruned = false;
    MatchTable matches;
    // Two-view geometry per ordered pair; a lookup of a missing pair creates a zero record.
    std::unordered_map<MatchIndex, PairGeometry, MatchIndexHash> pair_geometry;

    // Options that the operations of this class read (their defaults are
    // those of the engine's option set).
    int min_pair_matches = 16;
    std::string match_table_file;
    std::string ignore_file;
    std::string point_constraint_file;

    // The last scene repositioning.
    double reposition_rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double reposition_centre[3] = {0.0, 0.0, 0.0};
    double reposition_scale = 1.0;
};

#endif
