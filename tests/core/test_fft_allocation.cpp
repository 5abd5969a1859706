// FFTW's allocations refused: every refusal ends the call with AllocationFailure, and the
// transforms that follow give the same bits as before.
#include "transformations/fft/allocation.hpp"
#include "transformations/fft/mod.hpp"

#include "panic.hpp"
#include "support.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// What a refused call leaves behind is a known, bounded leak (allocation.cpp): the leak checker
// of the sanitizer build ignores the allocations made meanwhile.
struct LeaksIgnored {
#if defined(__SANITIZE_ADDRESS__)
    LeaksIgnored() { __lsan_disable(); }
    ~LeaksIgnored() { __lsan_enable(); }
#endif
};

using tavu::AllocationFailure;
using tavu::transformations::fft::allow_fftw_allocations;
using tavu::transformations::fft::check_fftw_memory;
using tavu::transformations::fft::FFTWwrapper;
using tavu::transformations::fft::refuse_fftw_allocations_after;
using tavu::transformations::fft::TransformKind;

using tavu::testing::random_values;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct RefusalCase {
    std::size_t n;
    TransformKind kind;
    bool fresh_planner;  // the planner is made inside the call, so refusals also hit its making
};

// Even lengths (a complex DFT of n/2 points: a power of two and a Rader prime, both with buffers
// while they run) and odd ones (FFTW's r2r kinds, buffered while they run); one with a planner
// made from scratch.
const RefusalCase refusal_cases[] = {
    {4096, TransformKind::Dct4, false}, {4096, TransformKind::Dst3, false},
    {2 * 1009, TransformKind::Dst2, false}, {1025, TransformKind::Dst4, false},
    {99, TransformKind::Dst3, false},   {17, TransformKind::Dct4, true},
};

// Refuses the k-th allocation of FFTW for k = 0, 1, 2, ... until the call needs fewer: each
// refused call throws AllocationFailure (no abort, no other failure), and right after it the
// same call, allowed to allocate, gives the reference bits. A refusal while the planner makes
// itself would otherwise leave it without some of its algorithms.
TEST(FftwAllocation, EveryRefusalRaisesAndLeavesLaterTransformsExact) {
    for (const RefusalCase& c : refusal_cases) {
        const std::vector<double> x = random_values(c.n, static_cast<unsigned>(c.n));
        const FFTWwrapper transform{c.n, c.kind};
        const std::vector<double> reference = transform.forward(x);
        std::size_t refused = 0;
        for (std::size_t k = 0;; ++k) {
            if (c.fresh_planner) {
                fftw_cleanup();
            }
            refuse_fftw_allocations_after(k);
            bool failed = false;
            std::vector<double> y;
            {
                [[maybe_unused]] const LeaksIgnored ignored;
                try {
                    y = transform.forward(x);
                } catch (const AllocationFailure&) {
                    failed = true;
                }
            }
            allow_fftw_allocations();
            if (!failed) {
                EXPECT_TRUE(same_bits(reference, y)) << "n " << c.n << " after " << k;
                break;
            }
            ++refused;
            ASSERT_TRUE(same_bits(reference, transform.forward(x)))
                << "n " << c.n << " kind " << int(c.kind) << ", allocation " << k << " refused";
        }
        EXPECT_GT(refused, 10u) << "n " << c.n;
    }
}

TEST(FftwAllocation, MemoryCheckReportsTheSizeAskedFor) {
    EXPECT_NO_THROW(check_fftw_memory(std::size_t{64} << 20));
    const std::size_t too_much = std::size_t{1} << 62;
    try {
        check_fftw_memory(too_much);
        ADD_FAILURE() << "2^62 bytes were found";
    } catch (const AllocationFailure& failure) {
        EXPECT_EQ(failure.bytes(), too_much);
    }
}

}  // namespace
