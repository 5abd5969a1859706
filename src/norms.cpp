#include "norms.hpp"

#include "transformations/fft/mod.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavu {

namespace {

constexpr double norms_pi = 3.141592653589793;

}  // namespace

double h12_seminorm(std::span<const double> f_samples) {
    using transformations::fft::FFTWwrapper;
    using transformations::fft::TransformKind;

    const std::uint64_t N = f_samples.size();
    // c_k = 2 sum_n f_n sin(pi (n + 1/2)(k + 1/2) / N)
    const std::vector<double> c = FFTWwrapper{N, TransformKind::Dst4}.forward(f_samples);

    // S = sum_k w_k c_k^2 with w_k = (k + 1/2) pi, ascending k, one accumulator from -0.0.
    double S = -0.0;
    for (std::uint64_t k = 0; k < N; ++k) {
        const double w = (static_cast<double>(k) + 0.5) * norms_pi;
        S = S + ((w * c[k]) * c[k]);
    }

    // 1 / (2 N^2) as two multiplications by the rounded reciprocal of N.
    const double inv = 1.0 / static_cast<double>(N);
    const double factor = (0.5 * inv) * inv;
    return std::sqrt(factor * S);
}

}  // namespace tavu
