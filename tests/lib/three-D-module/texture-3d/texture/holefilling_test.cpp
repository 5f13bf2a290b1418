// Hole filling: the neighbour threshold, the excluded first row and column,
// the black-texel rule and the frontier walk against a plain version that
// visits every texel in every pass.

#include "three-D-module/texture-3d/texture/holefilling.h"

#include "common_libs/SharedData/seededrandom.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace
{

// Draws from the project's seeded generator.
struct Draws {
    explicit Draws(std::uint64_t seed) : random(seed) {}
    // The top 53 of the 64 bits divided by 2 to the power 53, which a double holds exactly; the
    // result is at least 0 and always below 1.
    double uniform() { return static_cast<double>(random.next() >> 11) * (1.0 / 9007199254740992.0); }
    int uniformInt(int low, int high)
    {
        // Both ends can be drawn: for 2 to 9 the remainder is taken by 8. high must not be below
        // low.
        return low + static_cast<int>(random.next() % static_cast<std::uint64_t>(high - low + 1));
    }
    hv::SeededRandom random;
};

// Every pass visits every texel, column by column.
long long plainFill(cv::Mat& texture, cv::Mat& coverage)
{
    // Black counts as unpainted whatever the coverage says. This runs once, before the passes, so
    // a texel whose filled colour comes out black stays filled.
    for (int r = 0; r < texture.rows; ++r) {
        for (int c = 0; c < texture.cols; ++c) {
            if (texture.at<cv::Vec3b>(r, c) == cv::Vec3b(0, 0, 0))
                coverage.at<uchar>(r, c) = 0;
        }
    }
    long long filled = 0;
    // Each pass but the last fills at least one texel, so the loop ends. A texel with too few
    // neighbours gets another chance once its surroundings have grown.
    for (;;) {
        long long pass = 0;
        // The order matters: fills are written in place and serve texels visited later in the same
        // pass, so another order can give other colours.
        for (int c = 0; c < texture.cols; ++c) {
            for (int r = 0; r < texture.rows; ++r) {
                if (coverage.at<uchar>(r, c))
                    continue;
                double sum[3] = {0, 0, 0};
                double weights = 0;
                int count = 0;
                for (int dr = -3; dr <= 3; ++dr) {
                    for (int dc = -3; dc <= 3; ++dc) {
                        const int rr = r + dr;
                        const int cc = c + dc;
                        // Neighbours come from the 7 by 7 window without its centre, at most 48.
                        // Row 0 and column 0 are barred as sources only; r and c start at 0, so
                        // those texels can still be filled.
                        if ((dr == 0 && dc == 0) || rr < 1 || cc < 1 || rr >= texture.rows || cc >= texture.cols ||
                            !coverage.at<uchar>(rr, cc))
                            continue;
                        // The weight is the inverse distance: 1 for a direct neighbour, about 0.24
                        // at the window's corners.
                        const double w = 1.0 / std::sqrt(static_cast<double>(dr * dr + dc * dc));
                        const cv::Vec3b& px = texture.at<cv::Vec3b>(rr, cc);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += w * px[k];
                        weights += w;
                        ++count;
                    }
                }
                if (count < 12)
                    continue;
                // The mean is cut down, not rounded, so a quotient a hair below 60 becomes 59.
                // Colour checks on evenly painted surroundings therefore need a tolerance of 1.
                for (int k = 0; k < 3; ++k)
                    texture.at<cv::Vec3b>(r, c)[k] = static_cast<uchar>(static_cast<int>(sum[k] / weights));
                coverage.at<uchar>(r, c) = 255;
                ++pass;
            }
        }
        filled += pass;
        if (pass == 0)
            return filled;
    }
}

TEST(HoleFilling, FrontierWalkEqualsFullPassesOnRandomMasks)
{
    struct Case {
        int rows, cols;
        double density; // chance of a painted texel
        int blobs;      // painted discs
    };
    const std::vector<Case> cases = {{40, 50, 0.02, 0}, {64, 64, 0.3, 0},   {57, 91, 0.0, 4},
                                     {33, 28, 0.6, 1},  {80, 120, 0.05, 6}, {7, 9, 0.5, 0}};
    int seed = 11;
    for (const Case& k : cases) {
        for (int repeat = 0; repeat < 3; ++repeat, ++seed) {
            SCOPED_TRACE(::testing::Message() << k.rows << "x" << k.cols << " seed " << seed);
            Draws random(static_cast<std::uint64_t>(seed));
            cv::Mat texture(k.rows, k.cols, CV_8UC3, cv::Scalar(0, 0, 0));
            cv::Mat coverage(k.rows, k.cols, CV_8UC1, cv::Scalar(0));
            auto paint = [&](int r, int c) {
                // Some painted texels are pure black and must be refilled.
                const bool black = random.uniform() < 0.05;
                texture.at<cv::Vec3b>(r, c) = black ? cv::Vec3b(0, 0, 0)
                                                    : cv::Vec3b(static_cast<uchar>(random.uniformInt(0, 255)),
                                                                static_cast<uchar>(random.uniformInt(0, 255)),
                                                                static_cast<uchar>(random.uniformInt(0, 255)));
                // Set for black texels too, so that only the black rule can open them again.
                coverage.at<uchar>(r, c) = 255;
            };
            for (int r = 0; r < k.rows; ++r)
                for (int c = 0; c < k.cols; ++c)
                    if (random.uniform() < k.density)
                        paint(r, c);
            for (int b = 0; b < k.blobs; ++b) {
                const int cr = random.uniformInt(0, k.rows - 1);
                const int cc = random.uniformInt(0, k.cols - 1);
                const int radius = random.uniformInt(2, 9);
                for (int r = std::max(0, cr - radius); r <= std::min(k.rows - 1, cr + radius); ++r)
                    for (int c = std::max(0, cc - radius); c <= std::min(k.cols - 1, cc + radius); ++c)
                        if ((r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius)
                            paint(r, c);
            }
            // Both versions write into their arguments, so the plain one needs copies taken before
            // either runs.
            cv::Mat plainTexture = texture.clone();
            cv::Mat plainCoverage = coverage.clone();
            const long long expected = plainFill(plainTexture, plainCoverage);
            const long long filled = hv::fillTextureHoles(texture, coverage, 0, 100, nullptr);
            // Equal counts and a largest difference of 0 mean the same texels with the same bytes,
            // so the frontier walk has to give what the plain visiting order gives.
            EXPECT_EQ(filled, expected);
            EXPECT_EQ(cv::norm(texture, plainTexture, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(coverage, plainCoverage, cv::NORM_INF), 0.0);
        }
    }
}

TEST(HoleFilling, NeedsTwelvePaintedNeighbours)
{
    // 12 painted texels fit in one texel's window; with 11 no texel has enough.
    for (int painted : {11, 12}) {
        SCOPED_TRACE(painted);
        cv::Mat texture(15, 15, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat coverage(15, 15, CV_8UC1, cv::Scalar(0));
        int n = 0;
        // Two columns are painted row by row: twelve texels take rows 4 to 9, and with eleven (9,
        // 5) stays empty. The bound of 10 is not reached.
        for (int r = 4; r <= 10 && n < painted; ++r) {
            for (int c = 4; c <= 5 && n < painted; ++c, ++n) {
                texture.at<cv::Vec3b>(r, c) = cv::Vec3b(60, 90, 120);
                coverage.at<uchar>(r, c) = 255;
            }
        }
        const long long filled = hv::fillTextureHoles(texture, coverage, 0, 100, nullptr);
        if (painted == 11) {
            EXPECT_EQ(filled, 0);
        } else {
            // Going column by column, the windows of column 0 reach none of the painted texels and
            // those of column 1 only the six in column 4. Column 2 reaches both columns, and its
            // window spans rows 4 to 9 only for r = 6 and r = 7, so (6, 2) comes first.
            EXPECT_GT(filled, 0);
            // The first texel whose window holds all twelve.
            EXPECT_EQ(coverage.at<uchar>(6, 2), 255);
            EXPECT_LE(cv::norm(texture.at<cv::Vec3b>(6, 2), cv::Vec3b(60, 90, 120), cv::NORM_INF), 1.0);
        }
    }
}

TEST(HoleFilling, FirstRowAndColumnNeverServe)
{
    cv::Mat texture(12, 12, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat coverage(12, 12, CV_8UC1, cv::Scalar(0));
    texture.row(0).setTo(cv::Scalar(5, 6, 7));
    texture.col(0).setTo(cv::Scalar(5, 6, 7));
    coverage.row(0).setTo(255);
    coverage.col(0).setTo(255);
    cv::Mat edgeTexture = texture.clone();
    // If the edge served, (3, 3) would see seven painted texels in row 0 and six more in column 0,
    // 13 in all, and would be filled.
    EXPECT_EQ(hv::fillTextureHoles(texture, coverage, 0, 100, nullptr), 0);
    EXPECT_EQ(cv::norm(texture, edgeTexture, cv::NORM_INF), 0.0);

    // The same paint one row and one column further in does serve, and the
    // first row and column themselves are filled from it.
    cv::Mat inner(12, 12, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat innerCoverage(12, 12, CV_8UC1, cv::Scalar(0));
    // cv::Rect takes x, y, width, height: this paints rows 1 and 2 from column 1 on, the next line
    // columns 1 and 2. The double width matters: (0, 5) sees 2 * 7 = 14 painted texels, where a
    // single row would give 7.
    inner(cv::Rect(1, 1, 11, 2)).setTo(cv::Scalar(5, 6, 7));
    inner(cv::Rect(1, 1, 2, 11)).setTo(cv::Scalar(5, 6, 7));
    innerCoverage(cv::Rect(1, 1, 11, 2)).setTo(255);
    innerCoverage(cv::Rect(1, 1, 2, 11)).setTo(255);
    EXPECT_GT(hv::fillTextureHoles(inner, innerCoverage, 0, 100, nullptr), 0);
    EXPECT_LE(cv::norm(inner.at<cv::Vec3b>(0, 5), cv::Vec3b(5, 6, 7), cv::NORM_INF), 1.0);
}

TEST(HoleFilling, BlackTexelIsRefilledAndProgressRisesFromSixtyFive)
{
    cv::Mat texture(40, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat coverage(40, 40, CV_8UC1, cv::Scalar(255));
    // Coverage stays at 255 here, so this hole exists through the black rule alone, while the band
    // below is uncovered as well.
    texture.at<cv::Vec3b>(20, 20) = cv::Vec3b(0, 0, 0);
    texture(cv::Rect(0, 30, 40, 10)).setTo(cv::Scalar(0, 0, 0));
    coverage(cv::Rect(0, 30, 40, 10)).setTo(0);
    std::vector<int> progress;
    const long long filled = hv::fillTextureHoles(texture, coverage, 0, 100, [&](int p) { progress.push_back(p); });
    // Ten rows of 40 plus the single black texel. By the plain rule this takes more than one pass:
    // (30, 0) first sees only columns 1 to 3 of rows 27 to 29, 9 texels, and waits until the
    // columns to its right are filled.
    EXPECT_EQ(filled, 401);
    EXPECT_LE(cv::norm(texture.at<cv::Vec3b>(20, 20), cv::Vec3b(10, 20, 30), cv::NORM_INF), 1.0);
    EXPECT_EQ(cv::countNonZero(coverage), 1600);
    // 401 holes over a window of 35: a step after every 12th fill.
    ASSERT_FALSE(progress.empty());
    // The 401 fills hold 33 full groups of 12, so the steps run from 66 to 98.
    EXPECT_EQ(progress.front(), 66);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], progress[i - 1] + 1);
    EXPECT_LE(progress.back(), 100);
}

} // namespace
