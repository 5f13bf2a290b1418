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

// One worker of the seeding: refines candidates of the image being seeded
// until none is left. Runs on its own std::thread.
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
// generator. run seeds the images one after another in that order: for each
// it collects the seeds that the cells may take, lets up to threadCount
// workers refine them in parallel (each in its own optimiser slot, writing
// only its seed's outcome), joins them, then takes the decisions on its own
// thread in the seeds' order. The seeds kept, their order and the serial
// numbers are thus those of a single worker, for any thread count. The
// first error of a worker is rethrown by run after every worker has ended.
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

    // The seeds of one image and the outcomes of their refinements.
    struct ImageTrials {
        int image = -1;
        int companion = -1; // -1: the image has no neighbour image
        std::vector<SeedPoint> seeds;
        // Seeds that the cells may take at most, to be refined ahead.
        std::vector<std::size_t> candidates;
        // Per seed: 0 not tried, 1 rejected, 2 accepted (patch in patches).
        std::vector<std::uint8_t> outcome;
        std::vector<Patch::Cpatch> patches;
    };
    // The seeds of the image and those of them that its cells may take now;
    // reads the cells, changes nothing.
    ImageTrials collectSeeds(int image);
    // Refines candidate k of trials in the given slot; writes only entry k.
    void trySeed(ImageTrials& trials, std::size_t k, int slot);
    // Takes the seeding decisions of the image with the outcomes of trySeed
    // (a seed without one is tried here, in the given slot).
    void addSeeds(ImageTrials& trials, int slot);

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
    // The image being seeded by run, and its next candidate to refine.
    ImageTrials pending;
    std::atomic<std::size_t> nextCandidate{0};
};

} // namespace PMVS3
