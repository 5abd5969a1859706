// What the Python-visible callables of the piecewise polynomial bases compute, on plain values.
//
// The binding layer converts the Python arguments (integers to uint64, floats to double,
// sequences to std::vector<double>) and calls one of these; each makes every check of its
// callable, in the callable's order, and returns a plain result for the binding layer to turn
// into new Python objects. Failures are `tavu::Panic`.
//
// One check stays with the binding layer: the length test of `LegendreBasisEvaluator.set_dofs`,
//   tavu::assert_eq(legendre_vals.size(), coefficient_count(basis.degree, basis.n_t),
//                   "LegendreBasisEvaluator: set_dofs: input vector has wrong length");
// (legendre.hpp declares `coefficient_count`).
#pragma once

#include "piecewise_polynomials/mod.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include <cstdint>
#include <vector>

namespace tavu::piecewise_polynomials {

// The all-zero coefficients of a new LegendreBasisEvaluator: n_t*(degree + 1) values +0.0
// ("capacity overflow" when the count or its bytes do not fit). n_t = 0 gives an empty vector.
std::vector<double> zero_coefficients(std::uint64_t degree, std::uint64_t n_t);

// LegendreBasis.evaluate_at(t, legendre_vals) and LegendreBasisEvaluator.evaluate_at(t) (with
// the stored dofs): the first n_t*(degree + 1) values, surplus ignored, are copied into the
// n_t x (degree + 1) coefficient matrix and the expansion is evaluated at t.
// Checks in order: "capacity overflow" if n_t*(degree + 1) does not fit; "Matrix view: input data
// buffer too small." if fewer values; then those of LegendreBasis::evaluate (n_t = 0 panics).
double evaluate_at(const LegendreBasis& basis, double t, const std::vector<double>& legendre_vals);

// LegendreBasisEvaluator.evaluate_derivative_at(t), with the stored dofs: as `evaluate_at`, then
// LegendreBasis::evaluate_derivative.
double evaluate_derivative_at(const LegendreBasis& basis, double t,
                              const std::vector<double>& legendre_vals);

// LegendreBasis.evaluate_all_basis_functions(t): the n_t*(degree + 1) values in index order.
std::vector<double> all_basis_functions(const LegendreBasis& basis, double t);

// LegendreBasis.evaluate_all_basis_function_derivatives(t): likewise for the time derivatives.
std::vector<double> all_basis_function_derivatives(const LegendreBasis& basis, double t);

// get_lagrange_points(degree, n_t, T): the n_t*degree + 1 nodes of LagrangeBasis(degree, n_t, T).
std::vector<double> get_lagrange_points(std::uint64_t degree, std::uint64_t n_t, double T);

// lagrange_to_legendre_basis_transformation(degree, n_t): the triplets of the
// Lagrange-to-Legendre matrix of the basis of `degree` and n_t on [0, 1]. Degree 0 panics
// ("Lagrange to Legendre conversion not meaningful for degree 0"), whatever n_t is.
transformations::Triplets lagrange_to_legendre_basis_transformation(std::uint64_t degree,
                                                                    std::uint64_t n_t);

}  // namespace tavu::piecewise_polynomials
