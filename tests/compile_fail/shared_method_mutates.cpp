// A method under shared access whose _impl takes its object as T&.
#include "fixture.hpp"

namespace tavu::frame::compile_check {

constexpr Signature move_by_sig{"Point.move_by()", {"dx"}};

PyMethodDef move_by_def = {"move_by",
                           fastcall<method<Point, point_class, move_by_sig, &Point::move_by, Access::shared>>(),
                           fastcall_flags, nullptr};

}  // namespace tavu::frame::compile_check
