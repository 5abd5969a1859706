#include "transformations/fft/mod.hpp"

#include "panic.hpp"
#include "transformations/fft/allocation.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

// How the transforms are computed.
//
// FFTW's r2r kinds REDFT11, RODFT11, RODFT10 and RODFT01 define exactly these transforms, but for
// large lengths they run on scalar real-data codelets and spend about as long computing twiddle
// factors while planning as they do transforming (40 to 90 ms for N = 2^20). For even N every
// kind is therefore reduced to one of FFTW's SIMD complex DFTs of length N/2, with pre- and
// post-twiddles of our own: 3 to 5 times faster for large N, with the same accuracy. Odd lengths
// use FFTW's r2r kinds directly.
//
// Each call plans once (FFTW_ESTIMATE) and transforms every column through the same buffer, from
// fftw_malloc and therefore of one fixed alignment. Which algorithm runs depends only on the
// length and the kind, so a given column always gets the same bits.

namespace tavu::transformations::fft {

namespace {

constexpr long double fft_pi = std::numbers::pi_v<long double>;

// fftw_malloc'd array of `count` elements of T (double or fftw_complex), freed on scope exit.
template <class T>
class FftArray {
public:
    explicit FftArray(std::size_t count) : bytes_(checked_bytes(count, sizeof(T))) {
        data_ = static_cast<T*>(fftw_malloc(bytes_));
        if (data_ == nullptr) {
            throw AllocationFailure(bytes_);
        }
    }
    ~FftArray() { fftw_free(data_); }
    FftArray(const FftArray&) = delete;
    FftArray& operator=(const FftArray&) = delete;

