#ifndef HV_SEEDEDRANDOM_H
#define HV_SEEDEDRANDOM_H

#include "hvmodelglobal.h"

#include <cstdint>
#include <random>

namespace hv
{

// The project's seeded source of random numbers for the steps that draw
// (k-means seeding of the colour models, GrabCut's model initialisation).
// Every object that draws owns one instance; two instances built with the same
// seed give the same sequence, so a run over the same input makes the same
// draws on every machine and thread count.
//
// OpenCV's k-means and GrabCut draw from cv::theRNG(), which is per thread;
// callers set its state from next() just before each such call.
//
// Not thread-safe: one owner, one thread at a time.
class HVMODEL_EXPORT SeededRandom
{
public:
    static constexpr std::uint64_t kDefaultSeed = 0x4d6f72766578ULL;

    explicit SeededRandom(std::uint64_t seed = kDefaultSeed);

    void seed(std::uint64_t value);
    // A non-zero 64-bit value (a zero state would make OpenCV's generator
    // fall back to its own constant).
    std::uint64_t next();

private:
    std::mt19937_64 engine_;
};

} // namespace hv

#endif
