// How much memory assembling the sparse operators asks for: in proportion to their rows and
// stored entries, never to their column count. This program replaces the global allocation
// functions with counting ones, so it keeps its own binary.
#include "piecewise_polynomials/mod.hpp"
#include "transformations/extension_matrices.hpp"
#include "transformations/j_matrices.hpp"
#include "transformations/legendre_to_hilbert_basis.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include "panic.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace {

std::size_t requested_bytes = 0;   // every request since the last reset, freed or not
std::size_t largest_request = 0;

void* counted(std::size_t size) {
    requested_bytes += size;
    largest_request = std::max(largest_request, size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Bytes requested while `make` runs (the result's own storage included).
template <class Make>
std::size_t bytes_requested_by(Make&& make) {
    requested_bytes = 0;
    largest_request = 0;
    make();
    return requested_bytes;
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tavu::transformations::BasisType;
namespace tr = tavu::transformations;

// A few words per row and per stored entry (offsets, column index, value) plus a constant for
// the small bookkeeping of a call.
std::size_t bound(std::uint64_t rows, std::uint64_t entries) { return 8 * (rows + 1) + 16 * entries + 4096; }

TEST(SparseAllocation, ExtensionAndFilterFollowTheirEntriesNotTheirColumns) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t n_t, n_modes, degree;
    };
    for (const Case& c : {Case{10'000'000, 10, 3}, Case{std::uint64_t{1} << 40, 1, 0},
                          Case{(std::uint64_t{1} << 63) - 1, 3, 1}, Case{max, 2, 0}, Case{4, 1000, 2},
                          Case{max, 0, 0}}) {
        const std::uint64_t entries = c.n_modes * (c.degree + 1);
        const std::string name = std::to_string(c.n_t) + " " + std::to_string(c.n_modes) + " " +
                                 std::to_string(c.degree);
        for (const BasisType basis : {BasisType::Sine, BasisType::Cosine}) {
            EXPECT_LE(bytes_requested_by([&] { tr::get_compound_extension_matrix(c.n_t, c.n_modes, c.degree, basis); }),
                      bound(entries, entries))
                << name;
        }
        EXPECT_LE(bytes_requested_by([&] { tr::dst4_extension(c.n_t, c.n_modes); }), bound(c.n_modes, c.n_modes))
            << name;
        EXPECT_LE(bytes_requested_by([&] { tr::get_compound_filter(c.n_modes, c.n_t, c.degree); }),
                  bound(c.n_modes, entries))
            << name;
        // The whole object: both matrices, nothing in proportion to n_t.
        EXPECT_LE(bytes_requested_by([&] { tr::LegendreToHilbertBasis(c.n_modes, c.n_t, c.degree, BasisType::Sine); }),
                  bound(entries, entries) + bound(c.n_modes, entries))
            << name;
    }
}

TEST(SparseAllocation, BlockToolsAndLagrangeMatrixFollowTheirEntries) {
    // A wide block: its width is only a number.
    tr::CsrRowBuilder builder(2, std::uint64_t{1} << 62, 2);
    builder.push(0, 1.0);
    builder.end_row();
    builder.push((std::uint64_t{1} << 62) - 1, 2.0);
    builder.end_row();
    const tr::Csr wide = std::move(builder).finish();
    const tr::Csr* cells[] = {&wide, &wide, &wide};
    EXPECT_LE(bytes_requested_by([&] { tr::csr_block_diagonal(cells); }), bound(6, 6));
    tr::BlockGrid column(3, 1);
    column << &wide, &wide, &wide;
    EXPECT_LE(bytes_requested_by([&] { tr::csr_block_from_ndarray(column); }), bound(6, 6) + 64);

    // A = (degree + 1) n_t rows and n_t (degree + 1)^2 entries, one dense M per block.
    for (const std::uint64_t degree : {1u, 3u}) {
        for (const std::uint64_t n_t : {1u, 1000u, 100'000u}) {
            const tavu::piecewise_polynomials::LagrangeBasis basis(degree, n_t, 1.0);
            const std::uint64_t rows = (degree + 1) * n_t;
            const std::size_t dense = 16 * (degree + 1) * (degree + 1) * sizeof(double);
            EXPECT_LE(bytes_requested_by([&] { basis.get_transormation_matrix_to_legendre(); }),
                      bound(rows, rows * (degree + 1)) + (degree + 1) * dense)
                << degree << " " << n_t;
        }
    }
}

TEST(SparseAllocation, CountsBeyondSixtyFourBitsFailBeforeAnyAllocation) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t n_t, n_modes, degree;
    };
    for (const Case& c : {Case{max, 1, 1}, Case{3, max, 1}, Case{1, 1, max}, Case{2, std::uint64_t{1} << 61, 0}}) {
        std::string message;
        const std::size_t bytes = bytes_requested_by([&] {
            message = tavu::testing::panic_message(
                [&] { tr::get_compound_extension_matrix(c.n_t, c.n_modes, c.degree, BasisType::Cosine); });
        });
        EXPECT_EQ(message, "capacity overflow") << c.n_t << " " << c.n_modes << " " << c.degree;
        EXPECT_LE(largest_request, 256u) << "no storage before the failure; " << bytes << " bytes in all";
    }
}

}  // namespace
