#ifndef SBACRSM_H
#define SBACRSM_H

#include "sbaexport.h"

#include <vector>

// Compressed-row index of an nr x nc visibility mask (rows are points, columns
// cameras). val[k] is the measurement number of element k (0..nnz-1 in row
// order), colidx[k] its column; row i occupies rowptr[i]..rowptr[i+1]-1.
// The three arrays share one allocation (val, colidx, rowptr).
struct SbaCrsm {
    int nr = 0;
    int nc = 0;
    int nnz = 0;
    int* val = nullptr;
    int* colidx = nullptr;
    int* rowptr = nullptr;
};

// Sets the counts and allocates the arrays; returns 0, or -1 when memory is
// exhausted (message on standard error, index left empty).
HVSBA_EXPORT int sba_crsm_alloc(SbaCrsm* index, int nr, int nc, int nnz);
HVSBA_EXPORT void sba_crsm_free(SbaCrsm* index);

// Fills an allocated index from an nr x nc byte mask (row-major).
HVSBA_EXPORT void sba_crsm_fill(SbaCrsm* index, const char* mask);

// Positions (into val) and columns of row i; returns their count.
HVSBA_EXPORT int sba_crsm_row_elements(const SbaCrsm* index, int i, int* positions, int* columns);
// Positions and rows of the elements of column j, rows increasing; returns their count.
HVSBA_EXPORT int sba_crsm_col_elements(const SbaCrsm* index, int j, int* positions, int* rows);
// Every column's elements at once: column j's positions (into val) and rows,
// rows increasing, are positions[start[j]..start[j+1]) and rows[...]. Throws
// std::bad_alloc when memory runs out.
HVSBA_EXPORT void sba_crsm_column_view(const SbaCrsm* index, std::vector<int>& start, std::vector<int>& positions,
                                       std::vector<int>& rows);
// Position of element (i, j) given element (i, jp) at jp_position, or -1.
HVSBA_EXPORT int sba_crsm_find_near(const SbaCrsm* index, int i, int j, int jp, int jp_position);

#endif
