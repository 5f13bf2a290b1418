#pragma once

#include "cdetectfeatures.h"
#include "cpatch.h"
#include "hvpmvs_export.h"
#include "stageworker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Calibration_Info;

namespace PMVS3
{

class CfindMatch;
class Cseed;

// One worker of the seeding: takes target images from the matcher's job list
// until it is empty and tries the seeds of each (Cseed::trySeeds). Runs on its
// own std::thread.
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
// Threading: the image order is a shuffle drawn from the matcher's run-owned
// generator. run starts threadCount workers that refine the seeds of the
// images in parallel (trySeeds: it reads the cells but changes nothing
// shared), joins them, then takes the decisions image by image in the
// shuffled order (addSeeds). The seeds kept, their order and the serial
// numbers are thus those of a single-threaded run, for any thread count.
// Workers share the job list under the matcher's lock and read cell lists
// under imageLocks and counts under countLocks. The first error of a worker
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

    // The refinements of one image's seeds, made ahead of the decisions.
    struct ImageTrials {
        int companion = -1; // -1: the image has no neighbour image
        std::vector<SeedPoint> seeds;
        // Per seed: 0 not tried, 1 rejected, 2 accepted (patch in patches).
        std::vector<std::uint8_t> outcome;
        std::vector<Patch::Cpatch> patches;
    };
    // Tries every seed of the image that may still be tried once the cells
    // of the earlier images have been filled; changes no shared state.
    ImageTrials trySeeds(int image, int slot);
    // Takes the seeding decisions of one image with the outcomes of trySeeds
    // (a seed without one is tried here, in the given slot).
    void addSeeds(int image, ImageTrials& trials, int slot);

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
    // The trials of the current run, by image.
    std::vector<ImageTrials> trials;
};

} // namespace PMVS3
