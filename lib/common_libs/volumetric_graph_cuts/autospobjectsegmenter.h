#ifndef HV_AUTOSPOBJECTSEGMENTER_H
#define HV_AUTOSPOBJECTSEGMENTER_H

#include "hvsegmentation_export.h"
#include "colourmodels.h"
#include "common_libs/SharedData/seededrandom.h"
#include "hvcamera/epipolardepthrelation.h"

#include <opencv2/core.hpp>

#include <QObject>
#include <QPointF>
#include <QString>

#include <memory>
#include <vector>

class Calibration_Info;
class MaxFlowGraph;

namespace hv
{

class GlobalLocks;
class ProjectData;

// Segments all calibrated images at once: every superpixel of every image is
// one node of one graph, tied to its neighbours in the image and to the
// superpixels of neighbouring images along its viewing ray; colour models
// learned from the current labelling give the terminal capacities.
//
// Superpixel states: 0 background, 1 object, 3 fixed background, 4 fixed
// object. Superpixel centres are label-image pixels (the image scaled by the
// camera's silhouette scale); colours are blue, green, red floats 0..255.
//
// Label files are "superPixel<camera>.hvdat" in the working directory, which
// must be set (an empty directory is refused: no file is read or written).
//
// Threading: used from one thread at a time. Bad input: colour-model steps
// raise cv::Exception (an empty background or object set, too few colours);
// label files are validated, a missing one reads as an empty label image.
class HVSEGMENTATION_EXPORT AutoSpObjectSegmenter : public QObject
{
    Q_OBJECT

public:
    AutoSpObjectSegmenter();
    ~AutoSpObjectSegmenter() override;

    void setLocks(GlobalLocks* locks) { locks_ = locks; }
    void setSharedData(ProjectData* data) { projectData_ = data; }
    void setSilhouetteScales(const std::vector<float>& scales);
    void setSilhoutteScale(float scale);
    void setSilhoutteCameras(const std::vector<int>& cameras) { silhoutteCameras_ = cameras; }
    void setWorkingDirectory(const QString& directory) { workingDirectory_ = directory; }
    void setSuperPixelInfo(std::vector<QString>& names, std::vector<std::vector<cv::Vec3f>>& colours,
                           std::vector<std::vector<cv::Point2f>>& centres,
                           std::vector<std::vector<std::vector<int>>> neighbours);
    void setForegroundBoundingBox(int camera, const cv::Rect& rect);
    void loadCalibration(Calibration_Info* calibration);
    // Point markers in label-image pixels: object points fix their superpixel
    // as object (4), background points as background (3).
    void setMarkers(int camera, const std::vector<cv::Point2f>& objectPoints,
                    const std::vector<cv::Point2f>& backgroundPoints);
    // Strokes per camera in full-resolution pixels, with kind (1 background,
    // 2 object), enabled flag and pen width per stroke.
    void setMarkers(const std::vector<std::vector<std::vector<QPointF>>>& strokes,
                    const std::vector<std::vector<unsigned char>>& kinds,
                    const std::vector<std::vector<unsigned char>>& enabled,
                    const std::vector<std::vector<int>>& widths);

    // Superpixels, links and graph (once), then five rounds of colour models,
    // cut, masks and epipolar checks. Throws std::runtime_error when there is
    // nothing to segment (no camera, no superpixel, no working directory) and
    // cv::Exception from the colour models; masks written before a failure
    // stay, nothing else is written.
    void preProcess();
    void compute();
    void updateGlobalSilhoutte(int camera);
    void updateGlobalSilhouttes();
    void computeDensePoints();

    int objectSuperPixelCount() const { return objectCount_; }

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    QString getSuperPixelLabelPath(int camera) const;
    bool readSuperPixelLabels(const QString& path, cv::Mat& labels) const;
    bool readSuperPixelLabels(const QString& path, cv::Mat* labels) const;
    bool writeSuperPixelLabels(const QString& path, const cv::Mat& labels) const;

    // Colour models.
    void buildMeanAndCovariance();
    void learnModel(int camera);
    void learnModel();

    // Set-up.
    void buildSilhoutteCameraNeighborhood();
    void buildSuperPixels();
    void loadSuperpixels(int camera);
    void initiateSilhouttes();
    void applyStrokeMarkers();

    // Energy and cut.
    void buildSuperPixelLikelyhood();
    float colorConsistency(int a, int b, int i, int j) const;
    void computeBeta();
    void allocateGraph();
    void destroyGraph();
    void buildGraph();
    void buildHardEdges();
    void fgbgCostsSp(int position, int superPixel, float& backgroundCost, float& objectCost) const;
    void fillNodeCosts();
    void computeMaxflow();
    void updateSilhouttes();

