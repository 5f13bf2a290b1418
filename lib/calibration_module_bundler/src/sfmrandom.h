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
//
// Work spread over several threads must not draw from engine() in whatever
// order the threads happen to run: each piece of work gets its own generator,
// seeded from the run's seed and the piece's identity (forPair), and installs
// it for its scope with ScopedEngine. The draws then depend on the seed and
// the piece only, never on the thread count or the visiting order.
class HVSFM_EXPORT SfmRandom
{
public:
    static constexpr std::uint64_t kDefaultSeed = 0x4d6f72766578ULL;

    explicit SfmRandom(std::uint64_t seed = kDefaultSeed);

    // The generator the engine's estimators draw from: the one a ScopedEngine
    // installed on this thread, else the thread's own.
    static SfmRandom& engine();

    // Seed of the generator for one image pair (i, j) in one step of a run:
    // a mix of the run's seed, both indices (order matters) and the step.
    static std::uint64_t pairSeed(std::uint64_t runSeed, int i, int j, int step);

    // Makes engine() return `generator` on this thread until destruction, then
    // restores the previous one. Nests; not copyable.
    class HVSFM_EXPORT ScopedEngine
    {
    public:
        explicit ScopedEngine(SfmRandom& generator);
        ~ScopedEngine();
        ScopedEngine(const ScopedEngine&) = delete;
        ScopedEngine& operator=(const ScopedEngine&) = delete;

    private:
        SfmRandom* previous_;
    };

    void seed(std::uint64_t value);
    void reset() { seed(kDefaultSeed); }
    // The value of the last seed() (the constructor's seed before any).
    std::uint64_t seedValue() const { return seed_; }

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
    std::uint64_t seed_ = kDefaultSeed;
};

#endif
