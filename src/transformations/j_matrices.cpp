#include "transformations/j_matrices.hpp"

#include "panic.hpp"

#include <boost/math/special_functions/bessel.hpp>

#include <limits>
#include <string>
#include <vector>

namespace tavu::transformations {

namespace {

using Entry = Eigen::Triplet<double, std::int64_t>;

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

// x_k = (k + 1/2) pi / (2 n_t), formed as one addition and three multiplications in this order
// (not a division by 2 n_t).
double j_matrices_argument(std::uint64_t k, double reciprocal_n_t) {
    return (((static_cast<double>(k) + 0.5) * j_matrices_pi) * reciprocal_n_t) * 0.5;
}

}  // namespace

double spherical_jn(std::uint64_t n, double x) {
    if (n > j_matrices_max_order) [[unlikely]] {
        j_matrices_order_out_of_range(n);
    }
    return boost::math::sph_bessel(static_cast<unsigned>(n), x, JMatricesPolicy());
}

Csr j_matrix(std::uint64_t n_modes, std::uint64_t H, double reciprocal_n_t) {
    checked_bytes(n_modes, sizeof(Entry));
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(n_modes));
    for (std::uint64_t k = 0; k < n_modes; ++k) {
        const std::int64_t i = static_cast<std::int64_t>(k);
        entries.emplace_back(i, i, spherical_jn(H, j_matrices_argument(k, reciprocal_n_t)));
    }
    const std::int64_t size = static_cast<std::int64_t>(n_modes);
    Csr block(size, size);
    block.setFromTriplets(entries.begin(), entries.end());
    block.makeCompressed();
    return block;
}

// [D_0 D_1 ... D_degree] assembled from one coordinate list, row by row: the same matrix as
// joining the j_matrix blocks with csr_block_from_ndarray, each entry made once instead of once
// per block and again for the join. Every entry is stored, zeros included.
Csr get_compound_filter(std::uint64_t n_modes, std::uint64_t n_t, std::uint64_t degree) {
    if (degree == std::numeric_limits<std::uint64_t>::max()) [[unlikely]] {
        panic("capacity overflow");
    }
    const std::uint64_t blocks = degree + 1;
    const std::uint64_t stored = checked_mul(blocks, n_modes);
    checked_bytes(stored, sizeof(Entry));
    if (n_modes == 0) {
        // No mode, no Bessel value and no reciprocal: 0 x 0.
        return Csr(0, 0);
    }

    const double reciprocal_n_t = 1.0 / static_cast<double>(n_t);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(stored));
    for (std::uint64_t k = 0; k < n_modes; ++k) {
        const double x = j_matrices_argument(k, reciprocal_n_t);
        const std::int64_t row = static_cast<std::int64_t>(k);
        for (std::uint64_t H = 0; H < blocks; ++H) {
            entries.emplace_back(row, static_cast<std::int64_t>(H * n_modes + k),
                                 spherical_jn(H, x));
        }
    }
    Csr result(static_cast<std::int64_t>(n_modes), static_cast<std::int64_t>(stored));
    result.setFromTriplets(entries.begin(), entries.end());
    result.makeCompressed();
    return result;
}

}  // namespace tavu::transformations
