#ifndef MATCHER_H
#define MATCHER_H

#include "bundler_preprocesser.h"
#include "hvsfmglobal.h"

#include <QObject>
#include <QReadWriteLock>

#include <opencv2/core/types.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ContextData;
class FeatureDetectionThread;
class FeatureMatchingThread;

namespace hv
{
class ProjectInfo;
namespace util
{
class Interruper;
}
} // namespace hv

// Key points, descriptors and pairwise matches of one calibration run.
// `run` detects the features of every image on one detection thread, then
// matches every unordered image pair on twelve matching threads, and waits for
// each pass. Pair (k, j), k < j, has number j * (j - 1) / 2 + k; its match list
// holds (key index in image k, key index in image j) pairs, flat.
//
// Progress: detection 0..25, matching 25..50. Status: (5, 0) detection,
// (5, 1) matching.
class HVSFM_EXPORT Matcher : public QObject, public Bundler_Preprocesser
{
    Q_OBJECT
public:
    static constexpr int detectionThreadCount = 1;
    static constexpr int matchingThreadCount = 12;

    Matcher();
    ~Matcher() override;

    // A run stopped by the context's calibration flag.
    void run();
    // A run stopped by `stop`, polled before and after each pass; the workers
    // poll the flag of the context they were given.
    void run(const hv::util::Interruper& stop);
    void runFeatureDetection2();
    void runFeatureMatching2();
    // Older entry points, on the caller's thread and in memory:
    // - runFeatureDetection: single-scale Hessian (threshold fraction 0.001,
    //   2000 strongest) and Star key points with 64-float M-SURF descriptors;
    //   progress 0..25;
    // - runFeatureMatching: every pair into `matches`, rows of the length
    //   the last detection pass produced (64 here, 128 after `run`); sets the
    //   match file name; progress 25..50;
    // - create_option_file: "options.txt" of the engine in the working folder.
    void runFeatureDetection();
    void runFeatureMatching();
    void create_option_file();
    // Floats per descriptor of the last detection pass.
    int descriptorLength() const;
    // Empties matches, key points, descriptors, paths and names and sets the
    // image counts to 0; focal lengths and strings stay.
    void clear();

    std::vector<std::vector<cv::KeyPoint>>& key_point_list();
    std::vector<std::vector<int>>& get_matches();
    std::vector<std::string>& image_path_list();
    // Entry i of the lists, 0 outside them.
    float focal_length(int i);
    int width(int i);
    int height(int i);

    void setInitFocalLentghs(std::vector<double>& focalLengths);
    void setDirectoryPath(std::string path);
    void set_project_name(std::string name);
    void setNameList(std::vector<std::string> names);
    void setPathList(std::vector<std::string> paths);
    void setProjectInfo(hv::ProjectInfo* info);
    void setContextData(ContextData* context);
    std::string get_match_file_path();
    // The folder of setDirectoryPath joined with the project name and
    // ".hvcalib" by the last complete run; empty before.
    std::string get_calibration_path();
    // What setDirectoryPath and set_project_name stored (the calibration
    // thread asks for them rather than keeping copies).
    const std::string& workingDirectory() const;
    const std::string& projectName() const;

    // The share [first, last) of `total` items that worker `index` of `workers`
    // gets: equal shares of total / workers, the last worker also takes the
    // rest.
    static std::pair<int, int> workerRange(int total, int workers, int index);

Q_SIGNALS:
    void percentageCompleted(int);
    void updateSparseModelSignal();
    void displayProcessInfoSignal(int, int);

private:
    std::string working_directory;
    std::string path_separator;
    std::string project_name;
    std::string calibration_path;
    std::vector<std::string> image_paths;
    std::vector<std::string> image_names;
    std::vector<std::vector<cv::KeyPoint>> key_point_lists;
    std::vector<std::vector<float>> descriptor_lists;
    std::vector<int> image_widths;
    std::vector<int> image_heights;
    std::vector<float> focal_lengths;
    std::vector<std::vector<int>> matches;
    std::int32_t image_count;
    std::string match_file_path;
    QReadWriteLock detection_lock;
    QReadWriteLock matching_lock_a;
    QReadWriteLock matching_lock_b;
    std::array<FeatureDetectionThread*, detectionThreadCount> detection_threads;
    std::array<FeatureMatchingThread*, matchingThreadCount> matching_threads;
    ContextData* context_data;
    hv::ProjectInfo* project_info;
    std::int32_t detection_thread_count;
    std::int32_t matching_thread_count;
    std::atomic<int> detection_progress;
    std::atomic<int> matching_progress;
    std::int32_t descriptor_length;
    std::int32_t process_id;
};

#endif
