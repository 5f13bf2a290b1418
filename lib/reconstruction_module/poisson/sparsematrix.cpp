/*
 * Dense vector arithmetic and a half-stored symmetric matrix, combined in a conjugate gradient
 * solver. A matrix is sized with resize, each row gets its storage from setRowSize, and the
 * entries are then written through rowEntries before a product reads them. solve drives the rest:
 * each iteration makes one matrix product and a few dot products. Small inputs run inline, while
 * large ones are cut into chunks whose number depends on the data size or a constant, so rounding
 * does not vary with the thread count.
 */
#include "sparsematrix.h"

#include "common_libs/util/taskpool.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hv
{
namespace poisson
{

bool SparseMatrix::pooledRows = false;
Allocator<RowEntry> SparseMatrix::entryPool;

namespace
{

// Below this size a loop runs inline: the pool's hand-off costs more than it saves.
constexpr std::size_t kParallelMinimum = 1 << 14;
constexpr std::size_t kDotChunk = 1 << 13;
constexpr int kProductChunks = 8;

} // namespace

double DenseVector::dot(const DenseVector& other) const
{
    const std::size_t n = size();
    if (n < kParallelMinimum) {
        double s = 0;
        for (std::size_t k = 0; k < n; ++k)
            s += data[k] * other.data[k];
        return s;
    }
    // Fixed chunks, independent of the thread count: every thread count gives
    // the same sum.
    const int chunks = int((n + kDotChunk - 1) / kDotChunk);
    std::vector<double> partial(chunks, 0.0);
    util::TaskPool::instance().parallelFor(chunks, [&](int c) {
        const std::size_t b = std::size_t(c) * kDotChunk, e = std::min(n, b + kDotChunk);
        double s = 0;
        for (std::size_t k = b; k < e; ++k)
            s += data[k] * other.data[k];
        partial[c] = s;
    });
    double s = 0;
    for (double p : partial)
        s += p;
    return s;
}

DenseVector DenseVector::operator-(const DenseVector& b) const
{
    // The loop runs over this vector's size, so b needs at least as many entries.
    DenseVector r(size());
    for (std::size_t k = 0; k < size(); ++k)
        r.data[k] = data[k] - b.data[k];
    return r;
}

SparseMatrix::~SparseMatrix()
{
    freeRows();
    rows = 0;
}

void SparseMatrix::freeRows()
{
    // Row arrays owned by the matrix are released here. Pooled rows merely lose their pointers,
    // and their memory stays with entryPool.
    ownedRows_.clear();
    rowSizes.clear();
    rowEntries.clear();
}

void SparseMatrix::resize(int r)
{
    // Old rows are dropped, not carried over: after a resize each row has size 0 and a null
    // pointer until setRowSize is called for it.
    if (rows)
        freeRows();
    rows = r;
    if (r) {
        rowSizes.assign(r, 0);
        rowEntries.assign(r, nullptr);
        if (!pooledRows)
            ownedRows_.resize(r);
    }
}

void SparseMatrix::setRowSize(int r, int n)
{
    if (pooledRows) {
        rowEntries[r] = entryPool.take(n);
    } else {
        // ownedRows_ is still empty if pooledRows was set during resize and cleared since, so it
        // is brought to the row count before being indexed.
        if (ownedRows_.size() != std::size_t(rows))
            ownedRows_.resize(rows);
        // reset frees the row's earlier array, so its old entries are lost and pointers to them
        // become invalid. A size of 0 leaves the row null, which the product loops never
        // dereference.
        ownedRows_[r].reset(n > 0 ? new RowEntry[n] : nullptr);
        rowEntries[r] = ownedRows_[r].get();
    }
    rowSizes[r] = n;
}

void SymmetricSparseMatrix::multiply(const DenseVector& in, DenseVector& out) const
{
    // This zeroes out before in is read, so the two must be different vectors.
    out.resize(rows);
    // Both updates of an entry in the stored order, as the half storage asks.
    auto rowRange = [&](int r0, int r1, double* o) {
        const double* x = in.data.data();
        for (int i = r0; i < r1; ++i) {
            const RowEntry* e = rowEntries[i];
            const int n = rowSizes[i];
            const double xi = x[i];
            int k = 0;
            // Unrolled by four, yet the additions happen in the same order as in the plain loop
            // below, which handles the last n % 4 entries.
            for (; k + 4 <= n; k += 4) {
                for (int u = 0; u < 4; ++u) {
                    const double v = e[k + u].value;
                    // An entry (i, j) serves both A[i][j] and A[j][i]. On the diagonal both
                    // updates hit o[i], which is why half the value is stored: A[i][i] = 6 is kept
                    // as 3, and with x[i] = 2 the sum is 6 + 6 = 12.
                    o[i] += v * x[e[k + u].column];
                    o[e[k + u].column] += v * xi;
                }
            }
            for (; k < n; ++k) {
                const double v = e[k].value;
                o[i] += v * x[e[k].column];
                o[e[k].column] += v * xi;
            }
        }
    };
    if (std::size_t(rows) < kParallelMinimum) {
        rowRange(0, rows, out.data.data());
        return;
    }
    // A fixed number of row chunks, whatever the thread count, each scattering
    // into its own partial vector; the partials are added in chunk order. The
    // product is therefore the same for every thread count and every run.
    const int chunks = kProductChunks;
    // Row i also writes to o[column] for columns outside its chunk, so chunks sharing one output
    // would race.
    std::vector<std::vector<double>> partial(chunks);
    util::TaskPool& pool = util::TaskPool::instance();
    pool.parallelFor(chunks, [&](int c) {
        partial[c].assign(rows, 0.0);
        // The 64-bit product keeps rows * c from overflowing int. With rows = 20000, chunk 1
        // covers rows 2500 to 4999, and neighbouring chunks meet without gap or overlap.
        const int r0 = int((long long)rows * c / chunks), r1 = int((long long)rows * (c + 1) / chunks);
        rowRange(r0, r1, partial[c].data());
    });
    const int slices = int((std::size_t(rows) + kDotChunk - 1) / kDotChunk);
    // The second pass splits by output row, so each slice writes its own part of out and just
    // reads the partials.
    pool.parallelFor(slices, [&](int sl) {
        const std::size_t r0 = std::size_t(sl) * kDotChunk, r1 = std::min(std::size_t(rows), r0 + kDotChunk);
        for (std::size_t r = r0; r < r1; ++r) {
            double s = 0;
            for (int p = 0; p < chunks; ++p)
                s += partial[p][r];
            out.data[r] = s;
        }
    });
}

DenseVector SymmetricSparseMatrix::product(const DenseVector& in) const
{
    DenseVector out(rows);
    multiply(in, out);
    return out;
}

int SymmetricSparseMatrix::solve(const SymmetricSparseMatrix& M, const DenseVector& b, int iterationLimit,
                                 DenseVector& x, double tolerance, int reset)
{
    const std::size_t n = b.size();
    DenseVector Md(n);
    if (reset)
        x.resize(n);
    DenseVector r = b - M.product(x);
    DenseVector d = r;
    double rr = r.dot(r);
    const double bb = b.dot(b);
    // A right-hand side this small gets the zero solution, whatever start x held. Past this point
    // bb is above the tolerance and can serve as divisor below.
    if (tolerance >= bb) {
        std::fill(x.data.begin(), x.data.end(), 0.0);
        return 0;
    }
    int i = 0;
    for (; i < iterationLimit; ++i) {
        M.multiply(d, Md);
        const double t = d.dot(Md);
        if (tolerance >= std::fabs(t))
            break;
        const double alpha = rr / t;
        for (std::size_t k = 0; k < n; ++k) {
            r.data[k] -= alpha * Md.data[k];
            x.data[k] += alpha * d.data[k];
        }
        const double rr2 = r.dot(r);
        // Both sides are squared lengths, so a tolerance of 1e-6 stops at a residual of about 1e-3
        // times the length of b.
        if (tolerance >= rr2 / bb)
            break;
        const double beta = rr2 / rr;
        if (tolerance >= beta)
            break;
        // The new direction needs the updated residual and the old direction together, so this
        // follows the update of r and precedes the replacement of rr.
        for (std::size_t k = 0; k < n; ++k)
            d.data[k] = beta * d.data[k] + r.data[k];
        rr = rr2;
    }
    return i;
}

} // namespace poisson
} // namespace hv
