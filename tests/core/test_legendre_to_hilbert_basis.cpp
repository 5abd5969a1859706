/*
 * Checks LegendreToHilbertBasis, which turns piecewise Legendre coefficients X[i + n_t H] into
 * coefficients of sine or cosine modes with frequency (k + 1/2) pi / T. Its values are compared
 * with an independent Gauss-Legendre quadrature. Its arithmetic is rebuilt bit for bit from the
 * exported triplets: apply_fft on the coefficient list, then extension E, then filter F, then
 * scaling by 1 / n_t. Further tests pin the input-length rules, the accepted basis names, the
 * empty cases and the two sine-coefficient helpers, which must equal apply bit for bit.
 */
#include "transformations/legendre_to_hilbert_basis.hpp"

#include "panic.hpp"
#include "support.hpp"
#include "piecewise_polynomials/mod.hpp"
#include "transformations/extension_matrices.hpp"
#include "transformations/j_matrices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using tavu::transformations::BasisType;
using tavu::transformations::compute_sine_base_coefficients;
using tavu::transformations::compute_sine_base_coefficients_pw_constants;
using tavu::transformations::LegendreToHilbertBasis;

constexpr double pi = 3.141592653589793;

std::vector<double> flat(const Eigen::MatrixXd& m) {
    return std::vector<double>(m.data(), m.data() + m.size());
}

// Bit-for-bit equality of two vectors (distinguishes -0.0 from +0.0, compares NaN payloads).
void expect_bits_equal(const std::vector<double>& a, const std::vector<double>& b,
                       const std::string& what) {
    // Sizes are compared first so memcmp never reads past the shorter vector, and empty vectors
    // are skipped because their data() may be null.
    ASSERT_EQ(a.size(), b.size()) << what;
    if (!a.empty()) {
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << what;
    }
}

using tavu::testing::random_values;

using tavu::testing::panic_message;

// Computes P_n by the recurrence (k + 1) P_{k+1} = (2k + 1) x P_k - k P_{k-1}, starting from P_0 =
// 1 and P_1 = x. For n = 2 one step gives (3x^2 - 1) / 2.
double legendre(unsigned n, double x) {
    double previous = 1.0;
    double current = x;
    if (n == 0) {
        return previous;
    }
    for (unsigned k = 1; k < n; ++k) {
        const double next = ((2.0 * k + 1.0) * x * current - k * previous) / (k + 1.0);
        previous = current;
        current = next;
    }
    return current;
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's method on P_n.
struct GaussLegendre {
    std::vector<double> nodes;
    std::vector<double> weights;
    // Node i starts at cos(pi (i + 0.75) / (n + 0.5)) and takes Newton steps p / P_n', where P_n'
    // = n (x P_n - P_{n-1}) / (x^2 - 1). It stops after a step below 1e-17 or after 100 steps, and
    // the weight 2 / ((1 - x^2) P_n'^2) uses the derivative from the last step.
    explicit GaussLegendre(unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            double x = std::cos(pi * (i + 0.75) / (n + 0.5));
            double derivative = 0.0;
            for (int iteration = 0; iteration < 100; ++iteration) {
                const double p = legendre(n, x);
                derivative = n * (x * p - legendre(n - 1, x)) / (x * x - 1.0);
                const double step = p / derivative;
                x -= step;
                if (std::abs(step) < 1e-17) {
                    break;
                }
            }
            nodes.push_back(x);
            weights.push_back(2.0 / ((1.0 - x * x) * derivative * derivative));
        }
    }
};

