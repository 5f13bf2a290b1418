#ifndef HV_UTIL_INTERRUPER_H
#define HV_UTIL_INTERRUPER_H

#include <atomic>
#include <cstdint>

namespace hv
{
namespace util
{

// One-byte stop flag: the GUI thread raises it, a worker polls it between its
// steps. The flag carries no data, so relaxed ordering is enough; a late read
// only delays the stop.
class Interruper
{
public:
    Interruper() noexcept : flag_(0) {}
    Interruper(const Interruper&) = delete;
    Interruper& operator=(const Interruper&) = delete;

    void interrupt() noexcept { flag_.store(1, std::memory_order_relaxed); }
    void reset() noexcept { flag_.store(0, std::memory_order_relaxed); }
    bool isInterrupted() const noexcept { return flag_.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<std::uint8_t> flag_;
};

static_assert(sizeof(Interruper) == 1, "the stop flags are single bytes");

} // namespace util
} // namespace hv

#endif
