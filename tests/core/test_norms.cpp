/*
 * Checks tavu::h12_seminorm against high-precision reference values and on degenerate input. The
 * reference cases show that doubling the samples doubles the result and negating them leaves it
 * unchanged. All-zero samples of any tried length must give +0.0. An empty vector, or one holding
 * a NaN, must give NaN.
 */
#include "norms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(H12Seminorm, KnownValues) {
    // Reference values from a 40-digit evaluation of sqrt(sum_k (k + 1/2) pi c_k^2 / (2 N^2)).
    struct Case {
        std::vector<double> samples;
        double expected;
    };
    const Case cases[] = {
        {{1.0}, 1.2533141373155002512},  // sqrt(pi / 2)
        {{1.0, 2.0, 3.0}, 2.7350966456881939338},
        {{2.0, 4.0, 6.0}, 5.4701932913763878676},
        {{-2.0, -4.0, -6.0}, 5.4701932913763878676},
        {{0.246, 0.484, 0.59, 0.885, 0.48, 0.845, -0.942, -0.069, 0.887, 0.298, 0.802, -0.774,
          -0.062, -0.507, 0.088, 0.148, -0.974},
         2.9846611811186125665},
    };
    for (const Case& c : cases) {
        // The tolerance is relative to the expected value: for the 17-sample case it is 8e-16 ·
        // 2.98, about 2.4e-15.
        EXPECT_NEAR(tavu::h12_seminorm(c.samples), c.expected, 8e-16 * c.expected)
            << "N=" << c.samples.size();
    }
}

TEST(H12Seminorm, ZerosGivePositiveZeroAndEmptyGivesNaN) {
    for (std::size_t n : {1u, 2u, 9u}) {
        const double value = tavu::h12_seminorm(std::vector<double>(n, 0.0));
        EXPECT_EQ(value, 0.0);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit has to be checked on its own.
        EXPECT_FALSE(std::signbit(value)) << n;
    }
    EXPECT_TRUE(std::isnan(tavu::h12_seminorm({})));
    EXPECT_TRUE(std::isnan(tavu::h12_seminorm(std::vector<double>{1.0, NAN, 2.0})));
}

}  // namespace