    // Correspondences between images.
    void collectSuperPixelConnections();
    void loadNeighborImageLabels(int camera);
    bool findNeighborImageSuperpixels(int camera, int superPixel, std::vector<std::vector<int>>& indices,
                                      std::vector<std::vector<float>>& weights);
    bool computeEpipolarlineImageIntersection(int camera, cv::Vec3d line, cv::Point2f& e1, cv::Point2f& e2) const;
    // The stretch of the superpixel's viewing ray that every neighbour camera
    // can see: consistentInterval intersects the depth ranges of the
    // epipolar segments in all neighbours; consistentInterval2 samples the
    // segment of the last neighbour (100 steps) and keeps the part that
    // projects into every neighbour image. near and far are 3D points.
    void consistentInterval(int camera, int superPixel, Eigen::Vector3d& near, Eigen::Vector3d& far) const;
    void consistentInterval2(int camera, int superPixel, Eigen::Vector3d& near, Eigen::Vector3d& far) const;
    // The points of the pixel's ray seen at the two ends of its epipolar
    // line cut to the neighbour's image.
    void rayPointsAtImageBorder(int camera, int neighbour, const cv::Point2f& pixel, Eigen::Vector3d& x1,
                                Eigen::Vector3d& x2) const;

    int cameraCount() const { return static_cast<int>(superPixelCentres_.size()); }
    int superPixelCount(int camera) const;
    int node(int camera, int superPixel) const { return nodeOffsets_[static_cast<size_t>(camera)] + superPixel; }
    float scaleOf(int camera) const;
    float inverseScaleOf(int camera) const;
    // The label at (row, column) when it names a superpixel of camera; -1 otherwise.
    int labelAt(const cv::Mat& labels, int camera, int row, int column) const;

    Calibration_Info* calibration_ = nullptr;
    GlobalLocks* locks_ = nullptr;
    ProjectData* projectData_ = nullptr;
    QString workingDirectory_;

    std::vector<int> silhoutteCameras_;
    std::vector<float> silhouetteScales_;
    std::vector<float> inverseScales_;
    std::vector<QString> superPixelNames_; // kept for the caller; no step reads them
    std::vector<std::vector<cv::Point2f>> superPixelCentres_;
    std::vector<std::vector<cv::Point3f>> meanColours_;
    std::vector<std::vector<std::vector<int>>> neighbours_;
    std::vector<std::vector<unsigned char>> states_;
    std::vector<std::vector<cv::Vec2f>> costs_; // (background cost, object cost)
    std::vector<unsigned char> superPixelsReady_;

    std::vector<cv::Ptr<cv::ml::EM>> backgroundEMs_;
    cv::Ptr<cv::ml::EM> objectEM_;
    std::vector<cv::Point3f> objectColours_;
    cv::Mat inverseCovariance_; // 3 x 3 CV_32F; built by the preparation, read by no weight

    std::vector<std::vector<int>> foregroundSeeds_;
    std::vector<std::vector<int>> neighbourCameras_;
    std::vector<std::vector<std::vector<QPointF>>> strokes_;
    std::vector<std::vector<unsigned char>> strokeKinds_;
    std::vector<std::vector<unsigned char>> strokeEnabled_;
    std::vector<std::vector<int>> strokeWidths_;
    std::vector<cv::Mat> labelCache_;
    std::vector<cv::Mat> neighbourLabels_; // the loaded camera's neighbours, in neighbour order
    int loadedCamera_ = -1;

    // Per camera, per superpixel, per neighbour position: linked superpixels
    // and weights; an empty outer list means the search found nothing.
    std::vector<std::vector<std::vector<std::vector<int>>>> correspondenceIndices_;
    std::vector<std::vector<std::vector<std::vector<float>>>> correspondenceWeights_;
    struct GraphEdge {
        int i, j;
        float w;
    };
    std::vector<GraphEdge> graphEdges_; // kept so that every cut starts from full capacities
    std::vector<int> nodeOffsets_;
    std::unique_ptr<MaxFlowGraph> graph_;
    bool graphBuilt_ = false;
    int nodeCount_ = 0;
    int edgeCount_ = 0;
    cv::Mat lineCanvas_;

    cv::Mat objectModel_;
    std::vector<cv::Mat> backgroundModels_;
    float beta_ = 0.0f; // scales the colour similarity of every pair and link
    int objectCount_ = 0;
    const int neighbourLimit_ = 6;
    const float alpha_ = 2.0f / 6.0f;
    bool prepared_ = false;
    EpipolarDepthRelation relation_;

    float silhoutteScale_ = 1.0f;
    float inverseSilhoutteScale_ = 1.0f;
    SeededRandom random_;
};

} // namespace hv

#endif
