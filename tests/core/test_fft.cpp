/*
 * Tests FFTWwrapper's four kinds against four references: their defining sums in long double at
 * small lengths, FFTW's own r2r plans at large lengths, hand-worked values, and inverse pairs that
 * must return 2n times the input. It also checks the length-mismatch and empty-length panics.
 * Finally it checks that a single column, a copy, an unaligned column and batched forward_columns
 * all give identical bits.
 */
#include "transformations/fft/mod.hpp"

#include "panic.hpp"
#include "support.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using tavu::transformations::fft::Column;
using tavu::transformations::fft::FFTWwrapper;
using tavu::transformations::fft::TransformKind;

// The r2r reference table below is indexed by int(kind), so it lists FFTW's kinds in the order of
// these enumerators.
constexpr TransformKind all_kinds[] = {TransformKind::Dct4, TransformKind::Dst4,
                                       TransformKind::Dst2, TransformKind::Dst3};

using tavu::testing::random_values;

// The defining sums, evaluated directly in long double.
std::vector<double> direct(TransformKind kind, const std::vector<double>& x) {
    const std::size_t n = x.size();
    const long double pi = std::numbers::pi_v<long double>;
    std::vector<double> y(n);
    for (std::size_t k = 0; k < n; ++k) {
        long double sum = 0.0L;
        for (std::size_t j = 0; j < n; ++j) {
            const long double jj = j;
            const long double kk = k;
            switch (kind) {
                case TransformKind::Dct4:
                    sum += 2.0L * x[j] * std::cos(pi * (jj + 0.5L) * (kk + 0.5L) / n);
                    break;
                case TransformKind::Dst4:
                    sum += 2.0L * x[j] * std::sin(pi * (jj + 0.5L) * (kk + 0.5L) / n);
                    break;
                case TransformKind::Dst2:
                    sum += 2.0L * x[j] * std::sin(pi * (jj + 0.5L) * (kk + 1.0L) / n);
                    break;
                case TransformKind::Dst3:
                    // DST-III weights the last input once, by (-1)^k, since sin(pi (k + 1/2)) =
                    // (-1)^k; every other input is weighted by 2.
                    sum += j + 1 == n ? (k % 2 == 0 ? 1.0L : -1.0L) * x[j]
                                      : 2.0L * x[j] * std::sin(pi * (jj + 1.0L) * (kk + 0.5L) / n);
                    break;
            }
        }
        // Rounded to double once, after the whole sum.
        y[k] = static_cast<double>(sum);
    }
    return y;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FFTWwrapper, MatchesDefiningSums) {
    for (const TransformKind kind : all_kinds) {
        // Every length from 1 to 9, powers of two, and odd and prime neighbours of them.
        for (const std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 64, 100, 127}) {
            const std::vector<double> x = random_values(n, 1000 + n);
            const std::vector<double> y = FFTWwrapper{n, kind}.forward(x);
            const std::vector<double> expected = direct(kind, x);
            ASSERT_EQ(y.size(), n);
            for (std::size_t k = 0; k < n; ++k) {
                // The tolerance grows with n because each output sums n terms.
                EXPECT_NEAR(y[k], expected[k], 1e-14 * n)
                    << "kind " << int(kind) << " n " << n << " k " << k;
            }
        }
    }
}

