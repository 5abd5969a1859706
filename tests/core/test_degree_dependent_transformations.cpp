/*
 * Tests the per-degree transform from make_hilbert_basis_transform in four ways: against a long
 * double evaluation of its defining sum, against the FFT wrapper's transform of each column,
 * through the scaling of the input by 2 n_t when it is applied twice, and through identical bits
 * from flat and strided views. Column H gets a type-IV sine or cosine transform, chosen by the
 * basis and the parity of H, and a sign that also depends on H. Shape failures must panic with
 * fixed messages, in a fixed order of checks, located in the transform's source.
 */
#include "transformations/degree_dependent_transformations.hpp"

#include "panic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tavu::transformations::BasisType;
using tavu::transformations::HilbertBasisTransformForSeparateDegrees;
using tavu::transformations::make_hilbert_basis_transform;
using tavu::transformations::fft::FFTWwrapper;
using tavu::transformations::fft::TransformKind;

// Fills the matrix column by column from a fresh engine, so the same seed and shape always give
// the same matrix of values in [-1, 1).
Eigen::MatrixXd random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Eigen::MatrixXd m(rows, cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
        for (Eigen::Index i = 0; i < rows; ++i) {
            m(i, j) = dist(rng);
        }
    }
    return m;
}

// Y[k, H] = s_H * 2 * sum_i X[i, H] f_H(pi (i + 1/2)(k + 1/2) / n_t), directly in long double.
Eigen::MatrixXd closed_form(BasisType basis, const Eigen::MatrixXd& x) {
    const long double pi = std::numbers::pi_v<long double>;
    const Eigen::Index n = x.rows();
    Eigen::MatrixXd y(n, x.cols());
    for (Eigen::Index H = 0; H < x.cols(); ++H) {
        // The sine basis takes sin for even H and the cosine basis takes sin for odd H. For
        // example, Sine with H = 3 gives false, so that column uses cos.
        const bool use_sin = (basis == BasisType::Sine) == (H % 2 == 0);
        // The sign is minus when flips is odd. Sine, H = 0..3: flips 0, 0, 1, 1, signs + + - -.
        // Cosine: flips 0, 1, 1, 2, signs + - - +.
        const Eigen::Index flips = basis == BasisType::Sine ? H / 2 : (H + 1) / 2;
        const long double sign = flips % 2 == 0 ? 1.0L : -1.0L;
        for (Eigen::Index k = 0; k < n; ++k) {
            long double sum = 0.0L;
            for (Eigen::Index i = 0; i < n; ++i) {
                // The angle is formed in long double, so the reference error stays far below the
                // tolerance the tests allow.
                const long double a = pi * (i + 0.5L) * (k + 0.5L) / n;
                sum += x(i, H) * (use_sin ? std::sin(a) : std::cos(a));
            }
            // Rounds to double only once, after the whole sum.
            y(k, H) = static_cast<double>(sign * 2.0L * sum);
        }
    }
    return y;
}

// Compares raw storage, so -0.0 differs from 0.0. This relies on both matrices being dense with no
// padding between columns.
bool same_bits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

