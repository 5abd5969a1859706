// First stage of the transform from piecewise Legendre coefficients to coefficients of the
// Hilbert basis sin((k + 1/2) pi t / T) or cos((k + 1/2) pi t / T) on [0, T].
//
// On mesh interval i of width h = T / n_t, with t = h (i + 1/2 + xi / 2),
//   int_{-1}^{1} P_H(xi) e^{i a xi} d xi = 2 i^H j_H(a),
// so the Legendre coefficient of degree H contributes through sin or cos of
// pi (i + 1/2)(k + 1/2) / n_t, times a power of i that decides kernel and sign. For each degree H
// the column X[., H] is transformed over the intervals:
//   Y[k, H] = s_H * 2 * sum_i X[i, H] f_H(pi (i + 1/2)(k + 1/2) / n_t),
//   sine:   f_H = sin (H even) / cos (H odd), s_H = (-1)^floor(H / 2)
//   cosine: f_H = cos (H even) / sin (H odd), s_H = (-1)^floor((H + 1) / 2)
// i.e. one DST-IV or DCT-IV per column, negated exactly (sign bit) where s_H = -1. The spherical
// Bessel weights j_H and the modes k >= n_t are applied afterwards by the filter and extension
// matrices.
#pragma once

#include "transformations/fft/mod.hpp"

#include <Eigen/Core>

#include <cstdint>

namespace tavu::transformations {

enum class BasisType : std::uint8_t {
    Sine = 0,
    Cosine = 1,
};

struct HilbertBasisTransformForSeparateDegrees {
    fft::FFTWwrapper dst4_transform;  // {n_t, Dst4}
    fft::FFTWwrapper dct4_transform;  // {n_t, Dct4}
    std::uint64_t n_t;
    std::uint64_t degree;
    BasisType basis_type;

    // Input: n_t x (degree + 1) column-major (columns contiguous, any column stride; rows are
    // mesh intervals, columns Legendre degrees). Result: n_t x (degree + 1), element (k, H) at
    // k + n_t * H. Checks, before any work: columns == degree + 1 (wrapping), then rows == n_t.
    Eigen::MatrixXd forward(const Eigen::Ref<const Eigen::MatrixXd>& input) const;

    // The same, with the same checks and bits, written to `output`: n_t (degree + 1) doubles, value
    // k of degree H at k + n_t * H. `output` may be the input's own storage when the input's column
    // stride is n_t (an in-place transform); otherwise the two must not overlap.
    void forward_into(const Eigen::Ref<const Eigen::MatrixXd>& input, double* output) const;

private:
    std::uint64_t checked_columns(const Eigen::Ref<const Eigen::MatrixXd>& input) const;
    void transform_columns(const Eigen::Ref<const Eigen::MatrixXd>& input, double* output,
                           std::uint64_t columns) const;
};

// The transform with both wrappers of length n_t.
HilbertBasisTransformForSeparateDegrees make_hilbert_basis_transform(std::uint64_t n_t,
                                                                     std::uint64_t degree,
                                                                     BasisType basis_type);

}  // namespace tavu::transformations
