#include "preconditioning.hpp"

#include "panic.hpp"
#include "value_error.hpp"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

namespace tavu {

namespace {

using transformations::fft::FFTWwrapper;
using transformations::fft::TransformKind;

constexpr double preconditioning_pi = 3.141592653589793;
constexpr double preconditioning_three_pi_half = 4.71238898038469;  // 3 pi / 2

[[noreturn]] void preconditioning_length_error(std::string_view method, std::size_t length,
                                               std::uint64_t n_t) {
    throw ValueError("EigenBasisTransformLowestOrder: " + std::string(method) + ": input length " +
                     std::to_string(length) + " does not match n_t " + std::to_string(n_t));
}

// Work is counted in terms of the series (two divisions each, about 2 ns); the sine, the cosine
// and the rest of the closed form of one index cost about as much as five terms.
constexpr std::uint64_t preconditioning_index_overhead = 5;

// Below this much work, n_t (n_terms + 5), the calling thread computes alone: handing the range
// to polling workers and collecting it again costs 2 to 3 µs, about what one thread needs for
// 1000 to 1500 terms, and the pool won clearly only from there on (measured with 8 workers at
// n_terms = 0, 8 and 64).
constexpr std::uint64_t preconditioning_serial_work = 1536;

// The least work of a chunk that the pool hands to another thread: about a microsecond, far more
// than claiming it costs.
constexpr std::uint64_t preconditioning_chunk_work = 512;

// The work of one index, saturated well above the thresholds (so that nothing overflows).
std::uint64_t preconditioning_index_cost(std::uint64_t n_terms) {
    return std::min(n_terms, preconditioning_serial_work) + preconditioning_index_overhead;
}

// n slots for the eigenvalues, or "capacity overflow" / a refused allocation.
std::vector<double> preconditioning_slots(std::uint64_t n) {
    checked_bytes(n, sizeof(double));
    return std::vector<double>(static_cast<std::size_t>(n));
}

}  // namespace

EigenBasisTransformLowestOrder::EigenBasisTransformLowestOrder(std::uint64_t n_t, double T)
    : n_t(n_t),
      T(T),
      forward_dst(FFTWwrapper{n_t, TransformKind::Dst2}),
      inverse_dst(FFTWwrapper{n_t, TransformKind::Dst3}) {}

std::vector<double> EigenBasisTransformLowestOrder::forward_transform(
    std::span<const double> input) const {
    if (input.size() != n_t) [[unlikely]] {
        preconditioning_length_error("forward_transform", input.size(), n_t);
    }
    // FFTW's RODFT10 is twice the unnormalised DST-II.
    std::vector<double> values = forward_dst.forward(input);
    for (double& v : values) {
        v = v * 0.5;
    }
    return values;
}

std::vector<double> EigenBasisTransformLowestOrder::inverse_transform(
    std::span<const double> input) const {
    if (input.size() != n_t) [[unlikely]] {
        preconditioning_length_error("inverse_transform", input.size(), n_t);
    }
    // RODFT01(RODFT10(x)) = 2N x: forward_transform takes the factor 1/2, this one 1/N, applied as
    // a multiplication by the rounded reciprocal.
    std::vector<double> values = inverse_dst.forward(input);
    const double factor = 1.0 / static_cast<double>(input.size());
    for (double& v : values) {
        v = v * factor;
    }
    return values;
}

// lambda_l = (3 pi / (2T)) (2l + 1)^4 (sin(theta) / theta)^4 / (2 + cos(2 theta)) S,
//   theta = (l + 1/2) pi / (2N),
//   S = sum_{j=0}^{K-1} [ (4Nj + 2l + 1)^-3 + (4N(j + 1) - 2l - 1)^-3 ].
// The integers a = 4N(j + 1) - 2l - 1 and b = 4Nj + 2l + 1 run from j = K - 1 down to 0, so the
// smallest terms are added first; both wrap modulo 2^64 like every integer here, and the sum starts
// at -0.0 so that an empty series stays -0.0.
double EigenBasisTransformLowestOrder::get_generalized_eigenvalue(std::uint64_t l,
                                                                  std::uint64_t n_terms) const noexcept {
    const std::uint64_t N = n_t;
    const std::uint64_t K = n_terms;
    const std::uint64_t d = 4 * N;
    std::uint64_t a = 4 * (K * N) - 2 * l - 1;
    std::uint64_t b = (4 * K - 4) * N + 2 * l + 1;

    double S = -0.0;
    for (std::uint64_t j = 0; j < K; ++j) {
        const double A = static_cast<double>(a);
        const double B = static_cast<double>(b);
        S = S + ((1.0 / ((A * A) * A)) + (1.0 / ((B * B) * B)));
        a = a - d;
        b = b - d;
    }

    const double L = static_cast<double>(l);
    const double D = static_cast<double>(2 * N);
    const double theta = ((0.5 + L) * preconditioning_pi) / D;
    const double q = ::sin(theta) / theta;
    const double c1 = ((q * q) * (q * q)) * (preconditioning_three_pi_half / T);
    const double c2 = (1.0 / (::cos(theta + theta) + 2.0)) * c1;
    const double m = (L + L) + 1.0;
    return (((m * m) * (m * m)) * c2) * S;
}

std::vector<double> EigenBasisTransformLowestOrder::get_generalized_eigenvalues(
    std::uint64_t n_terms) const {
    // The result's slots come first, then the pool: a refused size leaves no pool behind.
    std::vector<double> values = preconditioning_slots(n_t);
    fill_generalized_eigenvalues(values.data(), n_terms, global_worker_pool(), nullptr, nullptr);
    return values;
}

std::unique_ptr<double[]> EigenBasisTransformLowestOrder::get_generalized_eigenvalues(
    std::uint64_t n_terms, void* ready_context, ReadyFn ready_fn) const {
    // The result's storage comes first, then the pool: a refused size leaves no pool behind. It is
    // not cleared: every entry is written, and the threads that write them are the first to touch
    // its pages, instead of the caller, which has the result list to make.
    const std::size_t bytes = checked_bytes(n_t, sizeof(double));
    std::unique_ptr<double[]> values = with_allocation_size(bytes, [&] {
        return std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(n_t));
    });
    fill_generalized_eigenvalues(values.get(), n_terms, global_worker_pool(), ready_context, ready_fn);
    return values;
}

