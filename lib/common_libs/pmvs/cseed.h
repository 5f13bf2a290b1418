#pragma once

#include "cpatch.h"
#include "hvpmvs_export.h"
#include "stageworker.h"

#include <atomic>
#include <memory>
#include <vector>

class Calibration_Info;

namespace PMVS3
{

class CfindMatch;
class Cseed;

// One worker of the seeding: takes target images from the matcher's job list
// until it is empty and seeds each. Runs on its own std::thread.
class HVPMVS_EXPORT CinitialMatchThread : public StageWorker
{
public:
    explicit CinitialMatchThread(Cseed& seed);
    ~CinitialMatchThread() override;
    void run() override;

    Cseed& seed;
};

// The seeding stage of the patch matcher: every sparse point that a target
// image sees becomes a patch facing that camera, paired with the image's
// nearest neighbour image, and is kept when it survives preparation,
// refinement and verification. A cell stops taking seeds once it holds a
// patch or has been tried countThreshold2 times.
//
// Seed pixels are full-resolution; they are divided by 2^level before the
// cell rules, so the whole image takes seeds at every level. Cells outside a
// grid are skipped, never wrapped into the next row.
//
// Threading: run starts threadCount workers and joins them; the image order
// is a shuffle drawn from the matcher's run-owned generator. Workers share
// the job list under the matcher's lock, cell lists under imageLocks and
// counts under countLocks (one lock at a time). The first error of a worker
// is rethrown by run after every worker has ended.
class HVPMVS_EXPORT Cseed
{
public:
    explicit Cseed(CfindMatch& findMatch);
    virtual ~Cseed();

    void init();
    void run();
    void initialMatch(int image, int slot);
    int trySeedPatch(int image0, int image1, int slot, Patch::Cpatch& patch);
    int canAddSeed(int image, int x, int y);

    // Camera of a matcher image.
    int cameraOf(int image) const;

    CfindMatch* findMatch;
    std::vector<std::unique_ptr<CinitialMatchThread>> threads;
    // Counts of the last run for the benchmark: seeds handed to
    // trySeedPatch, and those that reached the refinement.
    std::atomic<long> trialCount{0};
    std::atomic<long> refinementCount{0};
    const Calibration_Info* calibration = nullptr;
    bool useImageMap = false;
    std::vector<int> imageMap;
    FirstError errors;
};

} // namespace PMVS3
