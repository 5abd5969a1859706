// Piecewise polynomial bases on the uniform time mesh of [0, T].
//
// This header gathers the folder: the discontinuous piecewise Legendre basis (legendre.hpp), the
// continuous piecewise Lagrange basis with equidistant nodes, and the conversion of Lagrange
// nodal values into Legendre coefficients, as a dense result or as a sparse matrix.
//
// Lagrange DOF numbering: a continuous piecewise polynomial of `degree` on n_t intervals has
// n_t*degree + 1 nodal values; node j (0..degree) of interval m is DOF m*degree + j, so node
// `degree` of interval m and node 0 of interval m + 1 are the same DOF, and the last DOF is T.
#pragma once

#include "piecewise_polynomials/legendre.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace tavu::piecewise_polynomials {

// The n + 1 points a + k (b - a) / n, k = 0..n, each formed as ((k * (b - a)) / n) + a: no step
// width is precomputed, so the first point is a and the last is b up to rounding. For n = 0
// the single point is NaN (0/0) for finite a, b.
std::vector<double> equidistant_points(double a, double b, std::uint64_t n);

// The matrix M that turns the nodal values v_j at the equidistant reference nodes
// x_j = -1 + 2j/degree of [-1, 1] into Legendre coefficients: c_k = sum_j M(j, k) v_j, i.e.
// M = W^-1 for the Vandermonde-type matrix W(k, j) = P_k(x_j). Degrees 1 and 2 are the correctly
// rounded exact inverses; degree >= 3 inverts W numerically. Degree 0 panics ("Lagrange to
// Legendre conversion not meaningful for degree 0"); a W found singular panics ("Failed to invert
// Vandermonde matrix for Lagrange to Legendre conversion.").
Eigen::MatrixXd lagrange_to_legendre_unit_interval(std::uint64_t degree);

// The inversion step of `lagrange_to_legendre_unit_interval`: W^-1 through an LU factorisation
// with partial pivoting. W counts as singular when a pivot is exactly zero, and then the call
// panics with the inversion failure above.
Eigen::MatrixXd invert_vandermonde(const Eigen::MatrixXd& vandermonde);

// One mesh interval [left, right], right computed as h + left.
struct Interval {
    double left;
    double right;
};

// The continuous piecewise Lagrange basis of `degree` on the mesh of [0, T] with n_t intervals,
// with equidistant nodes on every interval. A value that is only read after construction.
struct LagrangeBasis {
    std::vector<Interval> intervals;      // n_t intervals, interval i = (i*h, h + i*h)
    std::vector<double> lagrange_points;  // n_t*degree + 1 nodes in Lagrange DOF numbering
    std::uint64_t degree;
    std::uint64_t n_t;
    double T;

    // Builds the intervals and nodes. Node 0 of interval m is its left end m*h bit for bit (so
    // a shared node carries the left end of the later interval), interior nodes come from
    // `equidistant_points` over the interval's own [left, right], and the last node is T itself.
    // With degree 0 or n_t 0 the nodes are just [T]. Nothing is validated; sizes beyond 2^63 - 1
    // bytes panic "capacity overflow".
    LagrangeBasis(std::uint64_t degree, std::uint64_t n_t, double T);

    // Legendre coefficients (n_t x (degree + 1), column-major: the Legendre coefficient layout)
    // of the piecewise polynomial with the given nodal values: on interval m,
    // R(m, k) = v_0 M(0, k) + v_1 M(1, k) + ... + v_degree M(degree, k), summed from the first
    // product in ascending j. Panics first with a failed equality check ("Input lagrange_vals
    // length does not match expected number of DOFs.") unless there are degree*n_t + 1 values,
    // then with the failures of `lagrange_to_legendre_unit_interval`.
    Eigen::MatrixXd to_legendre_basis_vals(
        const Eigen::Ref<const Eigen::VectorXd>& lagrange_vals) const;

    // Block B_k of the Lagrange-to-Legendre matrix: n_t rows (one per interval) and one column
    // per node; row m holds M(j, k) at column m*degree + j for j = 0..degree, zeros stored too.
    // k > degree panics "Matrix slicing out of bounds." (after the degree-0 failure).
    transformations::Csr to_legendre_basis_matrix_for_pol_degree(std::uint64_t k) const;

    // The Lagrange-to-Legendre matrix A: B_0, ..., B_degree stacked top to bottom, so that
    // ((degree + 1)*n_t) x (n_t*degree + 1) A maps nodal values to the flattened coefficients
    // of `to_legendre_basis_vals`. Every stored entry is a copy of one element of M.
    transformations::Csr get_transormation_matrix_to_legendre() const;
};

}  // namespace tavu::piecewise_polynomials
