/*
 * Runs feature detection and then pairwise matching for a set of images, on worker threads that
 * live as long as the object. The setters store the inputs and hand the context to the workers, so
 * they belong before a run. Detection fixes the image count and descriptor length that matching
 * then uses, so the two passes cannot be swapped. Each pass splits its items into ranges, starts
 * its threads and blocks until they finish, which leaves the result lists ready for the caller.
 */
#include "matcher.h"

#include "featuredetectionthread.h"
#include "featurematchingthread.h"

#include "calibrationstop.h"

#include <QDir>

#include <algorithm>
#include <iostream>

Matcher::Matcher()
    // The separator of this system: a backslash only where it is one.
    : QObject(nullptr), path_separator(1, QDir::separator().toLatin1()),
      image_count(0), detection_threads{}, matching_threads{}, context_data(nullptr), project_info(nullptr),
      detection_thread_count(detectionThreadCount), matching_thread_count(matchingThreadCount), detection_progress(0),
      matching_progress(0), descriptor_length(128), process_id(5)
{
    // The threads share this object's locks and are restarted for later passes rather than
    // rebuilt, so they must not outlive it.
    for (FeatureDetectionThread*& thread : detection_threads) {
        thread = new FeatureDetectionThread(key_point_lists, descriptor_lists, image_paths, detection_lock,
                                            detection_progress);
        connect(thread, &FeatureDetectionThread::percentageCompleted, this, &Matcher::percentageCompleted);
    }
    for (FeatureMatchingThread*& thread : matching_threads) {
        thread =
            new FeatureMatchingThread(descriptor_lists, matches, matching_lock_a, matching_lock_b, matching_progress);
        thread->setDescriptorLength(descriptor_length);
        connect(thread, &FeatureMatchingThread::percentageCompleted, this, &Matcher::percentageCompleted);
    }
}

Matcher::~Matcher()
{
    for (FeatureDetectionThread* thread : detection_threads) {
        // Cutting the connection first keeps a late progress signal from reaching an object under
        // destruction.
        disconnect(thread, nullptr, this, nullptr);
        // Deleting a QThread that still runs is fatal; wait returns at once for one that was never
        // started.
        thread->wait();
        delete thread;
    }
    for (FeatureMatchingThread* thread : matching_threads) {
        disconnect(thread, nullptr, this, nullptr);
        thread->wait();
        delete thread;
    }
}

void Matcher::run()
{
    run(calibrationStopOf(context_data));
}

void Matcher::run(const hv::util::Interruper& stop)
{
    // A stop seen here or below just returns: results of the passes so far stay in the lists.
    if (stop.isInterrupted())
        return;
    Q_EMIT displayProcessInfoSignal(process_id, 0);
    runFeatureDetection2();
    if (stop.isInterrupted())
        return;
    Q_EMIT displayProcessInfoSignal(process_id, 1);
    runFeatureMatching2();
    if (stop.isInterrupted())
        return;
    // Reached only when no stop was seen, so after a stopped run the path of an earlier complete
    // run remains.
    calibration_path = working_directory + path_separator + project_name + ".hvcalib";
}

std::pair<int, int> Matcher::workerRange(int total, int workers, int index)
{
    // With 30 items and 12 workers the share is 2: worker 0 gets [0, 2) and worker 11 gets [22,
    // 30). With 5 items the share is 0, so workers 0 to 10 get empty ranges and the last one takes
    // all five. The test on workers avoids a division by zero.
    const int share = workers > 0 ? total / workers : 0;
    const int first = index * share;
    const int last = index == workers - 1 ? total : (index + 1) * share;
    return {first, last};
}

void Matcher::runFeatureDetection2()
{
    const int n = static_cast<int>(image_paths.size());
    num_cam = n;
    descriptor_length = 128;
    std::cout << " num images : " << n << std::endl;

    // The lists get their full length before a worker starts, because resizing a vector while
    // threads use its elements would invalidate them.
    descriptor_lists.reserve(static_cast<std::size_t>(n));
    key_point_lists.reserve(static_cast<std::size_t>(n));
    descriptor_lists.resize(static_cast<std::size_t>(n));
    key_point_lists.resize(static_cast<std::size_t>(n));
    detection_progress = 0;

    for (int t = 0; t < detection_thread_count; ++t) {
        const std::pair<int, int> range = workerRange(n, detection_thread_count, t);
        detection_threads[static_cast<std::size_t>(t)]->set_limit(range.first, range.second);
        detection_threads[static_cast<std::size_t>(t)]->start(QThread::InheritPriority);
    }
    for (int t = 0; t < detection_thread_count; ++t)
        detection_threads[static_cast<std::size_t>(t)]->wait();
}

