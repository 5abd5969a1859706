// Refused allocations raise MemoryError instead of ending the process.
//
// The module's own operator new reports the size it was asked for (tavu::AllocationFailure), which
// the entry-point wrapper turns into MemoryError "memory allocation of N bytes failed". These
// definitions serve this module's code only and leave the host process alone.
#include "panic.hpp"

#include <cstdlib>
#include <new>

// The link exports PyInit_tavu alone (cmake/tavu.map), so these stay local to the module.
#define TAVU_HIDDEN

namespace {

void* allocation_get(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw tavu::AllocationFailure(size);
}

void* allocation_get_aligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if (rounded >= size) {
        if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
            return p;
        }
    }
    throw tavu::AllocationFailure(size);
}

}  // namespace

TAVU_HIDDEN void* operator new(std::size_t size) { return allocation_get(size); }
TAVU_HIDDEN void* operator new[](std::size_t size) { return allocation_get(size); }
TAVU_HIDDEN void* operator new(std::size_t size, std::align_val_t a) { return allocation_get_aligned(size, a); }
TAVU_HIDDEN void* operator new[](std::size_t size, std::align_val_t a) { return allocation_get_aligned(size, a); }
TAVU_HIDDEN void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
TAVU_HIDDEN void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
TAVU_HIDDEN void operator delete(void* p) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete[](void* p) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete(void* p, std::size_t) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
TAVU_HIDDEN void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
