/*
 * Tests the sparse blocks dst4_extension and dct4_extension, and the compound matrix
 * get_compound_extension_matrix built from them, by reading their CSR entries through
 * csr_to_triplets. Each block maps n_t type-IV coefficients to n_modes rows, with one ±1 entry per
 * row that picks which coefficient continues the sum. The compound matrix stacks one block per
 * degree, with the kernel alternating by basis and degree parity. Invalid sizes must panic with
 * fixed messages located in the extension source.
 */
#include "transformations/extension_matrices.hpp"

#include "panic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using tavu::transformations::BasisType;
using tavu::transformations::Csr;
using tavu::transformations::csr_to_triplets;
using tavu::transformations::dct4_extension;
using tavu::transformations::dst4_extension;
using tavu::transformations::get_compound_extension_matrix;

// Expected entry i describes row first_row + i: its column before any offset, and its value.
struct Expected {
    std::vector<std::uint64_t> cols;
    std::vector<double> values;
};

// One stored entry per row, rows in order, with the given columns and values.
void expect_one_entry_per_row(const Csr& m, const Expected& expected, std::uint64_t col_offset = 0,
                              std::uint64_t first_row = 0) {
    // Entry index and row index are treated as equal, which holds only while every earlier row
    // also stores exactly one entry.
    const auto t = csr_to_triplets(m);
    // Guards the indexing below, so a short matrix fails here instead of reading past the
    // triplets.
    ASSERT_GE(t.rows.size(), first_row + expected.cols.size());
    for (std::size_t i = 0; i < expected.cols.size(); ++i) {
        const std::size_t e = first_row + i;
        EXPECT_EQ(t.rows[e], first_row + i) << "entry " << e;
        EXPECT_EQ(t.cols[e], col_offset + expected.cols[i]) << "entry " << e;
        EXPECT_EQ(t.values[e], expected.values[i]) << "entry " << e;
    }
}

TEST(ExtensionBlocks, WorkedTables) {
    // n_t = 3, period 6: the columns run 0 1 2 2 1 0 and repeat with the opposite sign; the
    // cosine kernel flips the sign on the mirrored half.
    expect_one_entry_per_row(dst4_extension(3, 8),
                             {{0, 1, 2, 2, 1, 0, 0, 1}, {1, 1, 1, 1, 1, 1, -1, -1}});
    expect_one_entry_per_row(dct4_extension(3, 8),
                             {{0, 1, 2, 2, 1, 0, 0, 1}, {1, 1, 1, -1, -1, -1, -1, -1}});
    // n_t = 1: everything in column 0.
    expect_one_entry_per_row(dst4_extension(1, 8),
                             {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, -1, -1, 1, 1, -1, -1}});
    expect_one_entry_per_row(dct4_extension(1, 8),
                             {{0, 0, 0, 0, 0, 0, 0, 0}, {1, -1, -1, 1, 1, -1, -1, 1}});

    // Rows equal the mode count, columns the interval count, and there is one stored entry per
    // row.
    for (const Csr& m : {dst4_extension(3, 8), dct4_extension(3, 8)}) {
        EXPECT_EQ(m.rows, 8);
        EXPECT_EQ(m.cols, 3);
        EXPECT_EQ(m.stored(), 8);
    }
}

// Why one entry per row suffices: replacing k by k + 2 n_t adds pi to every phase (mod 2 pi),
// which negates the kernel. Mirroring k to 2 n_t - 1 - k maps the angle a to pi - a, which keeps
// sin and negates cos.
TEST(ExtensionBlocks, ContinueTheTypeFourSumsToEveryMode) {
    // y_r = sum_n x_n f(pi (n + 1/2)(r + 1/2) / n_t) for r < n_t; the extension must give the same
    // sum for every k < n_modes, over several periods.
    const std::uint64_t n_t = 5;
    // 37 modes cover more than three periods of 2 n_t = 10 and end partway through one.
    const std::uint64_t n_modes = 37;
    const std::vector<double> x = {0.3, -1.2, 0.7, 2.0, -0.4};
    const double pi = 3.141592653589793;
    for (const bool sine : {true, false}) {
        auto kernel = [&](std::uint64_t k) {
            double s = 0.0;
            for (std::uint64_t n = 0; n < n_t; ++n) {
                const double phase = pi * (n + 0.5) * (k + 0.5) / n_t;
                s += x[n] * (sine ? std::sin(phase) : std::cos(phase));
            }
            return s;
        };
        std::vector<double> y(n_t);
        for (std::uint64_t r = 0; r < n_t; ++r) {
            y[r] = kernel(r);
        }
        const Csr block = sine ? dst4_extension(n_t, n_modes) : dct4_extension(n_t, n_modes);
        const std::vector<double> extended = tavu::transformations::csr_times(block, y);
        for (std::uint64_t k = 0; k < n_modes; ++k) {
            EXPECT_NEAR(extended[k], kernel(k), 1e-12) << (sine ? "sine" : "cosine") << " k=" << k;
        }
    }
}

