/*
 * Tests tavu::EigenBasisTransformLowestOrder, built from n_t and T. get_generalized_eigenvalue(l,
 * n_terms) is compared bit for bit with reference doubles. get_generalized_eigenvalues must
 * reproduce the single call for every l with any WorkerPool or with the process-wide one.
 * forward_transform and inverse_transform are checked for length errors, the empty mesh, the image
 * of the first unit vector and round trips.
 */
#include "preconditioning.hpp"

#include "panic.hpp"
#include "value_error.hpp"
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using tavu::EigenBasisTransformLowestOrder;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793;

// Compares doubles by representation, so -0.0 differs from +0.0 and equality needs identical
// rounding.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(GeneralizedEigenvalue, ClosedFormBitForBit) {
    // Expected values come from an independent evaluation of the same operation sequence in
    // Python floats (with the same libm sin/cos); they agree with a 40-digit evaluation of the
    // mathematical formula to a few units in the last place.
    struct Case {
        std::uint64_t n_t;
        double T;
        std::uint64_t l;
        std::uint64_t n_terms;
        double expected;
    };
    // The n_terms = 0 case yields -0.0, so the summation cannot start from +0.0. With T = 0 and
    // two terms the result is +inf.
    const Case cases[] = {
        {4, 1.0, 0, 0, -0.0},  // empty series keeps its negative zero
        {4, 1.0, 0, 1, 0x1.923aaea61c65ep+0},
        {4, 1.0, 3, 10, 0x1.87976cba91b1ap+3},
        {10, 2.5, 7, 100, 0x1.4dcc96638e5abp+3},
        {1, 1.0, 0, 5, 0x1.a096a0ca45f6dp+0},
        {7, 0.3, 2, 3, 0x1.a81fd6f692f61p+4},
        {4, 1.0, 9, 4, 0x1.64c8bfdf12ddap-4},                 // l >= n_t is evaluated as well
        {3, -2.0, 1, 6, -0x1.387f70f382e8fp+1},               // negative T, negative value
        {5, 1.0, (std::uint64_t{1} << 63) + 5, 2, 0x1.4004404a42661p-2},  // 2l wraps modulo 2^64
        {1000, 1.0, 999, 50, 0x1.970e4842e912ep+11},
        {4, 0.0, 1, 2, inf},   // T = 0
    };
    for (const Case& c : cases) {
        const EigenBasisTransformLowestOrder value(c.n_t, c.T);
        const double got = value.get_generalized_eigenvalue(c.l, c.n_terms);
        EXPECT_EQ(bits(got), bits(c.expected))
            << "n_t=" << c.n_t << " T=" << c.T << " l=" << c.l << " n_terms=" << c.n_terms
            << " got " << std::hexfloat << got;
    }
    // NaN cases: n_t = 0 makes theta infinite; T = 0 with an empty series is inf * -0.0.
    EXPECT_TRUE(std::isnan(EigenBasisTransformLowestOrder(0, 1.0).get_generalized_eigenvalue(0, 3)));
    EXPECT_TRUE(std::isnan(EigenBasisTransformLowestOrder(4, 0.0).get_generalized_eigenvalue(1, 0)));
    // A NaN T propagates to a NaN eigenvalue.
    EXPECT_TRUE(std::isnan(EigenBasisTransformLowestOrder(4, nan).get_generalized_eigenvalue(1, 2)));
}

// Every entry of the parallel evaluation is the single evaluation of its index, bit for bit,
// whatever the number of workers (0: computed by the caller) and however the range is split.
TEST(GeneralizedEigenvalues, ParallelEqualsSerialForAnyWorkerCount) {
    // Pool sizes run from 0 up to 64, more workers than most of the ranges below have indices.
    for (std::size_t workers : {0u, 1u, 2u, 3u, 8u, 64u}) {
        tavu::WorkerPool pool(workers);
        // The pool reports exactly the worker count it was given, 0 included.
        ASSERT_EQ(pool.size(), workers);
        for (std::uint64_t n_t : {0u, 1u, 2u, 3u, 5u, 33u, 1000u}) {
            // From work the caller does alone up to ranges that wake the workers.
            for (std::uint64_t n_terms : {0u, 1u, 7u, 300u, 3000u}) {
                const EigenBasisTransformLowestOrder value(n_t, 0.75);
                // The largest load is n_t = 1000 with n_terms = 3000. n_t = 0 must give an empty
                // vector.
                const std::vector<double> all = value.get_generalized_eigenvalues(n_terms, pool);
                ASSERT_EQ(all.size(), n_t);
                for (std::uint64_t l = 0; l < n_t; ++l) {
                    ASSERT_EQ(bits(all[l]), bits(value.get_generalized_eigenvalue(l, n_terms)))
                        << "workers=" << workers << " n_t=" << n_t << " n_terms=" << n_terms
                        << " l=" << l;
                }
            }
        }
    }
}