TEST(HilbertBasisTransform, MatchesClosedFormAndColumnTransforms) {
    for (const BasisType basis : {BasisType::Sine, BasisType::Cosine}) {
        for (const std::uint64_t n_t : {1, 2, 7, 16}) {
            const std::uint64_t degree = 5;
            const auto transform = make_hilbert_basis_transform(n_t, degree, basis);
            const Eigen::MatrixXd x = random_matrix(n_t, degree + 1, 17 + n_t);
            // The copy lets the test check that forward leaves its const input untouched.
            const Eigen::MatrixXd before = x;
            const Eigen::MatrixXd y = transform.forward(x);
            EXPECT_TRUE(same_bits(x, before));
            ASSERT_EQ(y.rows(), static_cast<Eigen::Index>(n_t));
            ASSERT_EQ(y.cols(), static_cast<Eigen::Index>(degree + 1));
            // The tolerance grows with n_t because each output sums n_t terms.
            EXPECT_LT((y - closed_form(basis, x)).cwiseAbs().maxCoeff(), 1e-14 * n_t);

            // Each column is exactly the wrapper's transform of that column, negated by a sign
            // flip where the sign is minus.
            for (Eigen::Index H = 0; H <= static_cast<Eigen::Index>(degree); ++H) {
                // Same choice as closed_form: a sine column is the wrapper's Dst4, a cosine column
                // its Dct4.
                const bool dst4 = (basis == BasisType::Sine) == (H % 2 == 0);
                const Eigen::Index flips = basis == BasisType::Sine ? H / 2 : (H + 1) / 2;
                const FFTWwrapper wrapper{n_t, dst4 ? TransformKind::Dst4 : TransformKind::Dct4};
                // A dense MatrixXd stores column H contiguously, so its data pointer and n_t form
                // the whole column.
                std::vector<double> col = wrapper.forward({x.col(H).data(), n_t});
                if (flips % 2 == 1) {
                    for (double& v : col) {
                        v = -v;
                    }
                }
                // Exact bytes, not a tolerance: the transform must reproduce the wrapper's
                // rounding exactly, with only the sign changed.
                EXPECT_EQ(std::memcmp(col.data(), y.col(H).data(), n_t * sizeof(double)), 0)
                    << "H " << H;
            }
        }
    }
}

// With n_t = 1 each type-IV sum has one term, 2 x sin(pi/4) or 2 x cos(pi/4), which is sqrt(2) x
// in both cases. Only the sign from H differs between the two bases.
TEST(HilbertBasisTransform, SingleIntervalSigns) {
    const double r2 = std::sqrt(2.0);
    Eigen::MatrixXd x(1, 4);
    x << 1.0, 2.0, 3.0, 4.0;
    const Eigen::MatrixXd sine = make_hilbert_basis_transform(1, 3, BasisType::Sine).forward(x);
    const Eigen::MatrixXd cosine =
        make_hilbert_basis_transform(1, 3, BasisType::Cosine).forward(x);
    const double expected_sine[] = {r2, 2 * r2, -3 * r2, -4 * r2};
    const double expected_cosine[] = {r2, -2 * r2, -3 * r2, 4 * r2};
    for (int H = 0; H < 4; ++H) {
        EXPECT_NEAR(sine(0, H), expected_sine[H], 1e-15) << H;
        EXPECT_NEAR(cosine(0, H), expected_cosine[H], 1e-15) << H;
    }

    // A zero column under a minus sign becomes -0.0.
    const Eigen::MatrixXd zeros = Eigen::MatrixXd::Zero(3, 4);
    // With the sine basis, columns 2 and 3 have one flip, so negating zero must give -0.0 there
    // and +0.0 in columns 0 and 1.
    const Eigen::MatrixXd z = make_hilbert_basis_transform(3, 3, BasisType::Sine).forward(zeros);
    for (int H = 0; H < 4; ++H) {
        EXPECT_EQ(std::signbit(z(0, H)), H >= 2) << H;
    }
}

// Under this unnormalised definition, DCT-IV and DST-IV are each their own inverse up to a factor
// 2 n_t. The lengths include 1, an odd length and non-powers of two.
TEST(HilbertBasisTransform, AppliedTwiceGivesTwoNtTimesInput) {
    for (const BasisType basis : {BasisType::Sine, BasisType::Cosine}) {
        for (const std::uint64_t n_t : {1, 5, 64, 1000, 4096}) {
            const auto transform = make_hilbert_basis_transform(n_t, 4, basis);
            const Eigen::MatrixXd x = random_matrix(n_t, 5, 3 + n_t);
            const Eigen::MatrixXd twice = transform.forward(transform.forward(x));
            EXPECT_LT((twice - 2.0 * n_t * x).cwiseAbs().maxCoeff(), 1e-13 * n_t) << n_t;
        }
    }
}

