#include "transformations/legendre_to_hilbert_basis.hpp"

#include "panic.hpp"
#include "piecewise_polynomials/mod.hpp"
#include "transformations/extension_matrices.hpp"
#include "transformations/j_matrices.hpp"

#include <algorithm>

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

// F's rows are asked for in chunks of at most this many modes.
constexpr std::uint64_t legendre_to_hilbert_chunk = 256;

// (F (E y)) * (1.0 / n_t) in one pass, with E's entries taken from its index formula instead of a
// stored matrix and F's entries from `filter_rows(k0, count)`, which points at the degree + 1
// entries of the rows k0 .. k0 + count - 1 one row after the other.
//
// Row k of F holds its degree + 1 entries in the columns H n_modes + k, H ascending, and row
// H n_modes + k of E its single entry +-1 in column H n_t + c(k), so the bits are those of the two
// sparse products and the scaling one after the other: a row of a product is the sum of its
// stored products a * b, each rounded, added in ascending column order to a sum that starts at
// +0.0 (so E's row gives 0.0 + (+-1 * y), a negative zero coming out as +0.0), and every entry of
// the result is multiplied by the reciprocal, computed once and only for a non-empty result.
//
// The modes come in runs along which E's column moves by one and its signs stay (a direct or a
// mirrored half of a period of 2 n_t, see ExtensionWalk), and F's rows are asked for a chunk of
// modes at a time.
template <class FilterRows>
std::vector<double> legendre_to_hilbert_filter_extension(std::uint64_t n_modes, std::uint64_t n_t,
                                                         std::uint64_t degree, BasisType basis,
                                                         const double* y, FilterRows&& filter_rows) {
    checked_bytes(n_modes, sizeof(double));
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n_modes));
    if (n_modes == 0) {
        return v;
    }
    const double reciprocal = 1.0 / static_cast<double>(n_t);
    const std::uint64_t blocks = degree + 1;
    const bool even_dst4 = extension_uses_dst4(basis, 0);  // and odd degrees the other kernel
    ExtensionWalk walk(n_t);  // nonzero period: E has been built or checked
    for (std::uint64_t k = 0; k < n_modes;) {
        // The run from mode k to the end of its half of the period.
        const bool mirrored = walk.mirrored();
        const std::uint64_t run = std::min(walk.half_left(), n_modes - k);
        const std::uint64_t first_column = walk.column();
        const double dst4_sign = walk.dst4_sign();
        const double dct4_sign = walk.dct4_sign();
        for (std::uint64_t done = 0; done < run;) {
            const std::uint64_t count = std::min(run - done, legendre_to_hilbert_chunk);
            const std::uint64_t column = mirrored ? first_column - done : first_column + done;
            const double* const f = filter_rows(k + done, count);
            for (std::uint64_t i = 0; i < count; ++i) {
                const double* const y_i = y + (mirrored ? column - i : column + i);
                const double* const f_i = f + i * blocks;
                // The running sum stays the first operand of every addition, as in the row sum
                // of a sparse product (which of two NaNs an addition passes on depends on it).
                double sum = 0.0;
                for (std::uint64_t H = 0; H < blocks; ++H) {
                    const double sign = (H % 2 == 0) == even_dst4 ? dst4_sign : dct4_sign;
                    const double copied = sign * y_i[H * n_t];
                    const double u = 0.0 + copied;
                    const double product = f_i[H] * u;
                    sum = sum + product;
                }
                v.push_back(sum * reciprocal);
            }
            done += count;
        }
        k += run;
        walk.advance(run);
    }
    return v;
}

// With the object's stored filter matrix F, whose row k holds its degree + 1 entries at the
// positions k (degree + 1) + H.
std::vector<double> legendre_to_hilbert_stored_filter(const LegendreToHilbertBasis& transform,
                                                      const double* y) {
    const double* const f = transform.compound_filter_matrix.values.data();
    const std::uint64_t blocks = transform.degree + 1;
    return legendre_to_hilbert_filter_extension(
        transform.n_modes, transform.n_t, transform.degree, transform.basis_type, y,
        [=](std::uint64_t k0, std::uint64_t) { return f + k0 * blocks; });
}

