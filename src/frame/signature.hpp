// Argument binding, driven by one constant record per callable.
//
// Every parameter is required and may be given by position or by keyword; there are no
// defaults, no positional-only or keyword-only parameters and no catch-alls. Binding yields one
// borrowed object per parameter, or throws PythonError with the binding TypeErrors:
//   "{name}() takes {P} positional arguments but {n} were given"
//   "{name}() got an unexpected keyword argument '{kw}'"
//   "{name}() got multiple values for argument '{param}'"
//   "{name}() missing {k} required positional argument[s]: 'a', 'b', and 'c'"
// Keywords are checked (in the caller's order) before missing parameters.
#pragma once

#include "frame/compat.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace tavu::frame {

inline constexpr std::size_t max_parameters = 8;

struct Signature {
    const char* display_name;  // "sum_as_string()", "LegendreBasis.__new__()"
    std::array<const char*, max_parameters> parameters{};
    std::size_t count = 0;

    constexpr Signature(const char* display, std::initializer_list<const char*> names)
        : display_name(display) {
        for (const char* name : names) {
            parameters[count++] = name;
        }
    }
};

using Bound = std::array<PyObject*, max_parameters>;

// Fast call: `args` holds nargs positional values followed by the values of `kwnames`.
Bound bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Classic call (constructors): argument tuple and keyword dictionary (or null).
Bound bind_classic(const Signature& signature, PyObject* args, PyObject* kwargs);

}  // namespace tavu::frame
