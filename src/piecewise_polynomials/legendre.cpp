#include "piecewise_polynomials/legendre.hpp"

#include "panic.hpp"

#include <cmath>
#include <limits>
#include <source_location>
#include <string>

namespace tavu::piecewise_polynomials {

namespace {

constexpr std::uint64_t legendre_u64_max = std::numeric_limits<std::uint64_t>::max();

// floor(q) as an unsigned 64-bit index with saturation: NaN and everything below 1 (-0.0 and
// -inf included) give 0, everything from 2^64 up (+inf included) gives 2^64 - 1.
std::uint64_t legendre_saturating_index(double f) {
    if (!(f > 0.0)) {
        return 0;
    }
    if (f >= 18446744073709551616.0) {  // 2^64
        return legendre_u64_max;
    }
    return static_cast<std::uint64_t>(f);
}

// Bonnet's recursion (n + 1) P_{n+1} = (2n + 1) x P_n - n P_{n-1}, in this order of operations:
// a = (2n + 1) x, b = a P_n, c = n P_{n-1}, P_{n+1} = (b - c) / (n + 1).
double legendre_next(std::uint64_t n, double x, double p_n, double p_n_minus_1) {
    const double n_f = static_cast<double>(n);
    const double a = (2.0 * n_f + 1.0) * x;
    const double b = a * p_n;
    const double c = n_f * p_n_minus_1;
    return (b - c) / (n_f + 1.0);
}

// The derivative recurrence D_{n+1} = D_{n-1} + (2n + 1) P_n, from D_0 = 0 and D_1 = 1: 2n + 1
// formed in double from n, the product rounded, then the sum. It needs no division, so it is
// as accurate at and next to x = +-1 as in the interior: D_k(+-1) = (+-1)^(k+1) k(k+1)/2
// exactly (every term is an integer there) and D_2(x) = 3x.
double legendre_derivative_next(std::uint64_t n, double p_n, double d_n_minus_1) {
    const double n_f = static_cast<double>(n);
    return d_n_minus_1 + (2.0 * n_f + 1.0) * p_n;
}

// One upward pass of both recurrences: P_0, P_1, ... and D_0, D_1, ... at a fixed x. Gives the
// same doubles as calling `legendre_value` and `legendre_derivative` for each degree, at linear
// instead of quadratic cost.
class LegendreSweep {
public:
    explicit LegendreSweep(double x) : x_(x) {}

    std::uint64_t degree() const { return k_; }
    double value() const { return p_k_; }       // P_k(x)
    double derivative() const { return d_k_; }  // D_k(x)