TEST(GeneralizedEigenvalues, ProcessWidePool) {
    const EigenBasisTransformLowestOrder four(4, 1.0);
    // The overload without a pool uses the process-wide one. An empty series gives -0.0 for each
    // of the four entries.
    const std::vector<double> zeros = four.get_generalized_eigenvalues(0);
    ASSERT_EQ(zeros.size(), 4u);
    for (double v : zeros) {
        EXPECT_EQ(bits(v), bits(-0.0));
    }
    EXPECT_TRUE(EigenBasisTransformLowestOrder(0, 1.0).get_generalized_eigenvalues(3).empty());

    const EigenBasisTransformLowestOrder single(1, 2.0);
    const std::vector<double> one = single.get_generalized_eigenvalues(9);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(bits(one[0]), bits(single.get_generalized_eigenvalue(0, 9)));

    // 257 indices check a longer range against the single evaluation.
    const EigenBasisTransformLowestOrder many(257, 3.0);
    const std::vector<double> all = many.get_generalized_eigenvalues(20);
    for (std::uint64_t l = 0; l < 257; ++l) {
        ASSERT_EQ(bits(all[l]), bits(many.get_generalized_eigenvalue(l, 20))) << l;
    }
}

TEST(EigenBasisTransform, LengthMismatchIsValueError) {
    struct Case {
        std::uint64_t n_t;
        std::size_t length;
        bool inverse;
        const char* message;
    };
    // Both transforms require the input length to equal n_t and throw tavu::ValueError, not Panic.
    // The message names the method and both numbers, and n_t = 0 with one element is just another
    // mismatch.
    const Case cases[] = {
        {3, 2, false, "EigenBasisTransformLowestOrder: forward_transform: input length 2 does not match n_t 3"},
        {3, 4, true, "EigenBasisTransformLowestOrder: inverse_transform: input length 4 does not match n_t 3"},
        {0, 1, false, "EigenBasisTransformLowestOrder: forward_transform: input length 1 does not match n_t 0"},
        {0, 1, true, "EigenBasisTransformLowestOrder: inverse_transform: input length 1 does not match n_t 0"},
    };
    for (const Case& c : cases) {
        const EigenBasisTransformLowestOrder value(c.n_t, 1.0);
        const std::vector<double> input(c.length, 1.0);
        try {
            (void)(c.inverse ? value.inverse_transform(input) : value.forward_transform(input));
            ADD_FAILURE() << c.message;
        } catch (const tavu::ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(EigenBasisTransform, EmptyMesh) {
    const EigenBasisTransformLowestOrder value(0, 0.0);
    // With n_t = 0, forward_transform returns an empty vector. inverse_transform on the same empty
    // input panics with a bounds message whose index is 2^64 - 1.
    EXPECT_TRUE(value.forward_transform({}).empty());
    try {
        (void)value.inverse_transform({});
        ADD_FAILURE();
    } catch (const tavu::Panic& p) {
        EXPECT_EQ(p.message(),
                  "index out of bounds: the len is 0 but the index is 18446744073709551615");
    }
}

TEST(EigenBasisTransform, ForwardOfFirstUnitVector) {
    for (std::uint64_t n : {1u, 2u, 5u, 16u}) {
        std::vector<double> e0(n, 0.0);
        e0[0] = 1.0;
        // The image of e_0 has entries y_k = sin(pi (k + 1) / (2n)). For n = 2 these are sin(pi/4)
        // ≈ 0.7071 and sin(pi/2) = 1, each within 4e-16.
        const std::vector<double> y = EigenBasisTransformLowestOrder(n, 1.0).forward_transform(e0);
        ASSERT_EQ(y.size(), n);
        for (std::uint64_t k = 0; k < n; ++k) {
            EXPECT_NEAR(y[k], std::sin(pi * static_cast<double>(k + 1) / (2.0 * n)), 4e-16)
                << "n=" << n << " k=" << k;
        }
    }
}

TEST(EigenBasisTransform, RoundTripsGiveTheInputBack) {
    // The fixed seed makes the random inputs repeatable from run to run.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (std::uint64_t n : {1u, 2u, 3u, 4u, 7u, 12u, 64u, 97u, 1000u}) {
        const EigenBasisTransformLowestOrder value(n, 1.0);
        std::vector<double> v(n);
        for (double& x : v) {
            x = dist(rng);
        }
        // Both compositions, forward then inverse and inverse then forward, must return v.
        const std::vector<double> there_and_back = value.inverse_transform(value.forward_transform(v));
        const std::vector<double> back_and_there = value.forward_transform(value.inverse_transform(v));
        ASSERT_EQ(there_and_back.size(), n);
        ASSERT_EQ(back_and_there.size(), n);
        // The allowance grows with log2 n. For n = 1 it is 4e-15, and for n = 1000 it is 1e-15 ·
        // 13.97, about 1.4e-14.
        const double tolerance = 1e-15 * (4.0 + std::log2(static_cast<double>(n)));
        for (std::uint64_t k = 0; k < n; ++k) {
            EXPECT_NEAR(there_and_back[k], v[k], tolerance) << "n=" << n << " k=" << k;
            EXPECT_NEAR(back_and_there[k], v[k], tolerance) << "n=" << n << " k=" << k;
        }
    }
}

}  // namespace
