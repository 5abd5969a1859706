/*
 * Tests the sparse matrix tools `csr_to_triplets`, `csr_block_from_ndarray` and
 * `csr_block_diagonal`. Helpers build inputs from unordered entries through `CsrRowBuilder` and
 * lay out `BlockGrid` cells as pointers to blocks. Results are compared through their triplets,
 * value by value and bitwise, so stored zeros and their signs must survive. Failure tests catch
 * the panic, check that it was raised in the tools' own source, and compare its message in the
 * order the checks run.
 */
#include "transformations/sparse_matrix_tools.hpp"

#include "panic.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tavu::transformations::BlockGrid;
using tavu::transformations::Csr;
using tavu::transformations::csr_block_diagonal;
using tavu::transformations::csr_block_from_ndarray;
using tavu::transformations::csr_to_triplets;
using tavu::transformations::Triplets;

struct Entry {
    std::uint64_t row;
    std::uint64_t col;
    double value;
};

using tavu::transformations::CsrRowBuilder;

// A matrix of the given entries, pushed in any order: sorted by row, then column, and written
// row by row as the library does.
Csr make_csr(std::uint64_t rows, std::uint64_t cols, std::vector<Entry> entries) {
    // A stable sort keeps repeated (row, col) entries in the order they were given.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    CsrRowBuilder builder(rows, cols, entries.size());
    std::size_t next = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        // `next` only moves forward, so each entry is pushed once. For rows = 3 and sorted entries
        // at rows 0, 0, 2, 2, row 0 pushes two, row 1 none, and row 2 two. Every row, empty or
        // not, is closed by `end_row`.
        for (; next < entries.size() && entries[next].row == r; ++next) {
            builder.push(entries[next].col, entries[next].value);
        }
        builder.end_row();
    }
    return std::move(builder).finish();
}

Csr empty(std::uint64_t rows, std::uint64_t cols) { return make_csr(rows, cols, {}); }

Triplets triplets(std::vector<std::uint64_t> rows, std::vector<std::uint64_t> cols,
                  std::vector<double> values) {
    return Triplets{std::move(rows), std::move(cols), std::move(values)};
}

// Checks the shape first, then compares the row and column index arrays whole, then the values one
// at a time.
void expect_matrix(const Csr& m, std::uint64_t rows, std::uint64_t cols, const Triplets& expected) {
    EXPECT_EQ(m.rows, rows);
    EXPECT_EQ(m.cols, cols);
    const Triplets got = csr_to_triplets(m);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.cols, expected.cols);
    ASSERT_EQ(got.values.size(), expected.values.size());
    for (std::size_t i = 0; i < got.values.size(); ++i) {
        // Bitwise: the tools copy values, never compute them (sign of zero included).
        EXPECT_EQ(std::signbit(got.values[i]), std::signbit(expected.values[i])) << i;
        // `==` treats 0.0 and -0.0 as equal, so the sign check on the line before is what tells
        // them apart.
        EXPECT_EQ(got.values[i], expected.values[i]) << i;
    }
}

// The outer list holds block rows. The column count comes from the first row, so every row must
// list the same number of cells.
BlockGrid grid_of(std::initializer_list<std::initializer_list<const Csr*>> cells) {
    BlockGrid grid(static_cast<Eigen::Index>(cells.size()),
                   cells.size() == 0 ? 0 : static_cast<Eigen::Index>(cells.begin()->size()));
    Eigen::Index i = 0;
    for (const auto& row : cells) {
        Eigen::Index j = 0;
        for (const Csr* cell : row) {
            grid(i, j++) = cell;
        }
        ++i;
    }
    return grid;
}

// When nothing panics, this returns an empty string, so the caller's comparison with the expected
// message fails as well.
std::string panic_message(auto&& call) {
    const auto p = tavu::testing::caught(call);
    if (!p) {
        ADD_FAILURE() << "no panic";
        return {};
    }
    EXPECT_EQ(tavu::source_path(p->location()), "src/transformations/sparse_matrix_tools");
    return p->message();
}

