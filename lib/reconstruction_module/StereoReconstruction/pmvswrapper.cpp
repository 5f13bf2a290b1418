/*
 * Runs dense matching in the caller's thread and leaves the outcome in a success flag and an error
 * text. computeDensePoints checks its inputs, picks the clustered or the single-pass route, and
 * turns exceptions from either into lastError_. On the clustered route clusterViews groups the
 * cameras by the sparse points they share, and runMatcher then handles one group after another,
 * with the stop flag polled between groups. The matchers write into the project data themselves,
 * so only status and progress come back through this class.
 */
#include "pmvswrapper.h"

#include "denseprogress.h"

#include "common_libs/util/interruper.h"
#include "common_libs/SharedData/projectdata.h"
#include "common_libs/pmvs/cbundle.h"
#include "common_libs/pmvs/cfindmatch.h"
#include "common_libs/pmvs/coption.h"
#include "common_libs/pmvs/denseerror.h"
#include "hvcamera/calibrationinfo.h"

#include <QDebug>

#include <algorithm>
#include <iostream>
#include <sstream>

PMVSWrapper::PMVSWrapper() : QObject(nullptr) {}

PMVSWrapper::~PMVSWrapper() = default;

void PMVSWrapper::setCalibration(Calibration_Info* value)
{
    calibration = value;
}

void PMVSWrapper::setProjectData(hv::ProjectData* value)
{
    projectData = value;
}

void PMVSWrapper::setInterrupt(hv::util::Interruper* value)
{
    interrupt = value;
}

void PMVSWrapper::setLevel(int value)
{
    level = value;
}

void PMVSWrapper::enableHullBound()
{
    useHullBound = true;
}

void PMVSWrapper::setPercentageLimits(int first, int last)
{
    firstPercentage = first;
    lastPercentage = last;
}

bool PMVSWrapper::stopRequested() const
{
    return interrupt && interrupt->isInterrupted();
}

void PMVSWrapper::computeDensePoints()
{
    runSucceeded_ = false;
    lastError_.clear();
    // A stop raised before the start leaves lastError_ empty, which is how a caller tells a stop
    // from a failure.
    if (stopRequested())
        return;
    try {
        // Checked here rather than trusted: a caller that forgot one gets a
        // reported failure, not a crash in the middle of a run.
        if (!calibration)
            throw PMVS3::DenseError("Dense reconstruction without a calibration");
        if (!projectData)
            throw PMVS3::DenseError("Dense reconstruction without project data");
        // The flag is assigned only when the chosen route returns, so an exception leaves it at
        // the false set above.
        runSucceeded_ = useClustering ? runClustered() : runUnclustered();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        std::cerr << " [ PMVS ] : " << lastError_ << std::endl;
    }
}

bool PMVSWrapper::runClustered()
{
    clusteringReport_.clear();
    projectData->denseClustered = true;
    const std::vector<std::vector<int>> visibility = calibration->get_visibility_list();
    std::vector<std::vector<double>> points;
    const int pointCount = calibration->get_point_count();
    points.reserve(pointCount);
    // Points are copied in index order and widened from float to double, the form the clustering
    // input takes.
    for (int i = 0; i < pointCount; ++i) {
        cv::Point3f X;
        calibration->get_object_point(i, X);
        points.push_back({X.x, X.y, X.z});
    }

    const DenseProgress progress(firstPercentage, lastPercentage);
    Q_EMIT percentageCompleted(progress.start());
    const std::vector<std::vector<int>> clusters = clusterViews(points, visibility);
    Q_EMIT percentageCompleted(progress.afterClustering());
    // Stopping here keeps the cloud of an earlier call, because the old points are cleared only
    // once the clusters are known to hold an image.
    if (stopRequested())
        return false;

    std::cout << " number of clusters : " << clusters.size() << std::endl;
    // Without an image to match there is no cloud to report.
    if (std::all_of(clusters.begin(), clusters.end(), [](const std::vector<int>& c) { return c.empty(); }))
        throw PMVS3::DenseError("no image cluster to reconstruct");
    // The new clusters replace the cloud of an earlier call.
    projectData->clearDensePoints();
    // One progress value per cluster, indexed like clusters: the matcher repeats it while it runs
    // and it is sent once more afterwards.
    const std::vector<int> values = progress.clusterValues(static_cast<int>(clusters.size()));
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        if (stopRequested())
            return false;
        // Each cluster gets fresh options, so nothing set for one camera group carries over to the
        // next.
        PMVS3::Coption option;
        option.level = level;
        option.initForImages(calibration, clusters[k]);
        runMatcher(option, &clusters[k], values[k]);
        Q_EMIT percentageCompleted(values[k]);
        // This second check matters most after the last cluster: without it a stop during that
        // cluster would still send the final progress value and count as a success.
        if (stopRequested())
            return false;
    }
    Q_EMIT percentageCompleted(progress.finish());
    return true;
}