    T* data() const noexcept { return data_; }

private:
    std::size_t bytes_;
    T* data_;
};

// An FFTW plan owned by one call.
class FftPlan {
public:
    FftPlan() noexcept = default;
    ~FftPlan() {
        if (plan_ != nullptr) {
            fftw_destroy_plan(plan_);
        }
    }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    void reset(fftw_plan plan) noexcept { plan_ = plan; }
    fftw_plan get() const noexcept { return plan_; }
    // Not noexcept: some plans allocate buffers while they run, and a refusal throws.
    void execute() const { fftw_execute(plan_); }

private:
    fftw_plan plan_ = nullptr;
};

[[noreturn, gnu::cold, gnu::noinline]] void fft_empty_dst3(
    std::source_location location = std::source_location::current()) {
    // A DST-III reads the last input value x_{N-1}; an empty input has none (index 0 - 1).
    panic("index out of bounds: the len is 0 but the index is " +
              std::to_string(std::numeric_limits<std::uint64_t>::max()),
          location);
}

[[noreturn, gnu::cold, gnu::noinline]] void fft_plan_failed(std::size_t n) {
    panic("FFTW could not plan a transform of length " + std::to_string(n));
}

// The memory that FFTW itself holds at most at once while it plans and runs the transform of n
// values here (plan, twiddle factors, Rader and Bluestein tables, buffers), in bytes. Measured
// with Debian's FFTW 3.3.10 over every length up to 3000 and about 220 lengths from 10^5 to
// 6 * 10^7 (powers of two, even lengths 2^v times an odd number for v = 1 .. 11, odd composites,
// primes, primes p with (p - 1) / 2 prime, products of two large primes), in units of the 8n
// bytes of the values, with p the largest prime factor of the length L that FFTW transforms:
//   even n (one complex DFT of L = n/2 points): when p is small next to L, at most 2.1 for L odd
//     or twice an odd number, 1.3 when 4, 8 or 16 divides L exactly, 0.61 when 32 divides L
//     (powers of two 0.51); growing with p up to 6.6 as p reaches L (Rader or Bluestein tables
//     and their buffers);
//   odd n (FFTW's r2r kinds, L = n): at most 4.1 when p is small next to n, up to 8.5 for primes;
// plus the planner's own tables, well below a MiB. The bound, base + 9 p / L with base 2.2, 1.4
// or 0.8 for even n and 4.2 for odd n, at most 6.8 (even n) or 8.8 (odd n), plus a MiB, lies
// above every measured case.
double fft_fftw_bytes_cap(std::size_t n) {
    return 8.0 * static_cast<double>(n) * (n % 2 == 0 ? 6.8 : 8.8) + 1048576.0;
}

std::size_t fft_largest_prime_factor(std::size_t length) {
    std::size_t largest = 1;
    for (std::size_t d = 2; d <= length / d; ++d) {
        while (length % d == 0) {
            largest = d;
            length /= d;
        }
    }
    return length > 1 ? length : largest;
}

double fft_fftw_bytes_bound(std::size_t n) {
    const bool even = n % 2 == 0;
    const std::size_t length = even ? n / 2 : n;
    const double p = static_cast<double>(fft_largest_prime_factor(length));
    double base = 4.2;
    if (even) {
        const int twos = std::countr_zero(length);
        base = twos >= 5 ? 0.8 : twos >= 2 ? 1.4 : 2.2;
    }
    const double values = 8.0 * static_cast<double>(n);
    const double grown = values * (base + 9.0 * p / static_cast<double>(length));
    return std::min(grown + 1048576.0, fft_fftw_bytes_cap(n));
}

// Below this many bytes the check costs more than it can save: a refusal there is rare and
// leaves at most this much behind. The bound (its factorisation included) is worked out only
// above it.
constexpr double fft_checked_bytes_from = 8.0 * 1048576.0;

// Makes sure that FFTW will find the memory it needs for the transform of n values.
void fft_check_fftw_memory(std::size_t n) {
    if (fft_fftw_bytes_cap(n) < fft_checked_bytes_from) {
        return;
    }
    const double bytes = fft_fftw_bytes_bound(n);
    // A bound beyond size_t is size_t's largest value, which no check passes.
    check_fftw_memory(bytes < 0x1p64 ? static_cast<std::size_t>(bytes)
                                     : std::numeric_limits<std::size_t>::max());
}

// A refused allocation (allocation.cpp) can interrupt FFTW's planner anywhere: while it makes
// itself on first use (its solvers then half registered), inside a sub-problem (its flags then
// those of the sub-problem), before it drops what it learnt for this plan alone. No other plan
// exists at that moment (every plan is made, run and destroyed by one call, one after the other),
// so the planner is then dropped (fftw_cleanup destroys only the planner); the next plan makes a
// new one and plans exactly as the first plan of the process did.
template <class MakePlan>
fftw_plan fft_plan_or_drop_planner(MakePlan& make) {
    try {
        return make(FFTW_ESTIMATE);
    } catch (...) {
        fftw_cleanup();
        throw;
    }
}

// Every plan of this module is made here, with FFTW_ESTIMATE: the plan follows from the problem
// alone (size, kind, in-place or not, alignment), never from measurements, so equal problems get
// equal plans and equal rounding. `n` is the number of values transformed.
//
// A large plan first checks that FFTW will find the memory it needs, so that a refusal comes
// before FFTW starts and leaves nothing behind.
//
// FFTW's planner is not thread-safe. All callers run on the thread that holds the Python
// interpreter lock, which serialises every planning call; worker threads never plan.
template <class MakePlan>
void fft_plan(FftPlan& plan, std::size_t n, MakePlan&& make) {
    fft_check_fftw_memory(n);
    plan.reset(fft_plan_or_drop_planner(make));
    if (plan.get() == nullptr) [[unlikely]] {
        fft_plan_failed(n);
    }
}

fftw_iodim64 fft_dim(std::size_t n) {
    fftw_iodim64 dim;
    dim.n = static_cast<std::ptrdiff_t>(n);
    dim.is = 1;
    dim.os = 1;
    return dim;
}

inline void fft_store(double* out, double value, bool negate) { *out = negate ? -value : value; }

struct FftUnit {
    double re;
    double im;
};

// Unit complex numbers w(m) = exp(i * step * (m + offset)) for m = 0 .. count-1, formed as
// products hi[m / B] * lo[m % B] of two tables of about sqrt(count) entries (B a power of two),
// computed in long double and rounded once. Each w(m) is within about two units in the last
// place, at the cost of one complex multiplication instead of a sine and a cosine per value.
class FftTwiddles {
public:
    FftTwiddles(std::size_t count, long double step, long double offset) {
        shift_ = 0;
        while ((std::size_t{1} << (2 * shift_)) < count) {
            ++shift_;
        }
        const std::size_t block = std::size_t{1} << shift_;
        mask_ = block - 1;
        const std::size_t blocks = (count + block - 1) / block;
        lo_.resize(block);
        hi_.resize(blocks);
        for (std::size_t l = 0; l < block; ++l) {
            const long double angle = step * static_cast<long double>(l);
            lo_[l] = {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
        }
        for (std::size_t h = 0; h < blocks; ++h) {
            const long double angle = step * (static_cast<long double>(h * block) + offset);
            hi_[h] = {static_cast<double>(std::cos(angle)), static_cast<double>(std::sin(angle))};
        }
    }

    FftUnit operator[](std::size_t m) const {
        const FftUnit h = hi_[m >> shift_];
        const FftUnit l = lo_[m & mask_];
        return {h.re * l.re - h.im * l.im, h.re * l.im + h.im * l.re};
    }

private:
    unsigned shift_;
    std::size_t mask_;
    std::vector<FftUnit> lo_, hi_;
};

// DCT-IV / DST-IV of even length N = 2M through one complex DFT of length M.
//
// With theta(j, k) = pi (2j + 1)(2k + 1) / (4N) and c_n = x_{2n} + i x_{N-1-2n},
//   t_k = exp(-i pi (k + 1/4) / N) * sum_n [c_n exp(-i pi n / N)] exp(-2 pi i n k / M)
// gives sum_j x_j cos(theta(j, 2k)) = Re t_k and sum_j x_j cos(theta(j, N-1-2k)) = -Im t_k.
// The DST-IV is the DCT-IV of the reversed input with signs (-1)^k:
//   sin(theta(j, k)) = (-1)^k cos(theta(N-1-j, k)),
// so it swaps the parts of c_n and, N - 1 - 2k being odd, flips the sign of the odd outputs.
// The factor 2 of REDFT11 / RODFT11 is an exact doubling at the end.
class FftType4Even {
public:
    explicit FftType4Even(std::size_t n)
        : n_(n),
          m_(n / 2),
          buffer_(m_),
          pre_(m_, -fft_pi / static_cast<long double>(n), 0.0L),
          post_(m_, -fft_pi / static_cast<long double>(n), 0.25L) {
        fft_plan(plan_, n, [&](unsigned flags) {
            const fftw_iodim64 dim = fft_dim(m_);
            return fftw_plan_guru64_dft(1, &dim, 0, nullptr, buffer_.data(), buffer_.data(),
                                        FFTW_FORWARD, flags);
        });
    }

