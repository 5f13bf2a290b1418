/*
 * Learns colour models of object and background from superpixel mean colours and turns them into
 * two costs per superpixel. Colours, states and costs of an image share one index, the superpixel
 * number. Models are learnt either per image, or with one background per image and an object model
 * pooled over all images, which needs a full pass over the images before the object side can be
 * priced. A separate pair of steps assigns superpixels to mixture components and relearns a
 * mixture from that assignment. All initial learning draws on the same random generator, so the
 * processing order of the images influences the result.
 */
#include "superpixelmvobjectsegmenter.h"

#include "colourmodels.h"
#include "gmm.h"
#include "superpixellabels.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/SharedData/projectinfo.h"

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>

namespace hv
{

namespace
{
// Returned by reference when there is no data, so they have to outlive every call; a local empty
// vector would leave the caller with a dangling reference.
const std::vector<int> kNoImages;
const std::vector<cv::Point3f> kNoColours;

template <class T> T* entry(std::vector<T>& list, int i)
{
    return i >= 0 && i < static_cast<int>(list.size()) ? &list[static_cast<size_t>(i)] : nullptr;
}

// Grows the list on demand. The reference holds only until a later call with a higher image number
// makes the same list grow.
cv::Mat& modelOf(std::vector<cv::Mat>& models, int image)
{
    if (image >= static_cast<int>(models.size()))
        models.resize(static_cast<size_t>(image) + 1);
    return models[static_cast<size_t>(image)];
}

// Smallest variance, in squared grey levels, that a component may keep along
// any colour direction.
constexpr double kVarianceFloor = 0.01;

// The mixtures here are learnt from superpixel mean colours. A component can
// end up with two or three members, or with the near-identical colours of a
// black backdrop; its covariance, the float difference of two large sums, is
// then flat along some direction and may carry tiny negative variances. With
// two of those the determinant is positive, the inverse is not positive
// definite and the density grows without bound away from the mean: every
// colour of the image gets the floor cost and the cut empties the whole view.
// With a determinant under the float epsilon, the component that holds most
// of an image's backdrop drops out instead and the backdrop goes to the
// object. Every variance of a learnt component is therefore held at the floor
// (the covariance rebuilt from its eigenvalues), and its inverse recomputed.
void keepVariancesAboveFloor(GMM& model, cv::Mat& row)
{
    // The row starts with one weight per component, and the covariances begin 4 * componentsCount
    // floats in, nine per component: component 2 starts 18 floats after the first covariance. row
    // must be the storage that model works on, since the values are changed here and the inverse
    // is then updated through model.
    float* weights = row.ptr<float>(0);
    float* covariances = weights + 4 * GMM::componentsCount;
    for (int c = 0; c < GMM::componentsCount; ++c) {
        // A component without weight has no covariance worth correcting; written this way, the
        // test also skips a NaN weight.
        if (!(weights[c] > 0))
            continue;
        float* k = covariances + 9 * c;
        cv::Matx33d covariance;
        // cv::eigen expects a symmetric matrix, so each pair of mirrored entries is averaged
        // first.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                covariance(i, j) = 0.5 * (static_cast<double>(k[3 * i + j]) + static_cast<double>(k[3 * j + i]));
        cv::Matx31d values;
        cv::Matx33d vectors; // one eigenvector per row
        cv::eigen(covariance, values, vectors);
        if (values(2) >= kVarianceFloor) // the smallest comes last
            continue;
        // The covariance is put together again as the sum of v times the outer product of each
        // eigenvector with itself. Eigenvalues 4, 0.5 and -0.001 become 4, 0.5 and 0.01: the
        // directions stay and only the flat one is widened.
        cv::Matx33d held = cv::Matx33d::zeros();
        for (int e = 0; e < 3; ++e) {
            const double v = std::max(values(e), kVarianceFloor);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    held(i, j) += v * vectors(e, i) * vectors(e, j);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                k[3 * i + j] = static_cast<float>(held(i, j));
        model.updateInverseCovariance(c);
    }
}

// The k-means initialised mixture, with every component's variances held;
// used by the learning that the segmentation run goes through.
void learnHeldGMM(GMM& model, cv::Mat& row, const std::vector<cv::Point3f>& colours, SeededRandom& random)
{
    colourmodels::learnGMM(model, colours, random);
    keepVariancesAboveFloor(model, row);
}
} // namespace

const std::vector<int>& SuperPixelMVObjectSegmenter::processingOrder() const
{
    return projectInfo_ ? projectInfo_->silhouetteCameraIds : kNoImages;
}

int SuperPixelMVObjectSegmenter::cameraCount() const
{
    return projectData_ ? static_cast<int>(projectData_->superpixelCentres.size()) : 0;
}

int SuperPixelMVObjectSegmenter::superPixelCount(int image) const
{
    if (!projectData_ || image < 0 || image >= cameraCount())
        return 0;
    return static_cast<int>(projectData_->superpixelCentres[static_cast<size_t>(image)].size());
}

// Gives an empty list unless there is exactly one colour per superpixel centre. Callers rely on
// this when they index states and costs with a position in the colour list.
const std::vector<cv::Point3f>& SuperPixelMVObjectSegmenter::colours(int image) const
{
    if (!projectData_ || image < 0 || image >= static_cast<int>(projectData_->superpixelValues.size()) ||
        static_cast<int>(projectData_->superpixelValues[static_cast<size_t>(image)].size()) != superPixelCount(image))
        return kNoColours;
    return projectData_->superpixelValues[static_cast<size_t>(image)];
}

// Gives the image's states in the shared project data, brought to one entry per superpixel, with
// new entries at 0. The outer list gets its full size at the first call, so references to several
// images can be held while the camera count stays the same.
std::vector<unsigned char>& SuperPixelMVObjectSegmenter::states(int image)
{
    CV_Assert(projectData_ != nullptr && image >= 0 && image < cameraCount());
    std::vector<std::vector<unsigned char>>& all = projectData_->superpixelStates;
    if (all.size() < static_cast<size_t>(cameraCount()))
        all.resize(static_cast<size_t>(cameraCount()));
    std::vector<unsigned char>& s = all[static_cast<size_t>(image)];
    s.resize(static_cast<size_t>(superPixelCount(image)), 0);
    return s;
}

// Element 0 is the cost under the background model and element 1 the cost under the object model
// in the mixture variants. The outer list may grow here, so do not keep a reference across a call
// for a higher image number.
std::vector<cv::Vec2f>& SuperPixelMVObjectSegmenter::costs(int image)
{
    CV_Assert(image >= 0);
    if (costs_.size() <= static_cast<size_t>(image))
        costs_.resize(static_cast<size_t>(image) + 1);
    std::vector<cv::Vec2f>& c = costs_[static_cast<size_t>(image)];
    c.resize(static_cast<size_t>(superPixelCount(image)), cv::Vec2f(0.0f, 0.0f));
    return c;
}

void SuperPixelMVObjectSegmenter::buildMeanAndCovariance()
{
    std::vector<const std::vector<cv::Point3f>*> lists;
    for (int image : processingOrder())
        lists.push_back(&colours(image));
    inverseCovariance_ = colourmodels::inverseCovariance(lists);
}

// Builds the inverse from products of the colours of adjacent superpixels, each taken relative to
// the mean of its own image, where buildMeanAndCovariance hands over whole colour lists.
void SuperPixelMVObjectSegmenter::buildMeanAndCovariance2()
{
    cv::Matx33d sum = cv::Matx33d::zeros();
    for (int image : processingOrder()) {
        const std::vector<cv::Point3f>& c = colours(image);
        // A non-empty list also implies that projectData_ is set, which is why it is used below
        // without a test.
        if (c.empty())
            continue;
        std::vector<std::vector<int>> neighbours;
        const std::vector<std::vector<float>> noLists;
        const std::vector<std::vector<float>>& stored =
            image < static_cast<int>(projectData_->superpixelFeatures.size())
                ? projectData_->superpixelFeatures[static_cast<size_t>(image)]
                : noLists;
        if (!neighbourListsFromStored(stored, static_cast<int>(c.size()), neighbours))
            continue; // damaged lists add no pair
        cv::Point3f total(0.0f, 0.0f, 0.0f);
        for (const cv::Point3f& v : c)
            total += v;
        const double inverseCount = 1.0 / static_cast<double>(c.size());
        const cv::Vec3f mean(static_cast<float>(total.x * inverseCount), static_cast<float>(total.y * inverseCount),
                             static_cast<float>(total.z * inverseCount));
        std::vector<unsigned char> visited(c.size(), 0);
        for (size_t k = 0; k < c.size(); ++k) {
            const cv::Vec3d a(c[k].x - mean[0], c[k].y - mean[1], c[k].z - mean[2]);
            for (int n : neighbours[k]) {
                // A pair listed from both sides is added once: superpixel 0 adds its pair with 1,
                // and when 1 has its turn, 0 is already visited.
                if (visited[static_cast<size_t>(n)])
                    continue;
                const cv::Point3f& cn = c[static_cast<size_t>(n)];
                const cv::Vec3d b(cn.x - mean[0], cn.y - mean[1], cn.z - mean[2]);
                sum += a * b.t();
            }
            visited[k] = 1;
        }
    }
    cv::Mat inverse;
    // For a singular sum, such as the all-zero one when no pair was added, cv::invert fills the
    // result with zeros.
    cv::invert(cv::Mat(sum), inverse, cv::DECOMP_LU);
    inverseCovariance_ = inverse;
}

// Everything that is not background is matched against the object model. components is not
// resized, so the caller has to give it one entry per superpixel; superpixels beyond its end are
// skipped.
void SuperPixelMVObjectSegmenter::assignGMMsComponents(int image, GMM& objectModel, GMM& backgroundModel,
                                                       std::vector<int>& components)
{
    const std::vector<cv::Point3f>& c = colours(image);
    const std::vector<unsigned char>& s = states(image);
    for (size_t i = 0; i < c.size() && i < components.size(); ++i) {
        const GMM& model = colourmodels::isBackgroundState(s[i]) ? backgroundModel : objectModel;
        components[i] = model.componentOf(c[i].x, c[i].y, c[i].z);
    }
}

void SuperPixelMVObjectSegmenter::assignGMMsComponentsFG(int image, GMM& model, std::vector<int>& components)
{
    assignSide(image, model, components, true);
}

void SuperPixelMVObjectSegmenter::assignGMMsComponentsBG(int image, GMM& model, std::vector<int>& components)
{
    assignSide(image, model, components, false);
}

// Writes only the entries of the chosen side and leaves the others alone, so the object and
// background passes can fill the same components vector one after the other.
void SuperPixelMVObjectSegmenter::assignSide(int image, const GMM& model, std::vector<int>& components, bool object)
{
    const std::vector<cv::Point3f>& c = colours(image);
    const std::vector<unsigned char>& s = states(image);
    for (size_t i = 0; i < c.size() && i < components.size(); ++i) {
        const bool inSet = object ? colourmodels::isObjectState(s[i]) : colourmodels::isBackgroundState(s[i]);
        if (inSet)
            components[i] = model.componentOf(c[i].x, c[i].y, c[i].z);
    }
}

// Refits the mixture from the superpixels of one side, each counted for the component it was
// assigned to. The assignment for that side must have been made before, with the current states;
// together the two steps form one round of refinement.
void SuperPixelMVObjectSegmenter::relearnFromComponents(int image, const std::vector<int>& components, GMM& model,
                                                        bool object)
{
    const std::vector<cv::Point3f>& c = colours(image);
    const std::vector<unsigned char>& s = states(image);
    model.beginLearning();
    for (int k = 0; k < GMM::componentsCount; ++k)
        for (size_t j = 0; j < c.size() && j < components.size(); ++j) {
            const bool inSet = object ? colourmodels::isObjectState(s[j]) : colourmodels::isBackgroundState(s[j]);
            if (inSet && components[j] == k)
                model.addSample(k, c[j].x, c[j].y, c[j].z);
        }
    model.endLearning();
}

void SuperPixelMVObjectSegmenter::learnGMMForeground(int image, std::vector<int>& components, GMM& model)
{
    relearnFromComponents(image, components, model, true);
}

void SuperPixelMVObjectSegmenter::learnGMMBackground(int image, std::vector<int>& components, GMM& model)
{
    relearnFromComponents(image, components, model, false);
}

// Both per-image models from the image's own labelling; costs floored at 0
// because they become terminal capacities.
void SuperPixelMVObjectSegmenter::learnBothModels(int image)
{
    const std::vector<cv::Point3f>& c = colours(image);
    const std::vector<unsigned char>& s = states(image);
    std::vector<cv::Point3f> backgroundColors, objectColors;
    // A superpixel whose state is neither background nor object trains neither model, but it still
    // gets both costs below.
    for (size_t k = 0; k < c.size(); ++k) {
        if (colourmodels::isBackgroundState(s[k]))
            backgroundColors.push_back(c[k]);
        else if (colourmodels::isObjectState(s[k]))
            objectColors.push_back(c[k]);
    }
    CV_Assert(!backgroundColors.empty());
    GMM background(modelOf(backgroundModels_, image));
    GMM object(modelOf(objectModels_, image));
    colourmodels::learnGMM(background, backgroundColors, random_);
    colourmodels::learnGMM(object, objectColors, random_);
    std::vector<cv::Vec2f>& cost = costs(image);
    for (size_t k = 0; k < c.size(); ++k)
        cost[k] = cv::Vec2f(colourmodels::cost(background, c[k], 0.0f), colourmodels::cost(object, c[k], 0.0f));
}

void SuperPixelMVObjectSegmenter::learnModel(int image)
{
    learnBothModels(image);
}

void SuperPixelMVObjectSegmenter::learnModel()
{
    // Starts from empty rows for all cameras, so nothing from an earlier run is carried over.
    backgroundModels_.assign(static_cast<size_t>(cameraCount()), cv::Mat());
    objectModels_.assign(static_cast<size_t>(cameraCount()), cv::Mat());
    for (int image : processingOrder())
        learnModel(image);
}

void SuperPixelMVObjectSegmenter::learnModelMultiFGMultiBGGM(int image)
{
    learnBothModels(image);
}

void SuperPixelMVObjectSegmenter::learnModelMultiFGMultiBGGM()
{
    for (int image : processingOrder())
        learnModelMultiFGMultiBGGM(image);
}

// Learns the image's own background and fills only element 0 of the costs. Its object colours are
// added to objectColours_, because the object model can be learnt only once all images have
// contributed.
void SuperPixelMVObjectSegmenter::learnModelMultiBGGM(int image)
{
    const std::vector<cv::Point3f>& c = colours(image);
    const std::vector<unsigned char>& s = states(image);
    std::vector<cv::Point3f> backgroundColors;
    for (size_t k = 0; k < c.size(); ++k) {
        if (colourmodels::isBackgroundState(s[k]))
            backgroundColors.push_back(c[k]);
        else if (colourmodels::isObjectState(s[k]))
            objectColours_.push_back(c[k]);
    }
    cv::Mat& backgroundRow = modelOf(backgroundModels_, image);
    GMM background(backgroundRow);
    CV_Assert(!backgroundColors.empty());
    learnHeldGMM(background, backgroundRow, backgroundColors, random_);
    std::vector<cv::Vec2f>& cost = costs(image);
    for (size_t k = 0; k < c.size(); ++k)
        cost[k][0] = colourmodels::cost(background, c[k], 0.01f);
}

// Runs in a fixed order: empty the pool, let every image learn its background and add to the pool,
// learn the shared object model, then price the object side. Without the clear, colours from an
// earlier run would be counted again. An image may lack object superpixels, but not all of them
// may.
void SuperPixelMVObjectSegmenter::learnModelMultiBGGM()
{
    objectColours_.clear();
    for (int image : processingOrder())
        learnModelMultiBGGM(image);
    GMM object(sharedObjectModel_);
    const std::vector<cv::Point3f>& mForegroundColors = objectColours_;
    CV_Assert(!mForegroundColors.empty());
    learnHeldGMM(object, sharedObjectModel_, mForegroundColors, random_);
    for (int image : processingOrder()) {
        const std::vector<cv::Point3f>& c = colours(image);
        std::vector<cv::Vec2f>& cost = costs(image);
        for (size_t k = 0; k < c.size(); ++k)
            cost[k][1] = colourmodels::cost(object, c[k], 0.01f);
    }
}

void SuperPixelMVObjectSegmenter::learnModelMultiBGEM(int image)
{
    const std::vector<cv::Point3f>& c = colours(image);
    const std::vector<unsigned char>& s = states(image);
    std::vector<cv::Point3f> background;
    for (size_t k = 0; k < c.size(); ++k) {
        // Here everything that is not object trains the background, whereas the mixture variants
        // above require an explicit background state.
        if (colourmodels::isObjectState(s[k]))
            objectColours_.push_back(c[k]);
        else
            background.push_back(c[k]);
    }
    if (backgroundEMs_.size() <= static_cast<size_t>(image))
        backgroundEMs_.resize(static_cast<size_t>(image) + 1);
    backgroundEMs_[static_cast<size_t>(image)] = colourmodels::trainEM(5, background, random_);
}

void SuperPixelMVObjectSegmenter::learnModelMultiBGEM()
{
    objectColours_.clear();
    objectEM_.release();
    for (int image : processingOrder())
        learnModelMultiBGEM(image);
    objectEM_ = colourmodels::trainEM(5, objectColours_, random_);
    for (int image : processingOrder()) {
        const std::vector<cv::Point3f>& c = colours(image);
        // An image without colours has nothing to price, and the skip comes before its background
        // model is dereferenced.
        if (c.empty())
            continue;
        const cv::ml::EM& background = *backgroundEMs_[static_cast<size_t>(image)];
        std::vector<cv::Vec2f>& cost = costs(image);
        for (size_t k = 0; k < c.size(); ++k) {
            // The object's log-likelihood goes in first and the background's second, and the
            // resulting pair fills elements 0 and 1 in that order. Changing the argument order
            // would change which share ends up in which element.
            const std::pair<float, float> shares = colourmodels::likelihoodShares(
                colourmodels::logLikelihood(*objectEM_, c[k]), colourmodels::logLikelihood(background, c[k]));
            cost[k] = cv::Vec2f(shares.first, shares.second);
        }
    }
}

} // namespace hv
