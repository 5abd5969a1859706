/*
 * Throws Panic with the caller's source location for failed checks and overflowing sizes;
 * source_path trims a location's file for diagnostics.
 */
#include "panic.hpp"

#include <limits>

namespace tavu {

void panic(std::string message, std::source_location location) {
    throw Panic(std::move(message), location);
}

void assert_eq(std::uint64_t left, std::uint64_t right, std::string_view message,
               std::source_location location) {
    if (left == right) [[likely]] {
        return;
    }
    std::string text = "assertion `left == right` failed";
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    // E.g. left 3, right 4, message "len": "assertion `left == right` failed: len\n  left: 3\n
    // right: 4".
    text += "\n  left: " + std::to_string(left) + "\n right: " + std::to_string(right);
    throw Panic(std::move(text), location);
}

std::uint64_t checked_mul(std::uint64_t count, std::uint64_t factor,
                          std::source_location location) {
    std::uint64_t product = 0;
    // The builtin flags an exact product above 2^64 - 1; the wrapped value left in product is then
    // dropped.
    if (__builtin_mul_overflow(count, factor, &product)) {
        throw Panic("capacity overflow", location);
    }
    return product;
}

std::size_t checked_bytes(std::uint64_t count, std::size_t elem_size,
                          std::source_location location) {
    const std::uint64_t bytes = checked_mul(count, elem_size, location);
    // A product that fits in uint64 but is above 2^63 - 1 bytes still panics.
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw Panic("capacity overflow", location);
    }
    return static_cast<std::size_t>(bytes);
}

std::string source_path(const std::source_location& location) {
    std::string_view file = location.file_name();
#ifdef TAVU_SOURCE_ROOT
    constexpr std::string_view root = TAVU_SOURCE_ROOT;
    // Files outside the root keep their full path.
    if (file.starts_with(root)) {
        file.remove_prefix(root.size());
        const auto dot = file.rfind('.');
        const auto slash = file.rfind('/');
        // Only a dot after the last slash counts as an extension, so dotted directory names stay
        // intact.
        if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
            file = file.substr(0, dot);
        }
    }
#endif
    return std::string(file);
}

}  // namespace tavu
