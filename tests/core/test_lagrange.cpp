// The continuous piecewise Lagrange basis: its nodes, the unit-interval conversion matrix M,
// the conversion of nodal values into Legendre coefficients, the sparse Lagrange-to-Legendre
// matrix and the plain functions behind get_lagrange_points and
// lagrange_to_legendre_basis_transformation.
#include "piecewise_polynomials/callables.hpp"
#include "piecewise_polynomials/mod.hpp"

#include "panic.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace pp = tavu::piecewise_polynomials;

// Largest 64-bit count. As a degree or interval count it makes the derived point or entry count
// impossible to represent, which the sizing code must report as "capacity overflow".
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

using tavu::testing::caught;
using tavu::testing::panic_message;
using tavu::testing::same_double;
using tavu::testing::show;
using tavu::testing::same_doubles;

// Copies the entries in Eigen's storage order, column by column for MatrixXd. A 2 x 2 matrix with
// first column (a, b) and second column (c, d) becomes {a, b, c, d}, and every expected list below
// is written in that order.
std::vector<double> flat(const Eigen::MatrixXd& m) {
    return std::vector<double>(m.data(), m.data() + m.size());
}

// Takes the list by value and maps its buffer; returning the map as a VectorXd copies the entries
// out before the parameter is destroyed.
Eigen::VectorXd vec(std::vector<double> v) {
    return Eigen::Map<Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size()));
}

// Product of the sparse matrix with a dense vector, row sums in ascending column order from +0.0.
std::vector<double> multiply(const tavu::transformations::Csr& a, const std::vector<double>& v) {
    return tavu::transformations::csr_times(a, v);
}