// Large even lengths (the reductions to half-length complex DFTs, with half lengths a power of
// two, three times one, and odd) against FFTW's r2r kinds of the same definitions, relative to
// the largest result.
TEST(FFTWwrapper, MatchesFftwRealToRealKindsAtLargeLengths) {
    // REDFT11, RODFT11, RODFT10 and RODFT01 are FFTW's unnormalised DCT-IV, DST-IV, DST-II and
    // DST-III, each with the factor 2 used here.
    const fftw_r2r_kind reference[] = {FFTW_REDFT11, FFTW_RODFT11, FFTW_RODFT10, FFTW_RODFT01};
    for (const TransformKind kind : all_kinds) {
        // Half lengths are 2^19, 3 * 2^15 and the odd 50001.
        for (const std::size_t n : {1u << 20, 196608u, 100002u}) {
            const std::vector<double> x = random_values(n, 5 + n);
            const std::vector<double> y = FFTWwrapper{n, kind}.forward(x);
            // An in-place plan on an FFTW-allocated buffer, planned before the input is copied in.
            double* buffer = static_cast<double*>(fftw_malloc(n * sizeof(double)));
            const fftw_r2r_kind fftw_kind = reference[static_cast<int>(kind)];
            fftw_plan plan = fftw_plan_r2r_1d(static_cast<int>(n), buffer, buffer, fftw_kind,
                                              FFTW_ESTIMATE);
            std::copy(x.begin(), x.end(), buffer);
            fftw_execute(plan);
            double largest = 0.0;
            double worst = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                largest = std::max(largest, std::abs(buffer[k]));
                worst = std::max(worst, std::abs(buffer[k] - y[k]));
            }
            fftw_destroy_plan(plan);
            fftw_free(buffer);
            // The error is measured against the largest output, because magnitudes grow with n.
            EXPECT_LT(worst, 1e-13 * largest) << "kind " << int(kind) << " n " << n;
        }
    }
}

TEST(FFTWwrapper, SmallCases) {
    const double r2 = std::sqrt(2.0);
    struct Case {
        TransformKind kind;
        std::vector<double> x, y;
    };
    const Case cases[] = {
        {TransformKind::Dct4, {3.0}, {3.0 * r2}},
        {TransformKind::Dst4, {3.0}, {3.0 * r2}},
        {TransformKind::Dst2, {3.0}, {6.0}},
        {TransformKind::Dst3, {3.0}, {3.0}},
        {TransformKind::Dst2, {1.0, 0.0}, {r2, 2.0}},
        {TransformKind::Dst3, {0.0, 1.0}, {1.0, -1.0}},
        {TransformKind::Dct4, {1.0, 0.0}, {1.8477590650225735, 0.7653668647301797}},
    };
    for (const Case& c : cases) {
        const std::vector<double> y = FFTWwrapper{c.x.size(), c.kind}.forward(c.x);
        ASSERT_EQ(y.size(), c.y.size());
        for (std::size_t k = 0; k < y.size(); ++k) {
            // A few units in the last place of values near 1.
            EXPECT_NEAR(y[k], c.y[k], 4e-16 * 4) << int(c.kind) << " k " << k;
        }
    }
}

TEST(FFTWwrapper, InversePairsGiveTwoNTimesInput) {
    struct Pair {
        TransformKind first, second;
    };
    // DCT-IV and DST-IV invert themselves, and DST-II and DST-III invert each other, each round
    // trip scaling by 2n.
    const Pair pairs[] = {{TransformKind::Dct4, TransformKind::Dct4},
                          {TransformKind::Dst4, TransformKind::Dst4},
                          {TransformKind::Dst2, TransformKind::Dst3},
                          {TransformKind::Dst3, TransformKind::Dst2}};
    for (const Pair& p : pairs) {
        // The lengths include the prime 97, the odd composite 1155 = 3 * 5 * 7 * 11, and powers of
        // two up to 65536.
        for (const std::size_t n : {1, 2, 3, 10, 97, 1000, 1155, 4096, 65536}) {
            const std::vector<double> x = random_values(n, 7 + n);
            const std::vector<double> y =
                FFTWwrapper{n, p.second}.forward(FFTWwrapper{n, p.first}.forward(x));
            double worst = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                worst = std::max(worst, std::abs(y[k] - 2.0 * n * x[k]));
            }
            EXPECT_LT(worst, 1e-13 * n) << int(p.first) << "," << int(p.second) << " n " << n;
        }
    }
}