void Matcher::runFeatureMatching2()
{
    const int n = num_cam;
    // An unordered pair counts once: 5 images give 5 * 4 / 2 = 10 pairs, while 0 or 1 image gives
    // none and the threads get empty ranges.
    const int pairCount = n > 1 ? n * (n - 1) / 2 : 0;
    matching_progress = 0;
    matches.resize(static_cast<std::size_t>(pairCount));
    // The matching threads read one descriptor list per image.
    if (descriptor_lists.size() != static_cast<std::size_t>(std::max(n, 0)))
        descriptor_lists.resize(static_cast<std::size_t>(std::max(n, 0)));

    for (int t = 0; t < matching_thread_count; ++t) {
        const std::pair<int, int> range = workerRange(pairCount, matching_thread_count, t);
        matching_threads[static_cast<std::size_t>(t)]->set_limit(range.first, range.second);
        // Repeated for each pass, since a detection pass may have changed the length after the
        // threads were built.
        matching_threads[static_cast<std::size_t>(t)]->setDescriptorLength(descriptor_length);
        matching_threads[static_cast<std::size_t>(t)]->start(QThread::InheritPriority);
    }
    for (int t = 0; t < matching_thread_count; ++t)
        matching_threads[static_cast<std::size_t>(t)]->wait();
}

void Matcher::clear()
{
    // Call this only between passes, as the workers operate on these lists.
    matches.clear();
    key_point_lists.clear();
    descriptor_lists.clear();
    image_paths.clear();
    image_names.clear();
    image_count = 0;
    num_cam = 0;
}

std::vector<std::vector<cv::KeyPoint>>& Matcher::key_point_list()
{
    // Hands out the live list, so a reference kept by a caller sees its content change with the
    // next pass or clear.
    return key_point_lists;
}

std::vector<std::vector<int>>& Matcher::get_matches()
{
    return matches;
}

std::vector<std::string>& Matcher::image_path_list()
{
    return image_paths;
}

namespace
{

template <typename T> T entryOrZero(const std::vector<T>& list, int i)
{
    // For a list of 3, indices -1 and 3 both give 0, so a caller cannot tell a missing entry from
    // a stored 0.
    return i >= 0 && static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)] : T(0);
}

} // namespace

float Matcher::focal_length(int i)
{
    return entryOrZero(focal_lengths, i);
}

int Matcher::width(int i)
{
    return entryOrZero(image_widths, i);
}

int Matcher::height(int i)
{
    return entryOrZero(image_heights, i);
}

void Matcher::setInitFocalLentghs(std::vector<double>& focalLengths)
{
    // The values narrow from double to float here.
    focal_lengths.assign(focalLengths.begin(), focalLengths.end());
}

void Matcher::setDirectoryPath(std::string path)
{
    working_directory = std::move(path);
}

void Matcher::set_project_name(std::string name)
{
    project_name = std::move(name);
}

void Matcher::setNameList(std::vector<std::string> names)
{
    image_names = std::move(names);
}

void Matcher::setPathList(std::vector<std::string> paths)
{
    image_paths = std::move(paths);
    // The count follows the paths; setting the names leaves it alone.
    image_count = static_cast<std::int32_t>(image_paths.size());
}

void Matcher::setProjectInfo(hv::ProjectInfo* info)
{
    // The pointer is stored and passed on but not deleted by the destructor, so the object must
    // stay alive while the detection threads may use it.
    project_info = info;
    for (FeatureDetectionThread* thread : detection_threads)
        thread->setProjectInfo(info);
}

void Matcher::setContextData(ContextData* context)
{
    context_data = context;
    for (FeatureDetectionThread* thread : detection_threads)
        thread->setContextData(context);
    for (FeatureMatchingThread* thread : matching_threads)
        thread->setContextData(context);
}

std::string Matcher::get_match_file_path()
{
    return match_file_path;
}

std::string Matcher::get_calibration_path()
{
    return calibration_path;
}

const std::string& Matcher::workingDirectory() const
{
    return working_directory;
}

const std::string& Matcher::projectName() const
{
    return project_name;
}
