/*
 * Draws 64-bit values from a Mersenne Twister, drawing again whenever the result is zero.
 */
#include "seededrandom.h"

namespace hv
{

SeededRandom::SeededRandom(std::uint64_t seed) : engine_(seed) {}

void SeededRandom::seed(std::uint64_t value)
{
    engine_.seed(value);
}

std::uint64_t SeededRandom::next()
{
    std::uint64_t v = engine_();
    while (v == 0)
        v = engine_();
    return v;
}

} // namespace hv
