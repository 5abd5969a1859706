// Sparse block tools: assembling one compressed-sparse-row matrix from a grid of blocks, a
// block-diagonal matrix from a list of blocks, and handing a matrix out as coordinate triplets.
//
// Convention for every sparse operator of the library: a `Csr` is always assembled from a
// coordinate list (setFromTriplets), which orders the entries by row and within a row by column,
// and keeps entries whose value is zero. Nothing ever prunes a matrix: a stored zero is counted,
// multiplied and exported like any other entry.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <span>
#include <vector>

namespace tavu::transformations {

// Compressed-sparse-row matrix of doubles with 64-bit indices.
using Csr = Eigen::SparseMatrix<double, Eigen::RowMajor, std::int64_t>;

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
// column count of block (0, j)).
Csr csr_block_from_ndarray(const BlockGrid& grid);

// Block-diagonal matrix with block i as diagonal block i and nothing else (stored zeros of the
// blocks kept). Equal to csr_block_from_ndarray of the n x n grid with the blocks on the diagonal
// and empty blocks of matching shape elsewhere, but assembled without that grid. An empty list
// panics with "empty block grid".
Csr csr_block_diagonal(std::span<const Csr* const> blocks);
Csr csr_block_diagonal(std::span<const Csr> blocks);

// The stored entries of `matrix` in stored order, zeros included.
Triplets csr_to_triplets(const Csr& matrix);

}  // namespace tavu::transformations