    // The DST-IV (sine = true) or the DCT-IV of one column.
    void run(const Column& column, bool sine) const {
        const double* x = column.input;
        fftw_complex* c = buffer_.data();
        const std::size_t last = n_ - 1;
        for (std::size_t j = 0; j < m_; ++j) {
            const FftUnit w = pre_[j];
            const double a = sine ? x[last - 2 * j] : x[2 * j];
            const double b = sine ? x[2 * j] : x[last - 2 * j];
            c[j][0] = a * w.re - b * w.im;
            c[j][1] = a * w.im + b * w.re;
        }
        plan_.execute();
        double* y = column.output;
        const bool negate = column.negate;
        const bool odd_negated = sine == negate;  // odd outputs are -Im t (cosine) or +Im t (sine)
        for (std::size_t k = 0; k < m_; ++k) {
            const FftUnit w = post_[k];
            const double re = c[k][0] * w.re - c[k][1] * w.im;
            const double im = c[k][0] * w.im + c[k][1] * w.re;
            fft_store(y + 2 * k, re + re, negate);
            fft_store(y + (last - 2 * k), im + im, odd_negated);
        }
    }

private:
    std::size_t n_, m_;
    FftArray<fftw_complex> buffer_;
    FftTwiddles pre_, post_;
    FftPlan plan_;
};

// DST-II of even length N = 2M through one complex DFT of length M.
//
// DST-II(x)_k = DCT-II(x~)_{N-1-k} with x~_j = (-1)^j x_j, since
//   sin(pi (j + 1/2)(k + 1) / N) = (-1)^j cos(pi (j + 1/2)(N - 1 - k) / N).
// DCT-II (Makhoul): reorder v_n = x~_{2n}, v_{N-1-n} = x~_{2n+1} (n < M) and let V = DFT_N(v);
// with z_k = exp(-i pi k / (2N)) V_k, sum_j x~_j cos(pi (j + 1/2) k / N) = Re z_k for k <= M and
// -Im z_{N-k} for k > M (V is Hermitian).
// Real DFT of length N from a complex one of length M: with Z = DFT_M(v_{2m} + i v_{2m+1}),
//   E_k = (Z_k + conj Z_{M-k}) / 2,  O_k = (Z_k - conj Z_{M-k}) / (2i),
//   V_k = E_k + exp(-2 pi i k / N) O_k,  V_{M-k} = conj(E_k - exp(-2 pi i k / N) O_k)
// (indices of Z mod M). The factor 2 of RODFT10 is an exact doubling at the end.
class FftSine2Even {
public:
    explicit FftSine2Even(std::size_t n)
        : n_(n),
          m_(n / 2),
          buffer_(m_),
          split_(m_ / 2 + 1, -2.0L * fft_pi / static_cast<long double>(n), 0.0L),
          shift_(m_ + 1, -fft_pi / (2.0L * static_cast<long double>(n)), 0.0L) {
        fft_plan(plan_, n, [&](unsigned flags) {
            const fftw_iodim64 dim = fft_dim(m_);
            return fftw_plan_guru64_dft(1, &dim, 0, nullptr, buffer_.data(), buffer_.data(),
                                        FFTW_FORWARD, flags);
        });
    }

