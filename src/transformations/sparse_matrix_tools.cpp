#include "transformations/sparse_matrix_tools.hpp"

#include "panic.hpp"

#include <limits>
#include <string>

namespace tavu::transformations {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void sparse_matrix_tools_empty_grid(
    std::source_location location = std::source_location::current()) {
    panic("empty block grid", location);
}

// a + b for a count of rows, columns or entries; a sum beyond 64 bits cannot be held.
std::uint64_t sparse_matrix_tools_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) [[unlikely]] {
        panic("capacity overflow");
    }
    return sum;
}

// Appends the stored entries of row r of `block`, columns shifted by `col_offset`.
void sparse_matrix_tools_push_row(CsrRowBuilder& builder, const Csr& block, std::uint64_t r,
                                  std::uint64_t col_offset) {
    for (std::uint64_t e = block.row_offsets[r]; e < block.row_offsets[r + 1]; ++e) {
        builder.push(col_offset + block.col_indices[e], block.values[e]);
    }
}

}  // namespace

CsrRowBuilder::CsrRowBuilder(std::uint64_t rows, std::uint64_t cols, std::uint64_t entries) {
    // Every size is checked before the first array is reserved.
    const std::size_t offset_bytes = checked_bytes(sparse_matrix_tools_add(rows, 1), sizeof(std::uint64_t));
    static_assert(sizeof(std::uint64_t) == sizeof(double));  // one check serves both arrays
    checked_bytes(entries, sizeof(double));
    matrix_.rows = rows;
    matrix_.cols = cols;
    matrix_.row_offsets.reserve(offset_bytes / sizeof(std::uint64_t));
    matrix_.col_indices.reserve(static_cast<std::size_t>(entries));
    matrix_.values.reserve(static_cast<std::size_t>(entries));
}

Csr CsrRowBuilder::finish() && {
    if (matrix_.row_offsets.size() - 1 != matrix_.rows) [[unlikely]] {
        panic("sparse matrix finished with " + std::to_string(matrix_.row_offsets.size() - 1) +
              " of its " + std::to_string(matrix_.rows) + " rows");
    }
    return std::move(matrix_);
}

Csr csr_block_from_ndarray(const BlockGrid& grid) {
    const Eigen::Index block_rows = grid.rows();
    const Eigen::Index block_cols = grid.cols();
    if (block_rows == 0 || block_cols == 0) {
        sparse_matrix_tools_empty_grid();
    }

    // Heights: every block row is checked before any block column.
    std::uint64_t rows = 0;
    for (Eigen::Index i = 0; i < block_rows; ++i) {
        const std::uint64_t height = grid(i, 0)->rows;
        for (Eigen::Index j = 1; j < block_cols; ++j) {
            const std::uint64_t other = grid(i, j)->rows;
            if (other != height) [[unlikely]] {
                assert_eq(other, height, "inconsistent block-row height at row " + std::to_string(i));
            }
        }
        rows = sparse_matrix_tools_add(rows, height);
    }

    std::vector<std::uint64_t> col_offsets(static_cast<std::size_t>(block_cols) + 1, 0);
    for (Eigen::Index j = 0; j < block_cols; ++j) {
        const std::uint64_t width = grid(0, j)->cols;
        for (Eigen::Index i = 1; i < block_rows; ++i) {
            const std::uint64_t other = grid(i, j)->cols;
            if (other != width) [[unlikely]] {
                assert_eq(other, width, "inconsistent block-col width at col " + std::to_string(j));
            }
        }
        col_offsets[j + 1] = sparse_matrix_tools_add(col_offsets[j], width);
    }

    std::uint64_t stored = 0;
    for (Eigen::Index i = 0; i < block_rows; ++i) {
        for (Eigen::Index j = 0; j < block_cols; ++j) {
            stored = sparse_matrix_tools_add(stored, grid(i, j)->stored());
        }
    }

    // Row by row: row r of block row i is row r of each of its blocks, block columns ascending,
    // which keeps the columns of the joined row ascending. Blocks without entries are skipped, so
    // the work follows the rows and the entries, not the number of cells times the rows.
    CsrRowBuilder builder(rows, col_offsets.back(), stored);
    std::vector<Eigen::Index> filled;
    filled.reserve(static_cast<std::size_t>(block_cols));
    for (Eigen::Index i = 0; i < block_rows; ++i) {
        filled.clear();
        for (Eigen::Index j = 0; j < block_cols; ++j) {
            if (grid(i, j)->stored() != 0) {
                filled.push_back(j);
            }
        }
        for (std::uint64_t r = 0; r < grid(i, 0)->rows; ++r) {
            for (const Eigen::Index j : filled) {
                sparse_matrix_tools_push_row(builder, *grid(i, j), r, col_offsets[j]);
            }
            builder.end_row();
        }
    }
    return std::move(builder).finish();
}

