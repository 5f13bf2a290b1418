#pragma once

#include "cexpand.h"
#include "cfilter.h"
#include "coptim.h"
#include "cpatchorganizer.h"
#include "cphotosets.h"
#include "cseed.h"
#include "hvpmvs_export.h"
#include "vectors.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

class Calibration_Info;

namespace hv
{
class ProjectData;
namespace util
{
class Interruper;
}
} // namespace hv

namespace PMVS3
{

class Coption;

// The patch-based multi-view stereo matcher of one set of calibrated images.
// It owns the run's photo set, patch organiser, optimiser and stages, the
// settings copied from a Coption, the thresholds and the locks its workers
// share; run seeds patches from the calibration's sparse points, then grows
// and filters them in three passes of expansion and filtering, and publishes
// them into the project data as dense oriented points.
//
// Image numbers inside the matcher are positions 0 .. n-1 of the run:
// position k is camera k (init) or camera L[k] of the run's list L
// (initForImages).
//
// Use: constructor, setters, one initialisation, run, destructor; a matcher
// runs once. run executes in the caller's thread; each stage starts
// threadCount std::thread workers and joins them, so stages never overlap.
// Publication, progress and stop tests happen in the caller's thread between
// stages.
//
// Locks: `lock` guards the job list and counter; imageLocks[i] the patch
// grids of image i; countLocks[i] its attempt counts. No path holds two.
//
// Failures: DenseError from the photo set, the organiser or a worker leaves
// run; a raised stop flag clears every dense point of the project data and
// ends the run without its final progress value.
class HVPMVS_EXPORT CfindMatch : public QObject
{
    Q_OBJECT
public:
    CfindMatch();
    ~CfindMatch() override;

    void setPercentageLimits(int first, int last);
    void setProjectData(hv::ProjectData* projectData);
    void setInterrupt(hv::util::Interruper* interrupt);

    void init(const Coption& option, const Calibration_Info* calibration);
    void initForImages(const Coption& option, const Calibration_Info* calibration, std::vector<int> cameras);
    void run();

    int isInsideBoundImages(const Vec4f& point) const;
    int areNeighbours(const Patch::Cpatch& a, const Patch::Cpatch& b, float unit, float threshold) const;
    int areNeighbours(const Patch::Cpatch& a, const Patch::Cpatch& b, float threshold) const;
    int areNeighboursWithinRadius(const Patch::Cpatch& a, const Patch::Cpatch& b, float unit, float threshold,
                                  float radius) const;

    void publishPatches();

    // jobCounter before it is increased, under the lock held for writing:
    // how workers take their number or their next job.
    int nextJobNumber();
    // The first entry of jobs, removed, under the lock held for writing; -1
    // when the list is empty.
    int takeJob();

    // A shared copy of the patch with the next serial number.
    Patch::Ppatch makeSharedPatch(const Patch::Cpatch& patch);

    int firstPercentage = 0;
    int lastPercentage = 100;
    hv::ProjectData* projectData = nullptr;
    bool hasProjectData = false;
    int clusterIndex = -1;
    const Calibration_Info* calibration = nullptr;
    hv::util::Interruper* interrupt = nullptr;
    int targetImageCount = 0;
    int imageCount = 0;
    std::vector<int> targetImages;
    std::vector<int> otherImages;
    std::vector<int> images;
    std::string prefix;
    int level = 1;
    int cellSize = 2;
    float nccThreshold = 0.7f;
    int windowSize = 7;
    int minImageCount = 3;
    float edgeThreshold = 0.0f;
    std::vector<int> boundImages;
    std::vector<std::vector<int>> visibility;
    std::vector<std::vector<int>> neighbours;
    int sequenceThreshold = -1;
    int threadCount = 4;
    float quadThreshold = 2.5f;
    int imageLimit = 0;
    int stage = 0;
    float angleThreshold0 = 1.0471976f;
    float angleThreshold1 = 1.0471976f;
    int countThreshold0 = 2;
    int countThreshold1 = 4;
    int countThreshold2 = 2;
    float neighbourThreshold0 = 0.5f;
    float neighbourThreshold1 = 1.0f;
    float neighbourThreshold2 = 1.0f;
    float nccThresholdBefore = 0.4f;
    float maxAngleThreshold = 0.17453292f;
    bool useHullBound = false;
    std::shared_mutex lock;
    std::vector<std::unique_ptr<std::shared_mutex>> imageLocks;
    std::vector<std::unique_ptr<std::shared_mutex>> countLocks;
    int jobCounter = 0;
    std::vector<int> jobs;
    int jobUnit = 100;
    Image::CphotoSetS photoSet;
    CpatchOrganizer patchOrganizer;
    Cseed seed;
    Cexpand expand;
    Cfilter filter;
    Coptim optim;

    // The run's own generator (fixed seed): the seeding order comes from it,
    // so one-thread runs repeat exactly.
    std::mt19937 random;
    static constexpr std::uint32_t kRandomSeed = 0x4d6f7276u;

Q_SIGNALS:
    void percentageCompleted(int);

private:
    void initCommon(const Coption& option, const Calibration_Info* calibration, const std::vector<int>* cameras);
    // True (after clearing the project's dense points) when a stop was asked.
    bool stopTest();
    // Seeding, the three passes and the publications; false when stopped.
    bool runStages();

    std::atomic<std::uint64_t> serialCounter_{0};
};

} // namespace PMVS3
