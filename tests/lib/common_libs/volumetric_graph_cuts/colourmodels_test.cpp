/*
 * Builds small synthetic sets of superpixels with known object and background colours, lets the
 * segmenters learn colour models from them, and checks the resulting costs, shares and inverse
 * covariances. ColourScene fills the project data, and the two derived segmenters expose protected
 * steps and results so that each step can be called alone. The usual path is to build a scene,
 * attach it, change some states, run a learning step and read the costs. States steer which
 * colours enter which model, so they must be set before learning. The random seeds are fixed to
 * keep the scenes repeatable.
 */
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/volumetric_graph_cuts/autospobjectsegmenter.h"
#include "common_libs/volumetric_graph_cuts/colourmodels.h"
#include "common_libs/volumetric_graph_cuts/gmm.h"
#include "common_libs/volumetric_graph_cuts/superpixellabels.h"
#include "common_libs/volumetric_graph_cuts/superpixelmvobjectsegmenter.h"

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

// Opens the protected colour-model steps to the tests.
class MvSegmenter : public hv::SuperPixelMVObjectSegmenter
{
public:
    using SuperPixelMVObjectSegmenter::assignGMMsComponents;
    using SuperPixelMVObjectSegmenter::backgroundModels_;
    using SuperPixelMVObjectSegmenter::buildMeanAndCovariance;
    using SuperPixelMVObjectSegmenter::buildMeanAndCovariance2;
    using SuperPixelMVObjectSegmenter::costs_;
    using SuperPixelMVObjectSegmenter::inverseCovariance_;
    using SuperPixelMVObjectSegmenter::learnGMMBackground;
    using SuperPixelMVObjectSegmenter::learnModel;
    using SuperPixelMVObjectSegmenter::learnModelMultiBGEM;
    using SuperPixelMVObjectSegmenter::learnModelMultiBGGM;
    using SuperPixelMVObjectSegmenter::learnModelMultiFGMultiBGGM;
    using SuperPixelMVObjectSegmenter::objectColours_;
    using SuperPixelMVObjectSegmenter::objectModels_;
};

// Does the same for the automatic segmenter. Its states_ are opened too, because the test writes
// them directly instead of running a segmentation first.
class AutoSegmenter : public hv::AutoSpObjectSegmenter
{
public:
    using AutoSpObjectSegmenter::backgroundEMs_;
    using AutoSpObjectSegmenter::buildMeanAndCovariance;
    using AutoSpObjectSegmenter::inverseCovariance_;
    using AutoSpObjectSegmenter::learnModel;
    using AutoSpObjectSegmenter::objectColours_;
    using AutoSpObjectSegmenter::objectEM_;
    using AutoSpObjectSegmenter::states_;
};

// Channels are in OpenCV's blue, green, red order, so the large third value makes this one red.
const cv::Point3f kObject(40.0f, 60.0f, 200.0f);      // red object
const cv::Point3f kBackground(180.0f, 120.0f, 40.0f); // blue surrounding

// Images of `count` superpixels: the first half object colours (state 1),
// the rest background (state 0), with seeded noise; adjacency k -> k + 1.
struct ColourScene {
    // The segmenters get pointers to these two members, so a scene has to outlive the segmenter
    // attached to it.
    hv::ProjectData data;
    hv::ProjectInfo info;

