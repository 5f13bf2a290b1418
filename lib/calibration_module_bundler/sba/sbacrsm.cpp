/*
 * Builds and queries a compressed-row index of a visibility mask. Allocation sets the sizes and
 * the filling step writes the arrays that the lookups read, so a fill has to come before a lookup.
 * Columns increase within a row, and the binary search behind the single-element and single-column
 * lookups relies on that order.
 */
#include "sbacrsm.h"

#include <cstddef>
#include <cstdio>
#include <new>

int sba_crsm_alloc(SbaCrsm* index, int nr, int nc, int nnz)
{
    index->nr = nr;
    index->nc = nc;
    index->nnz = nnz;
    // Room for val (nnz), colidx (nnz) and rowptr (nr + 1): with nr = 3 and nnz = 5 that is 14
    // ints, colidx starting at 5 and rowptr at 10.
    const std::size_t count = 2 * static_cast<std::size_t>(nnz) + static_cast<std::size_t>(nr) + 1;
    int* block = (nr < 0 || nnz < 0) ? nullptr : new (std::nothrow) int[count];
    if (!block) {
        std::fprintf(stderr, "SBA: memory allocation request failed in sba_crsm_alloc() [nr=%d, nc=%d, nnz=%d]\n", nr,
                     nc, nnz);
        index->nr = index->nc = index->nnz = -1;
        index->val = index->colidx = index->rowptr = nullptr;
        return -1;
    }
    index->val = block;
    index->colidx = block + nnz;
    index->rowptr = block + 2 * static_cast<std::size_t>(nnz);
    return 0;
}

void sba_crsm_free(SbaCrsm* index)
{
    // val is the start of the shared block, so this one delete releases colidx and rowptr too.
    delete[] index->val;
    index->nr = index->nc = index->nnz = -1;
    index->val = index->colidx = index->rowptr = nullptr;
}

// The mask must hold no more than the nnz set bytes allocated for, as k is not checked against it.
// The 2 x 3 mask 1 0 1 / 0 1 0 gives colidx 0 2 1 and rowptr 0 2 3.
void sba_crsm_fill(SbaCrsm* index, const char* mask)
{
    int k = 0;
    for (int i = 0; i < index->nr; ++i) {
        index->rowptr[i] = k;
        const char* row = mask + static_cast<std::size_t>(i) * index->nc;
        for (int j = 0; j < index->nc; ++j)
            if (row[j]) {
                index->val[k] = k;
                index->colidx[k] = j;
                ++k;
            }
    }
    index->rowptr[index->nr] = k;
}

int sba_crsm_row_elements(const SbaCrsm* index, int i, int* positions, int* columns)
{
    const int low = index->rowptr[i];
    const int high = index->rowptr[i + 1];
    for (int k = low; k < high; ++k) {
        positions[k - low] = k;
        columns[k - low] = index->colidx[k];
    }
    return high - low;
}

namespace
{

// Position of column j among colidx[low..high), or -1.
int searchColumn(const SbaCrsm* index, int low, int high, int j)
{
    // From here high is inclusive; an empty row ends up with high < low and yields -1.
    --high;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int c = index->colidx[mid];
        if (c == j)
            return mid;
        if (c < j)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

} // namespace

int sba_crsm_col_elements(const SbaCrsm* index, int j, int* positions, int* rows)
{
    int count = 0;
    for (int i = 0; i < index->nr; ++i) {
        const int k = searchColumn(index, index->rowptr[i], index->rowptr[i + 1], j);
        if (k >= 0) {
            positions[count] = k;
            rows[count] = i;
            ++count;
        }
    }
    return count;
}

void sba_crsm_column_view(const SbaCrsm* index, std::vector<int>& start, std::vector<int>& positions,
                          std::vector<int>& rows)
{
    const int nnz = index->nr > 0 ? index->rowptr[index->nr] : 0;
    start.assign(static_cast<std::size_t>(index->nc) + 1, 0);
    // Counts go one slot up so that the running sum leaves each column's first slot in start:
    // colidx 0 2 0 with nc = 3 gives 0 2 0 1, then 0 2 2 3.
    for (int k = 0; k < nnz; ++k)
        ++start[static_cast<std::size_t>(index->colidx[k]) + 1];
    for (int j = 0; j < index->nc; ++j)
        start[static_cast<std::size_t>(j) + 1] += start[static_cast<std::size_t>(j)];
    positions.resize(static_cast<std::size_t>(nnz));
    rows.resize(static_cast<std::size_t>(nnz));
    // Write cursors are a copy, because start itself must survive as the result.
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int i = 0; i < index->nr; ++i)
        for (int k = index->rowptr[i]; k < index->rowptr[i + 1]; ++k) {
            const int slot = next[static_cast<std::size_t>(index->colidx[k])]++;
            positions[static_cast<std::size_t>(slot)] = k;
            rows[static_cast<std::size_t>(slot)] = i;
        }
}

int sba_crsm_find_near(const SbaCrsm* index, int i, int j, int jp, int jp_position)
{
    if (j == jp)
        return jp_position;
    // Columns increase along the row, so only the side of jp_position that can hold j is searched.
    if (j > jp) {
        return searchColumn(index, jp_position + 1, index->rowptr[i + 1], j);
    }
    return searchColumn(index, index->rowptr[i], jp_position, j);
}
