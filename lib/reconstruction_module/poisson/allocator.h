#ifndef HV_POISSON_ALLOCATOR_H
#define HV_POISSON_ALLOCATOR_H

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace hv
{
namespace poisson
{

// Hands out runs of consecutive elements from blocks of blockSize elements, so
// that a tree of millions of nodes (or a matrix of millions of entries) costs a
// few thousand allocations. Elements live until the next releaseAll or
// configure; rewind hands the same blocks out again. A run that does not fit in
// the rest of a block starts a new block (the rest is abandoned).
//
// Not thread-safe: one owner thread at a time.
// Bad input: a run longer than a block throws std::length_error (after the
// diagnostic line); running out of memory throws std::bad_alloc.
template <class T> class Allocator
{
public:
    int blockSize = 0;
    int index = -1;
    int remaining = 0;
    std::vector<std::unique_ptr<T[]>> blocks;

    Allocator() = default;
    ~Allocator() { releaseAll(); }
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    void configure(int size)
    {
        releaseAll();
        blockSize = size;
        index = -1;
        remaining = 0;
    }

    T* take(int n)
    {
        if (n <= 0)
            return nullptr;
        if (n > blockSize) {
            std::fprintf(stderr, "Allocator Error, elements bigger than block-size: %d>%d\n", n, blockSize);
            throw std::length_error("Allocator: request of " + std::to_string(n) + " elements exceeds the block size " +
                                    std::to_string(blockSize));
        }
        if (remaining < n) {
            if (index == int(blocks.size()) - 1) {
                try {
                    blocks.emplace_back(new T[blockSize]);
                } catch (const std::bad_alloc&) {
                    std::fprintf(stderr, "Failed to allocate memory\n");
                    throw;
                }
            }
            ++index;
            remaining = blockSize;
        }
        T* result = blocks[index].get() + (blockSize - remaining);
        remaining -= n;
        return result;
    }

    void releaseAll()
    {
        blocks.clear();
        blockSize = 0;
        index = 0;
        remaining = 0;
    }

    void rewind()
    {
        if (blocks.empty())
            return;
        for (std::unique_ptr<T[]>& b : blocks)
            for (int i = 0; i < blockSize; ++i)
                b[i] = T();
        index = 0;
        remaining = blockSize;
    }
};

} // namespace poisson
} // namespace hv

#endif
