#ifndef HV_UTIL_STAGETIMER_H
#define HV_UTIL_STAGETIMER_H

#include <chrono>

namespace hv
{
namespace util
{

// Adds the wall time from its construction to its destruction, in seconds,
// to a stage's total: the stage times that workers keep for the benchmarks.
// Header-only; one timer per thread and total.
class StageTimer
{
public:
    explicit StageTimer(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~StageTimer() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    double& total_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace util
} // namespace hv

#endif
