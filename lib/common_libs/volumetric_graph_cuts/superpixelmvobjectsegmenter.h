#ifndef HV_SUPERPIXELMVOBJECTSEGMENTER_H
#define HV_SUPERPIXELMVOBJECTSEGMENTER_H

#include "hvsegmentation_export.h"
#include "colourmodels.h"
#include "common_libs/SharedData/seededrandom.h"

#include "hvcamera/epipolardepthrelation.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class Calibration_Info;
class MaxFlowGraph;
class PMVSWrapper;

namespace PMVS3
{
class CfindMatch;
}

namespace hv
{

class GMM;
class GlobalLocks;
class ProjectData;
class ProjectInfo;

// A link from one superpixel to a superpixel of another camera, with its
// capacity.
struct CameraSuperPixelPair {
    int camera;
    int superPixel;
    float weight;
};

// Segments every image of the project's processing order in one graph cut
// over the superpixels that the project data holds (centres in label-image
// pixels, colours blue, green, red 0..255, adjacency lists, and the states
// 0 background, 1 object, 3 fixed background, 4 fixed object, which this
// class sizes and writes). Superpixels of one image are tied by colour
// similarity. The preparation also finds links between superpixels of
// neighbouring images that see the same surface (sparse points, dense
// points, photo-consistency along the viewing ray); the initial labelling
// takes them out of the cut again (a superpixel's links enter the graph only
// while its has-edge flag is set). Terminal capacities come from the user's
// strokes, the 3D box, the 3D points inside it and colour models. The masks go into the project's
// silhouette records under the lock set, the carved box points to the
// project data.
//
// Frames: 3D points in the calibration's frame; image positions in
// full-resolution pixels unless named label-image pixels (full-resolution
// pixels times the camera's silhouette scale).
//
// Cost pairs per superpixel: (background cost, object cost) from the mixture
// models, or (object share, background share) of the likelihoods in the
// expectation-maximisation form.
//
// Threading: used from one thread at a time; only the mask output takes
// locks (the set's for reading, then the image's for writing). Bad input:
// compute throws std::runtime_error when there is nothing to segment (no
// project, no camera in the processing order, a listed camera without
// superpixels) and cv::Exception from the colour models (an empty background
// or object set, too few colours); masks written before a failure stay.
// Label files are validated: a missing or damaged one reads as an empty
// label image and every lookup into it is skipped.
class HVSEGMENTATION_EXPORT SuperPixelMVObjectSegmenter : public QObject
{
    Q_OBJECT

public:
    SuperPixelMVObjectSegmenter();
    ~SuperPixelMVObjectSegmenter() override;

    // Stores the calibration; the next compute prepares again.
    void loadCalibration(Calibration_Info* calibration);
    void setLocks(GlobalLocks* locks) { locks_ = locks; }
    void setProjectData(ProjectData* data) { projectData_ = data; }
    void setProjectInfo(ProjectInfo* info) { projectInfo_ = info; }
    // The progress window of the next compute.
    void setPercentageLimits(int first, int last);
    // Replaces the project's processing order.
    void setSilhouetteCameras(std::vector<int>& cameras);
    void setVisibleObjectPoints(std::vector<Eigen::Vector3d>& points, std::vector<std::vector<int>>& cameras);

    // Preparation (once per calibration), strokes, graph, colour models, one
    // cut, masks and the carved box points.
    void compute();

    // Point markers and boxes are not used by this segmenter (strokes are read
    // from the project data); kept so both segmenters take the same calls.
    void setMarkers(int camera, std::vector<cv::Point2f>& objectPoints, std::vector<cv::Point2f>& backgroundPoints);
    void setForegroundBoundingBox(int camera, cv::Rect& rect);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    // Set-up.
    void preProcess();
    void clear();
    void buildSilhoutteCameraNeighborhood();
    void loadSuperPixelImages(int camera);
    void computeDensePoints();
    void computeVoxelStep();
    // Superpixels come from the project data; the three steps that would make
    // them or their connections here have nothing to do.
    void buildSuperPixels() {}
    void buildSuperPixelConnections() {}
    void computeSilhouetteCoherrence() {}