    ColourScene(int images, int count, unsigned seed)
    {
        std::mt19937 rng(seed);
        // A deviation of 8 is small against the channel gaps of 140, 60 and 160 between the two
        // base colours, so the groups do not mix.
        std::normal_distribution<float> noise(0.0f, 8.0f);
        for (int i = 0; i < images; ++i) {
            std::vector<cv::Point3f> colours;
            std::vector<cv::Point2f> centres;
            std::vector<std::vector<int>> neighbours(static_cast<size_t>(count));
            std::vector<unsigned char> states;
            for (int k = 0; k < count; ++k) {
                const cv::Point3f base = k < count / 2 ? kObject : kBackground;
                colours.emplace_back(base.x + noise(rng), base.y + noise(rng), base.z + noise(rng));
                centres.emplace_back(static_cast<float>(k), 0.0f);
                // Each pair is listed once, from the lower index only; the last superpixel has an
                // empty list.
                if (k + 1 < count)
                    neighbours[static_cast<size_t>(k)].push_back(k + 1);
                states.push_back(k < count / 2 ? 1 : 0);
            }
            data.superpixelValues.push_back(colours);
            data.superpixelCentres.push_back(centres);
            data.superpixelFeatures.push_back(hv::neighbourListsToStored(neighbours));
            data.superpixelStates.push_back(states);
            // Camera ids equal the image indices, so the costs and models of image i can be read
            // at index i.
            info.silhouetteCameraIds.push_back(i);
        }
    }
    void attach(hv::SuperPixelMVObjectSegmenter& s)
    {
        s.setProjectData(&data);
        s.setProjectInfo(&info);
    }
};

// Only OpenCV exceptions are turned into text, which holds the failed expression that the callers
// search for. Another exception type passes through and fails the test.
std::string exceptionText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const cv::Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(ColourModels, LikelihoodSharesSumToOneWithoutNaN)
{
    // The inputs are logarithms of likelihoods: log 3 against log 1 gives 3 / (3 + 1) = 0.75.
    // Minus infinity stands for a likelihood of zero, two zeros split evenly, and a NaN counts as
    // zero, so its share is 0.
    const struct {
        double logT, logU, expectedT;
    } cases[] = {
        {0.0, 0.0, 0.5},
        {std::log(3.0), std::log(1.0), 0.75},
        {-20000.0, -20000.0 - std::log(3.0), 0.75}, // both underflow exp() in float and double
        {-HUGE_VAL, -5.0, 0.0},
        {-5.0, -HUGE_VAL, 1.0},
        {-HUGE_VAL, -HUGE_VAL, 0.5},
        {std::nan(""), -3.0, 0.0},
    };
    for (const auto& c : cases) {
        const std::pair<float, float> s = hv::colourmodels::likelihoodShares(c.logT, c.logU);
        EXPECT_NEAR(s.first, c.expectedT, 1e-6) << c.logT << " " << c.logU;
        EXPECT_NEAR(s.first + s.second, 1.0f, 1e-6f);
        EXPECT_FALSE(std::isnan(s.first) || std::isnan(s.second));
    }
}

TEST(ColourModels, CostsCappedAndFloored)
{
    cv::Mat parameters;
    hv::GMM model(parameters);
    std::vector<cv::Point3f> tight;
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    for (int k = 0; k < 400; ++k)
        tight.emplace_back(100.0f + noise(rng), 100.0f + noise(rng), 100.0f + noise(rng));
    hv::SeededRandom random;
    hv::colourmodels::learnGMM(model, tight, random);
    // A tight model's density at its mean is far above 1: -ln p < 0.
    ASSERT_GT(model.likelihood(100.0f, 100.0f, 100.0f), 1.0f);
    // The last argument is the lower bound: the negative -ln p is raised to 0 here and to 0.01 in
    // the next call.
    EXPECT_EQ(hv::colourmodels::cost(model, cv::Point3f(100.0f, 100.0f, 100.0f), 0.0f), 0.0f);
    EXPECT_EQ(hv::colourmodels::cost(model, cv::Point3f(100.0f, 100.0f, 100.0f), 0.01f), 0.01f);
    // So far from the tight cluster the likelihood practically vanishes, and the cost stops at the
    // cap of 100 instead of growing without limit.
    EXPECT_EQ(hv::colourmodels::cost(model, cv::Point3f(0.0f, 255.0f, 0.0f), 0.0f), 100.0f);
}

