#include "columnfilter.h"

#include "cpufeatures.h"

extern "C" {
#include <vl/imopv.h>
}

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace hvfeatures
{

namespace
{

static_assert(kPadByZero == VL_PAD_BY_ZERO && kPadByContinuity == VL_PAD_BY_CONTINUITY && kPadMask == VL_PAD_MASK &&
                  kTranspose == VL_TRANSPOSE,
              "the flags are VLFeat's");

// Columns filtered together: one 64-byte cache line of each source row.
constexpr std::ptrdiff_t kLanes = 16;
// Output rows and columns filtered before a transposed piece is written out
// (65 KiB on the stack): each destination row receives a run of 16 floats,
// one cache line.
constexpr std::ptrdiff_t kChunkRows = 16;
constexpr std::ptrdiff_t kPieceColumns = 1024;
// Rows of a gathered piece lie this many floats apart: not a multiple of 4 KiB,
// so that the 16 floats read for one destination row fall into different
// cache sets.
constexpr std::ptrdiff_t kBlockStride = kPieceColumns + 16;
static_assert(kChunkRows % 8 == 0, "whole chunks are transposed eight rows at a time");

typedef float Lanes8 __attribute__((vector_size(32)));

struct Job {
    float* dst;
    std::ptrdiff_t dstStride;
    const float* src;
    std::ptrdiff_t width;
    std::ptrdiff_t height;
    std::ptrdiff_t srcStride;
    const float* filter;
    std::ptrdiff_t begin;
    std::ptrdiff_t end;
    std::ptrdiff_t step;
    bool zeroPad;
    bool transpose;
};

// The source row that stands for row y, or -1 when it is left out.
inline std::ptrdiff_t sourceRow(const Job& job, std::ptrdiff_t y)
{
    if (y < 0)
        return job.zeroPad ? -1 : 0;
    if (y >= job.height)
        return job.zeroPad ? -1 : job.height - 1;
    return y;
}

// Adds f times the 16 floats at row to (a, b).
inline __attribute__((always_inline)) void addScaled(Lanes8& a, Lanes8& b, float f, const float* row)
{
    Lanes8 u;
    Lanes8 v;
    std::memcpy(&u, row, sizeof(u));
    std::memcpy(&v, row + 8, sizeof(v));
    a += f * u;
    b += f * v;
}

// Output row r of the kLanes columns from x on, into out[0..kLanes). The taps
// are summed from the filter's end down to its beginning, as VLFeat does; the
// file is compiled without contraction into fused multiply-adds.
inline __attribute__((always_inline)) void filterBlockRow(const Job& job, std::ptrdiff_t x, std::ptrdiff_t r,
                                                          float* out)
{
    const std::ptrdiff_t y = r * job.step;
    Lanes8 a = {};
    Lanes8 b = {};
    for (std::ptrdiff_t k = job.end; k >= job.begin; --k) {
        const std::ptrdiff_t source = sourceRow(job, y - k);
        if (source < 0)
            continue;
        addScaled(a, b, job.filter[k - job.begin], job.src + source * job.srcStride + x);
    }
    std::memcpy(out, &a, sizeof(a));
    std::memcpy(out + 8, &b, sizeof(b));
}

// Is every source row of output rows r .. r + count - 1 inside the image?
bool inside(const Job& job, std::ptrdiff_t r, std::ptrdiff_t count)
{
    return r * job.step - job.end >= 0 && (r + count - 1) * job.step - job.begin < job.height;
}

// Output rows r .. r + 3 of the kLanes columns from x on, all inside the
// image, into out + i * outStride. Four rows at once keep eight independent
// sums in flight; each is summed in the same order as filterBlockRow's.
inline __attribute__((always_inline)) void filterBlockRows4(const Job& job, std::ptrdiff_t x, std::ptrdiff_t r,
                                                            float* out, std::ptrdiff_t outStride)
{
    const std::ptrdiff_t next = job.step * job.srcStride;
    const float* row = job.src + (r * job.step - job.end) * job.srcStride + x;
    Lanes8 a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {};
    for (std::ptrdiff_t k = job.end; k >= job.begin; --k, row += job.srcStride) {
        const float f = job.filter[k - job.begin];
        addScaled(a0, b0, f, row);
        addScaled(a1, b1, f, row + next);
        addScaled(a2, b2, f, row + 2 * next);
        addScaled(a3, b3, f, row + 3 * next);
    }
    std::memcpy(out, &a0, sizeof(Lanes8));
    std::memcpy(out + 8, &b0, sizeof(Lanes8));
    std::memcpy(out + outStride, &a1, sizeof(Lanes8));
    std::memcpy(out + outStride + 8, &b1, sizeof(Lanes8));
    std::memcpy(out + 2 * outStride, &a2, sizeof(Lanes8));
    std::memcpy(out + 2 * outStride + 8, &b2, sizeof(Lanes8));
    std::memcpy(out + 3 * outStride, &a3, sizeof(Lanes8));
    std::memcpy(out + 3 * outStride + 8, &b3, sizeof(Lanes8));
}

// The same for the last columns of an image whose width is not a multiple of
// kLanes: `lanes` columns, one at a time.
void filterNarrowRow(const Job& job, std::ptrdiff_t x, std::ptrdiff_t lanes, std::ptrdiff_t r, float* out)
{
    const std::ptrdiff_t y = r * job.step;
    for (std::ptrdiff_t j = 0; j < lanes; ++j) {
        float acc = 0.0f;
        for (std::ptrdiff_t k = job.end; k >= job.begin; --k) {
            const std::ptrdiff_t source = sourceRow(job, y - k);
            if (source >= 0)
                acc += job.filter[k - job.begin] * job.src[source * job.srcStride + x + j];
        }
        out[j] = acc;
    }
}

// Output rows [r0, r0 + rows) of the columns [x0, x0 + cols), into out with
// rows outStride apart.
inline __attribute__((always_inline)) void filterPieceBody(const Job& job, std::ptrdiff_t r0, std::ptrdiff_t rows,
                                                           std::ptrdiff_t x0, std::ptrdiff_t cols, float* out,
                                                           std::ptrdiff_t outStride)
{
    for (std::ptrdiff_t x = x0; x < x0 + cols; x += kLanes) {
        std::ptrdiff_t lanes = std::min(kLanes, x0 + cols - x);
        // The last columns of a piece of at least kLanes columns as one more
        // whole block that overlaps the one before: the columns it repeats
        // get the same values again, and no column goes through the slow
        // one-at-a-time path (the small patches VLFeat smooths for every
        // feature are rarely a multiple of kLanes wide).
        if (lanes < kLanes && cols >= kLanes) {
            x = x0 + cols - kLanes;
            lanes = kLanes;
        }
        float* column = out + (x - x0);
        for (std::ptrdiff_t i = 0; i < rows;) {
            if (lanes == kLanes && i + 4 <= rows && inside(job, r0 + i, 4)) {
                filterBlockRows4(job, x, r0 + i, column + i * outStride, outStride);
                i += 4;
                continue;
            }
            if (lanes == kLanes)
                filterBlockRow(job, x, r0 + i, column + i * outStride);
            else
                filterNarrowRow(job, x, lanes, r0 + i, column + i * outStride);
            ++i;
        }
    }
}

// The same, compiled for processors with AVX2 and for any other.
__attribute__((target("avx2"))) void filterPieceAvx2(const Job& job, std::ptrdiff_t r0, std::ptrdiff_t rows,
                                                     std::ptrdiff_t x0, std::ptrdiff_t cols, float* out,
                                                     std::ptrdiff_t outStride)
{
    filterPieceBody(job, r0, rows, x0, cols, out, outStride);
}

void filterPiecePlain(const Job& job, std::ptrdiff_t r0, std::ptrdiff_t rows, std::ptrdiff_t x0, std::ptrdiff_t cols,
                      float* out, std::ptrdiff_t outStride)
{
    filterPieceBody(job, r0, rows, x0, cols, out, outStride);
}

// Writes the piece gathered in block (rows x cols, rows kBlockStride apart)
// transposed to out: block row i, column x goes to out[x * outStride + i].
void writeTransposedPlain(const float* block, std::ptrdiff_t rows, std::ptrdiff_t cols, std::ptrdiff_t fromColumn,
                          float* out, std::ptrdiff_t outStride)
{
    for (std::ptrdiff_t x = fromColumn; x < cols; ++x) {
        float* run = out + x * outStride;
        for (std::ptrdiff_t i = 0; i < rows; ++i)
            run[i] = block[i * kBlockStride + x];
    }
}

// Writes block rows i0 .. i0 + 7, columns x .. x + 7 transposed to out
// through registers.
__attribute__((target("avx2"), always_inline)) inline void
transpose8x8Avx2(const float* block, std::ptrdiff_t x, std::ptrdiff_t i0, float* out, std::ptrdiff_t outStride)
{
    const float* b = block + i0 * kBlockStride + x;
    const __m256 r0 = _mm256_loadu_ps(b);
    const __m256 r1 = _mm256_loadu_ps(b + kBlockStride);
    const __m256 r2 = _mm256_loadu_ps(b + 2 * kBlockStride);
    const __m256 r3 = _mm256_loadu_ps(b + 3 * kBlockStride);
    const __m256 r4 = _mm256_loadu_ps(b + 4 * kBlockStride);
    const __m256 r5 = _mm256_loadu_ps(b + 5 * kBlockStride);
    const __m256 r6 = _mm256_loadu_ps(b + 6 * kBlockStride);
    const __m256 r7 = _mm256_loadu_ps(b + 7 * kBlockStride);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
    const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
    const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    float* o = out + x * outStride + i0;
    _mm256_storeu_ps(o, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(o + outStride, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(o + 2 * outStride, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(o + 3 * outStride, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(o + 4 * outStride, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(o + 5 * outStride, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(o + 6 * outStride, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(o + 7 * outStride, _mm256_permute2f128_ps(s3, s7, 0x31));
}

// The same as writeTransposedPlain, eight rows by eight columns at a time
// through registers. A last run of rows or columns short of eight is written
// as one more whole tile that overlaps the one before (the values it repeats
// are the same), so that only pieces under eight rows or columns go element
// by element (the small patches VLFeat smooths for every feature are rarely a
// multiple of eight).
__attribute__((target("avx2"))) void writeTransposedAvx2(const float* block, std::ptrdiff_t rows, std::ptrdiff_t cols,
                                                         float* out, std::ptrdiff_t outStride)
{
    if (rows < 8 || cols < 8) {
        writeTransposedPlain(block, rows, cols, 0, out, outStride);
        return;
    }
    for (std::ptrdiff_t x = 0;; x += 8) {
        x = std::min(x, cols - 8);
        for (std::ptrdiff_t i0 = 0;; i0 += 8) {
            i0 = std::min(i0, rows - 8);
            transpose8x8Avx2(block, x, i0, out, outStride);
            if (i0 + 8 >= rows)
                break;
        }
        if (x + 8 >= cols)
            break;
    }
}

void writeTransposed(const float* block, std::ptrdiff_t rows, std::ptrdiff_t cols, float* out, std::ptrdiff_t outStride)
{
    if (hasAvx2())
        writeTransposedAvx2(block, rows, cols, out, outStride);
    else
        writeTransposedPlain(block, rows, cols, 0, out, outStride);
}

void filterPiece(const Job& job, std::ptrdiff_t r0, std::ptrdiff_t rows, std::ptrdiff_t x0, std::ptrdiff_t cols,
                 float* out, std::ptrdiff_t outStride)
{
    if (hasAvx2())
        filterPieceAvx2(job, r0, rows, x0, cols, out, outStride);
    else
        filterPiecePlain(job, r0, rows, x0, cols, out, outStride);
}

} // namespace

void convolveColumns(float* dst, std::size_t dstStride, const float* src, std::size_t width, std::size_t height,
                     std::size_t srcStride, const float* filter, std::ptrdiff_t filterBegin, std::ptrdiff_t filterEnd,
                     int step, unsigned flags)
{
    if (!dst || !src || !filter || width == 0 || height == 0 || filterEnd < filterBegin || step < 1)
        return;
    const Job job{dst,
                  static_cast<std::ptrdiff_t>(dstStride),
                  src,
                  static_cast<std::ptrdiff_t>(width),
                  static_cast<std::ptrdiff_t>(height),
                  static_cast<std::ptrdiff_t>(srcStride),
                  filter,
                  filterBegin,
                  filterEnd,
                  step,
                  (flags & kPadMask) == kPadByZero,
                  (flags & kTranspose) != 0};
    const std::ptrdiff_t outRows = (job.height - 1) / job.step + 1;
    // The image is swept along its rows, so that every source row is read
    // front to back; a transposed piece is gathered in `block` and written out
    // as one contiguous run per destination row.
    float block[kChunkRows * kBlockStride];
    for (std::ptrdiff_t r0 = 0; r0 < outRows; r0 += kChunkRows) {
        const std::ptrdiff_t rows = std::min(kChunkRows, outRows - r0);
        for (std::ptrdiff_t x0 = 0; x0 < job.width; x0 += kPieceColumns) {
            const std::ptrdiff_t cols = std::min(kPieceColumns, job.width - x0);
            if (!job.transpose) {
                filterPiece(job, r0, rows, x0, cols, job.dst + r0 * job.dstStride + x0, job.dstStride);
                continue;
            }
            filterPiece(job, r0, rows, x0, cols, block, kBlockStride);
            writeTransposed(block, rows, cols, job.dst + x0 * job.dstStride + r0, job.dstStride);
        }
    }
}

} // namespace hvfeatures

// VLFeat's column convolution, replaced by the layer's: VLFeat reaches it
// through the dynamic symbol table, and this library is loaded before VLFeat
// by everything that detects through it. The result is the same bit for bit.
extern "C" HVFEATURES_EXPORT void vl_imconvcol_vf(float* dst, vl_size dst_stride, float const* src, vl_size src_width,
                                                  vl_size src_height, vl_size src_stride, float const* filt,
                                                  vl_index filt_begin, vl_index filt_end, int step, unsigned int flags)
{
    hvfeatures::convolveColumns(dst, dst_stride, src, src_width, src_height, src_stride, filt, filt_begin, filt_end,
                                step, flags);
}