    void advance() {
        double p_next = x_;
        double d_next = 1.0;
        if (k_ != 0) {
            p_next = legendre_next(k_, x_, p_k_, p_k_minus_1_);
            d_next = legendre_derivative_next(k_, p_k_, d_k_minus_1_);
        }
        p_k_minus_1_ = p_k_;
        p_k_ = p_next;
        d_k_minus_1_ = d_k_;
        d_k_ = d_next;
        ++k_;
    }

private:
    double x_;
    std::uint64_t k_ = 0;
    double p_k_ = 1.0;
    double p_k_minus_1_ = 0.0;
    double d_k_ = 0.0;
    double d_k_minus_1_ = 0.0;
};

[[noreturn, gnu::cold, gnu::noinline]] void legendre_no_interval(
    const char* operation, std::source_location location = std::source_location::current()) {
    panic(std::string("LegendreBasis: ") + operation + ": the mesh has no interval (n_t = 0)",
          location);
}

// Row i and columns 0..degree of the coefficient matrix must exist. Rows are checked first.
void legendre_check_shape(const Eigen::Ref<const Eigen::MatrixXd>& coefficients, std::uint64_t i,
                          std::uint64_t degree) {
    if (static_cast<std::uint64_t>(coefficients.rows()) <= i) [[unlikely]] {
        panic("Matrix slicing out of bounds.");
    }
    if (static_cast<std::uint64_t>(coefficients.cols()) <= degree) [[unlikely]] {
        panic("Matrix index out of bounds.");
    }
}

// A zero vector of n_t*(degree + 1) entries, size checked before the allocation.
Eigen::VectorXd legendre_zero_vector(std::uint64_t degree, std::uint64_t n_t) {
    const std::uint64_t count = coefficient_count(degree, n_t);
    return with_allocation_size(checked_bytes(count, sizeof(double)), [&] {
        return Eigen::VectorXd::Zero(static_cast<Eigen::Index>(count)).eval();
    });
}

}  // namespace

MeshLocation locate_time(double T, std::uint64_t n_t, double t) {
    if (n_t == 0) [[unlikely]] {
        panic("locate_time: the mesh has no interval (n_t = 0)");
    }
    const double h = T / static_cast<double>(n_t);
    const double q = t / h;
    std::uint64_t i = legendre_saturating_index(std::floor(q));
    if (i >= n_t) {
        i = n_t - 1;
    }
    const double left = static_cast<double>(i) * h;
    const double right = h + left;
    // x = 2 (t - midpoint) / (right - left), with the midpoint subtracted before the doubling
    // and the width taken as computed (not h).
    const double m = (left + right) * -0.5;
    const double s = t + m;
    double x = (s + s) / (right - left);
    if (x < -1.0) {
        x = -1.0;
    } else if (x > 1.0) {
        x = 1.0;
    }
    return {h, i, x};
}

double legendre_value(std::uint64_t k, double x) {
    LegendreSweep p(x);
    while (p.degree() < k) {
        p.advance();
    }
    return p.value();
}

double legendre_derivative(std::uint64_t k, double x) {
    LegendreSweep p(x);
    while (p.degree() < k) {
        p.advance();
    }
    return p.derivative();
}

std::uint64_t coefficient_count(std::uint64_t degree, std::uint64_t n_t) {
    if (degree == legendre_u64_max) [[unlikely]] {
        panic("capacity overflow");
    }
    return checked_mul(n_t, degree + 1);
}

double LegendreBasis::evaluate(double t,
                               const Eigen::Ref<const Eigen::MatrixXd>& coefficients) const {
    if (n_t == 0) [[unlikely]] {
        legendre_no_interval("evaluate");
    }
    const MeshLocation at = locate_time(T, n_t, t);
    legendre_check_shape(coefficients, at.i, degree);
    const Eigen::Index row = static_cast<Eigen::Index>(at.i);
    // The shape check bounds degree below the column count, so degree + 1 cannot wrap.
    double sum = -0.0;
    for (LegendreSweep p(at.x); p.degree() <= degree; p.advance()) {
        sum = sum + p.value() * coefficients(row, static_cast<Eigen::Index>(p.degree()));
    }
    return sum;
}

double LegendreBasis::evaluate_derivative(
    double t, const Eigen::Ref<const Eigen::MatrixXd>& coefficients) const {
    if (n_t == 0) [[unlikely]] {
        legendre_no_interval("evaluate_derivative");
    }
    const MeshLocation at = locate_time(T, n_t, t);
    legendre_check_shape(coefficients, at.i, degree);
    const Eigen::Index row = static_cast<Eigen::Index>(at.i);
    // The k = 0 term is the product 0.0 * C(i, 0) like every other, so a non-finite P_0
    // coefficient makes the result NaN.
    double sum = -0.0;
    for (LegendreSweep p(at.x); p.degree() <= degree; p.advance()) {
        sum = sum + p.derivative() * coefficients(row, static_cast<Eigen::Index>(p.degree()));
    }
    // dx/dt = 2/h: double first, then divide by h.
    return (sum + sum) / at.h;
}

Eigen::VectorXd LegendreBasis::evaluate_all_basis_functions(double t) const {
    if (n_t == 0) [[unlikely]] {
        legendre_no_interval("evaluate_all_basis_functions");
    }
    Eigen::VectorXd values = legendre_zero_vector(degree, n_t);
    const MeshLocation at = locate_time(T, n_t, t);
    // Entry i + n_t*k; the size check bounds it below the vector's length.
    std::uint64_t index = at.i;
    for (LegendreSweep p(at.x); p.degree() <= degree; p.advance(), index += n_t) {
        values(static_cast<Eigen::Index>(index)) = p.value();
    }
    return values;
}

Eigen::VectorXd LegendreBasis::evaluate_all_basis_function_derivatives(double t) const {
    if (n_t == 0) [[unlikely]] {
        legendre_no_interval("evaluate_all_basis_function_derivatives");
    }
    Eigen::VectorXd values = legendre_zero_vector(degree, n_t);
    const MeshLocation at = locate_time(T, n_t, t);
    std::uint64_t index = at.i;
    for (LegendreSweep p(at.x); p.degree() <= degree; p.advance(), index += n_t) {
        // d/dt P_k(x(t)) = D_k(x) * 2 / h, formed as (D_k + D_k) / h; D_0 = 0 and D_1 = 1 exactly,
        // so E_0 = 0 and E_1 = 2 whatever x is.
        const double d = p.derivative();
        values(static_cast<Eigen::Index>(index)) = (d + d) / at.h;
    }
    return values;
}

}  // namespace tavu::piecewise_polynomials
