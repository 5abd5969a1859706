#include "transformations/extension_matrices.hpp"

#include "panic.hpp"

#include <limits>
#include <source_location>
#include <vector>

namespace tavu::transformations {

namespace {

// The size in bytes of one block record of the list of degree + 1 blocks that E stands for: that
// list must be possible to size although it is never made, and this has always been the record
// size the limit was measured in.
constexpr std::size_t extension_block_record_bytes = 72;

[[noreturn, gnu::cold, gnu::noinline]] void extension_zero_period(std::source_location location) {
    panic("attempt to calculate the remainder with a divisor of zero", location);
}

[[noreturn, gnu::cold, gnu::noinline]] void extension_capacity_overflow() {
    panic("capacity overflow");
}

// Mode indices are reduced modulo the period P = 2 n_t (modulo 2^64, like all index arithmetic
// here), so with at least one mode a zero period is the failure reported at `location`.
void extension_check_period(std::uint64_t n_t, std::uint64_t n_modes, std::source_location location) {
    if (n_modes != 0 && n_t * 2 == 0) {
        extension_zero_period(location);
    }
}

// The n_modes rows of one kernel's block, one entry each, shifted right by col_offset.
void extension_push_rows(CsrRowBuilder& builder, std::uint64_t n_t, std::uint64_t n_modes, bool dst4,
                         std::uint64_t col_offset) {
    ExtensionWalk walk(n_t);
    for (std::uint64_t i = 0; i < n_modes; ++i, walk.next()) {
        builder.push(col_offset + walk.column(), walk.sign(dst4));
        builder.end_row();
    }
}

// The n_modes x n_t block of one kernel, row by row.
Csr extension_block(std::uint64_t n_t, std::uint64_t n_modes, bool dst4, std::source_location location) {
    extension_check_period(n_t, n_modes, location);
    CsrRowBuilder builder(n_modes, n_t, n_modes);
    extension_push_rows(builder, n_t, n_modes, dst4, 0);
    return std::move(builder).finish();
}

// The number of blocks, degree + 1, and E's shape; "capacity overflow" when one cannot be counted.
struct ExtensionShape {
    std::uint64_t blocks;
    std::uint64_t rows;
    std::uint64_t cols;
};

ExtensionShape extension_checked_shape(std::uint64_t n_t, std::uint64_t n_modes, std::uint64_t degree) {
    // The zero period is the failure of dst4_extension, the first block built.
    extension_check_period(n_t, n_modes, std::source_location::current());
    if (degree == std::numeric_limits<std::uint64_t>::max()) {
        extension_capacity_overflow();
    }
    const std::uint64_t blocks = degree + 1;
    checked_bytes(blocks, extension_block_record_bytes);
    return {blocks, checked_mul(blocks, n_modes), checked_mul(blocks, n_t)};
}

}  // namespace

Csr dst4_extension(std::uint64_t n_t, std::uint64_t n_modes) {
    return extension_block(n_t, n_modes, true, std::source_location::current());
}

Csr dct4_extension(std::uint64_t n_t, std::uint64_t n_modes) {
    return extension_block(n_t, n_modes, false, std::source_location::current());
}

void check_compound_extension(std::uint64_t n_t, std::uint64_t n_modes, std::uint64_t degree) {
    extension_checked_shape(n_t, n_modes, degree);
}

// The block-diagonal matrix of the degree + 1 chosen blocks: the same matrix as joining copies of
// dst4_extension and dct4_extension with csr_block_diagonal, written row by row in one pass. Row
// H n_modes + i is row i of degree H's block, shifted right by H n_t.
Csr get_compound_extension_matrix(std::uint64_t n_t, std::uint64_t n_modes, std::uint64_t degree,
                                  BasisType basis) {
    const ExtensionShape shape = extension_checked_shape(n_t, n_modes, degree);
    CsrRowBuilder builder(shape.rows, shape.cols, shape.rows);
    // Without modes every block is empty: nothing to visit, however many degrees there are.
    for (std::uint64_t H = 0; n_modes != 0 && H < shape.blocks; ++H) {
        extension_push_rows(builder, n_t, n_modes, extension_uses_dst4(basis, H), H * n_t);
    }
    return std::move(builder).finish();
}

}  // namespace tavu::transformations
