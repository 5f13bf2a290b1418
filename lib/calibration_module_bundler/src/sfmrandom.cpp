/*
 * Supplies repeatable random numbers from a 64-bit seed. The seed is spread over four state words
 * by a mixer, and next() advances those words for the index, real and distinct-set draws alike. A
 * thread-local pointer decides which generator engine() hands out, so a scope guard redirects
 * draws on its own thread only.
 */
#include "sfmrandom.h"

#include <initializer_list>

namespace
{

std::uint64_t splitmix64(std::uint64_t& x)
{
    // x advances by reference, so repeated calls on one variable give successive outputs; seed()
    // fills its four words this way.
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline std::uint64_t rotl(std::uint64_t x, int k)
{
    // k must lie in 1 to 63, because a shift by 64 is undefined.
    return (x << k) | (x >> (64 - k));
}

thread_local SfmRandom* installedEngine = nullptr;

} // namespace

SfmRandom::SfmRandom(std::uint64_t seed)
{
    this->seed(seed);
}

SfmRandom& SfmRandom::engine()
{
    if (installedEngine)
        return *installedEngine;
    thread_local SfmRandom generator;
    return generator;
}

std::uint64_t SfmRandom::pairSeed(std::uint64_t runSeed, int i, int j, int step)
{
    // Each part goes through the mixer on its own, so that nearby indices
    // give unrelated seeds.
    std::uint64_t x = runSeed;
    std::uint64_t h = splitmix64(x);
    for (const std::uint64_t part : {static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)),
                                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(j)),
                                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(step))}) {
        // Chaining through h makes the order count: (1, 2) and (2, 1) give different inputs to the
        // mixer.
        x = h ^ part;
        h = splitmix64(x);
    }
    return h;
}

SfmRandom::ScopedEngine::ScopedEngine(SfmRandom& generator) : previous_(installedEngine)
{
    installedEngine = &generator;
}

SfmRandom::ScopedEngine::~ScopedEngine()
{
    installedEngine = previous_;
}

void SfmRandom::seed(std::uint64_t value)
{
    seed_ = value;
    std::uint64_t x = value;
    for (std::uint64_t& s : m_state)
        s = splitmix64(x);
}

std::uint64_t SfmRandom::next()
{
    const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    const std::uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
}

int SfmRandom::uniformIndex(int n)
{
    if (n <= 1)
        return 0;
    // Rejection keeps every index equally likely.
    const std::uint64_t range = static_cast<std::uint64_t>(n);
    // For n = 10 the remainder is 5, so limit is UINT64_MAX - 5 and the top six values are
    // redrawn; what remains is a whole multiple of 10.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
    std::uint64_t r;
    do {
        r = next();
    } while (r >= limit);
    return static_cast<int>(r % range);
}

double SfmRandom::uniformReal()
{
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding cannot
    // reach 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

void SfmRandom::distinctIndices(int n, int count, int* out)
{
    for (int k = 0; k < count; ++k) {
        bool repeated;
        do {
            out[k] = uniformIndex(n);
            repeated = false;
            for (int l = 0; l < k; ++l)
                if (out[l] == out[k])
                    repeated = true;
        } while (repeated);
    }
}
