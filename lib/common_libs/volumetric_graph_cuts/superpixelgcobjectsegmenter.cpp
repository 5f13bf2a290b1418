/*
 * Separates the superpixels of one image into object and background with a graph cut over their
 * mean colours. loadSuperPixels has to succeed first, because the other steps index its arrays;
 * seeds then come from setSeedStates or from marker strokes. segment learns a colour mixture for
 * each side, refits both and cuts the graph, writing the outcome back into seedStates_, which
 * writeSilhouette reads to make the mask. States 0 (background) and 1 (object) may be changed by
 * the cut, while 3 and 4 are the fixed background and object set by markers.
 */
#include "superpixelgcobjectsegmenter.h"

#include "gcgraph.h"
#include "gmm.h"
#include "markerraster.h"
#include "superpixellabels.h"
#include "common_libs/silhoutte/silhoutte.h"

#include <opencv2/core.hpp>

#include <QString>

#include <cfloat>
#include <cmath>
#include <iostream>

namespace hv
{

namespace
{

constexpr double fixedTerminalWeight = 450.0;
// -ln of a likelihood that underflowed to 0 is infinite, and both models at 0
// would give inf - inf in the graph. Any non-zero float likelihood costs less
// than 104, so the cap changes no finite cost.
constexpr float maximumTerminalCost = 1000.f;

bool isBackground(unsigned char state)
{
    return state == 0 || state == 3;
}

float colourDistance2(const cv::Point3f& a, const cv::Point3f& b)
{
    const float d0 = a.x - b.x;
    const float d1 = a.y - b.y;
    const float d2 = a.z - b.z;
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// A likelihood of 0.01 costs 4.6, and 0 gives the cap. The comparison is written so that a NaN
// cost fails it and also becomes the cap.
float terminalCost(float likelihood)
{
    const float cost = -std::log(likelihood);
    return cost < maximumTerminalCost ? cost : maximumTerminalCost;
}

} // namespace

SuperPixelGCObjectSegmenter::SuperPixelGCObjectSegmenter() : beta_(0.0), edgeWeightFactor_(50.0), iterations_(1) {}

// Everything is checked before a member changes, so a failed load keeps the previous superpixels.
// Each neighbour pair must be listed once, under its lower index: a triangle is {1, 2}, {2}, {}.
// Otherwise segment would add the same edge twice.
bool SuperPixelGCObjectSegmenter::loadSuperPixels(const std::string& labelPath, const std::vector<cv::Point2f>& centres,
                                                  const std::vector<cv::Point3f>& meanColours,
                                                  const std::vector<std::vector<int>>& neighbours)
{
    const int count = static_cast<int>(centres.size());
    bool consistent = count > 0 && meanColours.size() == centres.size() && neighbours.size() == centres.size();
    for (size_t k = 0; consistent && k < neighbours.size(); ++k)
        for (int j : neighbours[k])
            consistent = consistent && j > static_cast<int>(k) && j < count;
    cv::Mat labels;
    if (!consistent || !readSuperPixelLabelImage(QString::fromStdString(labelPath), labels, count)) {
        std::cout << " superpixels not loaded : " << labelPath << std::endl;
        return false;
    }

    // Has to be decided before labelPath_ is overwritten. Reloading the same path with the same
    // number of superpixels keeps the seeds; anything else starts with all states at 1.
    const bool sameImage = labelPath == labelPath_ && seedStates_.size() == centres.size();
    labels_ = labels;
    centres_ = centres;
    meanColours_ = meanColours;
    neighbours_ = neighbours;
    labelPath_ = labelPath;
    if (!sameImage)
        seedStates_.assign(centres.size(), 1);
    return true;
}

// Only the length is checked. segment treats any value other than 0, 1 and 3 as fixed object.
bool SuperPixelGCObjectSegmenter::setSeedStates(const std::vector<unsigned char>& states)
{
    if (states.size() != centres_.size())
        return false;
    seedStates_ = states;
    return true;
}

void SuperPixelGCObjectSegmenter::setSeedsFromMarkers(float scale, int width, int height, const cv::Rect& box,
                                                      const std::vector<std::vector<QPointF>>& strokes,
                                                      const std::vector<unsigned char>& kinds,
                                                      const std::vector<unsigned char>& active,
                                                      const std::vector<int>& widths)
{
    std::cout << " scale : " << scale << std::endl;
    const cv::Mat red = rasterizeMarkerStrokes(width, height, MarkerStrokes{strokes, kinds, active, widths});
    std::cout << labels_.cols << " " << labels_.rows << " " << width * scale << " " << height * scale << std::endl;
    long long objectPixels = 0;
    long long backgroundPixels = 0;
    if (labels_.empty() || red.empty())
        return;
    // Each visited pixel overwrites the state of its whole superpixel, so where both kinds of
    // stroke cross one superpixel the last pixel visited decides. The two counters count marker
    // pixels, not superpixels.
    visitMarkerPixels(scale, box, red, labels_.cols, labels_.rows, [&](int col, int row, MarkerCode code) {
        const size_t l = static_cast<size_t>(labels_.at<int>(row, col));
        if (code == MarkerCode::Object) {
            seedStates_[l] = 4;
            ++objectPixels;
        } else {
            seedStates_[l] = 3;
            ++backgroundPixels;
        }
    });
    std::cout << " num fg and bg sps : " << objectPixels << " " << backgroundPixels << std::endl;
}

// One over twice the mean squared colour distance of neighbours, so edge weights adapt to the
// image's contrast. Squared distances 100 and 300 give 1/400. With no neighbours or no colour
// differences it returns 0, which avoids the division and gives every edge the full weight.
double SuperPixelGCObjectSegmenter::computeBeta() const
{
    double total = 0.0;
    long long entries = 0;
    for (size_t i = 0; i < neighbours_.size(); ++i) {
        for (int j : neighbours_[i]) {
            total += colourDistance2(meanColours_[i], meanColours_[static_cast<size_t>(j)]);
            ++entries;
        }
    }
    if (total <= DBL_EPSILON)
        return 0.0;
    return 1.0 / (2.0 * total / static_cast<double>(entries));
}

void SuperPixelGCObjectSegmenter::learnInitialModels()
{
    GMM background(backgroundModel_);
    GMM object(objectModel_);
    for (int side = 0; side < 2; ++side) {
        GMM& model = side == 0 ? background : object;
        cv::Mat samples;
        for (size_t k = 0; k < seedStates_.size(); ++k) {
            if (isBackground(seedStates_[k]) != (side == 0))
                continue;
            const cv::Point3f& c = meanColours_[k];
            const float row[3] = {c.x, c.y, c.z};
            // The inner Mat only points at the local array row; clone gives the sample data of its
            // own.
            samples.push_back(cv::Mat(1, 3, CV_32F, const_cast<float*>(row)).clone());
        }
        cv::Mat clusters;
        // k-means++ draws from OpenCV's per-thread generator. Setting its state from random_ makes
        // the clusters independent of what else used that generator before.
        cv::theRNG().state = random_.next();
        // attempts 0 would run once as well; one is said outright.
        cv::kmeans(samples, GMM::componentsCount, clusters, cv::TermCriteria(cv::TermCriteria::MAX_ITER, 10, 0.0), 1,
                   cv::KMEANS_PP_CENTERS);
        model.beginLearning();
        for (int s = 0; s < samples.rows; ++s) {
            const float* x = samples.ptr<float>(s);
            model.addSample(clusters.at<int>(s), x[0], x[1], x[2]);
        }
        model.endLearning();
    }
}

bool SuperPixelGCObjectSegmenter::segment()
{
    const int count = superPixelCount();
    if (count == 0 || labels_.empty())
        return false;
    beta_ = computeBeta();

    int backgroundSamples = 0;
    for (unsigned char s : seedStates_)
        backgroundSamples += isBackground(s) ? 1 : 0;
    // Both sides need enough samples, since cv::kmeans throws when it gets fewer samples than
    // clusters. Returning here leaves the states as they were.
    if (backgroundSamples < minimumSeedSamples || count - backgroundSamples < minimumSeedSamples)
        return false;
    learnInitialModels();
    // The members may have been replaced by learnInitialModels' constructors.
    GMM background(backgroundModel_);
    GMM object(objectModel_);

    int neighbourEntries = 0;
    for (const std::vector<int>& list : neighbours_)
        neighbourEntries += static_cast<int>(list.size());
    std::vector<int> components(static_cast<size_t>(count));

    // Each round assigns every superpixel to a component of its own side's model, refits both
    // models from that and cuts a new graph. The new states feed the next round, so the order
    // matters.
    for (int iteration = 0; iteration < iterations_; ++iteration) {
        for (size_t k = 0; k < components.size(); ++k) {
            const cv::Point3f& c = meanColours_[k];
            components[k] = isBackground(seedStates_[k]) ? background.componentOf(c.x, c.y, c.z)
                                                         : object.componentOf(c.x, c.y, c.z);
        }
        background.beginLearning();
        object.beginLearning();
        for (int comp = 0; comp < GMM::componentsCount; ++comp) {
            for (size_t k = 0; k < components.size(); ++k) {
                if (components[k] != comp)
                    continue;
                const cv::Point3f& c = meanColours_[k];
                (isBackground(seedStates_[k]) ? background : object).addSample(comp, c.x, c.y, c.z);
            }
        }
        background.endLearning();
        object.endLearning();

        GCGraph<double> graph;
        graph.create(count, neighbourEntries);
        for (int i = 0; i < count; ++i)
            graph.addVertex();
        for (int i = 0; i < count; ++i) {
            const cv::Point3f& c = meanColours_[static_cast<size_t>(i)];
            const unsigned char state = seedStates_[static_cast<size_t>(i)];
            double source = 0.0;
            double sink = 0.0;
            if (state == 0 || state == 1) {
                // The capacities look swapped but aren't: a node on the source (object) side has
                // its sink link cut and so pays the object cost. With likelihoods 0.001 for
                // background and 0.1 for object, source is 6.9 and sink 2.3, so object is cheaper.
                source = terminalCost(background.likelihood(c.x, c.y, c.z));
                sink = terminalCost(object.likelihood(c.x, c.y, c.z));
            } else if (state == 3) {
                sink = fixedTerminalWeight;
            } else {
                source = fixedTerminalWeight;
            }
            graph.addTermWeights(i, source, sink);
            for (int j : neighbours_[static_cast<size_t>(i)]) {
                const cv::Point3f& d = meanColours_[static_cast<size_t>(j)];
                const double dr = static_cast<double>(c.x - d.x);
                const double dg = static_cast<double>(c.y - d.y);
                const double db = static_cast<double>(c.z - d.z);
                // Similar neighbours are dear to separate: equal colours give the full
                // edgeWeightFactor_, and the weight falls towards 0 as they differ. Both
                // directions get w, so the cost is the same whichever side each ends on.
                const double w = edgeWeightFactor_ * std::exp(-beta_ * (dr * dr + dg * dg + db * db));
                graph.addEdges(i, j, w, w);
            }
        }
        graph.maxFlow();
        for (int i = 0; i < count; ++i) {
            unsigned char& state = seedStates_[static_cast<size_t>(i)];
            // Marker states 3 and 4 stay, whichever side of the cut their node is on.
            if (state == 0 || state == 1)
                state = graph.inSourceSegment(i) ? 1 : 0;
        }
    }
    return true;
}

bool SuperPixelGCObjectSegmenter::writeSilhouette(Silhoutte& silhouette) const
{
    if (labels_.empty() || seedStates_.size() != centres_.size())
        return false;
    cv::Mat mask(labels_.rows, labels_.cols, CV_8U, cv::Scalar(100));
    long long backgroundPixels = 0;
    for (int y = 0; y < labels_.rows; ++y) {
        const int* labelRow = labels_.ptr<int>(y);
        unsigned char* maskRow = mask.ptr<unsigned char>(y);
        for (int x = 0; x < labels_.cols; ++x) {
            if (isBackground(seedStates_[static_cast<size_t>(labelRow[x])])) {
                maskRow[x] = 0;
                ++backgroundPixels;
            }
        }
    }
    // A mask with more than 98 percent background is replaced by one that is all object: for 100 x
    // 100 labels, that happens above 9800 background pixels.
    if (static_cast<double>(backgroundPixels) > 0.98 * labels_.cols * labels_.rows)
        mask.setTo(cv::Scalar(100));
    return silhouette.set_mask_from_grey_image(mask, std::string(), 100, 0);
}

} // namespace hv
