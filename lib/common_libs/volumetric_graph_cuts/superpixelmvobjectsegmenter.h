#ifndef HV_SUPERPIXELMVOBJECTSEGMENTER_H
#define HV_SUPERPIXELMVOBJECTSEGMENTER_H

#include "hvsegmentation_export.h"
#include "colourmodels.h"
#include "common_libs/SharedData/seededrandom.h"

#include <opencv2/core.hpp>

#include <QObject>

#include <vector>

class Calibration_Info;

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
// class sizes and writes).
//
// Cost pairs per superpixel: (background cost, object cost) from the mixture
// models, or (object share, background share) of the likelihoods in the
// expectation-maximisation form.
//
// Threading: used from one thread at a time. Bad input: the colour-model
// steps raise cv::Exception for an empty background or object set or too
// few colours; images outside the project data's lists count as empty.
class HVSEGMENTATION_EXPORT SuperPixelMVObjectSegmenter : public QObject
{
    Q_OBJECT

public:
    SuperPixelMVObjectSegmenter();
    ~SuperPixelMVObjectSegmenter() override;

    void loadCalibration(Calibration_Info* calibration) { calibration_ = calibration; }
    void setLocks(GlobalLocks* locks) { locks_ = locks; }
    void setProjectData(ProjectData* data) { projectData_ = data; }
    void setProjectInfo(ProjectInfo* info) { projectInfo_ = info; }

Q_SIGNALS:
    void percentageCompleted(int);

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

private:
    void learnBothModels(int image);
    void assignSide(int image, const GMM& model, std::vector<int>& components, bool object);
    void relearnFromComponents(int image, const std::vector<int>& components, GMM& model, bool object);
};

} // namespace hv

#endif
