// Filter of spherical Bessel values that turns per-degree type-IV values into Hilbert basis
// coefficients.
//
// On a mesh interval of width h = T / n_t, the basis function of mode k has the angular frequency
// w_k = (k + 1/2) pi / T; in the reference coordinate xi of the interval (t = centre + h xi / 2)
// it advances by x_k = w_k h / 2 = (k + 1/2) pi / (2 n_t) per half interval, and
//   int_{-1}^{1} P_H(xi) e^{i x xi} d xi = 2 i^H j_H(x),
// so the coefficient of P_H enters mode k with the weight j_H(x_k) (the power of i having been
// taken into account by the per-degree transform's kernel and sign). T cancels: x_k depends on k
// and n_t only.
#pragma once

#include "transformations/sparse_matrix_tools.hpp"

#include <cstdint>

namespace tavu::transformations {

// j_n(x), the spherical Bessel function of the first kind, for orders n <= 2^31 - 2. It never
// throws for such orders: where the evaluation cannot reach full accuracy (orders in the millions)
// it returns its best value. A larger order panics.
double spherical_jn(std::uint64_t n, double x);

// x_k = (k + 1/2) pi / (2 n_t) from the reciprocal 1.0 / n_t, formed as one addition and three
// multiplications in this order: (((k + 0.5) * pi) * reciprocal_n_t) * 0.5 (not a division by
// 2 n_t).
double filter_argument(std::uint64_t k, double reciprocal_n_t);

// Diagonal n_modes x n_modes block of degree H: entry (k, k) = j_H(x_k) with
// x_k = (((k + 0.5) * pi) * reciprocal_n_t) * 0.5, every diagonal entry stored, zeros included.
Csr j_matrix(std::uint64_t n_modes, std::uint64_t H, double reciprocal_n_t);

// The n_modes x ((degree + 1) n_modes) matrix F = [D_0 D_1 ... D_degree], D_H = j_matrix of
// degree H with the reciprocal 1.0 / n_t (computed once; not at all when n_modes = 0): row k
// holds j_H(x_k) in column H n_modes + k for H = 0 .. degree, so
//   (F u)_k = sum_H j_H(x_k) u[H n_modes + k].
// n_modes = 0 gives a 0 x 0 matrix.
Csr get_compound_filter(std::uint64_t n_modes, std::uint64_t n_t, std::uint64_t degree);

}  // namespace tavu::transformations