    void run(const Column& column) const {
        const double* x = column.input;
        fftw_complex* z = buffer_.data();
        // v_j = x[2j] for j < M, v_j = -x[2N - 1 - 2j] for j >= M; z_m = v_{2m} + i v_{2m+1}.
        const auto v = [&](std::size_t j) { return j < m_ ? x[2 * j] : -x[2 * n_ - 1 - 2 * j]; };
        for (std::size_t m = 0; m < m_; ++m) {
            z[m][0] = v(2 * m);
            z[m][1] = v(2 * m + 1);
        }
        plan_.execute();
        double* y = column.output;
        const bool negate = column.negate;
        const std::size_t last = n_ - 1;
        // DCT-II value c_k from V_k: DST-II index N-1-k gets 2 Re z_k, index k-1 gets -2 Im z_k.
        const auto emit = [&](std::size_t k, double vr, double vi) {
            const FftUnit w = shift_[k];
            const double re = vr * w.re - vi * w.im;
            fft_store(y + (last - k), re + re, negate);
            if (k != 0 && k != m_) {
                const double im = vr * w.im + vi * w.re;
                fft_store(y + (k - 1), -(im + im), negate);
            }
        };
        for (std::size_t k = 0; 2 * k <= m_; ++k) {
            const std::size_t mirror = k == 0 ? 0 : m_ - k;
            const double ar = z[k][0], ai = z[k][1];
            const double br = z[mirror][0], bi = -z[mirror][1];
            const double er = (ar + br) * 0.5, ei = (ai + bi) * 0.5;
            const double orr = (ai - bi) * 0.5, oi = (br - ar) * 0.5;
            const FftUnit t = split_[k];
            const double tor = t.re * orr - t.im * oi, toi = t.re * oi + t.im * orr;
            emit(k, er + tor, ei + toi);
            if (m_ - k != k) {
                emit(m_ - k, er - tor, -(ei - toi));
            }
        }
    }

private:
    std::size_t n_, m_;
    FftArray<fftw_complex> buffer_;
    FftTwiddles split_, shift_;
    FftPlan plan_;
};

// DST-III of even length N = 2M through one complex DFT of length M: the steps above reversed.
//
// DST-III(x)_k = (-1)^k DCT-III(X)_k with X_j = x_{N-1-j}, since
//   sin(pi (j + 1)(k + 1/2) / N) = (-1)^k cos(pi (N-1-j)(k + 1/2) / N).
// DCT-III in RODFT01's scaling (X_0 + 2 sum_{j>=1} X_j cos(pi j (k + 1/2) / N)): with
// V_k = exp(i pi k / (2N)) (X_k - i X_{N-k}) (X_N = 0; V_{N-k} = conj V_k) and
// v_n = sum_{k<N} V_k exp(2 pi i k n / N), the DCT-III is v_n at index 2n and v_{N-1-n} at 2n + 1.
// The real v of length N from a complex inverse DFT of length M:
//   Y_k = (V_k + conj V_{M-k}) + i exp(2 pi i k / N) (V_k - conj V_{M-k}),  k < M,
//   v_{2m} + i v_{2m+1} = sum_k Y_k exp(2 pi i k m / M),
// and Y_{M-k} = conj(S) + i conj(P) when Y_k = S + i P.
class FftSine3Even {
public:
    explicit FftSine3Even(std::size_t n)
        : n_(n),
          m_(n / 2),
          buffer_(m_ + 1),
          shift_(m_ + 1, fft_pi / (2.0L * static_cast<long double>(n)), 0.0L),
          split_(m_ / 2 + 1, 2.0L * fft_pi / static_cast<long double>(n), 0.0L) {
        fft_plan(plan_, n, [&](unsigned flags) {
            const fftw_iodim64 dim = fft_dim(m_);
            return fftw_plan_guru64_dft(1, &dim, 0, nullptr, buffer_.data(), buffer_.data(),
                                        FFTW_BACKWARD, flags);
        });
    }