    // Labelling and cut.
    void setLabelsFromUserMarkers();
    void setCenterOfImageToFg();
    void initiateSilhouttes();
    void computeBackgroundFromImageHull();
    void setAllPointsInsideHullToFG();
    void setForegroundPoint(int camera, const Eigen::Vector3d& point);
    void setForegroundSuperpixel(int camera, int superPixel);
    void setBackgroundSuperpixel(int camera, int superPixel);
    void computeBeta();
    float colorConsistency(int a, int b, int i, int j) const;
    void buildGraph();
    void fgbgCostsSp(int camera, int superPixel, float& source, float& sink) const;
    void fillNodeCosts();
    void computeMaxflow();
    void destroyGraph();
    void updateSilhouttes();
    void updateGlobalSilhouette(int camera);
    void updateGlobalSilhouettes();
    void computeVisualHullPoints();

    // Links between images.
    void computeCameraVisibleSparsePoints(std::vector<std::vector<int>>& visible) const;
    void computeCameraVisibleDensePoints(std::vector<std::vector<int>>& visible) const;
    void buildHardEdgesFromSparsePoints();
    void buildHardEdgesFromDensePoints();
    void computeHardEdges();
    bool computeEpipolarlineImageIntersection(int camera, Eigen::Vector3d line, cv::Point2f& p1, cv::Point2f& p2) const;
    bool findValidMatch(int camera, cv::Point2f pixel, PMVS3::CfindMatch& matcher, EpipolarDepthRelation& relation,
                        std::vector<cv::Point2f>& bestPositions, std::vector<float>& bestScores);
    void buildEdgesFromCorrelationCurve(int camera);
    void buildEdgesFromCorrelationCurve();
    void computeSoftEdges();
    bool findNeighborImageSuperpixels(int camera, int superPixel, std::vector<CameraSuperPixelPair>& pairs);
    bool findNeighborImageSuperpixels2(int camera, int superPixel, std::vector<CameraSuperPixelPair>& pairs);

protected:
    // Colour models.
    void buildMeanAndCovariance();
    void buildMeanAndCovariance2();
    void assignGMMsComponents(int image, GMM& objectModel, GMM& backgroundModel, std::vector<int>& components);
    void assignGMMsComponentsFG(int image, GMM& model, std::vector<int>& components);
    void assignGMMsComponentsBG(int image, GMM& model, std::vector<int>& components);
    void learnGMMForeground(int image, std::vector<int>& components, GMM& model);
    void learnGMMBackground(int image, std::vector<int>& components, GMM& model);
    void learnModel(int image);
    void learnModel();
    void learnModelMultiFGMultiBGGM(int image);
    void learnModelMultiFGMultiBGGM();
    void learnModelMultiBGGM(int image);
    void learnModelMultiBGGM();
    void learnModelMultiBGEM(int image);
    void learnModelMultiBGEM();

    // The processing order, and per image its tables in the project data.
    const std::vector<int>& processingOrder() const;
    int calibrationCameraCount() const;
    float scaleOf(int camera) const;
    float inverseScaleOf(int camera) const;
    const std::vector<cv::Point2f>& centres(int image) const;
    // The adjacency lists of an image (each pair once, from its lower index);
    // empty lists when the stored ones are damaged.
    const std::vector<std::vector<int>>& adjacency(int image);
    bool cameraOk(int camera) const { return camera >= 0 && camera < calibrationCameraCount(); }
    // The label image of a camera (validated against its superpixel count).
    cv::Mat readLabels(int camera) const;
    // The label at (row, column) of a label image, or -1 outside it.
    static int labelAt(const cv::Mat& labels, int row, int column);
    // The cached label image of a camera; empty when none is cached.
    const cv::Mat& cachedLabels(int camera) const;
    void releaseCachedLabels(int camera);
    bool isNeighbour(int camera, int other) const;
    int nodeOf(int camera, int superPixel) const;
    // Records a link of (c, i) to (k, m): appended to list, both has-edge
    // flags set, each in the other's partner list.
    void makeLink(int c, int i, int k, int m, float weight, float partnerWeight,
                  std::vector<CameraSuperPixelPair>& list);
    void emitProgress(int value);
    // The label under a 3D point's projection in a camera's cached label
    // image, or -1.
    int labelUnder(const Eigen::Vector3d& point, int camera) const;
    // For every superpixel of every listed camera whose state applies, the
    // first other listed camera whose test of the superpixel's epipolar line
    // fails sets the state to state.
    void markByEpipolarLines(const std::function<bool(unsigned char)>& applies,
                             const std::function<bool(int other, const Eigen::Vector3d& line)>& holds,
                             unsigned char state);
    bool hasEdge(int camera, int superPixel) const;