// The global node list has n_t * degree + 1 entries spaced h = T / (n_t * degree), with each inner
// end shared by two intervals; for degree 2 and n_t 2, h = 0.25. When degree or n_t is 0 the list
// holds T alone, whatever T is.
TEST(LagrangePoints, NodesInDofNumbering) {
    struct Case {
        std::uint64_t degree;
        std::uint64_t n_t;
        double T;
        std::vector<double> points;
    };
    const Case cases[] = {
        {2, 2, 1.0, {0.0, 0.25, 0.5, 0.75, 1.0}},
        {3, 1, 1.0, {0.0, 0.3333333333333333, 0.6666666666666666, 1.0}},
        {0, 5, 2.0, {2.0}},
        {3, 0, 2.0, {2.0}},
        {0, 0, -1.0, {-1.0}},
        // The last node is T itself, not the last right end h + 5h = 0.9999999999999999.
        {1,
         6,
         1.0,
         {0.0, 0.16666666666666666, 0.3333333333333333, 0.5, 0.6666666666666666, 0.8333333333333333,
          1.0}},
        // A shared node is the left end 6h of the later interval, not h + 5h = 0.857142857142857.
        {1,
         7,
         1.0,
         {0.0, 0.14285714285714285, 0.2857142857142857, 0.42857142857142855, 0.5714285714285714,
          0.7142857142857142, 0.8571428571428571, 1.0}},
        {2, 3, 0.0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        // Negative T: node 0 is 0 * h = -0.0.
        {2, 1, -2.0, {-0.0, -1.0, -2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.degree) + ", " + std::to_string(c.n_t) + ", " + show(c.T));
        EXPECT_TRUE(same_doubles(c.points, pp::get_lagrange_points(c.degree, c.n_t, c.T)));
    }
    // The intervals keep their own right ends.
    const pp::LagrangeBasis basis(1, 6, 1.0);
    // The basis's intervals keep their right ends as computed, so interval 5 ends just below 1.0
    // while the last node above is exactly T; building nodes from these right ends would break the
    // cases above.
    ASSERT_EQ(basis.intervals.size(), 6u);
    EXPECT_TRUE(same_double(0.8333333333333333, basis.intervals[5].left));
    EXPECT_TRUE(same_double(0.9999999999999999, basis.intervals[5].right));
    EXPECT_TRUE(same_doubles({0.0, 1.0}, pp::get_lagrange_points(1, 1, 1.0)));
}

// equidistant_points(a, b, n) returns n + 1 points from a to b, and the inner points carry
// rounding: -1 + 2/3 gives -0.33333333333333337. With n = 0 it gives one NaN point rather than a
// or a panic.
TEST(LagrangePoints, EquidistantPoints) {
    EXPECT_TRUE(same_doubles({-1.0, -0.33333333333333337, 0.33333333333333326, 1.0},
                             pp::equidistant_points(-1.0, 1.0, 3)));
    EXPECT_TRUE(same_doubles({1.0, 1.5, 2.0}, pp::equidistant_points(1.0, 2.0, 2)));
    const std::vector<double> single = pp::equidistant_points(0.0, 1.0, 0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(std::isnan(single[0]));
}

// Each pair overflows in a different way. u64_max + 1 points and 2^62 * 8 + 1 points do not fit in
// 64 bits, 2^59 + 1 points need 2^62 + 8 bytes, and 2^61 + 1 points need 2^64 + 8 bytes; all must
// give the same panic.
TEST(LagrangePoints, SizesBeyondTheByteLimit) {
    for (auto [degree, n_t] : {std::pair<std::uint64_t, std::uint64_t>{1, std::uint64_t{1} << 59},
                               {u64_max, 1},
                               {std::uint64_t{1} << 62, 8},
                               {std::uint64_t{1} << 61, 1}}) {
        SCOPED_TRACE(std::to_string(degree) + " " + std::to_string(n_t));
        EXPECT_EQ(panic_message([&] { pp::get_lagrange_points(degree, n_t, 1.0); }),
                  "capacity overflow");
    }
    // u64_max intervals mean u64_max + 1 points, one more than a 64-bit count holds.
    EXPECT_EQ(panic_message([] { pp::equidistant_points(0.0, 1.0, u64_max); }),
              "capacity overflow");
    // Without intervals the degree never matters.
    EXPECT_TRUE(same_doubles({3.0}, pp::get_lagrange_points(u64_max, 0, 3.0)));
}

// Coefficient k is the sum over nodes j of M(j, k) u_j. For degree 1 that gives c_0 = (u(-1) +
// u(1)) / 2 and c_1 = (u(1) - u(-1)) / 2.
TEST(UnitIntervalMatrix, DegreesOneAndTwoAreExact) {
    // Column-major: rows are nodes, columns Legendre degrees.
    EXPECT_TRUE(
        same_doubles({0.5, 0.5, -0.5, 0.5}, flat(pp::lagrange_to_legendre_unit_interval(1))));
    // Degree 2 on nodes -1, 0, 1 gives c_0 = u_0/6 + 2u_1/3 + u_2/6, c_1 = (u_2 - u_0)/2 and c_2 =
    // (u_0 - 2u_1 + u_2)/3.
    EXPECT_TRUE(
        same_doubles({0.16666666666666666, 0.6666666666666666, 0.16666666666666666, -0.5, 0.0, 0.5,
                      0.3333333333333333, -0.6666666666666666, 0.3333333333333333},
                     flat(pp::lagrange_to_legendre_unit_interval(2))));
}

TEST(UnitIntervalMatrix, HigherDegreesInvertTheVandermondeMatrix) {
    // Degree 3 against the correctly rounded inverse of W built on the nodes -1,
    // -0.33333333333333337, 0.33333333333333326, 1 (computed in exact rational arithmetic).
    const double expected3[4][4] = {{0.125, -0.27499999999999997, 0.375, -0.22500000000000003},
                                    {0.37499999999999994, -0.675, -0.37499999999999994, 0.675},
                                    {0.37500000000000006, 0.675, -0.37500000000000006, -0.675},
                                    {0.125, 0.275, 0.375, 0.22499999999999998}};
    const Eigen::MatrixXd m3 = pp::lagrange_to_legendre_unit_interval(3);
    ASSERT_EQ(m3.rows(), 4);
    ASSERT_EQ(m3.cols(), 4);
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(m3(j, k), expected3[j][k], 4e-16) << j << ", " << k;
        }
    }
    // W(k, j) = P_k(node j) maps Legendre coefficients to nodal values, and M must invert it from
    // both sides. The tolerance is 1e-13 times degree^2, so 1.44e-11 at degree 12.
    for (std::uint64_t degree : {3u, 4u, 7u, 12u}) {
        SCOPED_TRACE(degree);
        const Eigen::MatrixXd m = pp::lagrange_to_legendre_unit_interval(degree);
        const std::vector<double> nodes = pp::equidistant_points(-1.0, 1.0, degree);
        const Eigen::Index side = static_cast<Eigen::Index>(degree + 1);
        Eigen::MatrixXd w(side, side);
        for (Eigen::Index k = 0; k < side; ++k) {
            for (Eigen::Index j = 0; j < side; ++j) {
                w(k, j) = pp::legendre_value(static_cast<std::uint64_t>(k), nodes[j]);
            }
        }
        const double tolerance = 1e-13 * static_cast<double>(degree * degree);
        EXPECT_LT((w * m - Eigen::MatrixXd::Identity(side, side)).cwiseAbs().maxCoeff(), tolerance);
        EXPECT_LT((m * w - Eigen::MatrixXd::Identity(side, side)).cwiseAbs().maxCoeff(), tolerance);
    }
}

