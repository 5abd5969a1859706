#include "transformations/j_matrices.hpp"

#include "panic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using tavu::transformations::csr_to_triplets;
using tavu::transformations::get_compound_filter;
using tavu::transformations::spherical_jn;

constexpr double pi = 3.141592653589793;

// Closed forms, accurate where x is not small: j_0 = sin x / x, j_1 = sin x / x^2 - cos x / x,
// j_2 = (3 / x^2 - 1) sin x / x - 3 cos x / x^2.
double closed_form(unsigned n, double x) {
    const double s = std::sin(x);
    const double c = std::cos(x);
    switch (n) {
        case 0:
            return s / x;
        case 1:
            return s / (x * x) - c / x;
        default:
            return (3.0 / (x * x) - 1.0) * s / x - 3.0 * c / (x * x);
    }
}

TEST(SphericalBessel, AgreesWithClosedFormsUpToLargeArguments) {
    for (const double x : {0.7, 3.0, 25.5, 1.0e4 + 0.25, 3.3e5, 1.0e6 + 0.7, 7.5e6, 1.0e7 + 0.1}) {
        for (unsigned n = 0; n <= 2; ++n) {
            // The asymptotic forms carry the phase x - (n + 1) pi / 2 in double: an absolute phase
            // error of about ulp(x), i.e. an error of about ulp(x) / x relative to the amplitude 1/x.
            const double tolerance = (1e-15 + 4.0 * std::numeric_limits<double>::epsilon() * x) / x;
            EXPECT_NEAR(spherical_jn(n, x), closed_form(n, x), tolerance) << "n=" << n << " x=" << x;
        }
    }
    // Small arguments: the leading term x^n / (2n + 1)!!.
    EXPECT_DOUBLE_EQ(spherical_jn(0, 1e-9), 1.0);
    EXPECT_NEAR(spherical_jn(3, 1e-4), 1e-12 / 105.0 * (1.0 - 1e-8 / 18.0), 1e-28);
    // High orders at arguments far below the order underflow to zero instead of failing, and
    // orders in the millions still give a value (near the turning point, j_n(n) ~ 0.4473 n^(-1/3)
    // sqrt(pi / (2 n))).
    EXPECT_EQ(spherical_jn(400, 0.5), 0.0);
    EXPECT_EQ(spherical_jn(1000000, 3.0e4), 0.0);
    EXPECT_NEAR(spherical_jn(1000000, 1.0e6), 5.6e-6, 0.1e-6);
    EXPECT_THROW(spherical_jn(std::uint64_t{1} << 31, 1.0), tavu::Panic);
}

TEST(CompoundFilter, LayoutArgumentsAndValues) {
    const std::uint64_t n_modes = 5;
    const std::uint64_t n_t = 3;
    const std::uint64_t degree = 2;
    const auto F = get_compound_filter(n_modes, n_t, degree);
    EXPECT_EQ(F.rows, 5);
    EXPECT_EQ(F.cols, 15);
    const auto t = csr_to_triplets(F);
    ASSERT_EQ(t.values.size(), 15u);
    const double r = 1.0 / 3.0;
    for (std::uint64_t k = 0; k < n_modes; ++k) {
        const double x = (((static_cast<double>(k) + 0.5) * pi) * r) * 0.5;
        for (std::uint64_t H = 0; H <= degree; ++H) {
            const std::size_t e = k * (degree + 1) + H;
            EXPECT_EQ(t.rows[e], k);
            EXPECT_EQ(t.cols[e], H * n_modes + k);
            EXPECT_EQ(t.values[e], spherical_jn(H, x)) << "k=" << k << " H=" << H;
            EXPECT_NEAR(t.values[e], closed_form(static_cast<unsigned>(H), x), 1e-14);
        }
    }
    // Block H of F is j_matrix of degree H with the reciprocal 1.0 / n_t, diagonal fully stored.
    for (std::uint64_t H = 0; H <= degree; ++H) {
        const auto block = csr_to_triplets(tavu::transformations::j_matrix(n_modes, H, r));
        ASSERT_EQ(block.values.size(), n_modes);
        for (std::uint64_t k = 0; k < n_modes; ++k) {
            EXPECT_EQ(block.rows[k], k);
            EXPECT_EQ(block.cols[k], k);
            EXPECT_EQ(block.values[k], t.values[k * (degree + 1) + H]) << "k=" << k << " H=" << H;
        }
    }

    // n_t = 1: x_0 is a quarter of the stored pi, formed as ((0.5 pi) 1.0) 0.5.
    const auto one = csr_to_triplets(get_compound_filter(1, 1, 0));
    ASSERT_EQ(one.values.size(), 1u);
    EXPECT_EQ(one.values[0], spherical_jn(0, pi / 4.0));
    EXPECT_NEAR(one.values[0], std::sin(pi / 4.0) / (pi / 4.0), 1e-16);
}

TEST(CompoundFilter, StoresZerosAndHandlesNoModes) {
    // j_160(x) underflows for x ~ 4e-4: every row still holds degree + 1 entries.
    const auto t = csr_to_triplets(get_compound_filter(3, 2000, 160));
    ASSERT_EQ(t.values.size(), 3u * 161u);
    EXPECT_EQ(t.values[160], 0.0);
    EXPECT_EQ(t.rows[160], 0u);
    EXPECT_EQ(t.cols[160], 160u * 3u);
    EXPECT_GT(t.values[0], 0.99);

    for (const auto& [n_t, degree] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {7, 3}}) {
        const auto F = get_compound_filter(0, n_t, degree);
        EXPECT_EQ(F.rows, 0);
        EXPECT_EQ(F.cols, 0);
        EXPECT_EQ(F.stored(), 0);
    }
}

}  // namespace