// With F's entries computed where they are used, a chunk of rows at a time: j_H(x_k), the value
// that get_compound_filter would store, from the same call with the same arguments. No filter
// matrix is made.
std::vector<double> legendre_to_hilbert_computed_filter(std::uint64_t n_modes, std::uint64_t n_t,
                                                        std::uint64_t degree, const double* y) {
    check_compound_extension(n_t, n_modes, degree);
    const std::uint64_t blocks = degree + 1;
    std::vector<double> rows;
    if (n_modes != 0) {
        rows.resize(static_cast<std::size_t>(checked_bytes(
                        checked_mul(std::min(n_modes, legendre_to_hilbert_chunk), blocks), sizeof(double)) /
                    sizeof(double)));
    }
    const double reciprocal = 1.0 / static_cast<double>(n_t);
    return legendre_to_hilbert_filter_extension(
        n_modes, n_t, degree, BasisType::Sine, y, [&](std::uint64_t k0, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i) {
                const double x = filter_argument(k0 + i, reciprocal);
                for (std::uint64_t H = 0; H < blocks; ++H) {
                    rows[i * blocks + H] = spherical_jn(H, x);
                }
            }
            return rows.data();
        });
}

// The number of coefficients n_t (degree + 1) that apply, apply_fft and apply_ftt_transpose read;
// a list shorter than that (or a count that does not fit in 64 bits, larger than any list) is
// refused. E's construction has made sure that degree + 1 does not wrap.
std::size_t legendre_to_hilbert_count(std::uint64_t n_t, std::uint64_t degree, std::size_t size) {
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(n_t, degree + 1, &count) || size < count) {
        legendre_to_hilbert_buffer_too_small();
    }
    return static_cast<std::size_t>(count);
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
    // matrix.
    legendre_to_hilbert_count(n_t, degree, legendre_dofs.size());
    const ConstMatrixView X(legendre_dofs.data(), static_cast<Eigen::Index>(n_t),
                            static_cast<Eigen::Index>(degree + 1));
    return transform.forward(X);
}

std::vector<double> LegendreToHilbertBasis::apply_fft(std::vector<double>&& legendre_dofs) const {
    const std::size_t count = legendre_to_hilbert_count(n_t, degree, legendre_dofs.size());
    const ConstMatrixView X(legendre_dofs.data(), static_cast<Eigen::Index>(n_t),
                            static_cast<Eigen::Index>(degree + 1));
    transform.forward_into(X, legendre_dofs.data());
    legendre_dofs.resize(count);
    return std::move(legendre_dofs);
}

Eigen::MatrixXd LegendreToHilbertBasis::apply_ftt_transpose(
    std::span<const double> fft_dofs) const {
    return apply_fft(fft_dofs);
}

std::vector<double> LegendreToHilbertBasis::apply_ftt_transpose(std::vector<double>&& fft_dofs) const {
    return apply_fft(std::move(fft_dofs));
}

std::vector<double> LegendreToHilbertBasis::apply(std::span<const double> legendre_dofs) const {
    const Eigen::MatrixXd Y = apply_fft(legendre_dofs);
    return legendre_to_hilbert_stored_filter(*this, Y.data());
}

std::vector<double> LegendreToHilbertBasis::apply(std::vector<double>&& legendre_dofs) const {
    // The per-degree transform overwrites the coefficients it has read: no second array.
    const std::vector<double> Y = apply_fft(std::move(legendre_dofs));
    return legendre_to_hilbert_stored_filter(*this, Y.data());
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
    Eigen::MatrixXd X;
    {
        // T enters only the basis's intervals and nodes, which nothing below reads.
        const piecewise_polynomials::LagrangeBasis basis(degree, n_t, T);
        const Eigen::Map<const Eigen::VectorXd> values(
            lagrange_dofs.data(), static_cast<Eigen::Index>(lagrange_dofs.size()));
        X = basis.to_legendre_basis_vals(values);
    }
    // The Legendre coefficients are transformed where they lie.
    make_hilbert_basis_transform(n_t, degree, BasisType::Sine).forward_into(X, X.data());
    return legendre_to_hilbert_computed_filter(n_modes, n_t, degree, X.data());
}

std::vector<double> compute_sine_base_coefficients_pw_constants(std::uint64_t n_modes,
                                                                std::vector<double> dofs,
                                                                std::uint64_t n_t) {
    // The values as a one-column matrix of their own length: the transform's row-count check
    // refuses every length other than n_t before anything is transformed, which is then done in
    // place.
    const ConstMatrixView X(dofs.data(), static_cast<Eigen::Index>(dofs.size()), 1);
    make_hilbert_basis_transform(n_t, 0, BasisType::Sine).forward_into(X, dofs.data());
    return legendre_to_hilbert_computed_filter(n_modes, n_t, 0, dofs.data());
}

}  // namespace tavu::transformations