    void run(const Column& column) const {
        const double* x = column.input;
        fftw_complex* V = buffer_.data();
        const std::size_t last = n_ - 1;
        for (std::size_t k = 0; k <= m_; ++k) {
            const FftUnit w = shift_[k];
            const double a = x[last - k];                // X_k
            const double b = k == 0 ? 0.0 : x[k - 1];    // X_{N-k}
            V[k][0] = a * w.re + b * w.im;
            V[k][1] = a * w.im - b * w.re;
        }
        for (std::size_t k = 0; 2 * k <= m_; ++k) {
            const std::size_t mirror = m_ - k;
            const double ar = V[k][0], ai = V[k][1];
            const double br = V[mirror][0], bi = -V[mirror][1];
            const double sr = ar + br, si = ai + bi;
            const double dr = ar - br, di = ai - bi;
            const FftUnit u = split_[k];
            const double pr = u.re * dr - u.im * di, pi = u.re * di + u.im * dr;
            V[k][0] = sr - pi;
            V[k][1] = si + pr;
            if (k != 0 && mirror != k) {
                V[mirror][0] = sr + pi;
                V[mirror][1] = pr - si;
            }
        }
        plan_.execute();
        // z_m = v_{2m} + i v_{2m+1}; DST-III index 2n is v_n, index 2n + 1 is -v_{N-1-n}.
        const auto v = [&](std::size_t j) { return V[j / 2][j % 2]; };
        double* y = column.output;
        const bool negate = column.negate;
        for (std::size_t j = 0; j < m_; ++j) {
            fft_store(y + 2 * j, v(j), negate);
            fft_store(y + 2 * j + 1, v(last - j), !negate);
        }
    }

private:
    std::size_t n_, m_;
    FftArray<fftw_complex> buffer_;
    FftTwiddles shift_, split_;
    FftPlan plan_;
};

// FFTW's own r2r kind, in place on one aligned buffer (odd lengths).
class FftR2r {
public:
    FftR2r(std::size_t n, fftw_r2r_kind kind) : n_(n), buffer_(n) {
        fft_plan(plan_, n, [&](unsigned flags) {
            const fftw_iodim64 dim = fft_dim(n_);
            return fftw_plan_guru64_r2r(1, &dim, 0, nullptr, buffer_.data(), buffer_.data(), &kind,
                                        flags);
        });
    }

