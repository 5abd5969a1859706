#include "piecewise_polynomials/mod.hpp"

#include "panic.hpp"

#include <Eigen/LU>

#include <limits>

namespace tavu::piecewise_polynomials {

namespace {

// Point k of `equidistant_points`: ((k * (b - a)) / n) + a, each step rounded.
double mod_equidistant_point(double a, double b, std::uint64_t n, std::uint64_t k) {
    return (static_cast<double>(k) * (b - a)) / static_cast<double>(n) + a;
}

// (degree + 1)^2 entries of M or W, refused before any allocation when they do not fit.
Eigen::Index mod_square_side(std::uint64_t degree) {
    if (degree == std::numeric_limits<std::uint64_t>::max()) [[unlikely]] {
        panic("capacity overflow");
    }
    const std::uint64_t side = degree + 1;
    checked_bytes(checked_mul(side, side), sizeof(double));
    return static_cast<Eigen::Index>(side);
}

}  // namespace

std::vector<double> equidistant_points(double a, double b, std::uint64_t n) {
    if (n == std::numeric_limits<std::uint64_t>::max()) [[unlikely]] {
        panic("capacity overflow");
    }
    checked_bytes(n + 1, sizeof(double));
    std::vector<double> points;
    points.reserve(n + 1);
    for (std::uint64_t k = 0; k <= n; ++k) {
        points.push_back(mod_equidistant_point(a, b, n, k));
    }
    return points;
}

Eigen::MatrixXd invert_vandermonde(const Eigen::MatrixXd& vandermonde) {
    // Partial pivoting picks the largest remaining entry of each column; a column that has
    // nothing but zeros left leaves an exact zero on the diagonal of U, and then W has no inverse.
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(vandermonde);
    const Eigen::MatrixXd& factors = lu.matrixLU();
    for (Eigen::Index d = 0; d < factors.rows(); ++d) {
        if (factors(d, d) == 0.0) [[unlikely]] {
            panic("Failed to invert Vandermonde matrix for Lagrange to Legendre conversion.");
        }
    }
    return lu.inverse();
}

Eigen::MatrixXd lagrange_to_legendre_unit_interval(std::uint64_t degree) {
    if (degree == 1) {
        // Inverse of W = [[1, 1], [-1, 1]] (row: Legendre degree, column: node).
        Eigen::MatrixXd m(2, 2);
        // clang-format off
        m << 0.5, -0.5,
             0.5, 0.5;
        // clang-format on
        return m;
    }
    if (degree == 2) {
        // Inverse of W = [[1, 1, 1], [-1, 0, 1], [1, -0.5, 1]], entries rounded to nearest:
        // 1/6 = 0.16666666666666666, 1/3 = 0.3333333333333333, 2/3 = 0.6666666666666666.
        const double sixth = 1.0 / 6.0;
        const double third = 1.0 / 3.0;
        const double two_thirds = 2.0 / 3.0;
        Eigen::MatrixXd m(3, 3);
        // clang-format off
        m << sixth, -0.5, third,
             two_thirds, 0.0, -two_thirds,
             sixth, 0.5, third;
        // clang-format on
        return m;
    }
    if (degree == 0) {
        panic("Lagrange to Legendre conversion not meaningful for degree 0");
    }
    // degree >= 3: W(k, j) = P_k(x_j) at the nodes x_j = (j * 2) / degree + (-1), which are not
    // symmetric in the last bit (degree 3: -1, -0.33333333333333337, 0.33333333333333326, 1).
    const Eigen::Index side = mod_square_side(degree);
    const std::vector<double> nodes = equidistant_points(-1.0, 1.0, degree);
    // The matrix, its factors and its inverse are each side x side doubles.
    const std::size_t bytes = static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * sizeof(double);
    Eigen::MatrixXd vandermonde = with_allocation_size(bytes, [&] { return Eigen::MatrixXd(side, side); });
    for (Eigen::Index j = 0; j < side; ++j) {
        for (Eigen::Index k = 0; k < side; ++k) {
            vandermonde(k, j) = legendre_value(static_cast<std::uint64_t>(k), nodes[j]);
        }
    }
    return with_allocation_size(bytes, [&] { return invert_vandermonde(vandermonde); });
}

LagrangeBasis::LagrangeBasis(std::uint64_t degree, std::uint64_t n_t, double T)
    : degree(degree), n_t(n_t), T(T) {
    const double h = T / static_cast<double>(n_t);

    checked_bytes(n_t, sizeof(Interval));
    intervals.reserve(n_t);
    for (std::uint64_t i = 0; i < n_t; ++i) {
        const double left = static_cast<double>(i) * h;
        intervals.push_back({left, h + left});
    }

    // Each interval contributes its nodes 0..degree-1; node `degree` is node 0 of the next
    // interval, and the very last node is T.
    const std::uint64_t count = checked_mul(n_t, degree);
    if (count == std::numeric_limits<std::uint64_t>::max()) [[unlikely]] {
        panic("capacity overflow");
    }
    checked_bytes(count + 1, sizeof(double));
    lagrange_points.reserve(count + 1);
    for (const Interval& interval : intervals) {
        for (std::uint64_t k = 0; k < degree; ++k) {
            lagrange_points.push_back(
                mod_equidistant_point(interval.left, interval.right, degree, k));
        }
    }
    lagrange_points.push_back(T);
}

Eigen::MatrixXd LagrangeBasis::to_legendre_basis_vals(
    const Eigen::Ref<const Eigen::VectorXd>& lagrange_vals) const {
    const std::uint64_t intervals_count = intervals.size();
    // The basis holds degree*n_t + 1 nodes, so this count cannot wrap.
    assert_eq(static_cast<std::uint64_t>(lagrange_vals.size()), degree * intervals_count + 1,
              "Input lagrange_vals length does not match expected number of DOFs.");
    const Eigen::MatrixXd m = lagrange_to_legendre_unit_interval(degree);

    const std::uint64_t count = coefficient_count(degree, intervals_count);
    const Eigen::Index rows = static_cast<Eigen::Index>(intervals_count);
    const Eigen::Index cols = m.cols();
    Eigen::MatrixXd result =
        with_allocation_size(checked_bytes(count, sizeof(double)), [&] { return Eigen::MatrixXd(rows, cols); });
    const Eigen::Index deg = static_cast<Eigen::Index>(degree);
    for (Eigen::Index interval = 0; interval < rows; ++interval) {
        const Eigen::Index first = interval * deg;
        for (Eigen::Index k = 0; k < cols; ++k) {
            double sum = lagrange_vals(first) * m(0, k);
            for (Eigen::Index j = 1; j <= deg; ++j) {
                sum = sum + lagrange_vals(first + j) * m(j, k);
            }
            result(interval, k) = sum;
        }
    }
    return result;
}

namespace {

// Rows m = 0 .. n_t - 1 of block B_k: M(j, k) at column m degree + j for j = 0 .. degree, every
// value stored, zeros included. The columns of a row ascend, so the rows are written as they come.
void mod_push_block_rows(transformations::CsrRowBuilder& builder, const Eigen::MatrixXd& m,
                         std::uint64_t k, std::uint64_t n_t, std::uint64_t degree) {
    const Eigen::Index column = static_cast<Eigen::Index>(k);
    for (std::uint64_t interval = 0; interval < n_t; ++interval) {
        const std::uint64_t first = interval * degree;
        for (std::uint64_t j = 0; j <= degree; ++j) {
            builder.push(first + j, m(static_cast<Eigen::Index>(j), column));
        }
        builder.end_row();
    }
}

}  // namespace

transformations::Csr LagrangeBasis::to_legendre_basis_matrix_for_pol_degree(std::uint64_t k) const {
    const Eigen::MatrixXd m = lagrange_to_legendre_unit_interval(degree);
    if (k > degree) [[unlikely]] {
        panic("Matrix slicing out of bounds.");
    }
    transformations::CsrRowBuilder builder(n_t, lagrange_points.size(), coefficient_count(degree, n_t));
    mod_push_block_rows(builder, m, k, n_t, degree);
    return std::move(builder).finish();
}

transformations::Csr LagrangeBasis::get_transormation_matrix_to_legendre() const {
    // B_0, ..., B_degree stacked: block k lands at row offset k n_t, and its rows are written
    // straight into A. Every block uses the same M, a function of the degree alone; it comes
    // first, so its failures (degree 0, a singular W) precede every other.
    const Eigen::MatrixXd m = lagrange_to_legendre_unit_interval(degree);
    const std::uint64_t blocks = degree + 1;  // M exists, so degree + 1 does not wrap
    const std::uint64_t rows = checked_mul(blocks, n_t);
    const std::uint64_t stored = checked_mul(rows, blocks);
    transformations::CsrRowBuilder builder(rows, lagrange_points.size(), stored);
    for (std::uint64_t k = 0;; ++k) {
        mod_push_block_rows(builder, m, k, n_t, degree);
        if (k == degree) {
            break;
        }
    }
    return std::move(builder).finish();
}

}  // namespace tavu::piecewise_polynomials