TEST(UnitIntervalMatrix, FailuresAndWhereTheyAreReported) {
    // Degree 0 is refused, and source_path maps the recorded panic location into the library
    // module, not this test.
    const auto zero = caught([] { pp::lagrange_to_legendre_unit_interval(0); });
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->message(), "Lagrange to Legendre conversion not meaningful for degree 0");
    EXPECT_EQ(tavu::source_path(zero->location()), "src/piecewise_polynomials/mod");

    // Row 2 is twice row 1, so both this matrix and the zero matrix are singular; each must fail
    // with the same message and location.
    Eigen::MatrixXd singular(3, 3);
    // clang-format off
    singular << 1.0, 2.0, 3.0,
                2.0, 4.0, 6.0,
                0.0, 1.0, 1.0;
    // clang-format on
    for (const Eigen::MatrixXd& w : {singular, Eigen::MatrixXd(Eigen::MatrixXd::Zero(4, 4))}) {
        const auto failed = caught([&] { pp::invert_vandermonde(w); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message(),
                  "Failed to invert Vandermonde matrix for Lagrange to Legendre conversion.");
        EXPECT_EQ(tavu::source_path(failed->location()), "src/piecewise_polynomials/mod");
    }
    // The first pivot is 0, so inversion must exchange rows. The inverse has 1/4 at (0, 1) and 1/2
    // at (1, 0), which flattens to {0, 0.5, 0.25, 0}.
    Eigen::MatrixXd regular(2, 2);
    // clang-format off
    regular << 0.0, 2.0,
               4.0, 0.0;  // needs the row swap
    // clang-format on
    EXPECT_TRUE(same_doubles({0.0, 0.5, 0.25, 0.0}, flat(pp::invert_vandermonde(regular))));

    // (degree + 1)^2 entries that cannot be counted or allocated.
    for (std::uint64_t degree : {u64_max, std::uint64_t{1} << 32, std::uint64_t{1} << 31}) {
        // The side degree + 1 has no 64-bit value for u64_max. (2^32 + 1)^2 exceeds 2^64, and
        // (2^31 + 1)^2 is about 2^62 entries, countable but far too many bytes.
        EXPECT_EQ(panic_message([&] { pp::lagrange_to_legendre_unit_interval(degree); }),
                  "capacity overflow");
    }
}

// The result has one row per interval and one column per Legendre degree. In the first case
// interval 0 holds (1, 3), giving c_0 = 2 and c_1 = 1, and interval 1 holds (3, 2), giving 2.5 and
// -0.5; in column-major order that is {2, 2.5, 1, -0.5}.
TEST(ToLegendreBasisVals, WorkedValues) {
    struct Case {
        std::uint64_t degree;
        std::uint64_t n_t;
        std::vector<double> lagrange_vals;
        std::vector<double> legendre;  // flattened, column-major
    };
    const Case cases[] = {
        {1, 2, {1.0, 3.0, 2.0}, {2.0, 2.5, 1.0, -0.5}},
        // A constant: (1/6 + 2/3) + 1/6 in doubles.
        {2, 1, {1.0, 1.0, 1.0}, {0.9999999999999999, 0.0, 0.0}},
        {2, 1, {1.0, 0.0, 1.0}, {0.3333333333333333, 0.0, 0.6666666666666666}},
        // The sums start from the first product, not from +0.0: for P_0,
        // (-0.0)(0.5) + (-0.0)(0.5) = -0.0; for P_1, (-0.0)(-0.5) + (-0.0)(0.5) = +0.0.
        {1, 1, {-0.0, -0.0}, {-0.0, 0.0}},
        {1, 1, {1.0, -1.0}, {0.0, -1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.degree) + ", " + std::to_string(c.n_t));
        const pp::LagrangeBasis basis(c.degree, c.n_t, 1.0);
        const Eigen::MatrixXd r = basis.to_legendre_basis_vals(vec(c.lagrange_vals));
        EXPECT_EQ(r.rows(), static_cast<Eigen::Index>(c.n_t));
        EXPECT_EQ(r.cols(), static_cast<Eigen::Index>(c.degree + 1));
        EXPECT_TRUE(same_doubles(c.legendre, flat(r)));
    }
    // With no intervals the basis expects n_t * degree + 1 = 1 value, and the result keeps degree
    // + 1 columns with no rows.
    const Eigen::MatrixXd none = pp::LagrangeBasis(2, 0, 1.0).to_legendre_basis_vals(vec({4.0}));
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(none.cols(), 3);
}

