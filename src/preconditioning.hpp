// The lowest-order eigenbasis preconditioner of a uniform time mesh of n_t intervals on [0, T].
//
// The eigenvectors of the lowest-order (piecewise constant / linear) space-time pencil on a
// uniform mesh are discrete sines, so the basis change is a DST-II of length n_t and its inverse
// a scaled DST-III. The generalized eigenvalues are known in closed form, as a rapidly converging
// series cut after `n_terms` pairs of terms.
#pragma once

#include "transformations/fft/mod.hpp"
#include "worker_pool.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavu {

struct EigenBasisTransformLowestOrder {
    std::uint64_t n_t;
    double T;
    transformations::fft::FFTWwrapper forward_dst;  // {n_t, Dst2}
    transformations::fft::FFTWwrapper inverse_dst;  // {n_t, Dst3}

    // Accepts every n_t (also 0) and every T (also 0, negative, infinite, NaN).
    EigenBasisTransformLowestOrder(std::uint64_t n_t, double T);

    // X_k = sum_n x_n sin(pi (n + 1/2)(k + 1) / n_t), the unnormalised DST-II.
    // ValueError when input.size() != n_t.
    std::vector<double> forward_transform(std::span<const double> input) const;

    // The inverse of `forward_transform`: the DST-III with FFTW scaling times 1 / n_t.
    // ValueError when input.size() != n_t; with n_t = 0 the DST-III of length 0 panics.
    std::vector<double> inverse_transform(std::span<const double> input) const;

    // The closed-form generalized eigenvalue of index l with the series cut after n_terms pairs.
    // Any l and n_terms are evaluated; nothing is checked.
    double get_generalized_eigenvalue(std::uint64_t l, std::uint64_t n_terms) const noexcept;

    // get_generalized_eigenvalue(l, n_terms) for l = 0 .. n_t - 1, in index order, computed on the
    // process-wide worker pool (made by the first call, whatever n_t is). Work too small to repay a
    // hand-off (n_t (n_terms + 5) below 1536 terms of the series, a few µs) is done by the calling
    // thread alone.
    std::vector<double> get_generalized_eigenvalues(std::uint64_t n_terms) const;

    // The same, into storage of n_t doubles that only the computing threads have touched. While
    // the workers compute, the calling thread calls ready_fn(ready_context, entries, begin) in
    // ascending index order for consecutive runs of final entries (entries[i] is entry begin + i),
    // so that it can pass them on while later ones are still being computed. ready_fn may be null;
    // it must not throw and must not reach the worker pool, neither directly nor through code it
    // runs.
    using ReadyFn = void (*)(void* context, std::span<const double> entries, std::uint64_t begin) noexcept;
    std::unique_ptr<double[]> get_generalized_eigenvalues(std::uint64_t n_terms, void* ready_context,
                                                          ReadyFn ready_fn) const;

    // The same on the given pool.
    std::vector<double> get_generalized_eigenvalues(std::uint64_t n_terms, WorkerPool& pool) const;

private:
    void fill_generalized_eigenvalues(double* out, std::uint64_t n_terms,
                                      WorkerPool& pool, void* ready_context, ReadyFn ready_fn) const;
};

}  // namespace tavu
