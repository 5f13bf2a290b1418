#ifndef ORDERSTATISTICS_H
#define ORDERSTATISTICS_H

// Selection, sorting with a permutation and rounding.

#include "hvsfmglobal.h"

// k-th smallest value (k from 0); values are reordered. k >= n prints an
// error and gives 0.0.
HVSFM_EXPORT double kth_element(int n, int k, double* values);
HVSFM_EXPORT double kth_element_of_copy(int n, int k, const double* values);
// Upper median (rank n/2).
HVSFM_EXPORT double median_of_copy(int n, const double* values);
// Lomuto partition around the middle value; returns the pivot's final index.
HVSFM_EXPORT int kth_element_partition(int n, double* values);

// Process-wide sort order of qsort_perm: descending until set otherwise.
HVSFM_EXPORT void qsort_set_ascending();
HVSFM_EXPORT void qsort_set_descending();

// Sorts values in place in the current order; perm[i] is the input index of
// the value now at i. Values that are not numbers end up last.
HVSFM_EXPORT void qsort_perm(int n, double* values, int* perm);
// Recursive part of qsort_perm (perm carried along, not initialised).
HVSFM_EXPORT void qsort_perm_r(int n, double* values, int* perm);

// Nearest integer, halves away from zero.
HVSFM_EXPORT int round_int(double x);

// Orders detected key points by response, strongest first.
template <class KeyPointT> bool keypoint_response_greater(const KeyPointT& a, const KeyPointT& b)
{
    return static_cast<float>(a.response) > static_cast<float>(b.response);
}

#endif