bool PMVSWrapper::runUnclustered()
{
    // All cameras at the options' own level.
    PMVS3::Coption option;
    option.init(calibration);
    // The null camera list makes runMatcher skip the stop flag and ignore the percentage, so this
    // route ends only by finishing or by an exception.
    runMatcher(option, nullptr, lastPercentage);
    Q_EMIT percentageCompleted(DenseProgress(firstPercentage, lastPercentage).finish());
    return true;
}

std::vector<std::vector<int>> PMVSWrapper::clusterViews(const std::vector<std::vector<double>>& points,
                                                        const std::vector<std::vector<int>>& visibility)
{
    // The clustering object is local and s refers into it, so the report has to be composed before
    // this method returns.
    CMVSWrapper clustering;
    clustering.calibration = calibration;
    clustering.setInput(points, visibility);
    clustering.computeClusters();
    std::vector<std::vector<int>> clusters;
    clustering.getClusters(clusters);
    const CMVS::ClusteringSummary& s = clustering.summary;
    std::ostringstream report;
    report << "View clustering: " << s.images - s.imagesRemoved << " of " << s.images << " photographs in "
           << clusters.size() << " clusters";
    // Removed images fall into two groups, and the summary counts only one directly. With 40
    // images, 7 removed and 3 of those without points, the report says 37 of 40 photographs and 4
    // redundant.
    const int redundant = s.imagesRemoved - s.imagesWithoutPoints;
    if (s.imagesWithoutPoints > 0)
        report << "; " << s.imagesWithoutPoints << " left out as they share no sparse point with another photograph";
    if (redundant > 0)
        report << "; " << redundant
               << " left out as redundant (every sparse point they see stays well seen without them)";
    if (s.pointsIgnored > 0)
        report << "; " << s.pointsIgnored << " of " << s.pointsGiven
               << " sparse points ignored (seen by fewer than two photographs)";
    if (s.pointsAlone > 0)
        report << "; " << s.pointsAlone << " sparse points without a close neighbour not used to grow the clusters";
    clusteringReport_ = report.str();
    // noquote keeps Qt from wrapping the line in quotation marks and escaping its characters.
    qInfo().noquote() << QString::fromStdString(clusteringReport_);
    return clusters;
}

void PMVSWrapper::runMatcher(const PMVS3::Coption& option, const std::vector<int>* cameras, int percentage)
{
    // A new matcher for every call means that clusters share results only through the project
    // data.
    PMVS3::CfindMatch matcher;
    // The bound is only ever switched on here; otherwise the matcher keeps its own default.
    if (useHullBound)
        matcher.useHullBound = true;
    matcher.setProjectData(projectData);
    if (cameras) {
        // Every value the matcher emits during this cluster is the cluster's
        // own progress value.
        const QMetaObject::Connection relay =
            connect(&matcher, &PMVS3::CfindMatch::percentageCompleted, this, &PMVSWrapper::percentageCompleted);
        // Limits, stop flag and relay must be in place before run, which does its work before it
        // returns. If run throws, the disconnect below is skipped, but destroying the matcher
        // drops the connection too.
        matcher.setPercentageLimits(percentage, percentage);
        matcher.setInterrupt(interrupt);
        matcher.initForImages(option, calibration, *cameras);
        matcher.run();
        disconnect(relay);
        return;
    }
    matcher.init(option, calibration);
    matcher.run();
}
