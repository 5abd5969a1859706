// The control: declarations of every kind of callable, with every parameter kind by value and by
// const&, compile. The other files here each break one rule and must not.
#include "fixture.hpp"

namespace tavu::frame::compile_check {

// Each of the five names lines up with one parameter in order, and the parameters cover a plain
// count, a const& scalar, a const& vector, a span and a by-value string.
constexpr Signature all_kinds_sig{"all_kinds()", {"n", "t", "values", "view", "name"}};
std::string all_kinds(std::uint64_t n, const double& t, const std::vector<double>& values,
                      std::span<const double> view, std::string name);

constexpr Signature point_new_sig{"Point.__new__()", {"x"}};
Point point_new(double x);

// scaled and move_by are members of Point, so their records name only the arguments after the
// object.
constexpr Signature scaled_sig{"Point.scaled()", {"factor"}};
constexpr Signature move_by_sig{"Point.move_by()", {"dx"}};
constexpr Signature shifted_sig{"Point.shifted()", {"dx", "dy"}};
// A free function as method: the Point comes first and is not named; dy is a vector taken by
// value.
double shifted(const Point& point, double dx, std::vector<double> dy);
constexpr Signature rename_sig{"Point.rename()", {"name", "n"}};
// The object is taken by non-const reference, matching Access::exclusive, while n is a const&.
None rename(Point& point, const std::string& name, const std::uint64_t& n);
// norm takes nothing beyond the object, so it has no Signature and is registered with METH_NOARGS.
double norm(const Point& point);

// Declared ahead so point_class can refer to the table defined after it.
extern PyMethodDef point_methods[];
ClassDecl point_class{"Point", "builtins.Point", "", point_methods,
                      constructor<Point, point_class, point_new_sig, point_new>::entry, dealloc<Point>,
                      sizeof(Object<Point>)};

PyMethodDef point_methods[] = {
    {"scaled", fastcall<method<Point, point_class, scaled_sig, &Point::scaled, Access::shared>>(),
     fastcall_flags, nullptr},
    {"move_by", fastcall<method<Point, point_class, move_by_sig, &Point::move_by, Access::exclusive>>(),
     fastcall_flags, nullptr},
    {"shifted", fastcall<method<Point, point_class, shifted_sig, shifted, Access::shared>>(), fastcall_flags,
     nullptr},
    {"rename", fastcall<method<Point, point_class, rename_sig, rename, Access::exclusive>>(), fastcall_flags,
     nullptr},
    {"norm", noargs<noargs_method<Point, point_class, norm>>(), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef all_kinds_def = {"all_kinds", fastcall<function<all_kinds_sig, all_kinds>>(), fastcall_flags, nullptr};

}  // namespace tavu::frame::compile_check