// (2 / T) int_0^T u(t) f((k + 1/2) pi t / T) dt for the piecewise polynomial with Legendre
// coefficients X[i + n_t H], by Gauss-Legendre quadrature on every interval.
std::vector<double> quadrature_coefficients(const std::vector<double>& X, std::uint64_t n_t,
                                            std::uint64_t degree, double T, bool sine,
                                            std::uint64_t n_modes) {
    // Built on the first call and shared by all later calls.
    static const GaussLegendre rule(24);
    const double h = T / static_cast<double>(n_t);
    std::vector<double> c(n_modes, 0.0);
    for (std::uint64_t k = 0; k < n_modes; ++k) {
        // Angular frequency of mode k; with T = 2.5 and k = 0 it is 0.2 pi.
        const double w = (k + 0.5) * pi / T;
        // Accumulates in long double so the reference adds less rounding than the transform it
        // checks.
        long double sum = 0.0L;
        for (std::uint64_t i = 0; i < n_t; ++i) {
            for (std::size_t q = 0; q < rule.nodes.size(); ++q) {
                const double xi = rule.nodes[q];
                double u = 0.0;
                for (std::uint64_t H = 0; H <= degree; ++H) {
                    // All intervals' degree-0 coefficients come first, then degree 1, so degree H
                    // of interval i sits at i + n_t H.
                    u += X[i + n_t * H] * legendre(static_cast<unsigned>(H), xi);
                }
                // Maps node xi in [-1, 1] into interval i. Since dt = (h / 2) dxi, the weight
                // carries the factor 0.5 h.
                const double t = h * (static_cast<double>(i) + 0.5 * (xi + 1.0));
                sum += static_cast<long double>(rule.weights[q] * 0.5 * h * u *
                                                (sine ? std::sin(w * t) : std::cos(w * t)));
            }
        }
        c[k] = static_cast<double>(2.0L / T * sum);
    }
    return c;
}

// The transform takes no length: scaling T scales both the intervals and the mode periods, and 2 /
// T cancels the dt scaling, so any T, such as 2.5, serves the reference. Errors are judged
// relative to the largest expected coefficient.
TEST(LegendreToHilbertBasis, ApplyGivesTheHilbertBasisCoefficients) {
    const double T = 2.5;
    for (const char* basis : {"sine", "cosine"}) {
        for (std::uint64_t degree = 0; degree <= 4; ++degree) {
            for (const std::uint64_t n_t : {1, 2, 5}) {
                const std::uint64_t n_modes = 3 * n_t;
                const LegendreToHilbertBasis transform(n_modes, n_t, degree, basis);
                const auto X = random_values(n_t * (degree + 1), 17 * degree + n_t);
                const auto got = transform.apply(X);
                const auto want =
                    quadrature_coefficients(X, n_t, degree, T, basis[0] == 's', n_modes);
                ASSERT_EQ(got.size(), n_modes);
                double scale = 0.0;
                for (const double v : want) {
                    scale = std::max(scale, std::abs(v));
                }
                for (std::uint64_t k = 0; k < n_modes; ++k) {
                    EXPECT_NEAR(got[k], want[k], 1e-12 * scale)
                        << basis << " degree " << degree << " n_t " << n_t << " k " << k;
                }
            }
        }
    }
}

