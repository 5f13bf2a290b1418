#ifndef OGF_COUNTED_H
#define OGF_COUNTED_H

#include "hvmeshkit/hvmeshkit_export.h"

#include <atomic>

namespace OGF
{

// Intrusive reference count for objects held by SmartPointer. unref() deletes the
// object when the count reaches zero; objects on the stack are fine as long as no
// SmartPointer takes them. The count is atomic and never copied: a copy starts at 0.
class HVMESHKIT_EXPORT Counted
{
public:
    Counted() noexcept : nb_refs_(0) {}
    Counted(const Counted&) noexcept : nb_refs_(0) {}
    Counted& operator=(const Counted&) noexcept { return *this; }
    virtual ~Counted();

    void ref() const noexcept { nb_refs_.fetch_add(1, std::memory_order_relaxed); }
    void unref() const;
    int nb_refs() const noexcept { return nb_refs_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int> nb_refs_;
};

} // namespace OGF

#endif