TEST(SparseMatrixTools, TripletsInStoredOrderWithZerosKept) {
    // Pushed out of order, with a stored zero and a stored negative zero.
    const Csr m = make_csr(3, 4, {{2, 3, 5.0}, {0, 2, 0.0}, {2, 0, -0.0}, {0, 1, 1.5}});
    // After sorting, the entries are (0,1,1.5), (0,2,0.0), (2,0,-0.0), (2,3,5.0). Both stored
    // zeros stay in place.
    expect_matrix(m, 3, 4, triplets({0, 0, 2, 2}, {1, 2, 0, 3}, {1.5, 0.0, -0.0, 5.0}));

    const Triplets none = csr_to_triplets(empty(5, 7));
    EXPECT_TRUE(none.rows.empty() && none.cols.empty() && none.values.empty());
}

TEST(SparseMatrixTools, BlockGridOffsetsAndStoredZeros) {
    const Csr a = make_csr(2, 3, {{0, 0, 1.0}, {1, 2, 0.0}, {0, 2, 2.0}});
    const Csr b = make_csr(1, 3, {{0, 1, 3.0}});
    const Csr c = make_csr(2, 1, {{1, 0, 4.0}});
    const Csr d = make_csr(1, 1, {{0, 0, 0.0}});

    // One cell: a copy.
    expect_matrix(csr_block_from_ndarray(grid_of({{&a}})), 2, 3,
                  triplets({0, 0, 1}, {0, 2, 2}, {1.0, 2.0, 0.0}));
    // A over B.
    expect_matrix(csr_block_from_ndarray(grid_of({{&a}, {&b}})), 3, 3,
                  triplets({0, 0, 1, 2}, {0, 2, 2, 1}, {1.0, 2.0, 0.0, 3.0}));
    // [A C; B D]: rows merge entries of both block columns, columns ascending.
    expect_matrix(csr_block_from_ndarray(grid_of({{&a, &c}, {&b, &d}})), 3, 4,
                  triplets({0, 0, 1, 1, 2, 2}, {0, 2, 2, 3, 1, 3}, {1.0, 2.0, 0.0, 4.0, 3.0, 0.0}));
    // One block in several cells; an empty block contributes only its shape.
    const Csr nothing = empty(2, 2);
    // Block columns start at 0, 1 and 3, since c is one column wide and `nothing` two. So c's only
    // entry, (1,0), appears at columns 0 and 3.
    expect_matrix(csr_block_from_ndarray(grid_of({{&c, &nothing, &c}})), 2, 4,
                  triplets({1, 1}, {0, 3}, {4.0, 4.0}));
    // Blocks without rows or columns.
    const Csr zero_by_one = empty(0, 1);
    const Csr zero_by_zero = empty(0, 0);
    // Three 0x1 blocks stacked give a height of 0+0+0 and the width of their single column.
    expect_matrix(csr_block_from_ndarray(grid_of({{&zero_by_one}, {&zero_by_one}, {&zero_by_one}})),
                  0, 1, triplets({}, {}, {}));
    expect_matrix(
        csr_block_from_ndarray(grid_of({{&zero_by_zero, &zero_by_zero, &zero_by_zero}})), 0, 0,
        triplets({}, {}, {}));
}

