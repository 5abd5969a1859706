// Real-to-real trigonometric transforms (type-IV cosine and sine, type-II and type-III sine)
// through FFTW.
//
// With x the N input values and y the N results, k = 0 .. N-1:
//   Dct4: y_k = 2 sum_{j<N}   x_j cos(pi (j + 1/2)(k + 1/2) / N)                  (REDFT11)
//   Dst4: y_k = 2 sum_{j<N}   x_j sin(pi (j + 1/2)(k + 1/2) / N)                  (RODFT11)
//   Dst2: y_k = 2 sum_{j<N}   x_j sin(pi (j + 1/2)(k + 1)   / N)                  (RODFT10)
//   Dst3: y_k = (-1)^k x_{N-1} + 2 sum_{j<N-1} x_j sin(pi (j + 1)(k + 1/2) / N)   (RODFT01)
// These are FFTW's r2r kinds REDFT11, RODFT11, RODFT10 and RODFT01, scaling included. Inverse
// pairs: Dct4(Dct4(x)) = Dst4(Dst4(x)) = Dst3(Dst2(x)) = Dst2(Dst3(x)) = 2N x.
//
// Every call makes its own FFTW plan (FFTW_ESTIMATE) and destroys it before returning; nothing
// is cached. FFTW's planner is not thread-safe: call these only from the thread that holds the
// Python interpreter lock, never from worker threads.
//
// Rounding: the algorithm depends only on the length and the kind (mod.cpp), and FFTW works only
// in fftw_malloc buffers of one fixed alignment (FFTW picks SIMD code by alignment). So the same
// call made twice gives the same bits, whatever the alignment of the caller's arrays, and
// `forward_columns` gives for each column the same bits as `forward` on that column.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavu::transformations::fft {

enum class TransformKind : std::uint8_t {
    Dct4 = 0,
    Dst4 = 1,
    Dst2 = 2,
    Dst3 = 3,
};

// One column of a batch: `n` doubles read from `input` and `n` results written to `output`
// (negated by an exact sign flip when `negate` is set). `input` and `output` may be the same
// array; distinct columns must not overlap.
struct Column {
    const double* input;
    double* output;
    bool negate;
};

// A transform length and kind; a plain value, freely copied, holding no plan or memory.
struct FFTWwrapper {
    std::uint64_t n;
    TransformKind kind;

    // Returns the transform of exactly `n` values (the failed equality `left == right` with
    // left = input.size(), right = n otherwise). Length 0 gives an empty result, except for Dst3,
    // which panics "index out of bounds: the len is 0 but the index is 18446744073709551615".
    std::vector<double> forward(std::span<const double> input) const;

    // Transforms every column of `columns` with one plan made for this call; each column's result
    // is bit-identical to `forward` of that column. Length 0 behaves as in `forward` (nothing
    // written; Dst3 panics when there is at least one column).
    void forward_columns(std::span<const Column> columns) const;
};

// `dst4.forward_columns(dst4_columns)` and `dct4.forward_columns(dct4_columns)`, the same
// results bit for bit; when both wrappers have one even length, both kinds run on one plan and
// one set of twiddle factors made for this call.
void forward_type4_columns(const FFTWwrapper& dst4, std::span<const Column> dst4_columns,
                           const FFTWwrapper& dct4, std::span<const Column> dct4_columns);

}  // namespace tavu::transformations::fft