// Two degrees of two intervals give 2 * 7 = 14 rows and 2 * 2 = 4 columns. The degree-1 block
// starts at row 7 and column 2.
TEST(CompoundExtensionMatrix, SevenModesTwoIntervalsDegreeOne) {
    const Expected dst4{{0, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, -1, -1, -1}};
    const Expected dct4{{0, 1, 1, 0, 0, 1, 1}, {1, 1, -1, -1, -1, -1, 1}};

    const Csr sine = get_compound_extension_matrix(2, 7, 1, BasisType::Sine);
    EXPECT_EQ(sine.rows, 14);
    EXPECT_EQ(sine.cols, 4);
    EXPECT_EQ(sine.stored(), 14);
    expect_one_entry_per_row(sine, dst4);
    expect_one_entry_per_row(sine, dct4, 2, 7);

    // The cosine basis swaps the kernels: degree 0 uses DCT-IV and degree 1 uses DST-IV.
    const Csr cosine = get_compound_extension_matrix(2, 7, 1, BasisType::Cosine);
    expect_one_entry_per_row(cosine, dct4);
    expect_one_entry_per_row(cosine, dst4, 2, 7);
}

TEST(CompoundExtensionMatrix, KernelAlternatesWithDegree) {
    // Degrees 0..3 with n_t = 1 and 4 modes: sine basis dst, dct, dst, dct; cosine the reverse.
    const std::vector<double> dst4 = {1, 1, -1, -1};
    const std::vector<double> dct4 = {1, -1, -1, 1};
    for (const BasisType basis : {BasisType::Sine, BasisType::Cosine}) {
        // Four degrees of four modes give 16 entries. Degree H fills rows 4H to 4H + 3, all in
        // column H, since n_t = 1.
        const auto t = csr_to_triplets(get_compound_extension_matrix(1, 4, 3, basis));
        ASSERT_EQ(t.values.size(), 16u);
        for (std::uint64_t H = 0; H < 4; ++H) {
            const bool use_dst4 = (H % 2 == 0) == (basis == BasisType::Sine);
            for (std::uint64_t i = 0; i < 4; ++i) {
                const std::size_t e = H * 4 + i;
                EXPECT_EQ(t.rows[e], e);
                EXPECT_EQ(t.cols[e], H);
                EXPECT_EQ(t.values[e], (use_dst4 ? dst4 : dct4)[i]) << "H=" << H << " i=" << i;
            }
        }
    }
}

TEST(CompoundExtensionMatrix, FewModesAndEmptyShapes) {
    // n_modes <= n_t: the leading identity, whatever the basis.
    for (const BasisType basis : {BasisType::Sine, BasisType::Cosine}) {
        // 3 modes and 3 degrees give 9 rows; 5 intervals times 3 degrees give 15 columns.
        const Csr m = get_compound_extension_matrix(5, 3, 2, basis);
        EXPECT_EQ(m.rows, 9);
        EXPECT_EQ(m.cols, 15);
        const auto t = csr_to_triplets(m);
        ASSERT_EQ(t.values.size(), 9u);
        for (std::size_t e = 0; e < 9; ++e) {
            EXPECT_EQ(t.rows[e], e);
            // Entry e belongs to degree e / 3 and row e % 3 within its block. For example, e = 4
            // lies in column 1 * 5 + 1 = 6.
            EXPECT_EQ(t.cols[e], (e / 3) * 5 + e % 3);
            EXPECT_EQ(t.values[e], 1.0);
        }
    }
    // No mode: no rows, no entries; also with n_t = 0.
    const Csr empty = get_compound_extension_matrix(4, 0, 2, BasisType::Sine);
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.cols, 12);
    EXPECT_EQ(empty.stored(), 0);
    const Csr nothing = get_compound_extension_matrix(0, 0, 3, BasisType::Cosine);
    EXPECT_EQ(nothing.rows, 0);
    EXPECT_EQ(nothing.cols, 0);
}

TEST(CompoundExtensionMatrix, Failures) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // half is 2^63, so the period 2 * half is 0 in 64-bit arithmetic.
    const std::uint64_t half = std::uint64_t{1} << 63;  // 2 * half wraps to a zero period
    struct Case {
        std::uint64_t n_t, n_modes, degree;
        std::string message;
    };
    const std::string remainder = "attempt to calculate the remainder with a divisor of zero";
    // A zero period with at least one mode panics with the remainder message, even when degree is
    // max. A degree of max ends in capacity overflow both with modes and without.
    for (const Case& c : {Case{0, 1, 0, remainder}, Case{half, 3, 1, remainder},
                          Case{0, 1, max, remainder}, Case{2, 3, max, "capacity overflow"},
                          Case{0, 0, max, "capacity overflow"}}) {
        try {
            get_compound_extension_matrix(c.n_t, c.n_modes, c.degree, BasisType::Sine);
            ADD_FAILURE() << c.n_t << " " << c.n_modes << " " << c.degree;
        } catch (const tavu::Panic& p) {
            EXPECT_EQ(p.message(), c.message);
            EXPECT_EQ(tavu::source_path(p.location()), "src/transformations/extension_matrices");
        }
    }
    // The zero-period check of each block is its own.
    EXPECT_THROW(dct4_extension(0, 1), tavu::Panic);
    EXPECT_NO_THROW(dst4_extension(0, 0));
}

}  // namespace
