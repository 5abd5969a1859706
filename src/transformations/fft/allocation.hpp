// FFTW's own memory: where it comes from and what a refusal becomes.
//
// FFTW allocates inside its planner (plan structures, twiddle factors, Rader and Bluestein
// tables, the planner itself and its hash table) and, for some plans, while a plan runs (buffers).
// Left to itself it ends the process when the system refuses such an allocation. This module
// defines FFTW's allocation routine instead (allocation.cpp), which raises AllocationFailure, and
// checks before a large plan that the memory FFTW will need can be had (check_fftw_memory), so
// that a refusal nearly always comes before FFTW has started.
#pragma once

#include <cstddef>

namespace tavu::transformations::fft {

// Returns when `bytes` more bytes of memory can be had right now; AllocationFailure(bytes)
// otherwise. Nothing stays allocated either way.
void check_fftw_memory(std::size_t bytes);

// For tests: the next `count` allocations of FFTW succeed (or fail as the system decides), every
// later one is refused with AllocationFailure, until `allow_fftw_allocations` is called.
void refuse_fftw_allocations_after(std::size_t count) noexcept;
void allow_fftw_allocations() noexcept;

}  // namespace tavu::transformations::fft