TEST(ColourModels, PerImageModelsSeparateObjectFromBackground)
{
    ColourScene scene(2, 400, 1);
    MvSegmenter s;
    scene.attach(s);
    s.learnModel();
    // One background model per image, not one shared by both.
    ASSERT_EQ(s.backgroundModels_.size(), 2u);
    for (int image = 0; image < 2; ++image) {
        const std::vector<cv::Vec2f>& costs = s.costs_[static_cast<size_t>(image)];
        ASSERT_EQ(costs.size(), 400u);
        for (int k = 0; k < 400; ++k) {
            const cv::Vec2f c = costs[static_cast<size_t>(k)];
            EXPECT_GE(c[0], 0.0f);
            EXPECT_LE(c[0], 100.0f);
            EXPECT_GE(c[1], 0.0f);
            EXPECT_LE(c[1], 100.0f);
            // Background cost first: an object superpixel is dearer as background.
            if (k < 200) {
                EXPECT_GT(c[0], c[1]) << image << " " << k;
            } else {
                EXPECT_LT(c[0], c[1]) << image << " " << k;
            }
        }
    }
    s.learnModelMultiBGGM();
    for (const std::vector<cv::Vec2f>& costs : s.costs_)
        for (const cv::Vec2f& c : costs) {
            // This form floors its costs at 0.01, whereas learnModel above may go down to 0.
            EXPECT_GE(std::min(c[0], c[1]), 0.01f);
            EXPECT_LE(std::max(c[0], c[1]), 100.0f);
        }
}

TEST(ColourModels, StateRoutingAndObjectColoursSpanImages)
{
    ColourScene scene(3, 40, 2);
    // Superpixel 0 of every image in state 2, 39 in fixed background 3, 1 in fixed object 4.
    for (std::vector<unsigned char>& states : scene.data.superpixelStates) {
        // Of the object half, 0 to 19, only 1 to 19 still count as object afterwards, which is 19
        // per image. Index 1 checks that state 4 joins state 1, and index 39 that state 3 joins
        // the background.
        states[0] = 2;
        states[1] = 4;
        states[39] = 3;
    }
    MvSegmenter s;
    scene.attach(s);
    s.learnModelMultiBGGM();
    EXPECT_EQ(s.objectColours_.size(), 3u * 19u); // states 1 and 4; not 2
    // Called without an image the step gathers all three images, 57 colours; called for image 1 it
    // adds that image's 19 again, giving 76.
    s.learnModelMultiBGGM(1);                     // the per-image form keeps appending
    EXPECT_EQ(s.objectColours_.size(), 4u * 19u);
    s.learnModelMultiBGEM();
    // Back to 57, so the EM form clears the colours gathered before instead of adding to the 76.
    EXPECT_EQ(s.objectColours_.size(), 3u * 19u);
    for (const std::vector<cv::Vec2f>& costs : s.costs_) {
        for (size_t k = 0; k < costs.size(); ++k) {
            const cv::Vec2f c = costs[k];
            // After the EM form costs_ holds shares that sum to 1, not costs, and the object comes
            // first. That is the reverse of the background-first order after learnModel, so code
            // reading costs_ must know which form ran last.
            EXPECT_NEAR(c[0] + c[1], 1.0f, 1e-5f);
            EXPECT_FALSE(std::isnan(c[0]));
            // Superpixel 0 is in state 2 and left out of both range checks.
            if (k >= 1 && k < 20) {
                EXPECT_GT(c[0], 0.9f) << k; // object share first
            }
            if (k >= 20) {
                EXPECT_LT(c[0], 0.1f) << k;
            }
        }
    }

    // assignGMMsComponents: state 2 takes the object model's component.
    s.learnModel();
    hv::GMM object(s.objectModels_[0]);
    hv::GMM background(s.backgroundModels_[0]);
    // Starting at -1 makes an entry that was never assigned stand out from a component index.
    std::vector<int> components(40, -1);
    s.assignGMMsComponents(0, object, background, components);
    const cv::Point3f& c0 = scene.data.superpixelValues[0][0];
    const cv::Point3f& c39 = scene.data.superpixelValues[0][39];
    EXPECT_EQ(components[0], object.componentOf(c0.x, c0.y, c0.z));
    EXPECT_EQ(components[39], background.componentOf(c39.x, c39.y, c39.z));
    // Relearning from the components keeps the background model a background one.
    s.learnGMMBackground(0, components, background);
    EXPECT_GT(background.likelihood(c39.x, c39.y, c39.z), background.likelihood(c0.x, c0.y, c0.z));

    // The EM form takes state 2 as background; an object superpixel far from
    // both models still gets a pair summing to 1.
    scene.data.superpixelValues[2][5] = cv::Point3f(255.0f, 255.0f, 255.0f);
    s.learnModelMultiBGEM();
    EXPECT_NEAR(s.costs_[2][5][0] + s.costs_[2][5][1], 1.0f, 1e-5f);
}

