/*
 * Exercises superpixel segmentation, from the clustering itself to storing its results in files
 * and as float lists. Synthetic images with known colour borders go through setImage and compute,
 * and the resulting labels, means, centres and neighbour lists are compared with values recounted
 * from the pixels. Small hand-made label images pin down which contacts count as neighbours. The
 * storage tests fix the byte layout of a label file, then feed damaged files and lists to the
 * readers, which must report failure and leave their output empty.
 */
#include "common_libs/volumetric_graph_cuts/slic.h"
#include "common_libs/volumetric_graph_cuts/superpixelizer.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "support/testfiles.h"

#include <opencv2/core.hpp>

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <queue>
#include <random>
#include <set>
#include <vector>

using hv::SuperPixelizer;

namespace
{

// Four colour blocks (blue, green, red, grey) with a little noise.
cv::Mat colourBlocks(int width, int height)
{
    // The channels are in OpenCV's blue, green, red order. With a base of 30 to 210 and noise of
    // at most 6, values stay within 24 to 216, so saturate_cast clips nothing here.
    cv::Mat image(height, width, CV_8UC3);
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-6, 6);
    const cv::Vec3b colours[4] = {{200, 40, 30}, {40, 190, 50}, {30, 50, 210}, {128, 128, 128}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b c = colours[(y < height / 2 ? 0 : 2) + (x < width * 3 / 5 ? 0 : 1)];
            for (int k = 0; k < 3; ++k)
                image.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<unsigned char>(c[k] + noise(rng));
        }
    return image;
}

// Must use the same borders as colourBlocks, or the crossing check compares against the wrong
// truth. For 400 x 300 the borders lie at x = 240 and y = 150, so pixel (240, 149) is in block 1
// and (239, 150) in block 2.
int blockOf(int x, int y, int width, int height)
{
    return (y < height / 2 ? 0 : 2) + (x < width * 3 / 5 ? 0 : 1);
}

