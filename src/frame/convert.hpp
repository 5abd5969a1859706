// Argument conversions (Python object -> plain value) and result conversions (plain value ->
// new Python object). Each argument conversion throws PythonError on failure; the caller applies
// the prefix rule with the parameter's name (`convert_argument`).
#pragma once

#include "frame/errors.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavu::frame {

std::uint64_t to_u64(PyObject* object);
double to_f64(PyObject* object);
std::vector<double> to_vector(PyObject* object);
std::string to_text(PyObject* object);

// Parameter kinds: how the argument of one parameter becomes its plain C++ value.
struct Int {
    using type = std::uint64_t;
    static type convert(PyObject* o) { return to_u64(o); }
};
struct Float {
    using type = double;
    static type convert(PyObject* o) { return to_f64(o); }
};
struct Sequence {
    using type = std::vector<double>;
    static type convert(PyObject* o) { return to_vector(o); }
};
struct Text {
    using type = std::string;
    static type convert(PyObject* o) { return to_text(o); }
};

// The kind that converts the argument of an `_impl` parameter of type Param (cv and reference
// removed); `void` for a type that no kind converts to. A std::span<const double> parameter views
// the converted list, which lives until the call returns.
template <class Param>
struct kind_of {
    using type = void;
};
template <>
struct kind_of<Int::type> {
    using type = Int;
};
template <>
struct kind_of<Float::type> {
    using type = Float;
};
template <>
struct kind_of<Sequence::type> {
    using type = Sequence;
};
template <>
struct kind_of<std::span<const double>> {
    using type = Sequence;
};
template <>
struct kind_of<Text::type> {
    using type = Text;
};

// A conversion that failed with exactly TypeError becomes TypeError "argument '<name>': <text>",
// keeping the replaced exception's cause; every other error passes unchanged.
[[noreturn]] void rethrow_with_argument_name(PythonError& error, const char* name);

template <class Kind>
typename Kind::type convert_argument(PyObject* object, const char* name) {
    try {
        return Kind::convert(object);
    } catch (PythonError& error) {
        rethrow_with_argument_name(error, name);
    }
}

// Results.
struct None {};

PyRef to_python(double value);
PyRef to_python(std::span<const double> values);
inline PyRef to_python(const std::vector<double>& values) { return to_python(std::span<const double>(values)); }
// A dense matrix as the flat list of its column-major storage.
inline PyRef to_python(const Eigen::MatrixXd& values) {
    return to_python(std::span<const double>(values.data(), static_cast<std::size_t>(values.size())));
}
PyRef to_python(const std::string& text);
PyRef to_python(None);
// A result that is a Python object already.
inline PyRef to_python(PyRef&& object) { return std::move(object); }
// (row indices, column indices, values): a new 3-tuple of three new lists.
PyRef to_python(const transformations::Triplets& triplets);

}  // namespace tavu::frame
