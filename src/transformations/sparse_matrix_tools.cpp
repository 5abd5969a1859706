#include "transformations/sparse_matrix_tools.hpp"

#include "panic.hpp"

#include <string>

namespace tavu::transformations {

namespace {

using Entry = Eigen::Triplet<double, std::int64_t>;

[[noreturn, gnu::cold, gnu::noinline]] void sparse_matrix_tools_empty_grid(
    std::source_location location = std::source_location::current()) {
    panic("empty block grid", location);
}

// Number of stored entries of a block (compressed or not).
std::uint64_t sparse_matrix_tools_stored(const Csr& block) { return block.nonZeros(); }

// Appends the stored entries of `block`, shifted by (row_offset, col_offset), to `entries`, row
// by row and within a row in stored order. Values are copied unchanged, zeros included.
void sparse_matrix_tools_push_block(const Csr& block, std::int64_t row_offset,
                                    std::int64_t col_offset, std::vector<Entry>& entries) {
    for (Eigen::Index r = 0; r < block.outerSize(); ++r) {
        for (Csr::InnerIterator it(block, r); it; ++it) {
            entries.emplace_back(row_offset + r, col_offset + it.col(), it.value());
        }
    }
}

// Converts the coordinate list into compressed form. setFromTriplets keeps zero values and
// orders by row, then column; no caller pushes two entries at one position.
Csr sparse_matrix_tools_assemble(std::int64_t rows, std::int64_t cols,
                                 const std::vector<Entry>& entries) {
    Csr result(rows, cols);
    result.setFromTriplets(entries.begin(), entries.end());
    result.makeCompressed();
    return result;
}

}  // namespace

Csr csr_block_from_ndarray(const BlockGrid& grid) {
    const Eigen::Index block_rows = grid.rows();
    const Eigen::Index block_cols = grid.cols();
    if (block_rows == 0 || block_cols == 0) {
        sparse_matrix_tools_empty_grid();
    }

    // Heights: every block row is checked before any block column.
    std::vector<std::int64_t> row_offsets(static_cast<std::size_t>(block_rows) + 1, 0);
    for (Eigen::Index i = 0; i < block_rows; ++i) {
        const std::int64_t height = grid(i, 0)->rows();
        for (Eigen::Index j = 1; j < block_cols; ++j) {
            const std::int64_t other = grid(i, j)->rows();
            if (other != height) [[unlikely]] {
                assert_eq(static_cast<std::uint64_t>(other), static_cast<std::uint64_t>(height),
                          "inconsistent block-row height at row " + std::to_string(i));
            }
        }
        row_offsets[i + 1] = row_offsets[i] + height;
    }

    std::vector<std::int64_t> col_offsets(static_cast<std::size_t>(block_cols) + 1, 0);
    for (Eigen::Index j = 0; j < block_cols; ++j) {
        const std::int64_t width = grid(0, j)->cols();
        for (Eigen::Index i = 1; i < block_rows; ++i) {
            const std::int64_t other = grid(i, j)->cols();
            if (other != width) [[unlikely]] {
                assert_eq(static_cast<std::uint64_t>(other), static_cast<std::uint64_t>(width),
                          "inconsistent block-col width at col " + std::to_string(j));
            }
        }
        col_offsets[j + 1] = col_offsets[j] + width;
    }

    std::uint64_t stored = 0;
    for (Eigen::Index i = 0; i < block_rows; ++i) {
        for (Eigen::Index j = 0; j < block_cols; ++j) {
            stored += sparse_matrix_tools_stored(*grid(i, j));
        }
    }
    checked_bytes(stored, sizeof(Entry));
    std::vector<Entry> entries;
    entries.reserve(stored);
    for (Eigen::Index i = 0; i < block_rows; ++i) {
        for (Eigen::Index j = 0; j < block_cols; ++j) {
            sparse_matrix_tools_push_block(*grid(i, j), row_offsets[i], col_offsets[j], entries);
        }
    }
    return sparse_matrix_tools_assemble(row_offsets.back(), col_offsets.back(), entries);
}

Csr csr_block_diagonal(std::span<const Csr* const> blocks) {
    if (blocks.empty()) {
        sparse_matrix_tools_empty_grid();
    }
    // Block i sits at the offsets given by the shapes of blocks 0..i-1; the off-diagonal blocks of
    // the equivalent grid are empty and would contribute nothing, so they are never made.
    std::uint64_t stored = 0;
    for (const Csr* block : blocks) {
        stored += sparse_matrix_tools_stored(*block);
    }
    checked_bytes(stored, sizeof(Entry));
    std::vector<Entry> entries;
    entries.reserve(stored);
    std::int64_t row_offset = 0;
    std::int64_t col_offset = 0;
    for (const Csr* block : blocks) {
        sparse_matrix_tools_push_block(*block, row_offset, col_offset, entries);
        row_offset += block->rows();
        col_offset += block->cols();
    }
    return sparse_matrix_tools_assemble(row_offset, col_offset, entries);
}

Csr csr_block_diagonal(std::span<const Csr> blocks) {
    std::vector<const Csr*> pointers;
    pointers.reserve(blocks.size());
    for (const Csr& block : blocks) {
        pointers.push_back(&block);
    }
    return csr_block_diagonal(std::span<const Csr* const>(pointers));
}

Triplets csr_to_triplets(const Csr& matrix) {
    const std::uint64_t stored = sparse_matrix_tools_stored(matrix);
    checked_bytes(stored, sizeof(double));
    Triplets triplets;
    triplets.rows.reserve(stored);
    triplets.cols.reserve(stored);
    triplets.values.reserve(stored);
    for (Eigen::Index r = 0; r < matrix.outerSize(); ++r) {
        for (Csr::InnerIterator it(matrix, r); it; ++it) {
            triplets.rows.push_back(static_cast<std::uint64_t>(r));
            triplets.cols.push_back(static_cast<std::uint64_t>(it.col()));
            triplets.values.push_back(it.value());
        }
    }
    return triplets;
}

}  // namespace tavu::transformations
