// The time mesh and the discontinuous piecewise Legendre basis: placement of a time, Legendre
// values and derivatives, the four evaluations, and the plain functions behind the Python
// classes LegendreBasis and LegendreBasisEvaluator. Values are compared bit for bit.
#include "piecewise_polynomials/callables.hpp"
#include "piecewise_polynomials/legendre.hpp"

#include "panic.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace pp = tavu::piecewise_polynomials;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Serves both as the largest possible mesh and as a degree for which degree + 1 wraps to 0.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

using tavu::testing::panic_message;
using tavu::testing::same_double;
using tavu::testing::show;
using tavu::testing::same_doubles;

// Column-major n_t x (degree + 1) coefficient matrix from the flat layout.
Eigen::MatrixXd coefficients(std::uint64_t n_t, std::uint64_t degree, std::vector<double> flat) {
    // The Map views flat's buffer as n_t rows by degree + 1 columns in column-major order, so flat
    // lists coefficient 0 of every interval, then coefficient 1, and so on. Returning it as a
    // MatrixXd copies the data, so the result stays valid after the by-value parameter flat is
    // gone. Example: coefficients(2, 2, {1, -1, 2, 0.5, 3, 0.25}) has row 0 = (1, 2, 3) and row 1
    // = (-1, 0.5, 0.25).
    return Eigen::Map<Eigen::MatrixXd>(flat.data(), static_cast<Eigen::Index>(n_t),
                                       static_cast<Eigen::Index>(degree + 1));
}

// Each case gives T, n_t and t together with the expected interval index i and reference
// coordinate x. Times below 0, including -inf, go to x = -1 of interval 0. Times at or past T go
// to x = 1 of the last interval.
TEST(LocateTime, IntervalAndReferenceCoordinate) {
    struct Case {
        double T;
        std::uint64_t n_t;
        double t;
        std::uint64_t i;
        double x;
    };
    const Case cases[] = {
        {1.0, 3, 0.0, 0, -1.0},
        {1.0, 3, -0.0, 0, -1.0},
        {1.0, 3, -5.0, 0, -1.0},
        {1.0, 3, -inf, 0, -1.0},
        {1.0, 3, 1.0, 2, 1.0},  // t = T: right end of the last interval
        {1.0, 3, 7.0, 2, 1.0},  // beyond T: clamped
        {1.0, 3, inf, 2, 1.0},
        {1.0, 4, 0.5, 2, -1.0},                 // exact node: left end of the later interval
        {1.0, 10, 0.3, 2, 0.9999999999999994},  // 0.3 / 0.1 = 2.9999999999999996
        {1.0, 10, 0.2, 2, -0.9999999999999994},
        {1.0, 10, 0.7, 6, 0.9999999999999967},
        {2.0, 1, 1.5, 0, 0.5},
        {1.0, 3, nan, 0, nan},
        {0.0, 3, 1.0, 2, 1.0},  // h = 0: q = +inf
        {0.0, 3, -1.0, 0, -1.0},
        {0.0, 3, 0.0, 0, nan},      // 0 / 0
        {-1.0, 2, -0.25, 0, -0.0},  // negative T: q = 0.5 picks interval 0; 0.0 / -0.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("T = " + show(c.T) + ", n_t = " + std::to_string(c.n_t) +
                     ", t = " + show(c.t));
        const pp::MeshLocation at = pp::locate_time(c.T, c.n_t, c.t);
        // h is compared bit for bit with T / n_t, so it must come from exactly that division: 0/3
        // = 0 and -1/2 = -0.5.
        EXPECT_TRUE(same_double(c.T / static_cast<double>(c.n_t), at.h));
        EXPECT_EQ(at.i, c.i);
        EXPECT_TRUE(same_double(c.x, at.x));
    }
    // Saturation of a huge quotient, and the largest mesh.
    EXPECT_EQ(pp::locate_time(1.0, u64_max, 2.0).i, u64_max - 1);
    EXPECT_EQ(pp::locate_time(1e-300, 5, 1e300).i, 4u);
}