TEST(ToLegendreBasisVals, RecoversAPolynomialOfItsDegree) {
    // u(t) = t^3 on [0, 2] with two intervals of width 1. On interval m, with midpoint
    // c = m + 1/2, t = c + x/2 and u = c^3 + (3c^2/2) x + (3c/4) x^2 + x^3/8.
    const pp::LagrangeBasis basis(3, 2, 2.0);
    std::vector<double> values;
    for (double t : basis.lagrange_points) {
        values.push_back(t * t * t);
    }
    // Degree 3 reproduces a cubic exactly on each interval, so only rounding separates r from the
    // expansion below.
    const Eigen::MatrixXd r = basis.to_legendre_basis_vals(vec(values));
    for (int m = 0; m < 2; ++m) {
        const double c = m + 0.5;
        // x^2 = (P_0 + 2 P_2)/3, x^3 = (3 P_1 + 2 P_3)/5.
        const double expected[4] = {c * c * c + 0.75 * c / 3.0, 1.5 * c * c + 0.125 * 3.0 / 5.0,
                                    0.75 * c * 2.0 / 3.0, 0.125 * 2.0 / 5.0};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(r(m, k), expected[k], 1e-14) << m << ", " << k;
        }
    }
}

// A degree-0 basis with n_t 3 expects one value. Given one value it reaches the degree refusal,
// but given three the length assertion fires, so length is checked before degree.
TEST(ToLegendreBasisVals, FailuresInCheckOrder) {
    const auto length = caught([] {
        pp::LagrangeBasis(2, 2, 1.0).to_legendre_basis_vals(vec({1, 2, 3, 4}));
    });
    ASSERT_TRUE(length);
    EXPECT_EQ(
        length->message(),
        "assertion `left == right` failed: Input lagrange_vals length does not match expected "
        "number of DOFs.\n  left: 4\n right: 5");
    EXPECT_EQ(tavu::source_path(length->location()), "src/piecewise_polynomials/mod");

    const pp::LagrangeBasis degree0(0, 3, 1.0);
    EXPECT_EQ(panic_message([&] { degree0.to_legendre_basis_vals(vec({1.0})); }),
              "Lagrange to Legendre conversion not meaningful for degree 0");
    EXPECT_EQ(
        panic_message([&] {
            degree0.to_legendre_basis_vals(vec({1.0, 2.0, 3.0}));
        }),
        "assertion `left == right` failed: Input lagrange_vals length does not match expected "
        "number of DOFs.\n  left: 3\n right: 1");
}