Csr csr_block_diagonal(std::span<const Csr* const> blocks) {
    if (blocks.empty()) {
        sparse_matrix_tools_empty_grid();
    }
    // Block i sits at the offsets given by the shapes of blocks 0..i-1; the off-diagonal blocks of
    // the equivalent grid are empty and would contribute nothing, so they are never made.
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::uint64_t stored = 0;
    for (const Csr* block : blocks) {
        rows = sparse_matrix_tools_add(rows, block->rows);
        cols = sparse_matrix_tools_add(cols, block->cols);
        stored = sparse_matrix_tools_add(stored, block->stored());
    }
    CsrRowBuilder builder(rows, cols, stored);
    std::uint64_t col_offset = 0;
    for (const Csr* block : blocks) {
        for (std::uint64_t r = 0; r < block->rows; ++r) {
            sparse_matrix_tools_push_row(builder, *block, r, col_offset);
            builder.end_row();
        }
        col_offset += block->cols;
    }
    return std::move(builder).finish();
}

Csr csr_block_diagonal(std::span<const Csr> blocks) {
    std::vector<const Csr*> pointers;
    pointers.reserve(blocks.size());
    for (const Csr& block : blocks) {
        pointers.push_back(&block);
    }
    return csr_block_diagonal(std::span<const Csr* const>(pointers));
}

namespace {

// Row r once for each stored entry of row r.
std::vector<std::uint64_t> sparse_matrix_tools_row_indices(const Csr& matrix) {
    std::vector<std::uint64_t> rows;
    rows.reserve(static_cast<std::size_t>(matrix.stored()));
    for (std::uint64_t r = 0; r < matrix.rows; ++r) {
        rows.insert(rows.end(), matrix.row_offsets[r + 1] - matrix.row_offsets[r], r);
    }
    return rows;
}

}  // namespace

Triplets csr_to_triplets(const Csr& matrix) {
    return {sparse_matrix_tools_row_indices(matrix), matrix.col_indices, matrix.values};
}

Triplets csr_to_triplets(Csr&& matrix) {
    std::vector<std::uint64_t> rows = sparse_matrix_tools_row_indices(matrix);
    return {std::move(rows), std::move(matrix.col_indices), std::move(matrix.values)};
}

std::vector<double> csr_times(const Csr& matrix, std::span<const double> x) {
    assert_eq(x.size(), matrix.cols, "sparse product: vector length does not match the column count");
    checked_bytes(matrix.rows, sizeof(double));
    std::vector<double> result;
    result.reserve(static_cast<std::size_t>(matrix.rows));
    for (std::uint64_t r = 0; r < matrix.rows; ++r) {
        double sum = 0.0;
        for (std::uint64_t e = matrix.row_offsets[r]; e < matrix.row_offsets[r + 1]; ++e) {
            const double product = matrix.values[e] * x[matrix.col_indices[e]];
            sum = sum + product;
        }
        result.push_back(sum);
    }
    return result;
}

}  // namespace tavu::transformations
