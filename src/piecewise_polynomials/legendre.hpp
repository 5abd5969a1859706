// Time mesh of [0, T] and the discontinuous piecewise Legendre basis on it.
//
// The mesh splits [0, T] into n_t intervals of width h = T / n_t; interval i runs from
// left = i*h to right = h + left. On each interval the reference coordinate x maps the interval
// onto [-1, 1], and basis function (i, k) is the Legendre polynomial P_k(x) there and zero on
// every other interval.
//
// Coefficient layout: a piecewise polynomial of degree p is held as n_t*(p + 1) doubles, the
// coefficient of P_k on interval i at flat index i + n_t*k. That is exactly the column-major
// n_t x (p + 1) matrix (one row per interval, one column per Legendre degree) and the indexing
// of the vectors returned by `evaluate_all_basis_functions` and its derivative counterpart.
//
// Nothing here is cached: h, the interval and x are recomputed on every call.
#pragma once

#include <Eigen/Dense>

#include <cstdint>

namespace tavu::piecewise_polynomials {

// A time placed in the mesh: the interval width h, the interval index i and the reference
// coordinate x in [-1, 1] (NaN when t or the mesh is NaN).
struct MeshLocation {
    double h;
    std::uint64_t i;
    double x;
};

// Places t in the mesh of [0, T] with n_t intervals. The interval is decided by floor(t / h)
// alone (saturated to [0, n_t - 1]; NaN goes to interval 0), so times before 0 land in the first
// interval and times after T in the last one, with x clamped to [-1, 1]. An exact node
// t = m*h (0 < m < n_t) is the left end (x = -1) of interval m. Panics when n_t = 0.
MeshLocation locate_time(double T, std::uint64_t n_t, double t);

// P_k(x), unnormalised (P_k(1) = 1), by the three-term recurrence.
double legendre_value(std::uint64_t k, double x);

// dP_k/dx by the recurrence D_{n+1} = D_{n-1} + (2n + 1) P_n from D_0 = 0 and D_1 = 1, so it
// stays within a few ulps of the derivative's size on all of [-1, 1], ends included:
// D_k(+-1) = (+-1)^(k+1) k(k+1)/2 exactly.
double legendre_derivative(std::uint64_t k, double x);

// n_t * (degree + 1), the number of coefficients of a piecewise polynomial of `degree` on n_t
// intervals; panics "capacity overflow" when it does not fit in 64 bits.
std::uint64_t coefficient_count(std::uint64_t degree, std::uint64_t n_t);

// The piecewise Legendre basis of `degree` on the mesh of [0, T] with n_t intervals. A plain value
// filled directly by its users; no field is validated and the operations keep no state.
//
// The operations need n_t >= 1: on a mesh without intervals they panic
// ("LegendreBasis: <operation>: the mesh has no interval (n_t = 0)") instead of touching memory.
struct LegendreBasis {
    std::uint64_t degree;
    std::uint64_t n_t;
    double T;

    // sum_k P_k(x) C(i, k) over k = 0..degree, summed in ascending k from -0.0, reading only
    // row i of the located interval. C needs more than i rows ("Matrix slicing out of bounds.")
    // and at least degree + 1 columns ("Matrix index out of bounds.").
    double evaluate(double t, const Eigen::Ref<const Eigen::MatrixXd>& coefficients) const;

    // d/dt of the expansion: (S + S) / h with S = sum_k D_k(x) C(i, k), same checks and order.
    double evaluate_derivative(double t,
                               const Eigen::Ref<const Eigen::MatrixXd>& coefficients) const;

    // All n_t*(degree + 1) basis functions at t; only the entries of the located interval can
    // be non-zero.
    Eigen::VectorXd evaluate_all_basis_functions(double t) const;

    // All n_t*(degree + 1) time derivatives at t: (D_k + D_k) / h on the located interval
    // (0/h for k = 0 and 2/h for k = 1).
    Eigen::VectorXd evaluate_all_basis_function_derivatives(double t) const;
};

}  // namespace tavu::piecewise_polynomials
