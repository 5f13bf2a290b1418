#ifndef SFMRANDOM_H
#define SFMRANDOM_H

#include "hvsfmglobal.h"

#include <cstdint>

// The random generator of the structure-from-motion engine. Every RANSAC of
// the engine draws its samples from SfmRandom::engine(), so that a run over
// the same input makes the same draws. The generator is xoshiro256** seeded
// through splitmix64; its output does not depend on the standard library.
//
// engine() is one instance per thread: a calibration started on a fresh
// thread starts from the fixed seed. Callers that want a fresh sequence on a
// long-lived thread call engine().reset().
class HVSFM_EXPORT SfmRandom
{
public:
    static constexpr std::uint64_t kDefaultSeed = 0x4d6f72766578ULL;

    explicit SfmRandom(std::uint64_t seed = kDefaultSeed);

    // The generator the engine's estimators draw from.
    static SfmRandom& engine();

    void seed(std::uint64_t value);
    void reset() { seed(kDefaultSeed); }

    std::uint64_t next();
    // Uniform index in [0, n); n <= 0 gives 0.
    int uniformIndex(int n);
    // Uniform double in [0, 1).
    double uniformReal();
    // count distinct indices in [0, n) into out, in the order drawn; a draw
    // that repeats an earlier index is drawn again (count must not exceed n).
    void distinctIndices(int n, int count, int* out);

private:
    std::uint64_t m_state[4];
};

#endif
