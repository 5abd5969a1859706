#include "transformations/legendre_to_hilbert_basis.hpp"

#include "panic.hpp"
#include "piecewise_polynomials/mod.hpp"
#include "transformations/extension_matrices.hpp"
#include "transformations/j_matrices.hpp"

namespace tavu::transformations {

namespace {

using ConstMatrixView = Eigen::Map<const Eigen::MatrixXd>;

[[noreturn, gnu::cold, gnu::noinline]] void legendre_to_hilbert_unknown_basis(
    std::source_location location) {
    panic("LegendreToHilbertBasis: only 'sine' or 'cosine' basis types are supported", location);
}

[[noreturn, gnu::cold, gnu::noinline]] void legendre_to_hilbert_buffer_too_small() {
    panic("Matrix view: input data buffer too small.");
}

// (F (E y)) * (1.0 / n_t) in one pass, without storing u = E y. A row of a sparse product is the
// sum of its stored products a * b, each rounded, added in ascending column order to a sum that
// starts at +0.0 (a row whose only product is -0.0 therefore gives +0.0). Entry c of u is made
// that way when a row of F reaches column c, then row k of F is summed the same way and scaled
// by the reciprocal, computed once and only for a non-empty result: the bits are those of the two
// products and the scaling one after the other.
std::vector<double> legendre_to_hilbert_filter_extension(const Csr& F, const Csr& E,
                                                         std::span<const double> y,
                                                         std::uint64_t n_t) {
    const std::uint64_t rows = static_cast<std::uint64_t>(F.rows());
    checked_bytes(rows, sizeof(double));
    std::vector<double> v(static_cast<std::size_t>(rows));
    if (rows == 0) {
        return v;
    }
    const double reciprocal = 1.0 / static_cast<double>(n_t);
    const double* const x = y.data();
    // Both matrices are in compressed form: row r holds the entries [start[r], start[r + 1]).
    const std::int64_t* const f_start = F.outerIndexPtr();
    const std::int64_t* const f_col = F.innerIndexPtr();
    const double* const f_value = F.valuePtr();
    const std::int64_t* const e_start = E.outerIndexPtr();
    const std::int64_t* const e_col = E.innerIndexPtr();
    const double* const e_value = E.valuePtr();
    for (std::int64_t k = 0; k < F.outerSize(); ++k) {
        double sum = 0.0;
        for (std::int64_t i = f_start[k]; i < f_start[k + 1]; ++i) {
            const std::int64_t c = f_col[i];
            double u = 0.0;
            for (std::int64_t j = e_start[c]; j < e_start[c + 1]; ++j) {
                const double product = e_value[j] * x[e_col[j]];
                u = u + product;
            }
            const double product = f_value[i] * u;
            sum = sum + product;
        }
        v[static_cast<std::size_t>(k)] = sum * reciprocal;
    }
    return v;
}

std::span<const double> legendre_to_hilbert_flat(const Eigen::MatrixXd& matrix) {
    return {matrix.data(), static_cast<std::size_t>(matrix.size())};
}

}  // namespace

BasisType parse_basis_type(std::string_view text, std::source_location location) {
    if (text == "sine") {
        return BasisType::Sine;
    }
    if (text == "cosine") {
        return BasisType::Cosine;
    }
    legendre_to_hilbert_unknown_basis(location);
}

LegendreToHilbertBasis::LegendreToHilbertBasis(std::uint64_t n_modes, std::uint64_t n_t,
                                               std::uint64_t degree, std::string_view basis_type)
    : LegendreToHilbertBasis(n_modes, n_t, degree, parse_basis_type(basis_type)) {}

LegendreToHilbertBasis::LegendreToHilbertBasis(std::uint64_t n_modes, std::uint64_t n_t,
                                               std::uint64_t degree, BasisType basis)
    : extension_matrix(get_compound_extension_matrix(n_t, n_modes, degree, basis)),
      compound_filter_matrix(get_compound_filter(n_modes, n_t, degree)),
      transform(make_hilbert_basis_transform(n_t, degree, basis)),
      n_modes(n_modes),
      n_t(n_t),
      degree(degree),
      basis_type(basis) {}

Eigen::MatrixXd LegendreToHilbertBasis::apply_fft(std::span<const double> legendre_dofs) const {
    // The first n_t (degree + 1) values, viewed in place as the n_t x (degree + 1) coefficient
    // matrix; a count that does not fit in 64 bits is larger than any list. E's construction has
    // made sure that degree + 1 does not wrap.
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(n_t, degree + 1, &count) || legendre_dofs.size() < count) {
        legendre_to_hilbert_buffer_too_small();
    }
    const ConstMatrixView X(legendre_dofs.data(), static_cast<Eigen::Index>(n_t),
                            static_cast<Eigen::Index>(degree + 1));
    return transform.forward(X);
}

Eigen::MatrixXd LegendreToHilbertBasis::apply_ftt_transpose(
    std::span<const double> fft_dofs) const {
    return apply_fft(fft_dofs);
}

std::vector<double> LegendreToHilbertBasis::apply(std::span<const double> legendre_dofs) const {
    const Eigen::MatrixXd Y = apply_fft(legendre_dofs);
    return legendre_to_hilbert_filter_extension(compound_filter_matrix, extension_matrix,
                                                legendre_to_hilbert_flat(Y), n_t);
}

Triplets LegendreToHilbertBasis::get_extension_matrix() const {
    return csr_to_triplets(extension_matrix);
}

Triplets LegendreToHilbertBasis::get_compound_filter_matrix() const {
    return csr_to_triplets(compound_filter_matrix);
}

std::vector<double> compute_sine_base_coefficients(std::uint64_t n_modes,
                                                   std::span<const double> lagrange_dofs,
                                                   std::uint64_t n_t, std::uint64_t degree,
                                                   double T) {
    Eigen::MatrixXd Y;
    {
        // T enters only the basis's intervals and nodes, which nothing below reads.
        const piecewise_polynomials::LagrangeBasis basis(degree, n_t, T);
        const Eigen::Map<const Eigen::VectorXd> values(
            lagrange_dofs.data(), static_cast<Eigen::Index>(lagrange_dofs.size()));
        const Eigen::MatrixXd X = basis.to_legendre_basis_vals(values);
        Y = make_hilbert_basis_transform(n_t, degree, BasisType::Sine).forward(X);
    }
    const Csr E = get_compound_extension_matrix(n_t, n_modes, degree, BasisType::Sine);
    const Csr F = get_compound_filter(n_modes, n_t, degree);
    return legendre_to_hilbert_filter_extension(F, E, legendre_to_hilbert_flat(Y), n_t);
}

std::vector<double> compute_sine_base_coefficients_pw_constants(std::uint64_t n_modes,
                                                                std::span<const double> dofs,
                                                                std::uint64_t n_t) {
    // The values as a one-column matrix of their own length: the transform's row-count check
    // refuses every length other than n_t before anything is transformed.
    const ConstMatrixView X(dofs.data(), static_cast<Eigen::Index>(dofs.size()), 1);
    const Eigen::MatrixXd Y = make_hilbert_basis_transform(n_t, 0, BasisType::Sine).forward(X);
    const Csr E = get_compound_extension_matrix(n_t, n_modes, 0, BasisType::Sine);
    const Csr F = get_compound_filter(n_modes, n_t, 0);
    return legendre_to_hilbert_filter_extension(F, E, legendre_to_hilbert_flat(Y), n_t);
}

}  // namespace tavu::transformations