// Whether the pixels of every label form one 4-connected piece.
bool labelsConnected(const cv::Mat& labels, int count)
{
    // Counts the separate pieces found for each label. Labels index this directly, so they must
    // lie in 0 to count - 1.
    std::vector<int> pieces(static_cast<size_t>(count), 0);
    cv::Mat seen(labels.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            if (seen.at<unsigned char>(y, x))
                continue;
            const int l = labels.at<int>(y, x);
            // An unseen pixel here belongs to no piece flooded so far, so it opens a new one for
            // its label.
            ++pieces[static_cast<size_t>(l)];
            std::queue<cv::Point> q;
            q.push({x, y});
            // Pixels are marked when they are queued, not when they are taken out, so that none
            // enters the queue twice.
            seen.at<unsigned char>(y, x) = 1;
            while (!q.empty()) {
                const cv::Point p = q.front();
                q.pop();
                const cv::Point next[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
                for (const cv::Point& n : next)
                    if (n.x >= 0 && n.y >= 0 && n.x < labels.cols && n.y < labels.rows && !seen.at<unsigned char>(n) &&
                        labels.at<int>(n) == l) {
                        seen.at<unsigned char>(n) = 1;
                        q.push(n);
                    }
            }
        }
    // A count of 0 fails as well as one of 2 or more: a label without pixels breaks the numbering
    // just as a split one does.
    for (int p : pieces)
        if (p != 1)
            return false;
    return true;
}

TEST(SuperPixelizerTest, LabelsAreConnectedAndDoNotCrossColourBlocks)
{
    const int W = 400, H = 300;
    const cv::Mat image = colourBlocks(W, H);
    SuperPixelizer sp;
    sp.setImage(image);
    sp.compute();
    const cv::Mat labels = sp.labels();
    const int count = sp.count();
    ASSERT_GT(count, 3000);
    ASSERT_EQ(labels.rows, H);
    ASSERT_EQ(labels.cols, W);
    double minLabel, maxLabel;
    cv::minMaxLoc(labels, &minLabel, &maxLabel);
    // Together with the piece count, which refuses unused labels, these bounds show that the
    // numbering runs from 0 to count - 1 without gaps.
    EXPECT_EQ(minLabel, 0);
    EXPECT_EQ(maxLabel, count - 1);
    EXPECT_TRUE(labelsConnected(labels, count));

    // Collects the colour blocks each superpixel touches; a set of size 1 means it stays within
    // one block.
    std::vector<std::set<int>> blocks(static_cast<size_t>(count));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            blocks[static_cast<size_t>(labels.at<int>(y, x))].insert(blockOf(x, y, W, H));
    for (int l = 0; l < count; ++l)
        EXPECT_EQ(blocks[static_cast<size_t>(l)].size(), 1u) << "superpixel " << l << " crosses a colour border";

    // Means and centres against a direct recount.
    const std::vector<cv::Point3f> colours = sp.meanColours();
    const std::vector<cv::Point2f> centres = sp.centres();
    ASSERT_EQ(colours.size(), static_cast<size_t>(count));
    // The first, middle and last label stand for the rest, as each recount scans the whole image.
    for (int l : {0, count / 2, count - 1}) {
        // The comparison yields a mask of 255 where the label matches and 0 elsewhere, the form
        // that cv::mean and cv::findNonZero take.
        const cv::Mat member = labels == l;
        const cv::Scalar m = cv::mean(image, member);
        // The point's x holds channel 0, blue, and its z channel 2, red.
        EXPECT_NEAR(colours[static_cast<size_t>(l)].x, m[0], 1e-3);
        EXPECT_NEAR(colours[static_cast<size_t>(l)].z, m[2], 1e-3);
        std::vector<cv::Point> pts;
        cv::findNonZero(member, pts);
        // Summed in double so that the recount's own rounding stays far below the tolerance of
        // 1e-3.
        cv::Point2d c(0, 0);
        for (const cv::Point& p : pts)
            c += cv::Point2d(p.x, p.y);
        EXPECT_NEAR(centres[static_cast<size_t>(l)].x, c.x / pts.size(), 1e-3);
        EXPECT_NEAR(centres[static_cast<size_t>(l)].y, c.y / pts.size(), 1e-3);
    }

    const std::vector<std::vector<int>> neighbours = sp.neighbours();
    ASSERT_EQ(neighbours.size(), static_cast<size_t>(count));
    // Each pair is stored once, under its smaller index, so a list never names its own superpixel
    // or a smaller one.
    for (int k = 0; k < count; ++k)
        for (int j : neighbours[static_cast<size_t>(k)])
            EXPECT_GT(j, k);
}

TEST(SlicTest, StepIs14OnAThousandBy750Image)
{
    // A uniform image clusters by position only, so every grid seed keeps one
    // connected superpixel: 71 x 53 seeds for a step of 14 (13 gives 76 x 57,
    // 15 gives 66 x 50).
    const int W = 1000, H = 750;
    std::vector<unsigned int> pixels(static_cast<size_t>(W) * H, 0x806040u);
    SLIC slic;
    int* raw = nullptr;
    int count = 0;
    // 750000 pixels shared among 4000 superpixels give 187.5 each, a square of side 13.69, and the
    // nearest whole step is 14. The grid then takes 1000 / 14 = 71 and 750 / 14 = 53 whole steps.
    slic.segmentByCount(pixels.data(), W, H, raw, count, 4000, 20.0);
    // The caller owns the label array that comes back through raw; the array form of unique_ptr
    // releases it with delete[].
    std::unique_ptr<int[]> labels(raw);
    ASSERT_TRUE(labels);
    EXPECT_EQ(count, 71 * 53);
}

TEST(SlicTest, TinyAndEmptyImages)
{
    SLIC slic;
    int* raw = nullptr;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int count = -1;
    slic.segmentByCount(nullptr, 10, 10, raw, count, 4000, 20.0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(count, 0);

    // Only 600 pixels, so the image is far smaller than the superpixel counts asked for elsewhere;
    // labels must still stay in range and each needs a neighbour list.
    const cv::Mat tiny = colourBlocks(30, 20);
    SuperPixelizer sp;
    sp.setImage(tiny);
    sp.compute();
    ASSERT_GT(sp.count(), 0);
    double minLabel, maxLabel;
    cv::minMaxLoc(sp.labels(), &minLabel, &maxLabel);
    EXPECT_GE(minLabel, 0);
    EXPECT_LT(maxLabel, sp.count());
    EXPECT_EQ(sp.neighbours().size(), static_cast<size_t>(sp.count()));

    SuperPixelizer none;
    // An empty image is a valid input: compute must return with no superpixels and an empty label
    // image.
    none.setImage(cv::Mat());
    none.compute();
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(none.labels().empty());
}

TEST(SuperPixelizerTest, NeighbourScanBounds)
{
    // One superpixel: one empty list.
    cv::Mat one(6, 5, CV_32S, cv::Scalar(0));
    auto lists = SuperPixelizer::buildNeighbours(one, 1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].empty());

    // Contact only between the last two columns: not neighbours.
    cv::Mat lastColumns(6, 5, CV_32S, cv::Scalar(0));
    // Columns 3 and 4 are the only ones that differ, and the scan leaves that contact out.
    lastColumns.col(4).setTo(1);
    EXPECT_TRUE(SuperPixelizer::buildNeighbours(lastColumns, 2)[0].empty());
    // One column earlier they are.
    cv::Mat earlier(6, 5, CV_32S, cv::Scalar(0));
    // Now the labels change between columns 2 and 3, which the scan does compare.
    earlier.colRange(3, 5).setTo(1);
    EXPECT_EQ(SuperPixelizer::buildNeighbours(earlier, 2)[0], std::vector<int>{1});
    // The last row still starts the up-right comparison.
    cv::Mat lastRows(6, 5, CV_32S, cv::Scalar(0));
    lastRows.row(5).setTo(1);
    EXPECT_EQ(SuperPixelizer::buildNeighbours(lastRows, 2)[0], std::vector<int>{1});

    // Lists hold greater indices, each once, in scan order.
    cv::Mat three = (cv::Mat_<int>(4, 4) << 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const auto l3 = SuperPixelizer::buildNeighbours(three, 3);
    EXPECT_EQ(l3[0], (std::vector<int>{2, 1}));
    EXPECT_EQ(l3[1], (std::vector<int>{2}));
    EXPECT_TRUE(l3[2].empty());
}

TEST(SuperPixelLabelsTest, ExactBytesAndRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("LabelImage0.hvsp");
    // Blocks of 10 x 10 pixels give 100 x 75 = 7500 labels, 0 to 7499. Unequal height and width
    // reveal swapped dimensions.
    cv::Mat labels(1000, 750, CV_32S);
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x)
            labels.at<int>(y, x) = (y / 10) * 75 + x / 10;
    ASSERT_TRUE(writeSuperPixelLabels(path, labels));
    const QByteArray bytes = morvex::test::readAll(path);
    // The file is a header of two 4-byte integers, rows then columns, followed by 4 bytes per
    // pixel, row by row.
    ASSERT_EQ(bytes.size(), 8 + 4 * 750000);
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData()), 1000);
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 4), 750);
    // Last pixel of the first row: 749 / 10 = 74.
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 8 + 4 * 749), 74);
    // First pixel of the last row: row 999 is in block row 99, so the label is 99 * 75 = 7425.
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 8 + 4 * 750 * 999), 99 * 75);

    // Starts with the wrong size and type, so the reader has to replace both.
    cv::Mat back(3, 3, CV_8U);
    ASSERT_TRUE(readSuperPixelLabelImage(path, back, 7500));
    EXPECT_EQ(back.type(), CV_32S);
    EXPECT_EQ(cv::countNonZero(back != labels), 0);
}

