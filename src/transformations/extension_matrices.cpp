#include "transformations/extension_matrices.hpp"

#include "panic.hpp"

#include <limits>
#include <source_location>
#include <vector>

namespace tavu::transformations {

namespace {

using Entry = Eigen::Triplet<double, std::int64_t>;

constexpr std::uint64_t extension_index_max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

[[noreturn, gnu::cold, gnu::noinline]] void extension_zero_period(std::source_location location) {
    panic("attempt to calculate the remainder with a divisor of zero", location);
}

[[noreturn, gnu::cold, gnu::noinline]] void extension_capacity_overflow() {
    panic("capacity overflow");
}

// A row or column count as a matrix index; counts beyond the index range cannot be held.
std::int64_t extension_index(std::uint64_t count) {
    if (count > extension_index_max) [[unlikely]] {
        extension_capacity_overflow();
    }
    return static_cast<std::int64_t>(count);
}

// The column count of a matrix with n_modes rows per block. Without modes the matrix has no
// entry and nothing is ever multiplied by it (no list is as long as its width), so a width beyond
// the index range is held as 0 instead of refused.
std::int64_t extension_width(std::uint64_t n_modes, std::uint64_t width) {
    return n_modes == 0 && width > extension_index_max ? 0 : extension_index(width);
}

// The period P = 2 n_t (modulo 2^64, like all index arithmetic here). Mode indices are reduced
// modulo P, so with at least one mode a zero period is the failure reported at `location`.
std::uint64_t extension_period(std::uint64_t n_t, std::uint64_t n_modes,
                               std::source_location location) {
    const std::uint64_t period = n_t * 2;
    if (n_modes != 0 && period == 0) {
        extension_zero_period(location);
    }
    return period;
}

// Column and value of row i of an extension block: q = i div P, r = i mod P; column r on the
// direct half (r < n_t), P - 1 - r on the mirrored half; sign (-1)^q, times `mirror_sign` on the
// mirrored half (+1 for the sine kernel, -1 for the cosine kernel).
struct ExtensionEntry {
    std::uint64_t column;
    double value;
};

ExtensionEntry extension_entry(std::uint64_t i, std::uint64_t n_t, std::uint64_t period,
                               double mirror_sign) {
    const std::uint64_t q = i / period;
    const std::uint64_t r = i % period;
    const bool mirrored = r >= n_t;
    double value = (q % 2 == 0) ? 1.0 : -1.0;
    if (mirrored) {
        value = value * mirror_sign;
    }
    return {mirrored ? period - 1 - r : r, value};
}

// The n_modes x n_t block of one kernel.
Csr extension_block(std::uint64_t n_t, std::uint64_t n_modes, double mirror_sign,
                    std::source_location location) {
    const std::uint64_t period = extension_period(n_t, n_modes, location);
    const std::int64_t rows = extension_index(n_modes);
    const std::int64_t cols = extension_width(n_modes, n_t);

    checked_bytes(n_modes, sizeof(Entry));
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(n_modes));
    for (std::uint64_t i = 0; i < n_modes; ++i) {
        const ExtensionEntry e = extension_entry(i, n_t, period, mirror_sign);
        entries.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(e.column),
                             e.value);
    }
    Csr block(rows, cols);
    if (!entries.empty()) {  // the conversion's scratch space grows with the width
        block.setFromTriplets(entries.begin(), entries.end());
    }
    block.makeCompressed();
    return block;
}

}  // namespace

Csr dst4_extension(std::uint64_t n_t, std::uint64_t n_modes) {
    return extension_block(n_t, n_modes, 1.0, std::source_location::current());
}

Csr dct4_extension(std::uint64_t n_t, std::uint64_t n_modes) {
    return extension_block(n_t, n_modes, -1.0, std::source_location::current());
}

// The block-diagonal matrix of the degree + 1 chosen blocks, assembled from one coordinate list:
// the same matrix as joining copies of dst4_extension and dct4_extension with csr_block_diagonal,
// each entry made once instead of once per block and again for the join.
Csr get_compound_extension_matrix(std::uint64_t n_t, std::uint64_t n_modes, std::uint64_t degree,
                                  BasisType basis) {
    const std::uint64_t period = extension_period(n_t, n_modes, std::source_location::current());
    extension_index(n_modes);
    extension_width(n_modes, n_t);

    // degree + 1 blocks: the count itself must fit in 64 bits, E's shape in matrix indices.
    if (degree == std::numeric_limits<std::uint64_t>::max()) {
        extension_capacity_overflow();
    }
    const std::uint64_t blocks = degree + 1;
    // The list of degree + 1 blocks that the joined matrix stands for must be possible to size,
    // even though it is never made.
    checked_bytes(blocks, sizeof(Csr));
    const std::int64_t rows = extension_index(checked_mul(blocks, n_modes));
    const std::int64_t cols = extension_width(n_modes, checked_mul(blocks, n_t));

    const std::uint64_t stored = static_cast<std::uint64_t>(rows);
    checked_bytes(stored, sizeof(Entry));
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(stored));
    // Without modes every block is empty: nothing to visit, however many degrees there are.
    for (std::uint64_t H = 0; n_modes != 0 && H < blocks; ++H) {
        // Degree H uses the kernel of the per-degree transform: DST-IV (mirror sign +1) for even H
        // in the sine basis and for odd H in the cosine basis, DCT-IV (mirror sign -1) otherwise.
        const bool use_dst4 = (basis == BasisType::Sine) == (H % 2 == 0);
        const double mirror_sign = use_dst4 ? 1.0 : -1.0;
        const std::uint64_t row_offset = H * n_modes;
        const std::uint64_t col_offset = H * n_t;
        for (std::uint64_t i = 0; i < n_modes; ++i) {
            const ExtensionEntry e = extension_entry(i, n_t, period, mirror_sign);
            entries.emplace_back(static_cast<std::int64_t>(row_offset + i),
                                 static_cast<std::int64_t>(col_offset + e.column), e.value);
        }
    }
    Csr result(rows, cols);
    if (!entries.empty()) {  // the conversion's scratch space grows with the width
        result.setFromTriplets(entries.begin(), entries.end());
    }
    result.makeCompressed();
    return result;
}

}  // namespace tavu::transformations