TEST(HilbertBasisTransform, ViewsOverFlatStorage) {
    // The degree-major flat layout (stride n_t) and a view with a wider column stride give the
    // same bits as a dense matrix.
    const std::uint64_t n_t = 6;
    const auto transform = make_hilbert_basis_transform(n_t, 2, BasisType::Cosine);
    const Eigen::MatrixXd x = random_matrix(n_t, 3, 5);
    // Copying a column-major matrix yields degree-major data: column H occupies doubles H * n_t
    // through H * n_t + n_t - 1.
    const std::vector<double> flat(x.data(), x.data() + x.size());
    const Eigen::Map<const Eigen::MatrixXd> flat_view(flat.data(), n_t, 3);
    // The gaps between columns hold NaN, so any read outside the view would poison the result and
    // break the bit comparison.
    std::vector<double> padded(10 * 3, std::nan(""));
    for (int H = 0; H < 3; ++H) {
        for (std::uint64_t i = 0; i < n_t; ++i) {
            padded[10 * H + i] = x(i, H);
        }
    }
    const Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> strided(
        padded.data(), n_t, 3, Eigen::OuterStride<>(10));
    const Eigen::MatrixXd expected = transform.forward(x);
    EXPECT_TRUE(same_bits(transform.forward(flat_view), expected));
    EXPECT_TRUE(same_bits(transform.forward(strided), expected));
}

TEST(HilbertBasisTransform, ShapeChecksInOrder) {
    const std::string columns =
        "assertion `left == right` failed: HilbertBasisTransformForSeparateDegrees: forward: "
        "Number of columns of input matrix does not match degree + 1";
    const std::string rows =
        "assertion `left == right` failed: HilbertBasisTransformForSeparateDegrees: forward: "
        "Number of rows of input matrix does not match n_t";
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The input's shape is the left value and the expected shape the right. The column check comes
    // first: {4, 2, 3, 2} is wrong in both dimensions but reports columns. {4, 2, 3, 3} then
    // reports rows 3 against 4, and {0, 0, 1, 1} reports rows 1 against 0, since degree 0 expects
    // one column.
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, Eigen::Index, Eigen::Index,
                                 std::string>>
        cases = {
            // n_t, degree, input rows, input cols, message
            {4, 2, 3, 2, columns + "\n  left: 2\n right: 3"},
            {4, 2, 3, 3, rows + "\n  left: 3\n right: 4"},
            {4, 2, 4, 4, columns + "\n  left: 4\n right: 3"},
            {0, 0, 1, 1, rows + "\n  left: 1\n right: 0"},
            // degree + 1 wraps to 0: zero columns pass both checks, then column 0 is missing.
            {0, max, 0, 0, "Matrix slicing out of bounds."},
            {3, max, 2, 1, columns + "\n  left: 1\n right: 0"},
        };
    for (const auto& [n_t, degree, r, c, message] : cases) {
        const auto transform = make_hilbert_basis_transform(n_t, degree, BasisType::Sine);
        try {
            transform.forward(Eigen::MatrixXd::Zero(r, c));
            // Reached only when forward returns without panicking.
            ADD_FAILURE() << message;
        } catch (const tavu::Panic& p) {
            EXPECT_EQ(p.message(), message);
            // The panic must be located in the transform's source, not in a helper it calls.
            EXPECT_EQ(tavu::source_path(p.location()),
                      "src/transformations/degree_dependent_transformations");
        }
    }

    // n_t = 0: transforms of length 0, no failure.
    for (const BasisType basis : {BasisType::Sine, BasisType::Cosine}) {
        // Four columns of length zero: the checks pass and the shape is kept.
        const Eigen::MatrixXd y =
            make_hilbert_basis_transform(0, 3, basis).forward(Eigen::MatrixXd(0, 4));
        EXPECT_EQ(y.rows(), 0);
        EXPECT_EQ(y.cols(), 4);
    }
}

}  // namespace