TEST(LocateTime, EmptyMeshIsRefused) {
    // A mesh with no interval panics with this exact text rather than returning a location.
    EXPECT_EQ(panic_message([] { pp::locate_time(1.0, 0, 0.5); }),
              "locate_time: the mesh has no interval (n_t = 0)");
}

TEST(Legendre, ValuesAndDerivatives) {
    // P_k(+-1) is exactly +-1 and P_k'(+-1) exactly (+-1)^(k+1) k(k+1)/2.
    for (std::uint64_t k = 0; k <= 25; ++k) {
        SCOPED_TRACE(k);
        // (-1)^k, the exact value of P_k(-1).
        const double odd = k % 2 == 0 ? 1.0 : -1.0;
        // k(k + 1)/2 is formed in integers, so it is exact before conversion; for k = 25 it is
        // 325.
        const double slope = static_cast<double>(k * (k + 1) / 2);
        EXPECT_TRUE(same_double(1.0, pp::legendre_value(k, 1.0)));
        EXPECT_TRUE(same_double(odd, pp::legendre_value(k, -1.0)));
        EXPECT_TRUE(same_double(slope, pp::legendre_derivative(k, 1.0)));
        // For k = 0, -odd * slope would be -1 · 0 = -0.0, so +0.0 is written out, because
        // same_double distinguishes the two zeros.
        EXPECT_TRUE(same_double(k == 0 ? 0.0 : -odd * slope, pp::legendre_derivative(k, -1.0)));
    }
    struct Case {
        std::uint64_t k;
        double x;
        double value;
        double derivative;
    };
    const Case cases[] = {
        {0, 0.3, 1.0, 0.0},
        {1, 0.3, 0.3, 1.0},
        {2, 0.3, -0.365, 0.8999999999999999},
        {3, 0.3, -0.3825, -0.825},
        {4, 0.3, 0.07293749999999999, -1.7775000000000003},
        {5, 0.3, 0.34538625, -0.16856250000000006},
        {2, -0.7, 0.23499999999999988, nan},
        {5, -0.7, 0.3651987499999999, nan},
        {2, 0.5, -0.125, 1.5},
        {2, 0.9999999999999999, nan, 2.9999999999999996},  // D_2 = 3x right next to the ends
        {2, 0.9999999999999994, nan, 2.9999999999999982},
        {2, -0.9999999999999999, nan, -2.9999999999999996},
        {0, nan, 1.0, 0.0},
        {1, nan, nan, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("k = " + std::to_string(c.k) + ", x = " + show(c.x));
        // A NaN value marks "not checked" unless x is NaN, in which case the NaN is the expected
        // result. P_0 ignores x and stays 1, while P_1(NaN) is NaN.
        if (!std::isnan(c.value) || std::isnan(c.x)) {
            EXPECT_TRUE(same_double(c.value, pp::legendre_value(c.k, c.x)));
        }
        // Rows at x = -0.7 and near ±1 check only one of the two columns.
        if (!std::isnan(c.derivative)) {
            EXPECT_TRUE(same_double(c.derivative, pp::legendre_derivative(c.k, c.x)));
        }
    }
}

TEST(LegendreBasis, WorkedCase) {
    // Degree 2 on one interval of length 2. The time 1.5 maps to x = 0.5, giving values P_0, P_1,
    // P_2 = 1, 0.5, -0.125. The derivatives P_k'(0.5) are scaled by 2/h = 1, giving 0, 1, 1.5.
    const pp::LegendreBasis basis{2, 1, 2.0};
    EXPECT_TRUE(same_doubles({1.0, 0.5, -0.125}, basis.evaluate_all_basis_functions(1.5)));
    EXPECT_TRUE(same_doubles({0.0, 1.0, 1.5},
                             basis.evaluate_all_basis_function_derivatives(1.5)));
    const Eigen::MatrixXd c = coefficients(1, 2, {1.0, 2.0, 3.0});
    // Coefficients 1, 2, 3 give 1 + 2·0.5 + 3·(-0.125) = 1.625, and the slope 2·1 + 3·1.5 = 6.5.
    EXPECT_TRUE(same_double(1.625, basis.evaluate(1.5, c)));
    EXPECT_TRUE(same_double(6.5, basis.evaluate_derivative(1.5, c)));
}

TEST(LegendreBasis, VectorsMatchTheSingleValuesOnTheLocatedInterval) {
    // One upward pass must give the same doubles as running the recurrence for every degree.
    const pp::LegendreBasis basis{12, 5, 3.0};
    for (double t : {0.1, 0.9, 1.7, 2.999}) {
        SCOPED_TRACE(show(t));
        const pp::MeshLocation at = pp::locate_time(basis.T, basis.n_t, t);
        // Each vector has n_t (degree + 1) = 65 entries laid out like the coefficient matrix, at
        // index i + n_t k. Only the located interval's 13 entries are nonzero.
        std::vector<double> values(5 * 13, 0.0);
        std::vector<double> derivatives(5 * 13, 0.0);
        for (std::uint64_t k = 0; k <= 12; ++k) {
            values[at.i + 5 * k] = pp::legendre_value(k, at.x);
            const double d = pp::legendre_derivative(k, at.x);
            // The chain-rule factor 2/h is applied by doubling P_k' as d + d and then dividing by
            // h. Degree 1 uses 2.0 directly and degree 0 uses exact zero, so that the reference is
            // meant to match the basis vector bit for bit.
            derivatives[at.i + 5 * k] = (k == 0 ? 0.0 : k == 1 ? 2.0 : d + d) / at.h;
        }
        EXPECT_TRUE(same_doubles(values, basis.evaluate_all_basis_functions(t)));
        EXPECT_TRUE(same_doubles(derivatives, basis.evaluate_all_basis_function_derivatives(t)));
    }
}

TEST(LegendreBasis, DerivativeVectorsAtAndNearNodes) {
    // At t = 0 the single interval is read at x = -1, so P_2' = -3. At t = T it is read at x = 1,
    // giving 3. Both are scaled by 2/h = 1.
    EXPECT_TRUE(
        same_doubles({0.0, 1.0, -3.0},
                     pp::LegendreBasis{2, 1, 2.0}.evaluate_all_basis_function_derivatives(0.0)));
    EXPECT_TRUE(
        same_doubles({0.0, 1.0, 3.0},
                     pp::LegendreBasis{2, 1, 2.0}.evaluate_all_basis_function_derivatives(2.0)));
    // The inner node t = 1 of a two-interval mesh selects interval 1 at x = -1. Its entries 1, 3
    // and 5 hold 0, 1·2 and -3·2, with 2/h = 2.
    EXPECT_TRUE(
        same_doubles({0.0, 0.0, 0.0, 2.0, 0.0, -6.0},
                     pp::LegendreBasis{2, 2, 2.0}.evaluate_all_basis_function_derivatives(1.0)));
    // t = 0.3 is a node only up to rounding: interval 2 at x = 0.9999999999999994.
    const Eigen::VectorXd d =
        pp::LegendreBasis{2, 10, 1.0}.evaluate_all_basis_function_derivatives(0.3);
    ASSERT_EQ(d.size(), 30);
    // Index 22 = 2 + 10·2 is interval 2, degree 2: twice 2.9999999999999982 divided by h = 0.1.
    // Index 12 is degree 1, whose slope 2/h does not involve x.
    EXPECT_TRUE(same_double(59.999999999999964, d(22)));
    EXPECT_TRUE(same_double(2.0 / 0.1, d(12)));
}

TEST(LegendreBasis, NanTime) {
    const pp::LegendreBasis basis{3, 4, 2.0};
    // A NaN time falls in interval 0 at x = NaN. Entries 0, 4, 8 and 12 therefore hold P_0 = 1 and
    // NaN for k ≥ 1. The derivatives are 0, then 2/h = 2/0.5 = 4 for k = 1, then NaN.
    const Eigen::VectorXd values = basis.evaluate_all_basis_functions(nan);
    EXPECT_TRUE(same_doubles(
        {1.0, 0.0, 0.0, 0.0, nan, 0.0, 0.0, 0.0, nan, 0.0, 0.0, 0.0, nan, 0.0, 0.0, 0.0}, values));
    const Eigen::VectorXd derivatives = basis.evaluate_all_basis_function_derivatives(nan);
    EXPECT_TRUE(same_doubles(
        {0.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, nan, 0.0, 0.0, 0.0, nan, 0.0, 0.0, 0.0},
        derivatives));
    // With any NaN basis value in the sum, all-ones coefficients still give NaN.
    EXPECT_TRUE(std::isnan(basis.evaluate(nan, Eigen::MatrixXd::Ones(4, 4))));
    // Degree 0 never looks at x: the value is the coefficient of interval 0.
    EXPECT_TRUE(same_double(
        -2.5, pp::LegendreBasis{0, 3, 1.0}.evaluate(nan, coefficients(3, 0, {-2.5, 7.0, 8.0}))));
}

TEST(LegendreBasis, ZeroLengthInterval) {
    // T = 0: h = 0, t > 0 lands at x = 1 of the last interval, where every finite slope over
    // h = 0 is +inf; only 0/0 (k = 0) is NaN.
    const Eigen::VectorXd d =
        pp::LegendreBasis{3, 2, 0.0}.evaluate_all_basis_function_derivatives(1.0);
    // Interval 1 holds the entries at odd indices i + 2k. Entry 1 (k = 0) is 0/0, and the k = 1
    // entry 2/0 is +inf along with the higher ones.
    EXPECT_TRUE(same_doubles({0.0, nan, 0.0, inf, 0.0, inf, 0.0, inf}, d));
}

TEST(LegendreBasis, SignedZerosAndNonFiniteCoefficients) {
    const pp::LegendreBasis quadratic{2, 2, 2.0};
    // t = 1.9: interval 1 at x = 0.8, where every P_k(x) is positive.
    EXPECT_TRUE(same_double(
        -0.0, quadratic.evaluate(1.9, coefficients(2, 2, {5.0, -0.0, 5.0, -0.0, 5.0, -0.0}))));
    EXPECT_TRUE(same_double(
        0.0, quadratic.evaluate(1.9, coefficients(2, 2, {5.0, -0.0, 5.0, 0.0, 5.0, -0.0}))));

    const pp::LegendreBasis constant{0, 2, 1.0};
    struct Case {
        double coefficient;
        double derivative;
    };
    // t = 0.7 lands in interval 1, whose only coefficient is c.coefficient. A degree-0 slope is
    // that coefficient times 0: negative values and -0.0 give -0.0, and inf · 0 or NaN gives NaN.
    for (const Case& c : {Case{3.0, 0.0}, Case{0.0, 0.0}, Case{-3.0, -0.0}, Case{-0.0, -0.0},
                          Case{inf, nan}, Case{nan, nan}}) {
        SCOPED_TRACE(show(c.coefficient));
        EXPECT_TRUE(same_double(c.derivative, constant.evaluate_derivative(
                                                  0.7, coefficients(2, 0, {1.0, c.coefficient}))));
    }
    // Only the row of the located interval is read.
    EXPECT_TRUE(same_double(1.625, pp::LegendreBasis{2, 2, 4.0}.evaluate(
                                       3.5, coefficients(2, 2, {nan, 1.0, inf, 2.0, nan, 3.0}))));
}

TEST(LegendreBasis, CoefficientMatrixShapeChecks) {
    const pp::LegendreBasis basis{2, 3, 3.0};
    // t = 2.5 lies in interval 2: rows are checked before columns.
    EXPECT_EQ(panic_message([&] { basis.evaluate(2.5, Eigen::MatrixXd::Zero(2, 2)); }),
              "Matrix slicing out of bounds.");
    EXPECT_EQ(panic_message([&] { basis.evaluate_derivative(2.5, Eigen::MatrixXd::Zero(3, 2)); }),
              "Matrix index out of bounds.");
    // A matrix with too few rows for another interval is fine here.
    EXPECT_TRUE(same_double(1.0, basis.evaluate(0.5, coefficients(1, 2, {1.0, 0.0, 0.0}))));
    // A degree beyond any possible column count.
    EXPECT_EQ(panic_message([] {
                  // Degree 2^64 - 1 asks for a column far beyond the 3 given and is refused by the
                  // index check, even though degree + 1 wraps to 0 in 64 bits.
                  pp::LegendreBasis{u64_max, 1, 1.0}.evaluate(0.5, Eigen::MatrixXd::Zero(1, 3));
              }),
              "Matrix index out of bounds.");
}

TEST(LegendreBasis, EmptyMeshIsRefusedByEveryEvaluation) {
    const pp::LegendreBasis basis{2, 0, 1.0};
    const Eigen::MatrixXd none(0, 3);
    // Each of the four evaluations names itself in its message. The 0 × 3 matrix would fail row
    // slicing, so the mesh check must run first.
    EXPECT_EQ(panic_message([&] { basis.evaluate(0.5, none); }),
              "LegendreBasis: evaluate: the mesh has no interval (n_t = 0)");
    EXPECT_EQ(panic_message([&] { basis.evaluate_derivative(0.5, none); }),
              "LegendreBasis: evaluate_derivative: the mesh has no interval (n_t = 0)");
    EXPECT_EQ(panic_message([&] { basis.evaluate_all_basis_functions(0.5); }),
              "LegendreBasis: evaluate_all_basis_functions: the mesh has no interval (n_t = 0)");
    EXPECT_EQ(panic_message([&] { basis.evaluate_all_basis_function_derivatives(0.5); }),
              "LegendreBasis: evaluate_all_basis_function_derivatives: the mesh has no interval "
              "(n_t = 0)");
}

TEST(LegendreBasis, SizesBeyondSixtyFourBitsOrTheByteLimit) {
    struct Case {
        std::uint64_t degree;
        std::uint64_t n_t;
        bool count_wraps;  // else only the bytes exceed 2^63 - 1
    };
    // The count is n_t (degree + 1). u64_max + 1 wraps even when n_t = 0, and (2^63 + 1) · 2
    // wraps. The counts 2^61 · 1 and 2^59 · 2 = 2^60 fit in 64 bits, but at 8 bytes each they need
    // 2^64 and 2^63 bytes, past the 2^63 - 1 limit.
    for (const Case& c :
         {Case{u64_max, 1, true}, Case{u64_max, 0, true}, Case{std::uint64_t{1} << 63, 2, true},
          Case{0, std::uint64_t{1} << 61, false}, Case{(std::uint64_t{1} << 59) - 1, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.degree) + " " + std::to_string(c.n_t));
        // Every case, wrapping or not, is refused before any storage is requested.
        EXPECT_EQ(panic_message([&] { pp::zero_coefficients(c.degree, c.n_t); }),
                  "capacity overflow");
        const pp::LegendreBasis basis{c.degree, c.n_t, 1.0};
        // With n_t = 0 the vector evaluations would report the empty mesh instead.
        if (c.n_t > 0) {
            EXPECT_EQ(panic_message([&] { basis.evaluate_all_basis_functions(0.5); }),
                      "capacity overflow");
            EXPECT_EQ(panic_message([&] { basis.evaluate_all_basis_function_derivatives(0.5); }),
                      "capacity overflow");
        }
        // A count that cannot be formed is refused before the list is looked at; one that can
        // is longer than any list.
        EXPECT_EQ(
            panic_message([&] { pp::evaluate_at(basis, 0.5, {1.0}); }),
            c.count_wraps ? "capacity overflow" : "Matrix view: input data buffer too small.");
    }
    // The degree comes first: 5 intervals · (3 + 1) = 20. (2^64 - 2 + 1) · 1 reaches exactly the
    // largest uint64 and is accepted.
    EXPECT_EQ(pp::coefficient_count(3, 5), 20u);
    EXPECT_EQ(pp::coefficient_count(u64_max - 1, 1), u64_max);
}

TEST(LegendreBasisCallables, EvaluateAtReadsTheLeadingCoefficients) {
    const pp::LegendreBasis basis{2, 2, 2.0};
    const std::vector<double> exact = {1.0, -1.0, 2.0, 0.5, 3.0, 0.25};
    std::vector<double> longer = exact;
    longer.push_back(nan);
    for (double t : {0.25, 1.0, 1.75}) {
        SCOPED_TRACE(show(t));
        const double value = basis.evaluate(t, coefficients(2, 2, exact));
        const double derivative = basis.evaluate_derivative(t, coefficients(2, 2, exact));
        // evaluate_at views the flat list as the basis's column-major coefficient matrix, so it
        // matches evaluate on coefficients(2, 2, exact). Entries past n_t (degree + 1) = 6 are not
        // read, so the trailing NaN changes nothing.
        EXPECT_TRUE(same_double(value, pp::evaluate_at(basis, t, exact)));
        EXPECT_TRUE(same_double(value, pp::evaluate_at(basis, t, longer)));
        EXPECT_TRUE(same_double(derivative, pp::evaluate_derivative_at(basis, t, longer)));
    }
    const std::vector<double> shorter(exact.begin(), exact.end() - 1);
    // Five entries are one short of the six the view needs; the empty list below fails the same
    // way.
    EXPECT_EQ(panic_message([&] { pp::evaluate_at(basis, 1.0, shorter); }),
              "Matrix view: input data buffer too small.");
    EXPECT_EQ(panic_message([&] { pp::evaluate_derivative_at(basis, 1.0, {}); }),
              "Matrix view: input data buffer too small.");
}

TEST(LegendreBasisCallables, EvaluatorStartsAtZero) {
    const pp::LegendreBasis basis{3, 4, 2.0};
    // (3 + 1) · 4 = 16 entries, each required to be +0.0 bit for bit.
    const std::vector<double> dofs = pp::zero_coefficients(3, 4);
    ASSERT_EQ(dofs.size(), 16u);
    for (double v : dofs) {
        EXPECT_TRUE(same_double(0.0, v));
    }
    // The times include -1 and 5, which lie outside [0, 2] and are clamped to an end; every result
    // must still be +0.0.
    for (double t : {-1.0, 0.0, 0.3, 1.0, 2.0, 5.0}) {
        EXPECT_TRUE(same_double(0.0, pp::evaluate_at(basis, t, dofs)));
        EXPECT_TRUE(same_double(0.0, pp::evaluate_derivative_at(basis, t, dofs)));
    }
    // With n_t = 0 the count is 0, so the list is empty rather than refused.
    EXPECT_TRUE(pp::zero_coefficients(3, 0).empty());
}

TEST(LegendreBasisCallables, ListsAndEmptyMesh) {
    const pp::LegendreBasis basis{2, 3, 1.0};
    const Eigen::VectorXd values = basis.evaluate_all_basis_functions(0.4);
    const Eigen::VectorXd derivatives = basis.evaluate_all_basis_function_derivatives(0.4);
    // The free functions return exactly the doubles of the member vector evaluations.
    EXPECT_TRUE(same_doubles(pp::all_basis_functions(basis, 0.4), values));
    EXPECT_TRUE(same_doubles(pp::all_basis_function_derivatives(basis, 0.4), derivatives));

    // n_t = 0: an empty coefficient list passes the size test, the evaluation refuses the mesh.
    const pp::LegendreBasis empty{2, 0, 1.0};
    EXPECT_EQ(panic_message([&] { pp::evaluate_at(empty, 0.5, {}); }),
              "LegendreBasis: evaluate: the mesh has no interval (n_t = 0)");
    EXPECT_EQ(panic_message([&] { pp::evaluate_derivative_at(empty, 0.5, {1.0}); }),
              "LegendreBasis: evaluate_derivative: the mesh has no interval (n_t = 0)");
    EXPECT_EQ(panic_message([] {
                  // Degree u64_max - 1 makes degree + 1 = u64_max without wrapping. With n_t = 0
                  // the count is 0, so the empty list passes and the mesh check reports.
                  pp::evaluate_at({u64_max - 1, 0, 1.0}, 0.5, {});
              }),
              "LegendreBasis: evaluate: the mesh has no interval (n_t = 0)");
    EXPECT_EQ(panic_message([&] { pp::all_basis_functions(empty, 0.5); }),
              "LegendreBasis: evaluate_all_basis_functions: the mesh has no interval (n_t = 0)");
}

}  // namespace
