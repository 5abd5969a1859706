// A method whose _impl takes a parameter by non-const reference: it would only change the
// converted copy, never the caller's object.
#include "fixture.hpp"

namespace tavu::frame::compile_check {

constexpr Signature fill_sig{"Point.fill()", {"values"}};
None fill(Point& point, std::vector<double>& values);

PyMethodDef fill_def = {"fill", fastcall<method<Point, point_class, fill_sig, fill, Access::exclusive>>(),
                        fastcall_flags, nullptr};

}  // namespace tavu::frame::compile_check
