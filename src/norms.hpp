// Norms of sampled functions of time.
#pragma once

#include <span>

namespace tavu {

// The H^1/2 seminorm of a function given by N samples, through its DST-IV coefficients c_k
// (FFTW's RODFT11 scaling):  sqrt( (1 / (2 N^2)) sum_k (k + 1/2) pi c_k^2 ).
// An empty input gives NaN.
double h12_seminorm(std::span<const double> f_samples);

}  // namespace tavu
