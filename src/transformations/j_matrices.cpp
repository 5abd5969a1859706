#include "transformations/j_matrices.hpp"

#include "panic.hpp"

#include <boost/math/special_functions/bessel.hpp>

#include <limits>
#include <string>

namespace tavu::transformations {

namespace {

// No error throws: a value that Boost cannot evaluate to full accuracy (a series that has not
// converged, for orders in the millions) is returned as computed, an underflow as zero.
//
// Evaluation stays in double instead of Boost's default promotion to long double: ten times
// faster (the filter of 2^21 modes and degree 4 is ten million evaluations) and within a few ulps
// of the promoted values relative to the function's envelope. For x >> n both share the same
// limit: the asymptotic form's phase x - (n + 1) pi / 2 is rounded to double, an error of about
// ulp(x) / x relative to the amplitude 1 / x.
using JMatricesPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
    boost::math::policies::promote_double<false>>;

// Boost evaluates j_n through J_{n + 1/2}, whose order must stay below 2^31 - 1.
constexpr std::uint64_t j_matrices_max_order = std::numeric_limits<std::int32_t>::max() - 1;

constexpr double j_matrices_pi = 3.141592653589793;

[[noreturn, gnu::cold, gnu::noinline]] void j_matrices_order_out_of_range(std::uint64_t n) {
    panic("spherical Bessel order out of range: " + std::to_string(n));
}

}  // namespace

double filter_argument(std::uint64_t k, double reciprocal_n_t) {
    return (((static_cast<double>(k) + 0.5) * j_matrices_pi) * reciprocal_n_t) * 0.5;
}

double spherical_jn(std::uint64_t n, double x) {
    if (n > j_matrices_max_order) [[unlikely]] {
        j_matrices_order_out_of_range(n);
    }
    return boost::math::sph_bessel(static_cast<unsigned>(n), x, JMatricesPolicy());
}

Csr j_matrix(std::uint64_t n_modes, std::uint64_t H, double reciprocal_n_t) {
    CsrRowBuilder builder(n_modes, n_modes, n_modes);
    for (std::uint64_t k = 0; k < n_modes; ++k) {
        builder.push(k, spherical_jn(H, filter_argument(k, reciprocal_n_t)));
        builder.end_row();
    }
    return std::move(builder).finish();
}

// [D_0 D_1 ... D_degree] written row by row: the same matrix as joining the j_matrix blocks with
// csr_block_from_ndarray, each Bessel value computed once. Every entry is stored, zeros included.
Csr get_compound_filter(std::uint64_t n_modes, std::uint64_t n_t, std::uint64_t degree) {
    if (degree == std::numeric_limits<std::uint64_t>::max()) [[unlikely]] {
        panic("capacity overflow");
    }
    const std::uint64_t blocks = degree + 1;
    const std::uint64_t stored = checked_mul(blocks, n_modes);
    if (n_modes == 0) {
        // No mode, no Bessel value and no reciprocal: 0 x 0.
        return Csr{};
    }

    const double reciprocal_n_t = 1.0 / static_cast<double>(n_t);
    CsrRowBuilder builder(n_modes, stored, stored);
    for (std::uint64_t k = 0; k < n_modes; ++k) {
        const double x = filter_argument(k, reciprocal_n_t);
        for (std::uint64_t H = 0; H < blocks; ++H) {
            builder.push(H * n_modes + k, spherical_jn(H, x));
        }
        builder.end_row();
    }
    return std::move(builder).finish();
}

}  // namespace tavu::transformations
