#ifndef FEATUREMATCHINGTHREAD_H
#define FEATUREMATCHINGTHREAD_H

#include "hvsfmglobal.h"
#include "common_libs/util/workerthread.h"

#include <atomic>
#include <cstdint>
#include <vector>

class ContextData;
class QReadWriteLock;

// Worker thread of the matcher that matches the image pairs of a contiguous
// range of pair numbers. Pair (k, j), k < j, has number j * (j - 1) / 2 + k;
// its match list holds, two integers per match, the key index in image k and
// the key index of its nearest neighbour in image j. The match table must have
// an entry per pair before the thread starts; the thread writes only the
// entries of its own range. Image j's kd-trees are built once for the thread's
// pairs (k, j), not per pair; their build starts from a fixed generator state,
// so the matches depend on the descriptors only.
class HVSFM_EXPORT FeatureMatchingThread : public hv::util::WorkerThread
{
    Q_OBJECT
public:
    FeatureMatchingThread(std::vector<std::vector<float>>& descriptors, std::vector<std::vector<int>>& matches,
                          QReadWriteLock& lockA, QReadWriteLock& lockB, std::atomic<int>& counter);
    ~FeatureMatchingThread() override;

    void set_limit(int first, int last);
    void setContextData(ContextData* context);
    // Number of floats per descriptor row (128 unless set otherwise).
    void setDescriptorLength(int length);

    // Matches the rows of `query` against the rows of `index` (`rowLength`
    // floats per row; floats beyond the last whole row are ignored): for each
    // query row, its two nearest index rows by a kd-tree search; the match is
    // kept when 0.6 * d2 > d1 for the squared distances d1 <= d2. Returns the
    // flat list (query row, index row, ...) in query-row order. Empty when the
    // query side has no row or the index side fewer than two.
    static std::vector<int> matchDescriptors(const std::vector<float>& query, const std::vector<float>& index,
                                             int rowLength);

Q_SIGNALS:
    void percentageCompleted(int);

protected:
    void run() override;

private:
    std::vector<std::vector<float>>& descriptor_lists;
    std::vector<std::vector<int>>& matches;
    QReadWriteLock& lock_a;
    QReadWriteLock& lock_b;
    std::int32_t first_pair;
    std::int32_t last_pair;
    std::atomic<int>& progress_counter;
    ContextData* context_data;
    std::int32_t descriptor_length;
};

#endif
