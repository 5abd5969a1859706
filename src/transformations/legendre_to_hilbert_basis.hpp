// Coefficients of piecewise polynomials with respect to the Hilbert basis
// sin((k + 1/2) pi t / T) or cos((k + 1/2) pi t / T), k = 0 .. n_modes - 1, of [0, T].
//
// For u on the uniform mesh of n_t intervals with Legendre coefficients X (n_t x (degree + 1),
// column-major: the coefficient of P_H on interval i at flat index i + n_t H), the coefficient
//   c_k = (2 / T) int_0^T u(t) sin((k + 1/2) pi t / T) dt        (or cos)
// is computed, never by quadrature, as
//   y = per-degree DST-IV / DCT-IV of X          (HilbertBasisTransformForSeparateDegrees)
//   u = E y                                       (extension to every mode, +-1 entries)
//   v = F u                                       (spherical Bessel weights j_H(x_k))
//   c = v * (1.0 / n_t)
// With t = h (i + 1/2 + xi / 2) on interval i (h = T / n_t) and x_k = (k + 1/2) pi h / (2 T),
//   int_{interval i} P_H(xi(t)) e^{i w_k t} dt = (h / 2) 2 i^H j_H(x_k) e^{i pi (i + 1/2)(k + 1/2) / n_t},
// whose imaginary (sine) or real (cosine) part, summed over i, is the type-IV kernel with the
// degree's sign. (2 / T) (h / 2) 2 = 2 / n_t, and the transforms' own factor 2 leaves 1 / n_t:
// T cancels.
//
// Sparse products: each entry is the sum of its row's stored products, each rounded, added in
// ascending column order to a sum that starts at +0.0 (no fused multiply-add). E's entries are
// +-1 copies given by an index formula, so `apply` and the two functions below evaluate that
// formula in the product instead of reading E, with the same operations in the same order; the
// functions, which keep nothing, also compute F's Bessel values where they are used.
#pragma once

#include "transformations/degree_dependent_transformations.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

namespace tavu::transformations {

// "sine" -> Sine, "cosine" -> Cosine, compared byte for byte over the whole text; anything else
// panics "LegendreToHilbertBasis: only 'sine' or 'cosine' basis types are supported" at
// `location` (by default the caller's).
BasisType parse_basis_type(std::string_view text,
                           std::source_location location = std::source_location::current());

// The transform of one mesh (n_t), degree, number of modes and basis type, with its extension
// matrix E and filter matrix F built once. A value that is only read after construction.
struct LegendreToHilbertBasis {
    Csr extension_matrix;        // ((degree + 1) n_modes) x ((degree + 1) n_t)
    Csr compound_filter_matrix;  // n_modes x ((degree + 1) n_modes)
    HilbertBasisTransformForSeparateDegrees transform;
    std::uint64_t n_modes;
    std::uint64_t n_t;
    std::uint64_t degree;
    BasisType basis_type;

    // Parses the basis type, then builds E (get_compound_extension_matrix(n_t, n_modes, degree,
    // basis)) and after it F (get_compound_filter(n_modes, n_t, degree)); their failures pass
    // through (n_t = 0 with n_modes >= 1: "attempt to calculate the remainder with a divisor of
    // zero"). No other validation.
    LegendreToHilbertBasis(std::uint64_t n_modes, std::uint64_t n_t, std::uint64_t degree,
                           std::string_view basis_type);
    // The same with the basis type already parsed.
    LegendreToHilbertBasis(std::uint64_t n_modes, std::uint64_t n_t, std::uint64_t degree,
                           BasisType basis_type);

    // The n_modes Hilbert basis coefficients of the first n_t (degree + 1) values (further values
    // are ignored; fewer panic "Matrix view: input data buffer too small.").
    std::vector<double> apply(std::span<const double> legendre_dofs) const;
    // The same bits, computed in the storage of `legendre_dofs`, which the call takes over.
    std::vector<double> apply(std::vector<double>&& legendre_dofs) const;

    // The per-degree transform y of the first n_t (degree + 1) values, same length check as
    // `apply`: an n_t x (degree + 1) column-major matrix whose data() is the flat result, value k
    // of degree H at k + n_t H.
    Eigen::MatrixXd apply_fft(std::span<const double> legendre_dofs) const;
    // The same values as a flat vector, transformed in the storage of `legendre_dofs`.
    std::vector<double> apply_fft(std::vector<double>&& legendre_dofs) const;

    // The transpose of `apply_fft`'s operator, which is the operator itself (every type-IV kernel
    // is symmetric in its two indices, and each degree carries a single sign): bit-identical to
    // `apply_fft`.
    Eigen::MatrixXd apply_ftt_transpose(std::span<const double> fft_dofs) const;
    std::vector<double> apply_ftt_transpose(std::vector<double>&& fft_dofs) const;

    Triplets get_extension_matrix() const;
    Triplets get_compound_filter_matrix() const;
};

// Sine-basis coefficients of the continuous piecewise polynomial of `degree` given by its
// n_t degree + 1 nodal values (Lagrange DOF numbering) on the mesh of [0, T]. Bit for bit the
// `apply` of LegendreToHilbertBasis(n_modes, n_t, degree, "sine") on the Legendre coefficients of
// the nodal values; T only builds the Lagrange basis and does not change the result. Fails, in
// this order, with the length check of the Lagrange-to-Legendre conversion, its degree-0 and
// inversion failures, and (n_t = 0, n_modes >= 1) the extension matrix's zero-period failure.
std::vector<double> compute_sine_base_coefficients(std::uint64_t n_modes,
                                                   std::span<const double> lagrange_dofs,
                                                   std::uint64_t n_t, std::uint64_t degree,
                                                   double T);

// Sine-basis coefficients of the piecewise constant function with value dofs[n] on interval n:
// bit for bit `apply` of LegendreToHilbertBasis(n_modes, n_t, 0, "sine") on `dofs`. A length other
// than n_t fails the per-degree transform's row-count check; then, with n_t = 0 and n_modes >= 1,
// the extension matrix's zero-period failure.
std::vector<double> compute_sine_base_coefficients_pw_constants(std::uint64_t n_modes,
                                                                std::vector<double> dofs,
                                                                std::uint64_t n_t);

}  // namespace tavu::transformations
