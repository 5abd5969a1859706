// FFTW's allocation routine, replaced, and the check made before large plans.
//
// Every allocation of FFTW, its planner's and its plans' as well as fftw_malloc, goes through
// fftw_kernel_malloc / fftw_kernel_free, which the static library keeps alone in kalloc.o. The
// definitions below take their place: the link resolves FFTW's references to them and leaves
// kalloc.o out (the module never holds both: that would be a duplicate definition). mod.cpp calls
// check_fftw_memory, so this object is always part of any link that plans.
//
// FFTW's own routine asserts that the allocation succeeded, which ends the process. Ours throws
// AllocationFailure instead. The exception unwinds through FFTW's C frames: every object of
// libfftw3.a that has code carries unwind tables, and C frames have nothing to clean up. What the
// interrupted FFTW call had allocated by then and not freed stays allocated: parts of a plan,
// buffers of the planner or of an outer step of a running plan, twiddle factors and Rader tables
// that FFTW keeps in lists shared by all plans (where they stay valid, and are reused). They
// cannot be told apart from outside, so none is freed: FFTW never reads the others again, they
// are only a leak, at most about the memory that FFTW needs for that transform. The planner
// itself may be left half updated; mod.cpp drops it after such a failure. So that this happens
// rarely, and never for large transforms whose memory is simply not there, mod.cpp checks before
// a large plan that the memory FFTW will need can be had (check_fftw_memory), and fails cleanly
// if it cannot.
//
// The memory is the same as from FFTW's routine, memalign with FFTW's alignment of 32 bytes (the
// Debian build's kalloc.o passes 32): FFTW picks its SIMD code by the alignment of the arrays it
// gets, so the same alignment keeps the same algorithms and the same bits.
#include "transformations/fft/allocation.hpp"

#include "panic.hpp"

#include <sys/mman.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>

extern "C" {
void* fftw_kernel_malloc(std::size_t n);
void fftw_kernel_free(void* p);
}

namespace {

constexpr std::size_t fftw_alignment = 32;

// Allocations FFTW may still make before the next is refused; `unlimited` outside tests.
constexpr std::size_t unlimited = SIZE_MAX;
std::size_t fftw_allocations_left = unlimited;

[[noreturn, gnu::cold, gnu::noinline]] void fftw_refused(std::size_t n) {
    throw tavu::AllocationFailure(n);
}

}  // namespace

extern "C" void* fftw_kernel_malloc(std::size_t n) {
    if (fftw_allocations_left != unlimited) [[unlikely]] {
        if (fftw_allocations_left == 0) {
            fftw_refused(n);
        }
        --fftw_allocations_left;
    }
    void* p = memalign(fftw_alignment, n);
    if (p == nullptr && n != 0) [[unlikely]] {
        fftw_refused(n);
    }
    return p;
}

extern "C" void fftw_kernel_free(void* p) { std::free(p); }

namespace tavu::transformations::fft {

// A private writable mapping is accounted like the large blocks of malloc (address space limit,
// overcommit heuristics) and leaves malloc's own state and thresholds untouched. Its pages are
// never touched, so it costs two system calls.
void check_fftw_memory(std::size_t bytes) {
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) {
        throw AllocationFailure(bytes);
    }
    munmap(probe, bytes);
}

void refuse_fftw_allocations_after(std::size_t count) noexcept { fftw_allocations_left = count; }

void allow_fftw_allocations() noexcept { fftw_allocations_left = unlimited; }

}  // namespace tavu::transformations::fft
