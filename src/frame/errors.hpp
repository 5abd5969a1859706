// How failures travel through the binding layer.
//
// Inside an entry point every failure is a C++ exception:
//   - PythonError: a Python exception taken over from the interpreter (type, value, traceback);
//   - tavu::Panic: an internal failure (message + source location), raised as PanicException;
//   - tavu::ValueError: a documented input check, raised as ValueError;
//   - tavu::AllocationFailure / std::bad_alloc: refused memory, raised as MemoryError.
// `raise_current_exception()` is the single place that turns them into the Python error state.
#pragma once

#include "frame/ref.hpp"

#include <source_location>
#include <string>
#include <string_view>

namespace tavu::frame {

class PythonError {
public:
    // Takes the interpreter's pending exception (SystemError if none is pending). A pending
    // PanicException is not an ordinary error: it is reported and becomes a tavu::Panic again.
    [[nodiscard]] static PythonError fetch();

    PythonError(PyRef type, PyRef value, PyRef traceback) noexcept
        : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)) {}

    PyObject* type() const noexcept { return type_.get(); }
    PyObject* value() const noexcept { return value_.get(); }
    // Hands the exception back to the interpreter as its current exception.
    void restore() noexcept;

private:
    PyRef type_, value_, traceback_;
};

// Throws the pending Python exception (after a C-API call returned its error marker).
[[noreturn]] void throw_python_error();
// Sets `type` with `message` and throws it.
[[noreturn]] void throw_new(PyObject* type, const std::string& message);
// TypeError "'{type of object}' object cannot be cast as '{target}'".
[[noreturn]] void throw_cannot_cast(PyObject* object, const std::string& target);
// The interpreter could not create an object the binding layer needs.
[[noreturn]] void throw_api_failure(std::source_location location = std::source_location::current());

// Maps the exception being handled onto the Python error state; call only inside a catch block.
// The forced unwind that ends a thread is rethrown, never mapped.
void raise_current_exception();

// The exception type of internal failures, made on first use and kept for the process.
PyObject* panic_exception_type();

// Qualified name of an object's type, as messages show it ("int", "LegendreBasis").
std::string type_qualname(PyObject* object);

// str(object) as UTF-8; "<unprintable>" when that fails.
std::string str_of(PyObject* object);

}  // namespace tavu::frame