    int cameraCount() const;
    int superPixelCount(int image) const;
    const std::vector<cv::Point3f>& colours(int image) const;
    std::vector<unsigned char>& states(int image);
    std::vector<cv::Vec2f>& costs(int image);

    Calibration_Info* calibration_ = nullptr;
    GlobalLocks* locks_ = nullptr;
    ProjectData* projectData_ = nullptr;
    ProjectInfo* projectInfo_ = nullptr;

    std::vector<cv::Mat> backgroundModels_; // 1 x 130 mixture parameters per image
    std::vector<cv::Mat> objectModels_;
    cv::Mat sharedObjectModel_;
    cv::Mat inverseCovariance_; // 3 x 3, CV_32F or CV_64F (neighbour products)
    std::vector<cv::Ptr<cv::ml::EM>> backgroundEMs_;
    cv::Ptr<cv::ml::EM> objectEM_;
    std::vector<cv::Point3f> objectColours_;
    std::vector<std::vector<cv::Vec2f>> costs_;
    SeededRandom random_;

    // Links between images, per camera, per superpixel.
    std::vector<std::vector<std::vector<CameraSuperPixelPair>>> edgeLists_;
    std::vector<std::vector<std::vector<CameraSuperPixelPair>>> partnerLists_;
    std::vector<std::vector<unsigned char>> hasEdge_;
    std::vector<std::vector<Eigen::Vector3d>> hardEdgePoints_; // kept for inspection; no step reads them
    // Per camera, per superpixel, per camera: a superpixel index or negative.
    // Nothing fills it; setForegroundSuperpixel reads it.
    std::vector<std::vector<std::vector<int>>> correspondences_;

    std::vector<Eigen::Vector3d> densePoints_;
    std::vector<std::vector<int>> densePointCameras_;
    std::vector<std::vector<int>> neighbourCameras_;
    cv::Mat lineCanvas_;
    // Mixing weight of the soft-partner histogram: the automatic segmenter's
    // weight for the same role.
    float lambda_ = 1.0f / 3.0f;
    std::vector<cv::Mat> labelCache_;
    int loadedCamera_ = -1;
    const float linkWeight_ = 50.0f;
    const float linkWeightMode2_ = 0.8f;
    std::vector<float> inverseScales_;
    EpipolarDepthRelation relation_;
    std::unique_ptr<MaxFlowGraph> graph_;
    int nodeCount_ = 0;
    int edgeCount_ = 0;
    int linksAdded_ = 0;
    float totalCost_ = 0.0f;
    float beta_ = 0.0f;
    const int voxelDivisions_ = 128;
    float voxelStep_ = 0.0f;
    std::unique_ptr<PMVSWrapper> denseWrapper_;
    const int neighbourLimit_ = 6;
    bool prepared_ = false;
    int firstPercentage_ = 0;
    int lastPercentage_ = 100;
    int currentPercentage_ = 0;
    bool useDensePoints_ = true;
    int mode_ = 0;
    std::vector<int> nodeOffsets_; // per camera; -1 for cameras outside the processing order
    std::vector<std::vector<std::vector<int>>> adjacency_;

private:
    void learnBothModels(int image);
    void assignSide(int image, const GMM& model, std::vector<int>& components, bool object);
    void relearnFromComponents(int image, const std::vector<int>& components, GMM& model, bool object);
};

} // namespace hv

#endif