TEST(SparseMatrixTools, BlockGridFailuresInCheckOrder) {
    const Csr a22 = empty(2, 2);
    const Csr a23 = empty(2, 3);
    const Csr a12 = empty(1, 2);
    const Csr a13 = empty(1, 3);
    const Csr a32 = empty(3, 2);
    const Csr a42 = empty(4, 2);

    // Each message reports the differing block's size as `left` and the first block's size as
    // `right`. In "height before width", row 1 starts with a23 (height 2) and then meets a32
    // (height 3).
    const std::vector<std::tuple<const char*, BlockGrid, std::string>> cases = {
        {"no block row", BlockGrid(0, 2), "empty block grid"},
        {"no block column", BlockGrid(3, 0), "empty block grid"},
        // Block (1, 0) is too wide and block (1, 1) too high: heights are checked first.
        {"height before width", grid_of({{&a22, &a22}, {&a23, &a32}}),
         "assertion `left == right` failed: inconsistent block-row height at row 1\n"
         "  left: 3\n right: 2"},
        // The first differing block of the row is reported.
        {"first differing height", grid_of({{&a22, &a32, &a42}}),
         "assertion `left == right` failed: inconsistent block-row height at row 0\n"
         "  left: 3\n right: 2"},
        {"width", grid_of({{&a22, &a22}, {&a23, &a22}}),
         "assertion `left == right` failed: inconsistent block-col width at col 0\n"
         "  left: 3\n right: 2"},
        {"width of a later column", grid_of({{&a12, &a12}, {&a12, &a13}}),
         "assertion `left == right` failed: inconsistent block-col width at col 1\n"
         "  left: 3\n right: 2"},
    };
    // A structured binding cannot be captured in C++17, but `[&]` can capture it since C++20,
    // which this file relies on.
    for (const auto& [name, grid, message] : cases) {
        EXPECT_EQ(panic_message([&] { csr_block_from_ndarray(grid); }), message) << name;
    }
}

TEST(SparseMatrixTools, BlockDiagonal) {
    const Csr a = make_csr(2, 3, {{0, 1, 1.0}, {1, 0, 0.0}, {1, 2, -2.0}});
    const Csr b = make_csr(1, 1, {{0, 0, 7.0}});

    expect_matrix(csr_block_diagonal(std::vector<Csr>{a}), 2, 3,
                  triplets({0, 1, 1}, {1, 0, 2}, {1.0, 0.0, -2.0}));
    // b lands below and to the right of a, at row 2 and column 3, so its entry at (0,0) becomes
    // (2,3).
    expect_matrix(csr_block_diagonal(std::vector<Csr>{a, b}), 3, 4,
                  triplets({0, 1, 1, 2}, {1, 0, 2, 3}, {1.0, 0.0, -2.0, 7.0}));

    // Same as the grid with empty off-diagonal blocks, including a repeated block and blocks
    // without rows or columns.
    const Csr c = empty(0, 2);
    // The heights 1+2+0+1+2 give 6 rows, and the widths 1+3+2+1+3 give 10 columns, as checked
    // below.
    const std::vector<const Csr*> blocks = {&b, &a, &c, &b, &a};
    const std::size_t n = blocks.size();
    std::vector<Csr> cells;
    // The grid takes pointers into `cells` only after every `push_back` is done, since growing the
    // vector may move its elements.
    cells.reserve(n * n);
    BlockGrid grid(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Each off-diagonal block takes the height of block i and the width of block j, so the
            // grid's rows and columns stay consistent.
            cells.push_back(i == j ? *blocks[i] : empty(blocks[i]->rows, blocks[j]->cols));
        }
    }
    for (std::size_t i = 0; i < n * n; ++i) {
        grid(static_cast<Eigen::Index>(i / n), static_cast<Eigen::Index>(i % n)) = &cells[i];
    }
    const Csr via_grid = csr_block_from_ndarray(grid);
    const Csr direct = csr_block_diagonal(blocks);
    const Triplets expected = csr_to_triplets(via_grid);
    // The direct result must match the grid result entry for entry, including its stored zeros.
    expect_matrix(direct, via_grid.rows, via_grid.cols, expected);
    EXPECT_EQ(direct.rows, 6);
    EXPECT_EQ(direct.cols, 10);

    // An empty block list fails with the same message as an empty grid.
    EXPECT_EQ(panic_message([] { csr_block_diagonal(std::vector<Csr>{}); }), "empty block grid");
}

}  // namespace