TEST(LegendreToHilbertBasis, ApplyIsFilterTimesExtensionTimesTransformInFixedOrder) {
    // Rebuild every entry from the exported triplets in the fixed order: u_i = 0 + (+-1) y_c,
    // v_k = ((0 + j_0 u_k) + j_1 u_{n_modes + k}) + ..., then times 1.0 / n_t.
    const std::uint64_t n_modes = 11, n_t = 3, degree = 2;
    for (const char* basis : {"sine", "cosine"}) {
        const LegendreToHilbertBasis transform(n_modes, n_t, degree, basis);
        auto x = random_values(n_t * (degree + 1), 5);
        x[1] = 0.0;  // a zero whose sign flips in some copies
        const auto y = flat(transform.apply_fft(x));
        const auto E = transform.get_extension_matrix();
        const auto F = transform.get_compound_filter_matrix();
        // E and F each store one entry per mode and Legendre degree, (degree + 1) n_modes = 33
        // here.
        ASSERT_EQ(E.values.size(), (degree + 1) * n_modes);
        ASSERT_EQ(F.values.size(), (degree + 1) * n_modes);
        std::vector<double> u((degree + 1) * n_modes, 0.0);
        // The sums run in stored triplet order; any other order could change the last bit and fail
        // the bitwise comparison.
        for (std::size_t e = 0; e < E.values.size(); ++e) {
            u[E.rows[e]] = u[E.rows[e]] + E.values[e] * y[E.cols[e]];
        }
        std::vector<double> v(n_modes, 0.0);
        for (std::size_t e = 0; e < F.values.size(); ++e) {
            v[F.rows[e]] = v[F.rows[e]] + F.values[e] * u[F.cols[e]];
        }
        // Multiplies by the rounded 1/3 rather than dividing by 3, which can differ in the last
        // bit; the bitwise check needs the same operation.
        const double reciprocal = 1.0 / 3.0;
        for (double& value : v) {
            value = value * reciprocal;
        }
        expect_bits_equal(transform.apply(x), v, basis);

        // The getters hand out the matrices of the free functions, unchanged.
        const BasisType type = basis[0] == 's' ? BasisType::Sine : BasisType::Cosine;
        const auto E_free = tavu::transformations::csr_to_triplets(
            tavu::transformations::get_compound_extension_matrix(n_t, n_modes, degree, type));
        // E's values are compared with ==, under which -0.0 equals +0.0, while F's values go
        // through the bitwise check; row indices are not compared.
        EXPECT_EQ(E.cols, E_free.cols);
        EXPECT_EQ(E.values, E_free.values);
        const auto F_free = tavu::transformations::csr_to_triplets(
            tavu::transformations::get_compound_filter(n_modes, n_t, degree));
        EXPECT_EQ(F.cols, F_free.cols);
        expect_bits_equal(F.values, F_free.values, "filter");
    }

    // Zero input: the transforms give signed zeros and E negates some of them, but every sum
    // starts at +0.0, so every coefficient is +0.0.
    for (const char* basis : {"sine", "cosine"}) {
        for (const std::uint64_t degree : {0, 1, 3}) {
            const LegendreToHilbertBasis transform(9, 2, degree, basis);
            expect_bits_equal(transform.apply(std::vector<double>(2 * (degree + 1), 0.0)),
                              std::vector<double>(9, 0.0), basis);
        }
    }
}

TEST(LegendreToHilbertBasis, CoefficientListFront) {
    // Six cosine modes on four intervals of degree 1 read n_t (degree + 1) = 8 values.
    const LegendreToHilbertBasis transform(6, 4, 1, "cosine");
    const auto x = random_values(8, 3);
    // apply_fft and its transpose are the same operator; both read exactly the first
    // n_t (degree + 1) values.
    const auto y = flat(transform.apply_fft(x));
    ASSERT_EQ(y.size(), 8u);
    expect_bits_equal(flat(transform.apply_ftt_transpose(x)), y, "transpose");
    // Every entry point ignores two trailing extra values, and each one panics when a single value
    // is missing.
    auto longer = x;
    longer.insert(longer.end(), {5.0, -7.0});
    expect_bits_equal(flat(transform.apply_fft(longer)), y, "longer fft");
    expect_bits_equal(transform.apply(longer), transform.apply(x), "longer apply");

    const std::vector<double> shorter(x.begin(), x.end() - 1);
    const std::string too_small = "Matrix view: input data buffer too small.";
    EXPECT_EQ(panic_message([&] { transform.apply(shorter); }), too_small);
    EXPECT_EQ(panic_message([&] { transform.apply_fft(shorter); }), too_small);
    EXPECT_EQ(panic_message([&] { transform.apply_ftt_transpose(shorter); }), too_small);

    // The transform applied twice gives 2 n_t times its input.
    const auto twice = flat(transform.apply_fft(y));
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(twice[i], 8.0 * x[i], 1e-13);
    }
}

