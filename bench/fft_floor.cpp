// The FFT part of LegendreToHilbertBasis.apply without an interpreter, for the benchmarks' lower
// bound: the type-4 transforms of the degree columns of one call, timed two ways.
//
//   plan per call: the core's own forward_type4_columns, which plans (FFTW_ESTIMATE) and makes
//                  its twiddle factors on every call, as the module must without a cache;
//   cached plan:   the same algorithm (one complex DFT of length N/2 with pre- and post-twiddles)
//                  with the plan and full twiddle tables made once before the timing: what a
//                  plan cache would buy.
//
// Usage: fft_floor N DST4_COLUMNS DCT4_COLUMNS ROUNDS SECONDS_PER_ROUND   (N even)
// Prints "plan_per_call S cached S difference D": seconds per call (best of the rounds) and the
// largest |cached - core| / largest |core| over all columns, so that both do the same work.
#include "transformations/fft/mod.hpp"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

namespace fft = tavu::transformations::fft;
using Clock = std::chrono::steady_clock;

struct FftwFree {
    void operator()(void* p) const noexcept { fftw_free(p); }
};

struct PlanDestroy {
    void operator()(fftw_plan p) const noexcept { fftw_destroy_plan(p); }
};

// DCT-IV / DST-IV of even length N through one complex DFT of length N/2 (the derivation is in
// src/transformations/fft/mod.cpp), everything but the columns made once.
class CachedType4 {
public:
    explicit CachedType4(std::size_t n)
        : n_(n), m_(n / 2),
          buffer_(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * m_))),
          pre_(m_), post_(m_) {
        if (!buffer_) std::abort();
        const long double pi = std::numbers::pi_v<long double>;
        for (std::size_t j = 0; j < m_; ++j) {
            const long double a = -pi * static_cast<long double>(j) / static_cast<long double>(n);
            const long double b = -pi * (static_cast<long double>(j) + 0.25L) / static_cast<long double>(n);
            pre_[j] = {static_cast<double>(std::cos(a)), static_cast<double>(std::sin(a))};
            post_[j] = {static_cast<double>(std::cos(b)), static_cast<double>(std::sin(b))};
        }
        fftw_iodim64 dim{static_cast<std::ptrdiff_t>(m_), 1, 1};
        plan_.reset(fftw_plan_guru64_dft(1, &dim, 0, nullptr, buffer_.get(), buffer_.get(),
                                         FFTW_FORWARD, FFTW_ESTIMATE));
        if (!plan_) std::abort();
    }

    void run(const double* x, double* y, bool sine) const {
        fftw_complex* c = buffer_.get();
        const std::size_t last = n_ - 1;
        for (std::size_t j = 0; j < m_; ++j) {
            const double a = sine ? x[last - 2 * j] : x[2 * j];
            const double b = sine ? x[2 * j] : x[last - 2 * j];
            c[j][0] = a * pre_[j].real() - b * pre_[j].imag();
            c[j][1] = a * pre_[j].imag() + b * pre_[j].real();
        }
        fftw_execute(plan_.get());
        for (std::size_t k = 0; k < m_; ++k) {
            const double re = c[k][0] * post_[k].real() - c[k][1] * post_[k].imag();
            const double im = c[k][0] * post_[k].imag() + c[k][1] * post_[k].real();
            y[2 * k] = re + re;
            y[last - 2 * k] = sine ? im + im : -(im + im);  // odd outputs: +Im t (sine), -Im t (cosine)
        }
    }

private:
    std::size_t n_, m_;
    std::unique_ptr<fftw_complex, FftwFree> buffer_;
    std::vector<std::complex<double>> pre_, post_;
    std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy> plan_;
};

// Best seconds per call of `call` over `rounds` rounds of about `seconds` each.
template <class Call>
double best_seconds(Call&& call, int rounds, double seconds) {
    call();
    const Clock::time_point first = Clock::now();
    call();
    const double once = std::max(std::chrono::duration<double>(Clock::now() - first).count(), 1e-9);
    const long loops = std::max(1L, static_cast<long>(seconds / once));
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        for (long i = 0; i < loops; ++i) call();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / loops);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s N DST4_COLUMNS DCT4_COLUMNS ROUNDS SECONDS_PER_ROUND\n", argv[0]);
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const std::size_t dst_count = std::strtoull(argv[2], nullptr, 10);
    const std::size_t dct_count = std::strtoull(argv[3], nullptr, 10);
    const int rounds = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    if (n < 2 || n % 2 != 0 || rounds < 1) {
        std::fprintf(stderr, "N must be even and at least 2, ROUNDS at least 1\n");
        return 2;
    }
    const std::size_t count = dst_count + dct_count;
    std::vector<double> input(n * count), core(n * count), cached(n * count);
    std::mt19937_64 random(20261212);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double& value : input) value = uniform(random);

    std::vector<fft::Column> dst_columns, dct_columns;
    std::vector<fft::Column> cached_dst, cached_dct;
    for (std::size_t c = 0; c < count; ++c) {
        const bool sine = c < dst_count;
        (sine ? dst_columns : dct_columns).push_back({input.data() + c * n, core.data() + c * n, false});
    }
    const fft::FFTWwrapper dst{n, fft::TransformKind::Dst4};
    const fft::FFTWwrapper dct{n, fft::TransformKind::Dct4};
    const auto per_call = [&] { fft::forward_type4_columns(dst, dst_columns, dct, dct_columns); };

    const CachedType4 engine(n);
    const auto with_cache = [&] {
        for (std::size_t c = 0; c < count; ++c) {
            engine.run(input.data() + c * n, cached.data() + c * n, c < dst_count);
        }
    };

    per_call();
    with_cache();
    double largest = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < core.size(); ++i) {
        largest = std::max(largest, std::abs(core[i]));
        difference = std::max(difference, std::abs(core[i] - cached[i]));
    }
    const double t_per_call = best_seconds(per_call, rounds, seconds);
    const double t_cached = best_seconds(with_cache, rounds, seconds);
    std::printf("plan_per_call %.9g cached %.9g difference %.3g\n", t_per_call, t_cached,
                largest > 0.0 ? difference / largest : difference);
}
