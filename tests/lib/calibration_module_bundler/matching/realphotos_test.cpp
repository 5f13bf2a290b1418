// Detection and matching on real photographs with a ground-truth calibration:
// three adjacent views of the temple ring.

#include "support/datasets.h"
#include "testkit/groundtruthcameras.h"

#include "common_libs/SharedData/contextdata.h"
#include "calibration_module_bundler/src/matcher.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/util/taskpool.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Camera = morvex::testkit::GroundTruthCamera;

double epipolarDistance(const Eigen::Matrix3d& F, const cv::Point2f& pa, const cv::Point2f& pb)
{
    return morvex::testkit::epipolarDistance(F, pa.x, pa.y, pb.x, pb.y);
}

} // namespace

// Checks matches against geometry that the matcher never sees: the ground-truth cameras give a
// fundamental matrix per neighbouring pair, and a match counts as consistent when its distance
// from the epipolar geometry is below 3 pixels. A correct match must pass this test, but a wrong
// one can pass by lying near the line.
TEST(RealPhotoMatchingTest, AdjacentTempleViewsShareManyEpipolarConsistentMatches)
{
    // Views 3, 4 and 5 lie 23 degrees apart on the ring.
    const std::vector<std::string> names = {"templeSR0003.png", "templeSR0004.png", "templeSR0005.png"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/" + name);
        paths.push_back(path);
    }
    MORVEX_REQUIRE_DATASET_FILE(parameters, "templeSparseRing", "templeSR_par.txt");
    const std::map<std::string, Camera> cameras = morvex::testkit::readGroundTruthCameras(parameters);
    ASSERT_EQ(cameras.size(), 16u);

    ContextData context;
    Matcher matcher;
    matcher.setContextData(&context);
    matcher.setPathList(paths);
    matcher.run();

    const auto& keys = matcher.key_point_list();
    const auto& matches = matcher.get_matches();
    // These are assertions because the loops below index both lists without further checks; three
    // views give 3 * 2 / 2 = 3 pairs.
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_EQ(matches.size(), 3u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_GE(keys[i].size(), 1500u) << names[i];

    for (int j = 1; j < 3; ++j) {
        const int k = j - 1;
        // The pair (j, k) with k < j is stored at j * (j - 1) / 2 + k. Neighbours (1, 0) and (2,
        // 1) are therefore lists 0 and 2; list 1 holds the wider pair (2, 0), which is not checked
        // here.
        const std::vector<int>& list = matches[static_cast<std::size_t>(j * (j - 1) / 2 + k)];
        // Each match takes two integers: the key point index in view k, then the one in view j.
        const std::size_t count = list.size() / 2;
        EXPECT_GE(count, 150u) << names[static_cast<std::size_t>(k)] << " - " << names[static_cast<std::size_t>(j)];

        // The cameras go in as k, then j, the same order in which pa and pb are passed to the
        // distance.
        const Eigen::Matrix3d F = morvex::testkit::fundamentalMatrix(cameras.at(names[static_cast<std::size_t>(k)]),
                                                                     cameras.at(names[static_cast<std::size_t>(j)]));
        std::size_t consistent = 0;
        for (std::size_t m = 0; m < count; ++m) {
            const cv::Point2f pa = keys[static_cast<std::size_t>(k)][static_cast<std::size_t>(list[2 * m])].pt;
            const cv::Point2f pb = keys[static_cast<std::size_t>(j)][static_cast<std::size_t>(list[2 * m + 1])].pt;
            if (epipolarDistance(F, pa, pb) < 3.0)
                ++consistent;
        }
        EXPECT_GE(static_cast<double>(consistent), 0.75 * static_cast<double>(count))
            << names[static_cast<std::size_t>(k)] << " - " << names[static_cast<std::size_t>(j)] << ": " << consistent
            << " of " << count;
        std::cout << names[static_cast<std::size_t>(k)] << " - " << names[static_cast<std::size_t>(j)] << ": "
                  << consistent << " of " << count << " within 3 pixels of the epipolar line" << std::endl;
    }
}

namespace
{

struct MatcherOutcome {
    std::vector<std::vector<cv::Point2f>> positions;
    std::vector<std::vector<int>> matches;
};

// Runs a new matcher on the given images with the given pool size and copies out what the
// comparison needs, since the matcher is gone on return.
MatcherOutcome detectAndMatch(const std::vector<std::string>& paths, int threads)
{
    hv::util::TaskPool::setThreadCount(threads);
    // The matcher is given pointers to context and info, so both are declared before it and
    // outlive it.
    ContextData context;
    hv::ProjectInfo info;
    info.fastCalibration = true; // full-size first octave keeps the test short
    Matcher matcher;
    matcher.setContextData(&context);
    matcher.setProjectInfo(&info);
    matcher.setPathList(paths);
    matcher.run();
    // The pool size is a static setting, so it is put back to 0 here rather than carried into
    // later tests.
    hv::util::TaskPool::setThreadCount(0);

    MatcherOutcome out;
    for (const auto& list : matcher.key_point_list()) {
        // The list is added before its points, so an image without key points still keeps its
        // place.
        out.positions.emplace_back();
        for (const cv::KeyPoint& k : list)
            out.positions.back().push_back(k.pt);
    }
    out.matches = matcher.get_matches();
    return out;
}

} // namespace

// Detection works on several images at once and the kd-trees are randomized:
// neither may change a key point or a match (the matches follow from the
// descriptors), whatever the number
// of threads, and a second run in the same process gives the first run's lists.
TEST(RealPhotoMatchingTest, SameFeaturesAndMatchesForAnyThreadCountAndRun)
{
    std::vector<std::string> paths;
    for (const char* name : {"templeSR0001.png", "templeSR0002.png", "templeSR0003.png", "templeSR0004.png"}) {
        MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", std::string("images/") + name);
        paths.push_back(path);
    }
    // The single-threaded run is the reference. The first run with eight threads shows the effect
    // of the thread count, the second that of state left over from earlier runs.
    const MatcherOutcome one = detectAndMatch(paths, 1);
    const MatcherOutcome eight = detectAndMatch(paths, 8);
    const MatcherOutcome again = detectAndMatch(paths, 8);
    ASSERT_EQ(one.positions.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_GT(one.positions[i].size(), 300u);
    ASSERT_EQ(one.matches.size(), 6u);
    // More than 20 integers means more than ten matches per pair, so the equality checks below
    // cannot pass on empty lists.
    for (const auto& list : one.matches)
        EXPECT_GT(list.size(), 20u);
    for (const MatcherOutcome* o : {&eight, &again}) {
        // Coordinates and order are compared exactly, without a tolerance.
        EXPECT_EQ(o->positions, one.positions);
        EXPECT_EQ(o->matches, one.matches);
    }
}
