// A method whose _impl takes a parameter after its object that the record does not name.
#include "fixture.hpp"

namespace tavu::frame::compile_check {

constexpr Signature shifted_sig{"Point.shifted()", {"dx"}};
double shifted(const Point& point, double dx, double dy);

PyMethodDef shifted_def = {"shifted", fastcall<method<Point, point_class, shifted_sig, shifted, Access::shared>>(),
                           fastcall_flags, nullptr};

}  // namespace tavu::frame::compile_check
