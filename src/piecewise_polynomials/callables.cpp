#include "piecewise_polynomials/callables.hpp"

#include "panic.hpp"

#include <algorithm>

namespace tavu::piecewise_polynomials {

namespace {

// The coefficient matrix of the Legendre coefficient layout: element (i, k) is value
// i + n_t*k, which is exactly Eigen's column-major storage, so the first n_t*(degree + 1) values
// are copied as they stand.
Eigen::MatrixXd callables_coefficient_matrix(const LegendreBasis& basis,
                                             const std::vector<double>& legendre_vals) {
    const std::uint64_t count = coefficient_count(basis.degree, basis.n_t);
    if (legendre_vals.size() < count) [[unlikely]] {
        panic("Matrix view: input data buffer too small.");
    }
    if (basis.n_t == 0) {
        // No interval: the evaluation refuses the mesh before reading anything, so it gets an
        // empty matrix (degree + 1 columns need not even be representable as a column count).
        return Eigen::MatrixXd();
    }
    Eigen::MatrixXd coefficients = with_allocation_size(checked_bytes(count, sizeof(double)), [&] {
        return Eigen::MatrixXd(static_cast<Eigen::Index>(basis.n_t), static_cast<Eigen::Index>(basis.degree + 1));
    });
    std::copy_n(legendre_vals.begin(), count, coefficients.data());
    return coefficients;
}

std::vector<double> callables_to_vector(const Eigen::VectorXd& values) {
    return std::vector<double>(values.data(), values.data() + values.size());
}

}  // namespace

std::vector<double> zero_coefficients(std::uint64_t degree, std::uint64_t n_t) {
    const std::uint64_t count = coefficient_count(degree, n_t);
    checked_bytes(count, sizeof(double));
    return std::vector<double>(count, 0.0);
}

double evaluate_at(const LegendreBasis& basis, double t, const std::vector<double>& legendre_vals) {
    const Eigen::MatrixXd coefficients = callables_coefficient_matrix(basis, legendre_vals);
    return basis.evaluate(t, coefficients);
}

double evaluate_derivative_at(const LegendreBasis& basis, double t,
                              const std::vector<double>& legendre_vals) {
    const Eigen::MatrixXd coefficients = callables_coefficient_matrix(basis, legendre_vals);
    return basis.evaluate_derivative(t, coefficients);
}

std::vector<double> all_basis_functions(const LegendreBasis& basis, double t) {
    return callables_to_vector(basis.evaluate_all_basis_functions(t));
}

std::vector<double> all_basis_function_derivatives(const LegendreBasis& basis, double t) {
    return callables_to_vector(basis.evaluate_all_basis_function_derivatives(t));
}

std::vector<double> get_lagrange_points(std::uint64_t degree, std::uint64_t n_t, double T) {
    LagrangeBasis basis(degree, n_t, T);
    return std::move(basis.lagrange_points);
}

transformations::Triplets lagrange_to_legendre_basis_transformation(std::uint64_t degree,
                                                                    std::uint64_t n_t) {
    const LagrangeBasis basis(degree, n_t, 1.0);
    return transformations::csr_to_triplets(basis.get_transormation_matrix_to_legendre());
}

}  // namespace tavu::piecewise_polynomials
