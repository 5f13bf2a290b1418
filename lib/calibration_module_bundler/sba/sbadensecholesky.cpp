#include "sbadensecholesky.h"

#include "common_libs/util/taskpool.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace
{

// Block order: small enough that a block of L and the block it updates stay in
// the core's cache, large enough that the product kernel runs at full speed.
constexpr int kBlock = 64;

// Below this order the factorisation runs its blocks one after the other: a
// step's work does not pay for the hand-over to the pool. The arithmetic is
// the same either way.
constexpr int kPoolOrder = 3 * kBlock;

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using BlockMap = Eigen::Map<RowMajor, 0, Eigen::OuterStride<>>;
using ConstBlockMap = Eigen::Map<const RowMajor, 0, Eigen::OuterStride<>>;

// Sum of x[p] y[p] over p in [0, count), in four interleaved partial sums
// (independent additions keep the processor busy) added in a fixed order.
double dot(const double* x, const double* y, int count)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int p = 0;
    for (; p + 4 <= count; p += 4) {
        s0 += x[p] * y[p];
        s1 += x[p + 1] * y[p + 1];
        s2 += x[p + 2] * y[p + 2];
        s3 += x[p + 3] * y[p + 3];
    }
    for (; p < count; ++p)
        s0 += x[p] * y[p];
    return (s0 + s1) + (s2 + s3);
}

struct Factorisation {
    double* a;
    int n;

    double* at(int row, int column) const { return a + static_cast<std::size_t>(row) * n + column; }
    int blockSize(int block) const { return std::min(kBlock, n - block * kBlock); }

    // The diagonal block of step k, already updated by the earlier steps;
    // returns 0 or the global order of the failing minor.
    int factorDiagonal(int k) const
    {
        const int first = k * kBlock;
        const int size = blockSize(k);
        for (int j = 0; j < size; ++j) {
            const double* rowJ = at(first + j, first);
            const double pivot = *at(first + j, first + j) - dot(rowJ, rowJ, j);
            if (!(pivot > 0.0))
                return first + j + 1;
            const double diagonal = std::sqrt(pivot);
            *at(first + j, first + j) = diagonal;
            for (int i = j + 1; i < size; ++i) {
                const double* rowI = at(first + i, first);
                *at(first + i, first + j) = (*at(first + i, first + j) - dot(rowI, rowJ, j)) / diagonal;
            }
        }
        return 0;
    }

    // Block (i, k) of L: the updated block times L_kk^-T, row by row.
    void solvePanel(int i, int k) const
    {
        const int first = k * kBlock;
        const int size = blockSize(k);
        const int rowFirst = i * kBlock;
        const int rows = blockSize(i);
        for (int r = 0; r < rows; ++r) {
            double* x = at(rowFirst + r, first);
            for (int j = 0; j < size; ++j) {
                const double* lj = at(first + j, first);
                x[j] = (x[j] - dot(x, lj, j)) / lj[j];
            }
        }
    }

    // A_ij -= L_ik L_jk^T for k < j <= i; a diagonal block only in its lower
    // triangle, the upper one being outside the factor.
    void update(int i, int j, int k) const
    {
        const int inner = blockSize(k);
        const int rows = blockSize(i);
        const int cols = blockSize(j);
        const Eigen::OuterStride<> stride(n);
        ConstBlockMap lik(at(i * kBlock, k * kBlock), rows, inner, stride);
        ConstBlockMap ljk(at(j * kBlock, k * kBlock), cols, inner, stride);
        BlockMap aij(at(i * kBlock, j * kBlock), rows, cols, stride);
        if (i != j) {
            aij.noalias() -= lik * ljk.transpose();
            return;
        }
        RowMajor product(rows, cols);
        product.noalias() = lik * ljk.transpose();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c <= r; ++c)
                aij(r, c) -= product(r, c);
    }
};

} // namespace

int sbaCholeskyFactor(double* a, int n)
{
    if (n <= 0)
        return 0;
    const Factorisation f{a, n};
    const int blocks = (n + kBlock - 1) / kBlock;
    const bool onPool = n >= kPoolOrder;
    std::vector<std::pair<int, int>> pairs;
    for (int k = 0; k < blocks; ++k) {
        const int failed = f.factorDiagonal(k);
        if (failed != 0)
            return failed;
        const int below = blocks - k - 1;
        if (below == 0)
            break;
        // Trailing blocks (i, j), k < j <= i, each updated by one task.
        pairs.clear();
        for (int i = k + 1; i < blocks; ++i)
            for (int j = k + 1; j <= i; ++j)
                pairs.emplace_back(i, j);
        const auto panel = [&](int t) { f.solvePanel(k + 1 + t, k); };
        const auto trailing = [&](int t) {
            const std::pair<int, int>& ij = pairs[static_cast<std::size_t>(t)];
            f.update(ij.first, ij.second, k);
        };
        if (onPool) {
            hv::util::TaskPool::instance().parallelFor(below, panel);
            hv::util::TaskPool::instance().parallelFor(static_cast<int>(pairs.size()), trailing);
        } else {
            for (int t = 0; t < below; ++t)
                panel(t);
            for (int t = 0; t < static_cast<int>(pairs.size()); ++t)
                trailing(t);
        }
    }
    return 0;
}

void sbaCholeskySolve(const double* l, double* b, int n)
{
    const auto at = [l, n](int row, int column) { return l[static_cast<std::size_t>(row) * n + column]; };
    // L y = b, row by row.
    for (int i = 0; i < n; ++i)
        b[i] = (b[i] - dot(l + static_cast<std::size_t>(i) * n, b, i)) / at(i, i);
    // L^T x = y, last unknown first; each solved unknown is taken out of the
    // rows above it along row i of L (contiguous in memory).
    for (int i = n - 1; i >= 0; --i) {
        b[i] /= at(i, i);
        const double xi = b[i];
        const double* row = l + static_cast<std::size_t>(i) * n;
        for (int p = 0; p < i; ++p)
            b[p] -= row[p] * xi;
    }
}