TEST(LegendreToHilbertBasis, ConstructionChecksAndEmptyCases) {
    const std::string unsupported =
        "LegendreToHilbertBasis: only 'sine' or 'cosine' basis types are supported";
    // Names are matched exactly: case changes, surrounding whitespace, prefixes, empty text and
    // concatenations all get the same refusal.
    for (const char* text : {"Sine", "COSINE", "sine ", " cosine", "cosine\n", "sin", "cos", "",
                             "sinecosine"}) {
        try {
            LegendreToHilbertBasis(3, 2, 1, text);
            ADD_FAILURE() << '"' << text << '"';
        } catch (const tavu::Panic& p) {
            EXPECT_EQ(p.message(), unsupported);
        }
    }
    // A NUL byte makes the text longer than "sine".
    EXPECT_THROW(LegendreToHilbertBasis(3, 2, 1, std::string_view("sine\0", 5)), tavu::Panic);
    EXPECT_EQ(tavu::transformations::parse_basis_type("sine"), BasisType::Sine);
    EXPECT_EQ(tavu::transformations::parse_basis_type("cosine"), BasisType::Cosine);

    // Modes without intervals reach a remainder by n_t = 0 and panic there.
    EXPECT_EQ(panic_message([] { LegendreToHilbertBasis(1, 0, 2, "sine"); }),
              "attempt to calculate the remainder with a divisor of zero");

    // No modes: an empty result after the usual length check; the transform still runs.
    const LegendreToHilbertBasis no_modes(0, 3, 1, "sine");
    // 6 = n_t (degree + 1) values pass, apply_fft still returns all 6 transformed values, and 5
    // values are refused even though no mode is computed.
    EXPECT_TRUE(no_modes.apply(random_values(6, 1)).empty());
    EXPECT_EQ(no_modes.apply_fft(random_values(6, 1)).size(), 6);
    EXPECT_THROW(no_modes.apply(random_values(5, 1)), tavu::Panic);
    EXPECT_TRUE(no_modes.get_extension_matrix().rows.empty());
    EXPECT_TRUE(no_modes.get_compound_filter_matrix().values.empty());

    // No modes and no intervals: every list passes, and every result is empty.
    const LegendreToHilbertBasis nothing(0, 0, 2, "cosine");
    // With n_t = 0 the required length is 0, and longer lists are accepted, like the longer lists
    // above.
    EXPECT_TRUE(nothing.apply(std::vector<double>{}).empty());
    EXPECT_TRUE(nothing.apply(std::vector<double>{1.0}).empty());
    EXPECT_EQ(nothing.apply_fft(std::span<const double>{}).size(), 0);
}

