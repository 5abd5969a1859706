// What the core tests share: bit-exact comparison of doubles and catching internal failures.
#pragma once

#include "panic.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavu::testing {

inline std::string show(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Same double bit for bit (so +0.0 and -0.0 differ); any NaN matches any NaN.
inline ::testing::AssertionResult same_double(double expected, double actual) {
    if ((std::isnan(expected) && std::isnan(actual)) ||
        std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << show(expected) << ", got " << show(actual);
}

// `same_double` for every element of a std::vector or an Eigen vector, and equal lengths.
template <class Sequence>
::testing::AssertionResult same_doubles(const std::vector<double>& expected, const Sequence& actual) {
    if (expected.size() != static_cast<std::size_t>(actual.size())) {
        return ::testing::AssertionFailure() << "length " << actual.size() << " instead of " << expected.size();
    }
    for (std::size_t n = 0; n < expected.size(); ++n) {
        if (auto r = same_double(expected[n], actual[n]); !r) {
            return r << " at index " << n;
        }
    }
    return ::testing::AssertionSuccess();
}

// `count` values drawn uniformly from [-1, 1), the same for the same seed.
inline std::vector<double> random_values(std::size_t count, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> values(count);
    for (double& v : values) {
        v = uniform(engine);
    }
    return values;
}

// The internal failure that `call` raises, if any.
template <class F>
std::optional<tavu::Panic> caught(F&& call) {
    try {
        call();
    } catch (const tavu::Panic& p) {
        return p;
    }
    return std::nullopt;
}

// Its message, or "<no panic>".
template <class F>
std::string panic_message(F&& call) {
    const auto p = caught(call);
    return p ? p->message() : "<no panic>";
}

}  // namespace tavu::testing
