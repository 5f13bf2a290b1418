/*
 * Checks the colour mixture model hv::GMM, whose parameters live in a one-row float matrix owned
 * by the caller. An empty row is allocated and zeroed by the constructor, and learning runs as
 * beginLearning, then addSample with a component index, then endLearning, after which the results
 * can be read from the row. The small helpers below address that row directly, so the tests check
 * the stored layout as well as likelihood and componentOf.
 */
#include "common_libs/volumetric_graph_cuts/gmm.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using hv::GMM;

namespace
{

const float* weights(const cv::Mat& row)
{
    return row.ptr<float>(0);
}
const float* mean(const cv::Mat& row, int c)
{
    // The row holds 10 weights, then 10 means of 3 values, then 10 covariances of 9 values: 10 +
    // 30 + 90 = 130. The mean of component 1 therefore starts at index 13.
    return row.ptr<float>(0) + 10 + 3 * c;
}
const float* covariance(const cv::Mat& row, int c)
{
    // Covariances begin after the weights and means, at 10 + 30 = 40, so component 1 starts at
    // index 49.
    return row.ptr<float>(0) + 40 + 9 * c;
}

TEST(GMMTest, EmptyRowGivesAModelWithoutWeight)
{
    cv::Mat row;
    GMM model(row);
    ASSERT_EQ(row.rows, 1);
    ASSERT_EQ(row.cols, 130);
    ASSERT_EQ(row.type(), CV_32FC1);
    EXPECT_EQ(cv::countNonZero(row), 0);
    EXPECT_EQ(model.likelihood(10, 20, 30), 0.f);
    // With no weight anywhere no component stands out, and index 0 is the expected answer.
    EXPECT_EQ(model.componentOf(10, 20, 30), 0);
}

TEST(GMMTest, RowOfWrongShapeOrTypeIsRefused)
{
    // Each matrix misses one requirement: the depth, the shape (10 x 13 also has 130 elements),
    // the column count by one, and the channel count.
    const cv::Mat cases[] = {cv::Mat(1, 130, CV_64FC1, cv::Scalar(0)), cv::Mat(10, 13, CV_32FC1, cv::Scalar(0)),
                             cv::Mat(1, 129, CV_32FC1, cv::Scalar(0)), cv::Mat(1, 130, CV_32FC2, cv::Scalar(0))};
    for (cv::Mat m : cases) {
        try {
            GMM model(m);
            ADD_FAILURE() << "accepted " << m.rows << " x " << m.cols << " type " << m.type();
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsBadArg);
            EXPECT_EQ(e.err, "_model must have CV_32FC1 type, rows == 1 and cols == 13*componentsCount");
            EXPECT_EQ(e.func, "hv::GMM::GMM");
        }
    }
}

TEST(GMMTest, LearntTwoClusterModelRecoversTheMeans)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.f, 6.f);
    const float truth[2][3] = {{40, 80, 200}, {210, 120, 30}};
    cv::Mat row;
    GMM model(row);
    model.beginLearning();
    double sums[2][3] = {};
    for (int s = 0; s < 600; ++s) {
        // Alternating samples give each cluster exactly 300 of 600, hence the weight of 0.5
        // checked below.
        const int c = s % 2;
        float x[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = truth[c][i] + noise(rng);
            sums[c][i] += x[i];
        }
        model.addSample(c, x[0], x[1], x[2]);
    }
    model.endLearning();
    for (int c = 0; c < 2; ++c) {
        EXPECT_FLOAT_EQ(weights(row)[c], 0.5f);
        for (int i = 0; i < 3; ++i) {
            // The learnt mean must match the mean of the drawn samples closely, but the true
            // centre only loosely: with deviation 6 and 300 samples the standard error is about 6
            // / 17.3 = 0.35. The expected variance is 6 * 6 = 36, and 4 * i picks entries 0, 4 and
            // 8 of the 3 x 3 matrix.
            EXPECT_NEAR(mean(row, c)[i], sums[c][i] / 300, 1e-2);
            EXPECT_NEAR(mean(row, c)[i], truth[c][i], 1.5);
            EXPECT_NEAR(covariance(row, c)[4 * i], 36.f, 10.f); // variances on the diagonal
        }
    }
    for (int c = 2; c < 10; ++c)
        EXPECT_EQ(weights(row)[c], 0.f);
    EXPECT_EQ(model.componentOf(45, 85, 190), 0);
    EXPECT_EQ(model.componentOf(200, 115, 35), 1);
    EXPECT_GT(model.likelihood(40, 80, 200), model.likelihood(120, 100, 115));
    // Far from every component the density underflows.
    EXPECT_EQ(model.likelihood(255, 0, 255), 0.f);
    // A likelihood of zero becomes an infinite cost under -log, so code that uses it as a graph
    // weight has to cope with infinity.
    EXPECT_TRUE(std::isinf(-std::log(model.likelihood(255, 0, 255))));

    // Learning wrote through to the caller's row: a second model reproduces it.
    GMM copy(row);
    for (float probe : {30.f, 100.f, 180.f})
        EXPECT_EQ(copy.likelihood(probe, 90, probe), model.likelihood(probe, 90, probe));
}

TEST(GMMTest, SingleColourComponentHasWeightButNoDensity)
{
    cv::Mat row;
    GMM model(row);
    model.beginLearning();
    // Five equal samples have no spread, so the covariance is zero and cannot be inverted.
    // Component 3 keeps its weight of 5/9 but must not win even for its own colour. The four
    // samples of component 1 do not lie in one plane, so its covariance is invertible.
    for (int s = 0; s < 5; ++s)
        model.addSample(3, 100, 100, 100);
    model.addSample(1, 10, 20, 30);
    model.addSample(1, 14, 22, 31);
    model.addSample(1, 12, 27, 33);
    model.addSample(1, 11, 21, 38);
    model.endLearning();
    EXPECT_GT(weights(row)[3], 0.f);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(covariance(row, 3)[k], 0.f, 1e-3);
    EXPECT_NE(model.componentOf(100, 100, 100), 3);
}

TEST(GMMTest, ComponentWithoutSamplesLosesItsWeightOnly)
{
    cv::Mat row;
    GMM model(row);
    model.beginLearning();
    const float pts[4][3] = {{10, 20, 30}, {14, 22, 31}, {12, 27, 33}, {11, 21, 38}};
    for (const auto& p : pts) {
        model.addSample(0, p[0], p[1], p[2]);
        model.addSample(5, p[0] + 100, p[1] + 90, p[2] + 80);
    }
    model.endLearning();
    // The row is rewritten by the next learning pass, so the comparison needs a deep copy.
    const cv::Mat before = row.clone();
    model.beginLearning();
    for (const auto& p : pts)
        model.addSample(0, p[0], p[1], p[2]);
    model.endLearning();
    EXPECT_EQ(weights(row)[5], 0.f);
    EXPECT_EQ(weights(row)[0], 1.f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mean(row, 5)[i], mean(before, 5)[i]);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(covariance(row, 5)[k], covariance(before, 5)[k]);
    // The probe lies next to the old mean of component 5, about (111.75, 112.5, 113), so only the
    // lost weight can make component 0 win.
    EXPECT_EQ(model.componentOf(112, 112, 112), 0);
}

} // namespace