// Row k * n_t + i holds interval i's coefficient of degree k, its columns i * degree + j are that
// interval's global nodes, and its values are M(j, k). Rows 0 and 1 are c_0 of intervals 0 and 1,
// and rows 2 and 3 are their c_1.
TEST(LagrangeToLegendreMatrix, WorkedTriplets) {
    const tavu::transformations::Triplets a = pp::lagrange_to_legendre_basis_transformation(1, 2);
    EXPECT_EQ(a.rows, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(a.cols, (std::vector<std::uint64_t>{0, 1, 1, 2, 0, 1, 1, 2}));
    EXPECT_TRUE(same_doubles({0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5, 0.5}, a.values));

    const tavu::transformations::Csr matrix =
        pp::LagrangeBasis(1, 2, 1.0).get_transormation_matrix_to_legendre();
    // The matrix maps n_t * degree + 1 = 3 nodal values to (degree + 1) * n_t = 4 coefficients.
    // Its product matches the column-major flattening of to_legendre_basis_vals for the same
    // values.
    EXPECT_EQ(matrix.rows, 4u);
    EXPECT_EQ(matrix.cols, 3u);
    EXPECT_TRUE(same_doubles({2.0, 2.5, 1.0, -0.5}, multiply(matrix, {1.0, 3.0, 2.0})));

    // Degree 2 on one interval: the transpose of M, with M(1, 1) = 0 stored at row 1, column 1.
    const tavu::transformations::Triplets b = pp::lagrange_to_legendre_basis_transformation(2, 1);
    EXPECT_EQ(b.rows, (std::vector<std::uint64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(b.cols, (std::vector<std::uint64_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    const Eigen::MatrixXd m2 = pp::lagrange_to_legendre_unit_interval(2);
    // Row k of the transpose is column k of M, which is contiguous in column-major storage.
    EXPECT_TRUE(same_doubles(flat(m2), b.values));
    // The zero M(1, 1) is kept as an explicit stored value, not dropped from the pattern.
    EXPECT_TRUE(same_double(0.0, b.values[4]));
}

TEST(LagrangeToLegendreMatrix, StructureAndAgreementWithTheDenseConversion) {
    const std::uint64_t degree = 3;
    const std::uint64_t n_t = 4;
    const pp::LagrangeBasis basis(degree, n_t, 1.0);
    const tavu::transformations::Csr a = basis.get_transormation_matrix_to_legendre();
    ASSERT_EQ(a.rows, 16u);
    ASSERT_EQ(a.cols, 13u);
    // Each of the 16 rows stores degree + 1 = 4 entries, 64 in all. Here n_t is also 4, so row / 4
    // is the degree k and row % 4 the interval.
    EXPECT_EQ(a.stored(), 64u);
    const Eigen::MatrixXd m = pp::lagrange_to_legendre_unit_interval(degree);
    for (std::uint64_t row = 0; row < a.rows; ++row) {
        const std::uint64_t k = row / 4;
        const std::uint64_t interval = row % 4;
        ASSERT_EQ(a.row_offsets[row], row * 4);
        for (std::uint64_t j = 0; j < 4; ++j) {
            EXPECT_EQ(a.col_indices[row * 4 + j], interval * 3 + j);
            EXPECT_TRUE(same_double(m(j, k), a.values[row * 4 + j]));
        }
    }
    // Each block on its own is B_k.
    const tavu::transformations::Csr b2 = basis.to_legendre_basis_matrix_for_pol_degree(2);
    EXPECT_EQ(b2.rows, 4u);
    EXPECT_EQ(b2.cols, 13u);
    // Block k = 2 is rows 8 to 11 of the full matrix, which are stored entries 32 to 47.
    EXPECT_EQ(b2.col_indices, std::vector<std::uint64_t>(a.col_indices.begin() + 32, a.col_indices.begin() + 48));
    EXPECT_TRUE(same_doubles(std::vector<double>(a.values.begin() + 32, a.values.begin() + 48), b2.values));

    // The input is smooth but not a polynomial. The sparse product sums from +0.0 while the dense
    // conversion starts from its first product, so the two are compared within rounding rather
    // than bit for bit.
    std::vector<double> values;
    for (double t : basis.lagrange_points) {
        values.push_back(std::sin(3.0 * t) + t);
    }
    const std::vector<double> sparse = multiply(a, values);
    const std::vector<double> dense = flat(basis.to_legendre_basis_vals(vec(values)));
    ASSERT_EQ(sparse.size(), dense.size());
    for (std::size_t n = 0; n < dense.size(); ++n) {
        EXPECT_NEAR(sparse[n], dense[n], 1e-15) << n;
    }
}

TEST(LagrangeToLegendreMatrix, EdgeCasesAndFailures) {
    // With no intervals the triplets are empty, while the matrix built next still has one column,
    // for the lone node.
    const tavu::transformations::Triplets empty =
        pp::lagrange_to_legendre_basis_transformation(1, 0);
    EXPECT_TRUE(empty.rows.empty() && empty.cols.empty() && empty.values.empty());
    const tavu::transformations::Csr shape =
        pp::LagrangeBasis(2, 0, 1.0).get_transormation_matrix_to_legendre();
    EXPECT_EQ(shape.rows, 0u);
    EXPECT_EQ(shape.cols, 1u);

    // Degree 0 fails for any n_t, including 0, where there would be nothing to convert.
    for (std::uint64_t n_t : {0u, 1u, 5u}) {
        EXPECT_EQ(panic_message([&] { pp::lagrange_to_legendre_basis_transformation(0, n_t); }),
                  "Lagrange to Legendre conversion not meaningful for degree 0");
    }
    // k ranges over 0..degree, so k = 3 with degree 2 is outside the blocks.
    EXPECT_EQ(panic_message(
                  [] { pp::LagrangeBasis(2, 3, 1.0).to_legendre_basis_matrix_for_pol_degree(3); }),
              "Matrix slicing out of bounds.");
    // The degree-0 failure comes first, whatever k is.
    EXPECT_EQ(panic_message(
                  [] { pp::LagrangeBasis(0, 3, 1.0).to_legendre_basis_matrix_for_pol_degree(7); }),
              "Lagrange to Legendre conversion not meaningful for degree 0");
}

}  // namespace