// compute_sine_base_coefficients takes n_t * degree + 1 nodal values, converts them with
// LagrangeBasis and applies the sine transform. For each degree, interval count and mode count
// here, including 0 modes, it must equal apply on the converted coefficients bit for bit.
TEST(SineBaseCoefficients, EqualApplyOnTheLegendreCoefficientsBitForBit) {
    for (std::uint64_t degree = 1; degree <= 4; ++degree) {
        for (const std::uint64_t n_t : {1, 3, 4}) {
            const auto nodal = random_values(n_t * degree + 1, 31 * degree + n_t);
            const tavu::piecewise_polynomials::LagrangeBasis lagrange(degree, n_t, 1.0);
            const auto legendre_dofs = flat(lagrange.to_legendre_basis_vals(
                Eigen::Map<const Eigen::VectorXd>(nodal.data(), nodal.size())));
            for (const std::uint64_t n_modes : {std::uint64_t{0}, std::uint64_t{2}, 3 * n_t + 1}) {
                const auto want =
                    LegendreToHilbertBasis(n_modes, n_t, degree, "sine").apply(legendre_dofs);
                // T builds the Lagrange basis only: any value, even 0, negative or NaN, gives
                // the same result.
                for (const double T : {1.0, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
                    expect_bits_equal(compute_sine_base_coefficients(n_modes, nodal, n_t, degree, T),
                                      want,
                                      "degree " + std::to_string(degree) + " n_t " +
                                          std::to_string(n_t) + " n_modes " +
                                          std::to_string(n_modes) + " T " + std::to_string(T));
                }
            }
        }
    }
}

// The Lagrange length check runs first, then the degree-0 refusal, then the extension's remainder
// by n_t. With no modes and no intervals the call returns an empty result.
TEST(SineBaseCoefficients, FailuresInOrder) {
    EXPECT_EQ(panic_message([] {
                  compute_sine_base_coefficients(3, std::vector<double>(4, 1.0), 2, 2, 1.0);
              }),
              "assertion `left == right` failed: Input lagrange_vals length does not match "
              "expected number of DOFs.\n  left: 4\n right: 5");
    // Degree 0 expects one value, and then refuses the conversion.
    EXPECT_EQ(panic_message([] { compute_sine_base_coefficients(3, {{2.0}}, 3, 0, 1.0); }),
              "Lagrange to Legendre conversion not meaningful for degree 0");
    // No interval: the conversion and the transforms of length 0 pass, the extension fails.
    EXPECT_EQ(panic_message([] { compute_sine_base_coefficients(1, {{2.0}}, 0, 1, 1.0); }),
              "attempt to calculate the remainder with a divisor of zero");
    EXPECT_TRUE(compute_sine_base_coefficients(0, {{2.0}}, 0, 1, 1.0).empty());
}

TEST(SineBaseCoefficientsPwConstants, EqualApplyOfDegreeZero) {
    for (const std::uint64_t n_t : {1, 2, 7}) {
        const auto dofs = random_values(n_t, 11 + n_t);
        for (const std::uint64_t n_modes : {std::uint64_t{0}, std::uint64_t{1}, 5 * n_t}) {
            expect_bits_equal(compute_sine_base_coefficients_pw_constants(n_modes, dofs, n_t),
                              LegendreToHilbertBasis(n_modes, n_t, 0, "sine").apply(dofs),
                              "n_t " + std::to_string(n_t) + " n_modes " + std::to_string(n_modes));
        }
    }
    // One interval, value f: c_k = 2 f sin(pi / 4) j_0(x_k), signs + + - - + + ...
    const auto c = compute_sine_base_coefficients_pw_constants(6, {{1.5}}, 1);
    const double signs[] = {1, 1, -1, -1, 1, 1};
    for (int k = 0; k < 6; ++k) {
        const double x = (k + 0.5) * pi / 2.0;
        EXPECT_NEAR(c[k], signs[k] * 2.0 * 1.5 * std::sin(pi / 4.0) * std::sin(x) / x, 1e-15);
    }
}

TEST(SineBaseCoefficientsPwConstants, Failures) {
    const std::string rows =
        "assertion `left == right` failed: HilbertBasisTransformForSeparateDegrees: forward: "
        "Number of rows of input matrix does not match n_t\n  left: ";
    // The list length is checked against n_t, and the message reports the given length on the
    // left, whether too long (4) or too short (2).
    EXPECT_EQ(panic_message([] {
                  compute_sine_base_coefficients_pw_constants(2, std::vector<double>(4), 3);
              }),
              rows + "4\n right: 3");
    EXPECT_EQ(panic_message([] {
                  compute_sine_base_coefficients_pw_constants(2, std::vector<double>(2), 3);
              }),
              rows + "2\n right: 3");
    // n_t = 0 with modes panics in the remainder; with no modes the call returns empty.
    EXPECT_EQ(panic_message([] { compute_sine_base_coefficients_pw_constants(2, {}, 0); }),
              "attempt to calculate the remainder with a divisor of zero");
    EXPECT_TRUE(compute_sine_base_coefficients_pw_constants(0, {}, 0).empty());
}

}  // namespace
