// A constructor whose _impl takes an int: no argument converts to it (integers arrive as
// std::uint64_t), so it must not compile rather than narrow.
#include "fixture.hpp"

namespace tavu::frame::compile_check {

constexpr Signature point_new_sig{"Point.__new__()", {"x"}};
Point point_new(int x);

auto* const point_new_entry = constructor<Point, point_class, point_new_sig, point_new>::entry;

}  // namespace tavu::frame::compile_check