TEST(ColourModels, EmptySetsRaise)
{
    struct Case {
        const char* what;
        // Each call first changes the states so that one colour set lacks what it needs, then runs
        // the learning step that should raise.
        std::function<void(ColourScene&, MvSegmenter&)> call;
        const char* text;
    };
    const Case cases[] = {
        {"no background in learnModel",
         [](ColourScene& sc, MvSegmenter& s) {
             // Only image 1 loses its background. Image 0 keeps its own, so this shows that one
             // image without background is enough to raise.
             std::fill(sc.data.superpixelStates[1].begin(), sc.data.superpixelStates[1].end(), 1);
             s.learnModel();
         },
         "!backgroundColors.empty()"},
        {"no background in the MultiFGMultiBG form",
         [](ColourScene& sc, MvSegmenter& s) {
             // State 4 counts as object, so image 0 has no background left.
             std::fill(sc.data.superpixelStates[0].begin(), sc.data.superpixelStates[0].end(), 4);
             s.learnModelMultiFGMultiBGGM();
         },
         "!backgroundColors.empty()"},
        {"no object anywhere",
         [](ColourScene& sc, MvSegmenter& s) {
             for (auto& states : sc.data.superpixelStates)
                 std::fill(states.begin(), states.end(), 0);
             s.learnModelMultiBGGM();
         },
         "!mForegroundColors.empty()"},
        {"fewer than ten object colours",
         [](ColourScene& sc, MvSegmenter& s) {
             // Indices 0 to 25 cover the whole object half, so no superpixel keeps state 1, while
             // 26 to 39 still supply 14 background colours per image.
             for (auto& states : sc.data.superpixelStates)
                 std::fill(states.begin(), states.begin() + 26, 2);
             s.learnModel();
         },
         ""},
        {"no object for the EM form",
         [](ColourScene& sc, MvSegmenter& s) {
             for (auto& states : sc.data.superpixelStates)
                 std::fill(states.begin(), states.end(), 3);
             s.learnModelMultiBGEM();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because the calls overwrite the states.
        ColourScene scene(2, 40, 3);
        MvSegmenter s;
        scene.attach(s);
        const std::string text = exceptionText([&] { c.call(scene, s); });
        EXPECT_NE(text, "no exception");
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

TEST(ColourModels, InverseCovarianceOfAllImagesAndNeighbourProducts)
{
    ColourScene scene(2, 30, 4);
    MvSegmenter s;
    scene.attach(s);
    s.buildMeanAndCovariance();
    cv::Mat all;
    // Wraps the colours as rows of three floats without copying. The cast is needed because
    // cv::Mat takes a non-const pointer; push_back then copies the rows into all, so the scene is
    // not written to.
    for (const auto& colours : scene.data.superpixelValues)
        all.push_back(cv::Mat(static_cast<int>(colours.size()), 3, CV_32F, const_cast<cv::Point3f*>(colours.data())));
    cv::Mat mean;
    cv::reduce(all, mean, 0, cv::REDUCE_AVG, CV_64F);
    cv::Mat centred;
    all.convertTo(centred, CV_64F);
    centred -= cv::repeat(mean, all.rows, 1);
    // Divides by the number of colours, not by one less, and pools both images around one common
    // mean.
    const cv::Mat covariance = centred.t() * centred / all.rows;
    cv::Mat product;
    cv::Mat(s.inverseCovariance_).convertTo(product, CV_64F);
    // The learned matrix is checked as an inverse: multiplied by the covariance it must give the
    // identity.
    product = product * covariance;
    EXPECT_LT(cv::norm(product - cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-3);

    // Neighbour products on a hand-sized image: pairs 0-1, 0-3, 1-2, 2-3,
    // each counted once.
    ColourScene small(1, 4, 5);
    small.data.superpixelValues[0] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 4}, {3, 1, 1}};
    small.data.superpixelFeatures[0] = hv::neighbourListsToStored({{1, 3}, {2}, {3}, {}});
    MvSegmenter t;
    small.attach(t);
    t.buildMeanAndCovariance2();
    // The mean of the four colours per channel: (1 + 0 + 0 + 3) / 4 = 1, (0 + 2 + 0 + 1) / 4 =
    // 0.75 and (0 + 0 + 4 + 1) / 4 = 1.25.
    const cv::Vec3d mu(1.0, 0.75, 1.25);
    const cv::Vec3d c[4] = {cv::Vec3d(1, 0, 0) - mu, cv::Vec3d(0, 2, 0) - mu, cv::Vec3d(0, 0, 4) - mu,
                            cv::Vec3d(3, 1, 1) - mu};
    // The sum is not divided by the number of pairs. The outer products are not symmetric, so the
    // order matters: the superpixel that owns the list comes first and its neighbour is
    // transposed.
    const cv::Matx33d sum = c[0] * c[1].t() + c[0] * c[3].t() + c[1] * c[2].t() + c[2] * c[3].t();
    // A nearly singular sum has no usable inverse, and the identity check below would then say
    // nothing.
    ASSERT_GT(std::abs(cv::determinant(sum)), 1e-3);
    ASSERT_EQ(t.inverseCovariance_.type(), CV_64F);
    const cv::Mat identity = t.inverseCovariance_ * cv::Mat(sum);
    EXPECT_LT(cv::norm(identity - cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-4);
}

TEST(ColourModels, AutomaticSegmenterLearnsOneObjectModelOverCameras)
{
    ColourScene scene(2, 60, 6);
    AutoSegmenter s;
    std::vector<QString> names(2);
    std::vector<std::vector<cv::Vec3f>> colours(2);
    for (int i = 0; i < 2; ++i)
        for (const cv::Point3f& p : scene.data.superpixelValues[static_cast<size_t>(i)])
            colours[static_cast<size_t>(i)].emplace_back(p.x, p.y, p.z);
    // Empty lists for all 60 superpixels, so no adjacent pairs reach this segmenter.
    std::vector<std::vector<int>> noNeighbours(60);
    s.setSuperPixelInfo(names, colours, scene.data.superpixelCentres, {noNeighbours, noNeighbours});
    s.setSilhoutteCameras({0, 1});
    s.states_ = scene.data.superpixelStates;
    // Index 0 lies in the object half, so the object set shrinks from 2 * 30 = 60 to the 59
    // expected below.
    s.states_[1][0] = 2; // neither set
    s.buildMeanAndCovariance();
    // Single precision here, unlike the double matrix that buildMeanAndCovariance2 leaves in the
    // multi-view segmenter; element access has to use the matching type.
    EXPECT_EQ(s.inverseCovariance_.type(), CV_32F);
    s.learnModel();
    EXPECT_EQ(s.objectColours_.size(), 59u);
    ASSERT_TRUE(s.objectEM_ && s.objectEM_->isTrained());
    ASSERT_EQ(s.backgroundEMs_.size(), 2u);
    // The object model prefers object colours; camera 0's background model background ones.
    const double objectOnObject = hv::colourmodels::logLikelihood(*s.objectEM_, kObject);
    const double objectOnBackground = hv::colourmodels::logLikelihood(*s.objectEM_, kBackground);
    EXPECT_GT(objectOnObject, objectOnBackground);
    EXPECT_GT(hv::colourmodels::logLikelihood(*s.backgroundEMs_[0], kBackground),
              hv::colourmodels::logLikelihood(*s.backgroundEMs_[0], kObject));
}

} // namespace