TEST(SuperPixelLabelsTest, BadFilesReadAsEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Builds a file image from a header and labels that need not agree, which lets the cases below
    // state false sizes.
    auto file = [](qint32 rows, qint32 cols, std::vector<qint32> labels) {
        QByteArray b(static_cast<int>(8 + 4 * labels.size()), '\0');
        qToLittleEndian<qint32>(rows, b.data());
        qToLittleEndian<qint32>(cols, b.data() + 4);
        for (size_t k = 0; k < labels.size(); ++k)
            qToLittleEndian<qint32>(labels[k], b.data() + 8 + 4 * k);
        return b;
    };
    const QByteArray good = file(2, 3, {0, 1, 2, 3, 4, 5});
    struct Case {
        const char* name;
        QByteArray bytes;
        int count;
    };
    // The last value is the label count handed to the reader. With no columns the expected data
    // length is 0, so the length agrees and the size itself must be refused. 2^30 x 2^30 wraps to
    // 0 in 32 bits, so a length computed that way would accept the bare header.
    const Case cases[] = {
        {"empty", QByteArray(), -1},
        {"header cut", good.left(6), -1},
        {"labels cut", good.left(good.size() - 1), -1},
        {"trailing bytes", good + QByteArray(4, '\0'), -1},
        {"negative rows", file(-2, 3, {0, 1, 2, 3, 4, 5}), -1},
        {"zero columns", file(2, 0, {}), -1},
        {"oversized", file(16385, 1, {}), -1},
        {"sizes overflowing", file(0x40000000, 0x40000000, {}), -1},
        {"label at count", good, 5},
        {"negative label", file(2, 3, {0, 1, 2, -3, 4, 5}), -1},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString("bad_%1.hvsp").arg(c.name));
        morvex::test::writeAll(path, c.bytes);
        // Filled beforehand, so that an empty result shows the reader cleared it.
        cv::Mat labels(4, 4, CV_32S, cv::Scalar(1));
        EXPECT_FALSE(readSuperPixelLabelImage(path, labels, c.count)) << c.name;
        EXPECT_TRUE(labels.empty()) << c.name;
    }
    cv::Mat labels(4, 4, CV_32S, cv::Scalar(1));
    EXPECT_FALSE(readSuperPixelLabelImage(dir.filePath("missing.hvsp"), labels));
    EXPECT_EQ(labels.rows, 0);
    EXPECT_EQ(labels.cols, 0);
    const QString goodPath = dir.filePath("good.hvsp");
    morvex::test::writeAll(goodPath, good);
    // The same bytes failed with a count of 5 and pass with 6, as the largest label is 5: the
    // count is an exclusive limit.
    EXPECT_TRUE(readSuperPixelLabelImage(goodPath, labels, 6));
}