    void run(const Column& column) const {
        double* work = buffer_.data();
        std::memcpy(work, column.input, n_ * sizeof(double));
        plan_.execute();
        if (column.negate) {
            for (std::size_t k = 0; k < n_; ++k) {
                column.output[k] = -work[k];
            }
        } else {
            std::memcpy(column.output, work, n_ * sizeof(double));
        }
    }

private:
    std::size_t n_;
    FftArray<double> buffer_;
    FftPlan plan_;
};

template <class Engine, class... Args>
void fft_each(const Engine& engine, std::span<const Column> columns, Args... args) {
    for (const Column& column : columns) {
        engine.run(column, args...);
    }
}

// Transforms every column with one engine (one plan). Requires n >= 1.
void fft_run(std::size_t n, TransformKind kind, std::span<const Column> columns) {
    const bool even = n % 2 == 0;
    switch (kind) {
        case TransformKind::Dct4:
            return even ? fft_each(FftType4Even(n), columns, false)
                        : fft_each(FftR2r(n, FFTW_REDFT11), columns);
        case TransformKind::Dst4:
            return even ? fft_each(FftType4Even(n), columns, true)
                        : fft_each(FftR2r(n, FFTW_RODFT11), columns);
        case TransformKind::Dst2:
            return even ? fft_each(FftSine2Even(n), columns)
                        : fft_each(FftR2r(n, FFTW_RODFT10), columns);
        case TransformKind::Dst3:
            return even ? fft_each(FftSine3Even(n), columns)
                        : fft_each(FftR2r(n, FFTW_RODFT01), columns);
    }
    panic("invalid transform kind " + std::to_string(static_cast<unsigned>(kind)));
}

}  // namespace

std::vector<double> FFTWwrapper::forward(std::span<const double> input) const {
    assert_eq(input.size(), n);
    if (n == 0) {
        if (kind == TransformKind::Dst3) {
            fft_empty_dst3();
        }
        return {};
    }
    const std::size_t count = checked_bytes(n, sizeof(double)) / sizeof(double);
    std::vector<double> result(count);
    const Column column{input.data(), result.data(), false};
    fft_run(count, kind, std::span<const Column>(&column, 1));
    return result;
}

void FFTWwrapper::forward_columns(std::span<const Column> columns) const {
    if (columns.empty()) {
        return;
    }
    if (n == 0) {
        if (kind == TransformKind::Dst3) {
            fft_empty_dst3();
        }
        return;
    }
    fft_run(checked_bytes(n, sizeof(double)) / sizeof(double), kind, columns);
}

void forward_type4_columns(const FFTWwrapper& dst4, std::span<const Column> dst4_columns,
                           const FFTWwrapper& dct4, std::span<const Column> dct4_columns) {
    const std::uint64_t n = dst4.n;
    if (dst4.kind != TransformKind::Dst4 || dct4.kind != TransformKind::Dct4 || dct4.n != n ||
        n % 2 != 0 || n == 0 || dst4_columns.empty() || dct4_columns.empty()) {
        dst4.forward_columns(dst4_columns);
        dct4.forward_columns(dct4_columns);
        return;
    }
    const FftType4Even engine(checked_bytes(n, sizeof(double)) / sizeof(double));
    fft_each(engine, dst4_columns, true);
    fft_each(engine, dct4_columns, false);
}

}  // namespace tavu::transformations::fft