std::vector<double> EigenBasisTransformLowestOrder::get_generalized_eigenvalues(
    std::uint64_t n_terms, WorkerPool& pool) const {
    std::vector<double> values = preconditioning_slots(n_t);
    fill_generalized_eigenvalues(values.data(), n_terms, pool, nullptr, nullptr);
    return values;
}

void EigenBasisTransformLowestOrder::fill_generalized_eigenvalues(double* const out,
                                                                  std::uint64_t n_terms,
                                                                  WorkerPool& pool,
                                                                  void* ready_context,
                                                                  ReadyFn ready_fn) const {
    auto ready = [&](std::uint64_t begin, std::uint64_t end) noexcept {
        ready_fn(ready_context, std::span<const double>(out + begin, end - begin), begin);
    };
    // Entries are independent, and each is written only by the chunk that owns its index.
    auto body = [this, n_terms, out](std::uint64_t begin, std::uint64_t end) noexcept {
        for (std::uint64_t l = begin; l < end; ++l) {
            out[l] = get_generalized_eigenvalue(l, n_terms);
        }
    };
    // Too little to share out (a single chunk): the pool computes the entries on this thread.
    const std::uint64_t cost = preconditioning_index_cost(n_terms);
    const std::uint64_t min_chunk = n_t <= (preconditioning_serial_work - 1) / cost
                                        ? n_t
                                        : (preconditioning_chunk_work - 1) / cost + 1;
    if (ready_fn != nullptr) {
        pool.for_each_chunk(n_t, min_chunk, body, ready);
    } else {
        pool.for_each_chunk(n_t, min_chunk, body);
    }
}

}  // namespace tavu
