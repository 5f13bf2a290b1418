#ifndef HV_POISSON_SPARSEMATRIX_H
#define HV_POISSON_SPARSEMATRIX_H

#include "allocator.h"
#include "hvpoisson_export.h"

#include <cstddef>
#include <vector>

namespace hv
{
namespace poisson
{

// Dense vector of 64-bit reals.
class HVPOISSON_EXPORT DenseVector
{
public:
    std::vector<double> data;

    DenseVector() = default;
    explicit DenseVector(std::size_t n) { resize(n); }
    std::size_t size() const { return data.size(); }
    // Sizes to n; every entry becomes 0.
    void resize(std::size_t n) { data.assign(n, 0.0); }
    double& operator[](std::size_t i) { return data[i]; }
    double operator[](std::size_t i) const { return data[i]; }
    // Sum over this vector's size; large vectors are summed in fixed chunks on
    // the task pool, the partial sums added in chunk order.
    double dot(const DenseVector& other) const;
    DenseVector operator-(const DenseVector& b) const;
};

struct RowEntry {
    int column = -1;
    float value = 0;
};

// Row-wise sparse matrix. With the process-wide pooledRows flag set, rows are
// runs of entryPool and are never freed one by one; otherwise each row owns its
// storage. Not thread-safe while rows are set; products only read.
class HVPOISSON_EXPORT SparseMatrix
{
public:
    static bool pooledRows;
    static Allocator<RowEntry> entryPool;

    int rows = 0;
    std::vector<int> rowSizes;
    std::vector<RowEntry*> rowEntries;

    SparseMatrix() = default;
    ~SparseMatrix();
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;

    void resize(int r);
    // Gives row r room for n entries (from the pool with pooledRows, else its
    // own array); throws std::length_error when a pooled row exceeds a block.
    void setRowSize(int r, int n);

private:
    std::vector<std::unique_ptr<RowEntry[]>> ownedRows_;
    void freeRows();
};

// Symmetric matrix stored by halves: each unordered pair {i, j} once, in one of
// the two rows, and the diagonal entry A[i][i] as A[i][i]/2 in row i.
class HVPOISSON_EXPORT SymmetricSparseMatrix : public SparseMatrix
{
public:
    // out = A * in. Rows are split into one chunk per pool thread, each chunk
    // filling its own partial vector; the partials are added in chunk order, so
    // a fixed thread count gives the same result on every run.
    void multiply(const DenseVector& in, DenseVector& out) const;
    DenseVector product(const DenseVector& in) const;

    // Conjugate gradients from x (zeroed first when reset is non-zero); returns
    // the number of completed iterations.
    static int solve(const SymmetricSparseMatrix& M, const DenseVector& b, int iterationLimit, DenseVector& x,
                     double tolerance, int reset);
};

} // namespace poisson
} // namespace hv

#endif