TEST(FFTWwrapper, LengthChecksAndEmptyTransforms) {
    const std::vector<double> two = {1.0, 2.0};
    try {
        FFTWwrapper{3, TransformKind::Dst2}.forward(two);
        FAIL();
    } catch (const tavu::Panic& p) {
        // The input length, 2, is the left value and the wrapper's length, 3, the right.
        EXPECT_EQ(p.message(), "assertion `left == right` failed\n  left: 2\n right: 3");
        EXPECT_EQ(tavu::source_path(p.location()), "src/transformations/fft/mod");
    }

    for (const TransformKind kind : {TransformKind::Dct4, TransformKind::Dst4, TransformKind::Dst2}) {
        EXPECT_TRUE((FFTWwrapper{0, kind}.forward({}).empty())) << int(kind);
    }
    const std::string message =
        "index out of bounds: the len is 0 but the index is 18446744073709551615";
    try {
        FFTWwrapper{0, TransformKind::Dst3}.forward({});
        FAIL();
    } catch (const tavu::Panic& p) {
        EXPECT_EQ(p.message(), message);
    }
    double scratch = 1.0;
    // The input and output both point at scratch, without negation, so any write to it would show.
    const Column column{&scratch, &scratch, false};
    try {
        FFTWwrapper{0, TransformKind::Dst3}.forward_columns({&column, 1});
        FAIL();
    } catch (const tavu::Panic& p) {
        EXPECT_EQ(p.message(), message);
    }
    // Dct4 of length 0 touches nothing, so scratch keeps its value.
    EXPECT_NO_THROW((FFTWwrapper{0, TransformKind::Dct4}.forward_columns({&column, 1})));
    EXPECT_EQ(scratch, 1.0);
}

// The rounding depends only on length and kind: repeated calls, inputs at any alignment and the
// many-column path give the same bits.
TEST(FFTWwrapper, BitIdenticalAcrossCallsAlignmentAndBatches) {
    for (const TransformKind kind : all_kinds) {
        for (const std::size_t n : {5, 12, 64, 1000, 4097, 32768}) {
            const std::size_t columns = 5;
            // Column c starts at c * n + 1 doubles: odd offsets put columns at every alignment.
            std::vector<double> storage = random_values(columns * n + 1, 99 + n);
            const std::vector<double> before = storage;
            std::vector<std::vector<double>> single;
            for (std::size_t c = 0; c < columns; ++c) {
                const std::span<const double> col(storage.data() + c * n + 1, n);
                single.push_back(FFTWwrapper{n, kind}.forward(col));
                // A second call must repeat the first exactly.
                EXPECT_TRUE(same_bits(single.back(), FFTWwrapper{n, kind}.forward(col)));
                const std::vector<double> copy(col.begin(), col.end());
                // The copy has the vector's own alignment rather than the odd offset.
                EXPECT_TRUE(same_bits(single.back(), FFTWwrapper{n, kind}.forward(copy)));
            }
            EXPECT_TRUE(same_bits(storage, before));

            // Batch: outputs into a separate array, every other column negated, and one column
            // transformed in place.
            std::vector<double> out(columns * n);
            std::vector<Column> batch;
            for (std::size_t c = 0; c + 1 < columns; ++c) {
                // Column fields are input, output and whether to negate; odd-numbered columns are
                // negated.
                batch.push_back({storage.data() + c * n + 1, out.data() + c * n, c % 2 == 1});
            }
            double* last = storage.data() + (columns - 1) * n + 1;
            // The last column's output is its own input, so it is overwritten in place.
            batch.push_back({last, last, false});
            FFTWwrapper{n, kind}.forward_columns(batch);
            for (std::size_t c = 0; c < columns; ++c) {
                const double* got = c + 1 < columns ? out.data() + c * n : last;
                std::vector<double> expected = single[c];
                // Only batched columns with odd c, excluding the in-place last one, are expected
                // to be negated.
                if (c % 2 == 1 && c + 1 < columns) {
                    for (double& v : expected) {
                        v = -v;
                    }
                }
                EXPECT_TRUE(same_bits(std::vector<double>(got, got + n), expected))
                    << "kind " << int(kind) << " n " << n << " column " << c;
            }
        }
    }
}

}  // namespace
