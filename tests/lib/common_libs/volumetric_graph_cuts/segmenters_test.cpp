/*
 * Checks two object segmenters, one cutting a graph of superpixels and one running GrabCut on
 * pixels, from user markers to the written silhouette. Images are synthetic, so the true mask is
 * known; superpixels come either from the real generator or from hand-made stripes whose numbering
 * can be worked out on paper. Both segmenters follow the same order: load an image, set seeds from
 * a box and strokes, call segment, then writeSilhouette. Superpixel states are compared as
 * numbers: 3 is fixed background, 4 fixed object, 1 free object and 0 free background.
 */
#include "common_libs/silhoutte/silhoutte.h"
#include "common_libs/volumetric_graph_cuts/grabcutobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixelgcobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/superpixelizer.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "testkit/texturedsphere.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using hv::GrabCutObjectSegmenter;
using hv::SuperPixelGCObjectSegmenter;
using morvex::testkit::intersectionOverUnion;
using morvex::testkit::silhouetteMask;

namespace
{

// Shared empty marker lists for the cases where the box alone sets the seeds.
const std::vector<std::vector<QPointF>> noStrokes;
const std::vector<unsigned char> noBytes;
const std::vector<int> noWidths;

// A shaded warm disk on a cool striped background, and its truth.
struct DiskImage {
    cv::Mat image;
    cv::Mat truth;
};

// Draws the picture and its mask from the same radius test, so the two agree pixel for pixel. The
// fixed seed repeats the same noise for each call of the same size.
DiskImage diskImage(int W, int H, cv::Point centre, int radius)
{
    DiskImage d;
    d.image.create(H, W, CV_8UC3);
    d.truth = cv::Mat(H, W, CV_8U, cv::Scalar(0));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-5, 5);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Distances are taken from the pixel centre, half a pixel in from its corner.
            const double r = std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y);
            cv::Vec3b c;
            if (r < radius) {
                // Brightness falls linearly from 1 at the centre to 0.55 at the rim; halfway out
                // it is 0.55 + 0.225 = 0.775. The checks inside the disk and the stripes outside
                // give both regions more than one colour.
                const double f = 0.55 + 0.45 * (1.0 - r / radius);
                c = ((x / 12 + y / 12) % 2 ? cv::Vec3b(40, 110, 235) : cv::Vec3b(45, 45, 190));
                c = cv::Vec3b(cv::saturate_cast<uchar>(c[0] * f), cv::saturate_cast<uchar>(c[1] * f),
                              cv::saturate_cast<uchar>(c[2] * f));
                d.truth.at<unsigned char>(y, x) = 255;
            } else {
                c = ((x / 7) % 2 ? cv::Vec3b(170, 140, 70) : cv::Vec3b(120, 150, 95));
            }
            // Noise of up to 5 levels is added after the mask is decided and clamped to the byte
            // range, so it cannot move the true border.
            for (int k = 0; k < 3; ++k)
                c[k] = cv::saturate_cast<unsigned char>(c[k] + noise(rng));
            d.image.at<cv::Vec3b>(y, x) = c;
        }
    return d;
}

// Superpixels of an image written as a label file, as the generator leaves them.
struct SuperPixels {
    std::string path;
    std::vector<cv::Point2f> centres;
    std::vector<cv::Point3f> colours;
    std::vector<std::vector<int>> neighbours;
};

SuperPixels superPixelsOf(const cv::Mat& image, const QString& path)
{
    hv::SuperPixelizer sp;
    sp.setImage(image);
    sp.compute();
    // A non-fatal check is needed here because the ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(writeSuperPixelLabels(path, sp.labels()));
    return SuperPixels{path.toStdString(), sp.centres(), sp.meanColours(), sp.neighbours()};
}

