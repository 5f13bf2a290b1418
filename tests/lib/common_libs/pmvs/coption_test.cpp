// Stereo options: image neighbourhoods from shared sparse points and "vis.dat".

#include "densefixtures.h"

#include "common_libs/pmvs/coption.h"
#include "common_libs/pmvs/denseerror.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sstream>

namespace
{

using PMVS3::Coption;

// Ring of n cameras with, for each entry (cameras, count), count distinct
// sparse points near the origin seen by those cameras.
void loadShared(Calibration_Info& cal, int n, const std::vector<std::pair<std::vector<int>, int>>& groups)
{
    std::vector<Eigen::Vector3d> points;
    std::vector<std::vector<int>> lists;
    // Runs on across the groups. As 7, 11 and 13 have no common factor, the positions repeat only
    // after 1001 points, which keeps all points of these tests distinct.
    int k = 0;
    for (const auto& [cams, count] : groups)
        for (int i = 0; i < count; ++i, ++k) {
            points.emplace_back(0.01 * (k % 7), 0.01 * (k % 11), 0.01 * (k % 13));
            lists.push_back(cams);
        }
    // A fatal check in a helper leaves the helper but not the calling test; the test still counts
    // as failed.
    ASSERT_TRUE(densetest::loadScene(cal, densetest::ringCameras(n), points, lists));
    // Confirms that no point was merged or dropped on loading, since the tests depend on exact
    // counts such as 31 and 32.
    ASSERT_EQ(cal.get_point_count(), k);
}

TEST(Options, ConstructorDefaults)
{
    const Coption o;
    EXPECT_EQ(o.level, 1);
    EXPECT_EQ(o.cellSize, 2);
    EXPECT_FLOAT_EQ(o.nccThreshold, 0.7f);
    EXPECT_EQ(o.windowSize, 7);
    EXPECT_EQ(o.minImageCount, 3);
    EXPECT_EQ(o.threadCount, 4);
    EXPECT_EQ(o.edgeThreshold, 0.0f);
    EXPECT_EQ(o.sequenceThreshold, -1);
    // Ten degrees in radians.
    EXPECT_FLOAT_EQ(o.maxAngleThreshold, 0.17453292f);
    EXPECT_FLOAT_EQ(o.quadThreshold, 2.5f);
    // At -10 the visibility file is not read for other images, as
    // `VisDataAddsOtherImagesOfTargetRecords` shows.
    EXPECT_EQ(o.targetFlag, -10);
    EXPECT_EQ(o.otherFlag, -10);
}

TEST(Options, ThirtyTwoSharedPointsMakeNeighboursThirtyOneDoNot)
{
    densetest::Calibration c;
    // Cameras 0 and 1 just reach the limit of 32 shared points, 1 and 2 miss it by one, and 0 and
    // 2 are far below it.
    loadShared(c.cal, 3, {{{0, 1}, 32}, {{1, 2}, 31}, {{0, 2}, 5}});
    Coption o;
    o.init(&c.cal);
    EXPECT_EQ(o.useBound, 1);
    EXPECT_EQ(o.useVisibility, 1);
    // Initialisation replaces the default of -1 by the number of images.
    EXPECT_EQ(o.sequenceThreshold, 3);
    EXPECT_EQ(o.targetImages, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(o.imageIndex, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    // One row per image: 0 and 1 name each other, while 2 has no neighbour. The visibility table
    // holds the same relation as a symmetric matrix with a zero diagonal.
    EXPECT_EQ(o.neighbours, (std::vector<std::vector<int>>{{1}, {0}, {}}));
    EXPECT_EQ(o.visibility, (std::vector<std::vector<int>>{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}));

    // Positions stand for the listed cameras: 0 -> camera 2, 1 -> camera 1.
    Coption listed;
    // This pair shares 31 points, so neither position gets a neighbour.
    listed.initForImages(&c.cal, {2, 1});
    EXPECT_EQ(listed.neighbours, (std::vector<std::vector<int>>{{}, {}}));
    Coption pair;
    pair.initForImages(&c.cal, {1, 0});
    // Position 0 is camera 1 and position 1 is camera 0. They share 32 points, and the rows hold
    // positions in the list, not camera numbers.
    EXPECT_EQ(pair.neighbours, (std::vector<std::vector<int>>{{1}, {0}}));
    EXPECT_EQ(pair.sequenceThreshold, 2);
}

TEST(Options, OnlyPairsInsideTheListCount)
{
    densetest::Calibration c;
    // 40 points seen by 0, 1 and 3; 40 by 0 and 2.
    loadShared(c.cal, 4, {{{0, 1, 3}, 40}, {{0, 2}, 40}});
    Coption o;
    // Positions 0, 1 and 2 stand for cameras 3, 2 and 1. Camera 2 shares its 40 points with camera
    // 0 alone, which is not listed, so its row stays empty; the entry 2 in the first row means
    // camera 1.
    o.initForImages(&c.cal, {3, 2, 1});
    // 3-1 share 40 points; 2 shares nothing with 1 or 3 inside the list.
    EXPECT_EQ(o.neighbours, (std::vector<std::vector<int>>{{2}, {}, {0}}));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(o.visibility[i][j], o.visibility[j][i]);
    // With four cameras the valid numbers are 0 to 3, so 4 is refused, as is a missing calibration
    // in either entry point.
    EXPECT_THROW(Coption().initForImages(&c.cal, {0, 4}), PMVS3::DenseError);
    EXPECT_THROW(Coption().initForImages(nullptr, {0}), PMVS3::DenseError);
    EXPECT_THROW(Coption().init(nullptr), PMVS3::DenseError);
}

TEST(Options, EmptyListAndRepeatedInitialisation)
{
    densetest::Calibration c;
    loadShared(c.cal, 3, {{{0, 1}, 32}});
    Coption empty;
    // An empty list is valid input and gives empty tables, with a sequence threshold of 0 for its
    // zero images.
    empty.initForImages(&c.cal, {});
    EXPECT_TRUE(empty.targetImages.empty());
    EXPECT_TRUE(empty.neighbours.empty());
    EXPECT_TRUE(empty.visibility.empty());
    EXPECT_EQ(empty.sequenceThreshold, 0);
    Coption twice;
    twice.initForImages(&c.cal, {0, 1});
    twice.initForImages(&c.cal, {0, 1});
    // A repeated call appends to the target list but builds the neighbour table anew, so the first
    // has four entries and the second still two rows.
    EXPECT_EQ(twice.targetImages, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(twice.neighbours, (std::vector<std::vector<int>>{{1}, {0}}));
}

TEST(Options, VisDataAddsOtherImagesOfTargetRecords)
{
    densetest::Calibration c;
    loadShared(c.cal, 3, {{{0, 1}, 32}});
    QTemporaryDir dir;
    // After the header and the number of records, each record holds an image, a count and that
    // many other images: "0 3 1 5 9" means that image 0 sees 1, 5 and 9.
    densetest::writeFile(dir, "vis.dat", "VISDATA\n4\n0 3 1 5 9\n1 2 7 5\n2 2 0 11\n3 0\n");
    Coption o;
    // A value other than the default of -10 that makes `initForImages` read the file.
    o.otherFlag = -2;
    // The file name is appended directly to the prefix, so the prefix needs its closing slash.
    o.prefix = dir.path().toStdString() + "/";
    o.initForImages(&c.cal, {0, 1});
    // Records 0 and 1 are targets; image 1 is itself a target; record 2 is skipped.
    EXPECT_EQ(o.otherImages, (std::vector<int>{5, 7, 9}));

    Coption untouched;
    // Opening a file here would throw, so returning normally proves that no attempt was made.
    untouched.prefix = "/nonexistent/";
    untouched.readVisData(); // otherFlag -10: the file is never opened
    EXPECT_TRUE(untouched.otherImages.empty());
}

TEST(Options, BadVisDataIsAnError)
{
    // Images 0 and 1 are targets, so record 0 in the cases below belongs to a target and is not
    // simply skipped.
    const std::map<int, int> targets{{0, 0}, {1, 1}};
    const struct {
        const char* what;
        // Each text breaks one rule of the format. The oversized counts have to be refused against
        // the length of the text, before they are used to reserve memory or to loop; 9999999999 is
        // well formed but above the largest 32-bit int, 2147483647.
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no count", "VISDATA"},
        {"negative records", "VISDATA -1"},
        {"records beyond the size", "VISDATA 1000000 0 0"},
        {"negative count", "VISDATA 1 0 -3 1 2 3"},
        {"count beyond the size", "VISDATA 1 0 99999999999 1"},
        {"garbled number", "VISDATA 1 0 2 1 x"},
        {"missing numbers", "VISDATA 2 0 1 1"},
        {"over-long token", "VISDATA 1 0 1 " + std::string(100, '1')},
        {"image number out of int", "VISDATA 1 0 1 9999999999"},
    };
    for (const auto& c : cases) {
        // Read from memory, so the name passed along is a mere label and no such file is needed.
        std::istringstream in(c.text);
        EXPECT_THROW(PMVS3::readVisData(in, "case.dat", targets), PMVS3::DenseError) << c.what;
    }
    // Written out instead of using `EXPECT_THROW` because the message is examined too: it has to
    // contain both the fixed phrase and the path that failed.
    try {
        PMVS3::readVisData(std::string("/nonexistent/vis.dat"), targets);
        FAIL() << "no error";
    } catch (const PMVS3::DenseError& e) {
        EXPECT_NE(std::string(e.what()).find("No vis.dat although specified to initOimages: "), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/vis.dat"), std::string::npos);
    }
}

} // namespace
