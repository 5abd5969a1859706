// Extension of type-IV transform values from the n_t computed indices to any number of modes.
//
// The per-degree transform gives, for each Legendre degree, the values
//   y_r = s * sum_n x_n f(pi (n + 1/2)(r + 1/2) / n_t),   r = 0 .. n_t - 1,
// with f = sin (DST-IV) or f = cos (DCT-IV). The Hilbert basis needs the same sums for every
// mode k = 0 .. n_modes - 1, also k >= n_t. Both kernels satisfy, with the period P = 2 n_t,
//   f(.. (k + P + 1/2) ..) = -f(.. (k + 1/2) ..)                 (shift by one period)
//   sin(.. (P - 1 - k + 1/2) ..) = +sin(.. (k + 1/2) ..)         (mirror in the period)
//   cos(.. (P - 1 - k + 1/2) ..) = -cos(.. (k + 1/2) ..)
// so every mode is one of the computed values with a sign: with q = k div P and r = k mod P,
// the column is r for r < n_t and P - 1 - r otherwise, and the sign is (-1)^q, times -1 on the
// mirrored half for the cosine kernel. The matrices below hold exactly these +-1 entries, one per
// row, so applying them copies and negates values without any rounding.
#pragma once

#include "transformations/degree_dependent_transformations.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include <algorithm>
#include <cstdint>

namespace tavu::transformations {

// n_modes x n_t matrix extending DST-IV values: row k holds +-1.0 in the column of mode k.
// With n_modes >= 1 and 2 n_t = 0 modulo 2^64 (n_t = 0 or 2^63) it panics "attempt to calculate
// the remainder with a divisor of zero" before any entry is made.
Csr dst4_extension(std::uint64_t n_t, std::uint64_t n_modes);

// The same for DCT-IV values: the same columns, the sign flipped on the mirrored half.
Csr dct4_extension(std::uint64_t n_t, std::uint64_t n_modes);

// Block-diagonal ((degree + 1) n_modes) x ((degree + 1) n_t) matrix E whose diagonal block H is
// the extension of the kernel that the per-degree transform applies to degree H:
//   sine basis:   dst4_extension for even H, dct4_extension for odd H;
//   cosine basis: dct4_extension for even H, dst4_extension for odd H.
// Equal to csr_block_diagonal of those blocks, but filled row by row from the index formula in
// time and memory proportional to its (degree + 1) n_modes rows. Fails first like the blocks (zero
// period with n_modes >= 1), then with "capacity overflow" when degree + 1 or the shape of E
// cannot be counted in 64 bits (degree = 2^64 - 1 among them).
Csr get_compound_extension_matrix(std::uint64_t n_t, std::uint64_t n_modes, std::uint64_t degree,
                                  BasisType basis);

// The checks of get_compound_extension_matrix, in its order, without building anything: for the
// callers that apply E through `ExtensionWalk` instead of a stored matrix.
void check_compound_extension(std::uint64_t n_t, std::uint64_t n_modes, std::uint64_t degree);

// Whether degree H is transformed by DST-IV (otherwise DCT-IV), and so extended by
// dst4_extension (otherwise dct4_extension).
inline bool extension_uses_dst4(BasisType basis, std::uint64_t H) {
    return (basis == BasisType::Sine) == (H % 2 == 0);
}

// The rows of an extension block one after the other, i = 0, 1, ...: the shared column c(i) and
// the two signs, without a division per row. Requires a nonzero period 2 n_t (mod 2^64).
class ExtensionWalk {
public:
    explicit ExtensionWalk(std::uint64_t n_t) : n_t_(n_t), period_(n_t * 2) {}

    std::uint64_t column() const { return mirrored() ? period_ - 1 - r_ : r_; }
    // Entry of dst4_extension: (-1)^q.
    double dst4_sign() const { return odd_period_ ? -1.0 : 1.0; }
    // Entry of dct4_extension: (-1)^q, negated on the mirrored half.
    double dct4_sign() const { return odd_period_ == mirrored() ? 1.0 : -1.0; }
    double sign(bool dst4) const { return dst4 ? dst4_sign() : dct4_sign(); }
    // On the second (mirrored) half of the period the column runs backwards.
    bool mirrored() const { return r_ >= n_t_; }
    // The rows left in the current half of the period (at least one), along which the column
    // moves by one and the signs stay. A period that wrapped modulo 2^64 to less than n_t has no
    // mirrored half.
    std::uint64_t half_left() const { return (mirrored() ? period_ : std::min(n_t_, period_)) - r_; }

    // Moves on by `rows` rows, at most half_left().
    void advance(std::uint64_t rows) {
        r_ += rows;
        if (r_ == period_) {
            r_ = 0;
            odd_period_ = !odd_period_;
        }
    }
    void next() { advance(1); }

private:
    std::uint64_t n_t_;
    std::uint64_t period_;
    std::uint64_t r_ = 0;      // i mod P
    bool odd_period_ = false;  // i div P odd
};

}  // namespace tavu::transformations
