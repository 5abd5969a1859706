// Internal failures of the numerical core.
//
// The core reports a failed check by throwing `Panic`, which carries the message and the source
// location of the check. The binding layer turns it into the Python `PanicException` after writing
// the diagnostic; the core itself never talks to Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <source_location>
#include <string>
#include <string_view>

namespace tavu {

class Panic : public std::exception {
public:
    explicit Panic(std::string message,
                   std::source_location location = std::source_location::current())
        : message_(std::move(message)), location_(location) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& location() const noexcept { return location_; }

private:
    std::string message_;
    std::source_location location_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// "assertion `left == right` failed[: message]\n  left: L\n right: R" for unsigned integers.
void assert_eq(std::uint64_t left, std::uint64_t right, std::string_view message = {},
               std::source_location location = std::source_location::current());

// Size in bytes of `count` elements of `elem_size` bytes. A size beyond 2^63 - 1 bytes (or one
// whose product does not fit in 64 bits) is never requested: that is the panic "capacity overflow".
std::size_t checked_bytes(std::uint64_t count, std::size_t elem_size,
                          std::source_location location = std::source_location::current());

// count * factor, or the panic "capacity overflow" when the product does not fit in 64 bits.
std::uint64_t checked_mul(std::uint64_t count, std::uint64_t factor,
                          std::source_location location = std::source_location::current());

// An allocation that the system allocator refused, with the size that was asked for.
class AllocationFailure : public std::bad_alloc {
public:
    explicit AllocationFailure(std::size_t bytes) noexcept : bytes_(bytes) {}
    std::size_t bytes() const noexcept { return bytes_; }
    const char* what() const noexcept override { return "memory allocation failed"; }

private:
    std::size_t bytes_;
};

// Runs `make`, an allocation of `bytes` bytes by a library that reports a refusal as a bare
// std::bad_alloc (Eigen's dense storage), so that a refusal carries the size that was asked for.
template <class Make>
auto with_allocation_size(std::size_t bytes, Make&& make) {
    try {
        return make();
    } catch (const AllocationFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw AllocationFailure(bytes);
    }
}

// The file of a source location as diagnostics show it: relative to the project root and
// without extension ("src/lib"); files outside the project keep their full path.
std::string source_path(const std::source_location& location);

}  // namespace tavu