// Hand-made superpixels: label = column / stripe, one grey level each.
SuperPixels stripes(const QString& path, int W, int H, int stripe)
{
    cv::Mat labels(H, W, CV_32S);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            labels.at<int>(y, x) = x / stripe;
    EXPECT_TRUE(writeSuperPixelLabels(path, labels));
    // Rounds up so that a narrower last stripe still gets a number: width 200 gives 40 stripes of
    // 5 or 20 of 10. The three lists must have this length to match the labels.
    const int n = (W + stripe - 1) / stripe;
    SuperPixels s{path.toStdString(), {}, {}, {}};
    for (int k = 0; k < n; ++k) {
        s.centres.emplace_back(k * stripe + stripe / 2.f, H / 2.f);
        // The left half is dark, 40 to 58, and the right half bright, 188 to 200. The small
        // remainders keep the colours in a half from being identical.
        const float g = k < n / 2 ? 40.f + 3.f * (k % 7) : 200.f - 3.f * (k % 5);
        s.colours.emplace_back(g, g + (k % 3), g - (k % 4));
        // A neighbour pair is listed once, under its smaller number, and the last stripe has no
        // entry. Loading refuses lists that break this rule.
        s.neighbours.push_back(k + 1 < n ? std::vector<int>{k + 1} : std::vector<int>{});
    }
    return s;
}

bool load(SuperPixelGCObjectSegmenter& seg, const SuperPixels& s)
{
    return seg.loadSuperPixels(s.path, s.centres, s.colours, s.neighbours);
}

class SegmentersTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp skips the test body, so no test runs with an unusable directory.
    // The fixture is built anew for each test, so equal file names do not clash between tests.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(SegmentersTest, BoxSeedsThenColourCutRecoversTheObject)
{
    const DiskImage d = diskImage(320, 240, {150, 120}, 70);
    const SuperPixels s = superPixelsOf(d.image, file("LabelImage0.hvsp"));
    SuperPixelGCObjectSegmenter seg;
    ASSERT_TRUE(load(seg, s));
    // The strict interior covers columns 51 to 259 and rows 31 to 209. The disk reaches from 80 to
    // 220 and from 50 to 190, so it fits inside with room for free background around it.
    const cv::Rect box(50, 30, 210, 180);
    seg.setSeedsFromMarkers(1.f, 320, 240, box, noStrokes, noBytes, noBytes, noWidths);

    // Every superpixel with a pixel on or outside the box border is fixed
    // background; the rest stay free object.
    const cv::Mat& labels = seg.labels();
    // Recomputes the expected seeds pixel by pixel. One pixel on or outside the border is enough
    // to fix a whole superpixel as background, even if the rest of it lies inside.
    std::vector<unsigned char> touches(s.centres.size(), 0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (!(box.x < x && x < box.x + box.width && box.y < y && y < box.y + box.height))
                touches[static_cast<size_t>(labels.at<int>(y, x))] = 1;
    for (size_t k = 0; k < touches.size(); ++k)
        ASSERT_EQ(seg.seedStates()[k], touches[k] ? 3 : 1) << "superpixel " << k;

    ASSERT_TRUE(seg.segment());
    hv::Silhoutte sil;
    ASSERT_TRUE(seg.writeSilhouette(sil));
    EXPECT_GE(intersectionOverUnion(silhouetteMask(sil, 320, 240), d.truth), 0.95);

    // The same again from a fresh segmenter: the draws are seeded.
    SuperPixelGCObjectSegmenter again;
    ASSERT_TRUE(load(again, s));
    again.setSeedsFromMarkers(1.f, 320, 240, box, noStrokes, noBytes, noBytes, noWidths);
    ASSERT_TRUE(again.segment());
    EXPECT_EQ(again.seedStates(), seg.seedStates());
}

TEST_F(SegmentersTest, StrokesSeedSuperpixelsInVisitOrder)
{
    const int W = 200, H = 100;
    const SuperPixels s = stripes(file("s.hvsp"), W, H, 5);
    const cv::Rect box(-10, -10, 400, 300); // everything strictly inside
    struct Case {
        const char* name;
        std::vector<std::vector<QPointF>> strokes;
        std::vector<unsigned char> kinds, active;
        std::vector<int> widths;
        std::vector<std::pair<int, unsigned char>> expected; // superpixel, state
    };
    // Column 52 lies in stripe 52 / 5 = 10, which covers columns 50 to 54, and a width of 3 does
    // not reach stripes 9 or 11. Kind 1 marks background, 2 object and 3 erases. In the last row
    // the background stroke is drawn first but lies at row 70, below the object stroke at row 30,
    // so position and not drawing order decides. A stroke of one point seeds nothing.
    const std::vector<Case> cases = {
        {"object stroke", {{QPointF(52, 20), QPointF(52, 80)}}, {2}, {1}, {3}, {{10, 4}, {9, 1}, {11, 1}}},
        {"background stroke", {{QPointF(52, 20), QPointF(52, 80)}}, {1}, {1}, {3}, {{10, 3}}},
        {"eraser", {{QPointF(52, 20), QPointF(52, 80)}}, {3}, {1}, {3}, {{10, 1}}},
        {"inactive", {{QPointF(52, 20), QPointF(52, 80)}}, {2}, {0}, {3}, {{10, 1}}},
        {"single point", {{QPointF(52, 20)}}, {2}, {1}, {9}, {{10, 1}}},
        // Both kinds in stripe 10: the pixel visited last (greatest column,
        // then greatest row) decides; the later stroke paints over the first.
        {"crossing, later column wins",
         {{QPointF(51, 10), QPointF(51, 90)}, {QPointF(53, 10), QPointF(53, 90)}},
         {1, 2},
         {1, 1},
         {1, 1},
         {{10, 4}}},
        {"crossing, later row wins",
         {{QPointF(50, 70), QPointF(54, 70)}, {QPointF(50, 30), QPointF(54, 30)}},
         {1, 2},
         {1, 1},
         {1, 1},
         {{10, 3}}},
    };
    for (const Case& c : cases) {
        SuperPixelGCObjectSegmenter seg;
        ASSERT_TRUE(load(seg, s));
        seg.setSeedsFromMarkers(1.f, W, H, box, c.strokes, c.kinds, c.active, c.widths);
        for (const auto& e : c.expected)
            EXPECT_EQ(seg.seedStates()[static_cast<size_t>(e.first)], e.second) << c.name << " superpixel " << e.first;
    }

    // Half scale: full-resolution column 104 maps to label column 52 (stripe 10).
    SuperPixelGCObjectSegmenter half;
    ASSERT_TRUE(load(half, s));
    // The image size, box and stroke are given at full resolution, 400 x 200, while the labels
    // stay at 200 x 100.
    half.setSeedsFromMarkers(0.5f, 2 * W, 2 * H, box, {{QPointF(104, 40), QPointF(104, 160)}}, {2}, {1}, {1});
    EXPECT_EQ(half.seedStates()[10], 4);
    EXPECT_EQ(half.seedStates()[11], 1);
}

TEST_F(SegmentersTest, CutNeedsTwentySeedsEachSide)
{
    // 40 stripes 5 pixels wide; column box.x and everything left of it is
    // background (the inside test is strict).
    const SuperPixels s = stripes(file("s.hvsp"), 200, 100, 5);
    // With the box at 94, columns 0 to 94 are background, which is stripes 0 to 18: 19 seeds, one
    // too few. At 99 the border reaches stripe 19, giving 20 background and 20 object stripes, and
    // the cut runs.
    for (const auto& c : {std::make_pair(94, false), std::make_pair(99, true)}) {
        SuperPixelGCObjectSegmenter seg;
        ASSERT_TRUE(load(seg, s));
        seg.setSeedsFromMarkers(1.f, 200, 100, cv::Rect(c.first, -1, 500, 200), noStrokes, noBytes, noBytes, noWidths);
        const std::vector<unsigned char> before = seg.seedStates();
        EXPECT_EQ(seg.segment(), c.second) << "box left " << c.first;
        // A refused cut must leave the seeds as they were, so the user's marks are not lost.
        if (!c.second) {
            EXPECT_EQ(seg.seedStates(), before);
        }
    }
}

TEST_F(SegmentersTest, MostlyBackgroundBecomesAllObject)
{
    // 100 superpixels, one row each of a 100 x 100 label map.
    cv::Mat labels(100, 100, CV_32S);
    // Each label fills one row of 100 pixels, so pixel counts translate directly into superpixel
    // counts.
    for (int y = 0; y < 100; ++y)
        labels.row(y).setTo(y);
    ASSERT_TRUE(writeSuperPixelLabels(file("rows.hvsp"), labels));
    SuperPixels s{file("rows.hvsp").toStdString(), {}, {}, {}};
    for (int k = 0; k < 100; ++k) {
        s.centres.emplace_back(50.f, k + 0.f);
        s.colours.emplace_back(100.f, 100.f, 100.f);
        s.neighbours.push_back(k < 99 ? std::vector<int>{k + 1} : std::vector<int>{});
    }
    for (int background : {98, 99}) {
        SuperPixelGCObjectSegmenter seg;
        ASSERT_TRUE(load(seg, s));
        // Free background (0) and fixed background (3) alternate to show that both count towards
        // the share. With 98 of them two rows remain, 200 pixels; with 99 the single remaining row
        // is not kept and the full image becomes object.
        std::vector<unsigned char> states(100, 1);
        for (int k = 0; k < background; ++k)
            states[static_cast<size_t>(k)] = k % 2 ? 0 : 3;
        ASSERT_TRUE(seg.setSeedStates(states));
        hv::Silhoutte sil;
        ASSERT_TRUE(seg.writeSilhouette(sil));
        const cv::Mat mask = silhouetteMask(sil, 100, 100);
        if (background == 98)
            EXPECT_EQ(cv::countNonZero(mask), 200) << "exactly 98 % keeps the cut";
        else
            EXPECT_EQ(cv::countNonZero(mask), 100 * 100) << "99 % becomes all object";
    }
}

TEST_F(SegmentersTest, SeedsSurviveOnlyAReloadOfTheSameFile)
{
    const SuperPixels a = stripes(file("a.hvsp"), 200, 100, 5);
    SuperPixels b = stripes(file("b.hvsp"), 200, 100, 5); // same count, another image
    SuperPixelGCObjectSegmenter seg;
    ASSERT_TRUE(load(seg, a));
    // Fixed background differs from the default state 1, so a reset is visible.
    std::vector<unsigned char> states(40, 3);
    ASSERT_TRUE(seg.setSeedStates(states));
    // A list that does not match the 40 loaded superpixels is refused, and the reload below shows
    // that the earlier states were not touched.
    EXPECT_FALSE(seg.setSeedStates(std::vector<unsigned char>(39, 1)));
    ASSERT_TRUE(load(seg, a));
    EXPECT_EQ(seg.seedStates(), states);
    ASSERT_TRUE(load(seg, b));
    EXPECT_EQ(seg.seedStates(), std::vector<unsigned char>(40, 1));
    const SuperPixels c = stripes(file("c.hvsp"), 200, 100, 10);
    // Loading b has put the states back to 1, so they are set again before the count changes from
    // 40 to 20.
    ASSERT_TRUE(seg.setSeedStates(states));
    ASSERT_TRUE(load(seg, c));
    EXPECT_EQ(seg.seedStates(), std::vector<unsigned char>(20, 1));
}

TEST_F(SegmentersTest, BadSuperpixelInputIsRefused)
{
    const SuperPixels good = stripes(file("good.hvsp"), 200, 100, 5);
    struct Case {
        const char* name;
        SuperPixels s;
    };
    // Each case starts from a copy of the good input and changes one thing, so a refusal can be
    // traced to that rule.
    std::vector<Case> cases;
    cases.push_back({"missing file", good});
    cases.back().s.path = file("missing.hvsp").toStdString();
    cases.push_back({"lists shorter than the labels", good});
    cases.back().s.centres.resize(30);
    cases.back().s.colours.resize(30);
    cases.back().s.neighbours.resize(30);
    // Superpixel 29 pointed to 30, which no longer exists in the shortened lists. Clearing it
    // leaves the mismatch with labels up to 39 as the reason for refusal.
    cases.back().s.neighbours[29].clear();
    cases.push_back({"lists of different lengths", good});
    cases.back().s.colours.pop_back();
    cases.push_back({"neighbour out of range", good});
    // Valid numbers run from 0 to 39, so 40 is the first one out of range.
    cases.back().s.neighbours[3] = {40};
    cases.push_back({"neighbour not greater", good});
    cases.back().s.neighbours[3] = {3};
    cases.push_back({"no superpixel", SuperPixels{good.path, {}, {}, {}}});

    SuperPixelGCObjectSegmenter seg;
    ASSERT_TRUE(load(seg, good));
    // A deep copy is needed, since a plain matrix copy would share its pixels with the segmenter
    // and could hide a change.
    const cv::Mat before = seg.labels().clone();
    for (const Case& c : cases) {
        EXPECT_FALSE(load(seg, c.s)) << c.name;
        EXPECT_EQ(seg.superPixelCount(), 40) << c.name << ": the loaded image stays";
        EXPECT_EQ(cv::countNonZero(seg.labels() != before), 0) << c.name;
    }
    // Without a loaded image both steps report failure, and the silhouette passed in is left
    // invalid.
    SuperPixelGCObjectSegmenter empty;
    hv::Silhoutte sil;
    EXPECT_FALSE(empty.segment());
    EXPECT_FALSE(empty.writeSilhouette(sil));
    EXPECT_FALSE(sil.is_valid());
}

TEST_F(SegmentersTest, GrabCutMaskFromBoxAndStrokes)
{
    const DiskImage d = diskImage(320, 240, {150, 120}, 70);
    GrabCutObjectSegmenter gc;
    gc.setImage(d.image);
    // Before any markers the mask is probable foreground throughout.
    EXPECT_EQ(cv::countNonZero(gc.mask() != cv::GC_PR_FGD), 0);
    const cv::Rect box(50, 30, 210, 180);
    // The first stroke marks object along row 120; the second is an eraser of width 9 around (150,
    // 60).
    gc.setMaskFromMarkers(1.f, 320, 240, box,
                          {{QPointF(150, 120), QPointF(160, 120)}, {QPointF(150, 60), QPointF(150, 60)}}, {2, 3},
                          {1, 1}, {3, 9});
    // The first four points lie on the left, right, top and bottom border of the box (50 + 210 =
    // 260, 30 + 180 = 210), which counts as background. Points are given as x, y, while the
    // two-number form of at() below takes the row first.
    for (const auto& p :
         {cv::Point(50, 100), cv::Point(260, 100), cv::Point(100, 30), cv::Point(100, 210), cv::Point(0, 0)})
        EXPECT_EQ(gc.mask().at<unsigned char>(p), cv::GC_BGD) << p;
    EXPECT_EQ(gc.mask().at<unsigned char>(120, 155), cv::GC_FGD);
    EXPECT_EQ(gc.mask().at<unsigned char>(60, 150), cv::GC_PR_FGD) << "an eraser writes nothing";
    // Row 31, column 51 is the first pixel strictly inside the box.
    EXPECT_EQ(gc.mask().at<unsigned char>(31, 51), cv::GC_PR_FGD);
    ASSERT_TRUE(gc.segment());
    hv::Silhoutte sil;
    ASSERT_TRUE(gc.writeSilhouette(sil));
    EXPECT_GE(intersectionOverUnion(silhouetteMask(sil, 320, 240), d.truth), 0.95);

    // A box at the corner still makes column 0 and row 0 background.
    gc.setImage(d.image);
    // The strict inside test excludes the border even where it coincides with the image edge, so
    // background samples exist although the box covers the whole picture.
    gc.setMaskFromMarkers(1.f, 320, 240, cv::Rect(0, 0, 320, 240), noStrokes, noBytes, noBytes, noWidths);
    EXPECT_EQ(cv::countNonZero(gc.mask().col(0) != cv::GC_BGD), 0);
    EXPECT_EQ(cv::countNonZero(gc.mask().row(0) != cv::GC_BGD), 0);
    EXPECT_EQ(gc.mask().at<unsigned char>(1, 1), cv::GC_PR_FGD);

    // Probable background counts as background in the written mask.
    cv::Mat m(240, 320, CV_8U, cv::Scalar(cv::GC_PR_BGD));
    m(cv::Rect(100, 100, 50, 40)).setTo(cv::GC_PR_FGD);
    gc.setMask(m);
    ASSERT_TRUE(gc.writeSilhouette(sil));
    EXPECT_EQ(cv::countNonZero(silhouetteMask(sil, 320, 240)), 50 * 40);

    // A zero box leaves no object pixel: GrabCut is not run.
    gc.setImage(d.image);
    // Nothing lies strictly inside a box of zero size, so the mask becomes background throughout
    // and segment reports failure.
    gc.setMaskFromMarkers(1.f, 320, 240, cv::Rect(), noStrokes, noBytes, noBytes, noWidths);
    EXPECT_FALSE(gc.segment());
    GrabCutObjectSegmenter none;
    EXPECT_FALSE(none.segment());
}

} // namespace
