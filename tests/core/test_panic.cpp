/*
 * Exercises the panic helpers. assert_eq throws tavu::Panic carrying a message that names the
 * failed `left == right` check, the optional text and both operands. Its location reduces through
 * source_path to this file's path without the extension. checked_bytes and checked_mul throw
 * "capacity overflow" when a product leaves their allowed range.
 */
#include "panic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Panic, EqualityCheckMessages) {
    try {
        tavu::assert_eq(3, 4, "input vector has wrong length");
        FAIL();
    } catch (const tavu::Panic& p) {
        EXPECT_EQ(p.message(),
                  "assertion `left == right` failed: input vector has wrong length\n  left: 3\n right: 4");
        EXPECT_EQ(tavu::source_path(p.location()), "tests/core/test_panic");
    }
    try {
        // The operand prints as all twenty digits of 2^64 - 1, so the message keeps the full
        // unsigned value without rounding it.
        tavu::assert_eq(std::numeric_limits<std::uint64_t>::max(), 0);
        FAIL();
    } catch (const tavu::Panic& p) {
        EXPECT_EQ(p.message(),
                  "assertion `left == right` failed\n  left: 18446744073709551615\n right: 0");
    }
    EXPECT_NO_THROW(tavu::assert_eq(7, 7, "never shown"));
}

TEST(Panic, CapacityOverflowBeforeAnyAllocation) {
    // The byte limit is 2^63 - 1: 2^63 - 8 and the limit itself pass. Every loop case exceeds it,
    // including 2^62 · 16 = 2^66, which would wrap to 0 in 64 bits and so must be caught before
    // wrapping.
    constexpr std::uint64_t max_bytes = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(tavu::checked_bytes(max_bytes / 8, 8), max_bytes / 8 * 8);
    EXPECT_EQ(tavu::checked_bytes(max_bytes, 1), max_bytes);
    for (auto [count, size] : {std::pair<std::uint64_t, std::size_t>{max_bytes / 8 + 1, 8},
                               {max_bytes + 1, 1},
                               {std::uint64_t{1} << 62, 16}}) {
        try {
            tavu::checked_bytes(count, size);
            FAIL() << count << " x " << size;
        } catch (const tavu::Panic& p) {
            EXPECT_EQ(p.message(), "capacity overflow");
        }
    }
    // 2^32 · 2^32 = 2^64 is one past the uint64 range and throws, while 2^63 passes, so
    // checked_mul is bounded by 64 bits rather than by the byte limit.
    EXPECT_THROW(tavu::checked_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), tavu::Panic);
    EXPECT_EQ(tavu::checked_mul(std::uint64_t{1} << 31, std::uint64_t{1} << 32), std::uint64_t{1} << 63);
}

}  // namespace
