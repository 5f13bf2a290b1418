/*
 * Finds the k-th smallest value by repeated partitioning and sorts values together with a
 * permutation by quicksort. Selection reorders its input, so the copy variants run it on a scratch
 * vector. The sort direction is a process-wide flag that the setters change and that each
 * qsort_perm_r call reads on entry, recursive calls included; it must therefore be set before a
 * sort starts and stay put until it ends.
 */
#include "orderstatistics.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace
{

// 0 ascending, 1 descending.
int g_sortOrder = 1;

inline bool before(double a, double b, int order)
{
    return order == 0 ? (a < b) : (a > b);
}

} // namespace

int kth_element_partition(int n, double* values)
{
    // The pivot is parked at the end so the scan below cannot move it.
    std::swap(values[n / 2], values[n - 1]);
    const double pivot = values[n - 1];
    int store = 0;
    for (int i = 0; i < n - 1; i++) {
        // Everything in [0, store) is below the pivot. For {3, 1, 2} the pivot is 1, nothing is
        // smaller, and the result is {1, 2, 3} with index 0.
        if (values[i] < pivot) {
            std::swap(values[i], values[store]);
            store++;
        }
    }
    std::swap(values[store], values[n - 1]);
    return store;
}

double kth_element(int n, int k, double* values)
{
    if (k >= n || k < 0) {
        std::printf("[kth_element] Error: k should be < n\n");
        return 0.0;
    }
    while (k < n) {
        const int p = kth_element_partition(n, values);
        if (p == k)
            return values[p];
        if (k < p) {
            n = p;
        } else {
            // The pivot and all before it are dropped, so k is counted from the new start: k = 5
            // with p = 2 becomes 2.
            values += p + 1;
            n -= p + 1;
            k -= p + 1;
        }
    }
    return 0.0;
}

double kth_element_of_copy(int n, int k, const double* values)
{
    std::vector<double> copy(values, values + (n > 0 ? n : 0));
    return kth_element(n, k, copy.data());
}

double median_of_copy(int n, const double* values)
{
    return kth_element_of_copy(n, n / 2, values);
}

void qsort_set_ascending()
{
    g_sortOrder = 0;
}

void qsort_set_descending()
{
    g_sortOrder = 1;
}

void qsort_perm_r(int n, double* values, int* perm)
{
    const int order = g_sortOrder;
    while (n > 1) {
        const double pivot = values[n / 2];
        int i = 0, j = n - 1;
        while (i <= j) {
            // The strict comparison stops at values equal to the pivot, which keeps both scans
            // inside the array.
            while (before(values[i], pivot, order))
                i++;
            while (before(pivot, values[j], order))
                j--;
            if (i <= j) {
                std::swap(values[i], values[j]);
                std::swap(perm[i], perm[j]);
                i++;
                j--;
            }
        }
        // [0, j] before the meeting point recursively, [i, n) by iteration.
        if (j > 0)
            qsort_perm_r(j + 1, values, perm);
        values += i;
        perm += i;
        n -= i;
    }
}

void qsort_perm(int n, double* values, int* perm)
{
    for (int i = 0; i < n; i++)
        perm[i] = i;
    // Values that are not numbers compare false with everything; they are
    // moved behind the numbers (in their input order) and the numbers sorted.
    int numbers = 0;
    std::vector<std::pair<double, int>> nans;
    for (int i = 0; i < n; i++) {
        if (std::isnan(values[i])) {
            nans.emplace_back(values[i], perm[i]);
        } else {
            // numbers never exceeds i, so compacting in place overwrites only values already read.
            values[numbers] = values[i];
            perm[numbers] = perm[i];
            numbers++;
        }
    }
    for (std::size_t i = 0; i < nans.size(); i++) {
        values[numbers + static_cast<int>(i)] = nans[i].first;
        perm[numbers + static_cast<int>(i)] = nans[i].second;
    }
    qsort_perm_r(numbers, values, perm);
}

int round_int(double x)
{
    // The cast cuts towards zero, so the half is added away from it: 2.5 gives 3 and -2.5 gives
    // -3.
    if (x >= 0.0)
        return static_cast<int>(x + 0.5);
    return static_cast<int>(x - 0.5);
}
