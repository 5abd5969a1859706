// The FFT part of LegendreToHilbertBasis.apply without the interpreter's conversions, for the benchmarks' lower
// bound: the type-4 transforms of the degree columns of one call, timed two ways.
//
//   plan per call: the core's own forward_type4_columns, which plans (FFTW_ESTIMATE) and makes
//                  its twiddle factors on every call, as the module must without a cache;
//   cached plan:   the same algorithm (one complex DFT of length N/2 with pre- and post-twiddles)
//                  with the plan and full twiddle tables made once before the timing: what a
//                  plan cache would buy.
//
// Built as a shared library (libfft_floor.so) that the benchmark loads with ctypes, so that both
// variants take turns with tavu and its peers in one process. fft_floor_difference gives the
// largest |cached - core| / largest |core| over all columns, checked before any timing so that
// both do the same work.
#include "transformations/fft/mod.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

namespace fft = tavu::transformations::fft;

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
        if (!buffer_) throw std::bad_alloc();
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
        if (!plan_) throw std::runtime_error("FFTW could not plan");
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

// The work of one case, made once: input columns, the core's plan-per-call transform and the
// cached engine, each writing its own output.
struct Case {
    Case(std::size_t n, std::size_t dst_count, std::size_t dct_count)
        : n(n), dst_count(dst_count), count(dst_count + dct_count), input(n * count), core(n * count),
          cached(n * count), dst{n, fft::TransformKind::Dst4}, dct{n, fft::TransformKind::Dct4}, engine(n) {
        std::mt19937_64 random(20261212);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        for (double& value : input) value = uniform(random);
        for (std::size_t c = 0; c < count; ++c) {
            (c < dst_count ? dst_columns : dct_columns).push_back({input.data() + c * n, core.data() + c * n, false});
        }
    }

    void plan_per_call() { fft::forward_type4_columns(dst, dst_columns, dct, dct_columns); }

    void with_cache() {
        for (std::size_t c = 0; c < count; ++c) {
            engine.run(input.data() + c * n, cached.data() + c * n, c < dst_count);
        }
    }

    // Largest |cached - core| / largest |core| after one run of each.
    double difference() {
        plan_per_call();
        with_cache();
        double largest = 0.0, difference = 0.0;
        for (std::size_t i = 0; i < core.size(); ++i) {
            largest = std::max(largest, std::abs(core[i]));
            difference = std::max(difference, std::abs(core[i] - cached[i]));
        }
        return largest > 0.0 ? difference / largest : difference;
    }

    std::size_t n, dst_count, count;
    std::vector<double> input, core, cached;
    std::vector<fft::Column> dst_columns, dct_columns;
    const fft::FFTWwrapper dst, dct;
    const CachedType4 engine;
};

}  // namespace

// A C interface for ctypes: the benchmark calls both variants in turn with its other contenders.
// No exception leaves these functions; a failed construction gives a null handle.
extern "C" {

void* fft_floor_new(std::size_t n, std::size_t dst_columns, std::size_t dct_columns) noexcept {
    if (n < 2 || n % 2 != 0) return nullptr;
    try {
        return new Case(n, dst_columns, dct_columns);
    } catch (...) {
        return nullptr;
    }
}

void fft_floor_delete(void* handle) noexcept { delete static_cast<Case*>(handle); }

int fft_floor_plan_per_call(void* handle) noexcept {
    try {
        static_cast<Case*>(handle)->plan_per_call();
        return 0;
    } catch (...) {
        return 1;
    }
}

void fft_floor_cached(void* handle) noexcept { static_cast<Case*>(handle)->with_cache(); }

double fft_floor_difference(void* handle) noexcept {
    try {
        return static_cast<Case*>(handle)->difference();
    } catch (...) {
        return -1.0;
    }
}

}  // extern "C"
