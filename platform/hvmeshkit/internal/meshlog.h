#ifndef HV_INTERNAL_MESHLOG_H
#define HV_INTERNAL_MESHLOG_H

#include <string>

namespace hv
{
namespace internal
{

// Warnings of one operation: "hvmeshkit: <operation>: <text>" through qWarning, at
// most ten per operation run, then one line saying how many more were dropped.
class MeshLog
{
public:
    explicit MeshLog(const char* operation) : operation_(operation) {}
    ~MeshLog();
    MeshLog(const MeshLog&) = delete;
    MeshLog& operator=(const MeshLog&) = delete;

    void warn(const std::string& text);
    int count() const { return count_; }

private:
    const char* operation_;
    int count_ = 0;
};

} // namespace internal
} // namespace hv

#endif
