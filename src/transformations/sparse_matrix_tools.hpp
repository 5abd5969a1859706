// Sparse block tools: the compressed-sparse-row matrix of the library, assembling one from a
// grid of blocks or from a list of diagonal blocks, and handing a matrix out as triplets.
//
// Convention for every sparse operator of the library: a `Csr` is filled row after row, and
// within a row in ascending column order, straight into its three arrays (`CsrRowBuilder`).
// Building one costs time and memory in proportion to its rows and stored entries, never to its
// column count, which is only a number. Every stored entry holds the value it was given; nothing
// ever prunes a matrix, so a stored zero is counted, multiplied and exported like any other entry.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace tavu::transformations {

// Compressed-sparse-row matrix of doubles with unsigned 64-bit counts and indices. The stored
// entries of row r are at the positions row_offsets[r] .. row_offsets[r + 1] - 1 of `col_indices`
// and `values`, columns strictly ascending within a row and each below `cols`.
struct Csr {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<std::uint64_t> row_offsets{0};  // rows + 1 values, the first 0, the last stored()
    std::vector<std::uint64_t> col_indices;
    std::vector<double> values;

    std::uint64_t stored() const noexcept { return values.size(); }
};

// Fills a `Csr` of a known shape and number of stored entries row after row. The constructor
// checks that rows + 1 offsets and the entries can be held ("capacity overflow" otherwise) before
// it reserves all storage at once; `push` then appends an entry to the current row (columns must
// come in ascending order) and `end_row` closes it. `finish` hands out the matrix once every row
// is closed.
class CsrRowBuilder {
public:
    CsrRowBuilder(std::uint64_t rows, std::uint64_t cols, std::uint64_t entries);

    void push(std::uint64_t col, double value) {
        matrix_.col_indices.push_back(col);
        matrix_.values.push_back(value);
    }
    void end_row() { matrix_.row_offsets.push_back(matrix_.values.size()); }

    Csr finish() &&;

private:
    Csr matrix_;
};

// A 2-D grid of borrowed blocks: cell (i, j) is block row i, block column j. All blocks of a
// block row must share one row count and all blocks of a block column one column count; one
// block may stand in several cells. The grid and the blocks stay owned by the caller.
using BlockGrid = Eigen::Array<const Csr*, Eigen::Dynamic, Eigen::Dynamic>;

// A sparse matrix as three equally long lists, one element per stored entry, in stored order
// (rows ascending, within a row columns ascending). The shape is not part of it.
struct Triplets {
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> cols;
    std::vector<double> values;
};

// Joins the blocks of `grid` into one matrix whose block row i starts at the sum of the heights
// of block rows 0..i-1 and block column j at the sum of the widths of block columns 0..j-1.
// Panics, in this order: "empty block grid" (no block row or no block column); a failed equality
// "inconsistent block-row height at row {i}" (left: the differing block's row count, right: the
// row count of block (i, 0)), all block rows checked before any block column; a failed equality
// "inconsistent block-col width at col {j}" (left: the differing block's column count, right: the
// column count of block (0, j)); "capacity overflow" when the joined shape cannot be counted.
Csr csr_block_from_ndarray(const BlockGrid& grid);

// Block-diagonal matrix with block i as diagonal block i and nothing else (stored zeros of the
// blocks kept). Equal to csr_block_from_ndarray of the n x n grid with the blocks on the diagonal
// and empty blocks of matching shape elsewhere, but assembled without that grid. An empty list
// panics with "empty block grid".
Csr csr_block_diagonal(std::span<const Csr* const> blocks);
Csr csr_block_diagonal(std::span<const Csr> blocks);

// The stored entries of `matrix` in stored order, zeros included.
Triplets csr_to_triplets(const Csr& matrix);
// The same, taking over the column indices and values of a matrix that is no longer needed.
Triplets csr_to_triplets(Csr&& matrix);

// matrix * x, each entry the sum of its row's stored products a * b, each rounded, added in
// stored (ascending column) order to a sum that starts at +0.0. x must have `cols` values.
std::vector<double> csr_times(const Csr& matrix, std::span<const double> x);

}  // namespace tavu::transformations