TEST(SuperPixelLabelsTest, WriteFailuresAreReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Mat labels(2, 2, CV_32S, cv::Scalar(0));
    // A folder that is a plain file cannot hold the label file.
    const QString notAFolder = dir.filePath("plain");
    morvex::test::writeAll(notAFolder, "x");
    EXPECT_FALSE(writeSuperPixelLabels(notAFolder + "/LabelImage0.hvsp", labels));
    // The failed write must leave the plain file's content as it was.
    EXPECT_EQ(morvex::test::readAll(notAFolder), QByteArray("x"));
    // Labels must be 32-bit integers; another type is refused and no file is left behind.
    EXPECT_FALSE(writeSuperPixelLabels(dir.filePath("f.hvsp"), cv::Mat(2, 2, CV_8U, cv::Scalar(0))));
    EXPECT_FALSE(QFile::exists(dir.filePath("f.hvsp")));
}

TEST(SuperPixelLabelsTest, StoredNeighbourLists)
{
    // Superpixel 2 has the greatest index, so its list is empty yet still takes its place in the
    // stored form.
    const std::vector<std::vector<int>> lists = {{1, 2}, {2}, {}};
    std::vector<std::vector<int>> back;
    ASSERT_TRUE(hv::neighbourListsFromStored(hv::neighbourListsToStored(lists), 3, back));
    EXPECT_EQ(back, lists);
    // Indices are stored as floats, so the reader has to check that each is a whole number in
    // range before converting it. Each case breaks one rule for a count of 3.
    const std::vector<std::vector<std::vector<float>>> bad = {
        {{1.f, 2.f}, {2.f}},          // shorter than the count
        {{1.f, 3.f}, {2.f}, {}},      // beyond the count
        {{0.f}, {2.f}, {}},           // not greater than its own index
        {{1.5f}, {2.f}, {}},          // not whole
        {{1.f}, {std::nanf("")}, {}}, // not a number
    };
    for (const auto& stored : bad) {
        EXPECT_FALSE(hv::neighbourListsFromStored(stored, 3, back));
        // back holds the good lists when the loop begins, so the first failure shows that old
        // content is dropped.
        EXPECT_TRUE(back.empty());
    }
}

} // namespace
