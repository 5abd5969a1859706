#include "frame/errors.hpp"

#include "panic.hpp"
#include "value_error.hpp"

#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavu::frame {
namespace {

PyObject* errors_panic_type = nullptr;
bool errors_first_diagnostic_written = false;

constexpr const char errors_panic_doc[] =
    "An internal failure of tavu: a failed check of its own or of a numerical library.\n\n"
    "The call that raised it was abandoned; the object it used is unchanged.";

// One diagnostic per internal failure, on file descriptor 2 as the process's own output:
// a blank line, the thread and the source location, the message; a note after the first.
void errors_write_diagnostic(const std::string& message, const std::source_location& location) {
    const long tid = ::syscall(SYS_gettid);
    std::fprintf(stderr, "\nthread '<unnamed>' (%ld) panicked at %s:%u:%u:\n%s\n", tid,
                 tavu::source_path(location).c_str(), static_cast<unsigned>(location.line()),
                 static_cast<unsigned>(location.column()), message.c_str());
    if (!errors_first_diagnostic_written) {
        errors_first_diagnostic_written = true;
        std::fputs("note: tavu abandoned the call and raised pyo3_runtime.PanicException\n", stderr);
    }
    std::fflush(stderr);
}

[[noreturn]] void errors_abort_at_boundary() {
    errors_write_diagnostic("uncaught panic at ffi boundary", std::source_location::current());
    std::abort();
}

// Not noexcept, like everything that may run Python code on the way to the Python error state
// (making the exception type or instance can start the garbage collector and with it finalizers):
// the forced unwind of a thread that the interpreter ends must pass (see `guarded`).
[[gnu::no_sanitize("null,alignment")]] void errors_raise_panic(const std::string& message) {
    PyObject* type = nullptr;
    try {
        type = panic_exception_type();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        errors_abort_at_boundary();
    }
    PyRef text(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) {
        errors_abort_at_boundary();
    }
    PyErr_SetObject(type, text.get());
}

void errors_report_panic(const std::string& message, const std::source_location& location) {
    errors_write_diagnostic(message, location);
    errors_raise_panic(message);
}

// A PanicException that comes back from Python code ends the call as the internal failure it is.
class ResumedPanic : public std::exception {
public:
    explicit ResumedPanic(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace

PyObject* panic_exception_type() {
    if (errors_panic_type == nullptr) {
        errors_panic_type = PyErr_NewExceptionWithDoc("pyo3_runtime.PanicException", errors_panic_doc,
                                                      PyExc_BaseException, nullptr);
        if (errors_panic_type == nullptr) {
            errors_abort_at_boundary();
        }
    }
    return errors_panic_type;
}

PythonError PythonError::fetch() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        PyErr_Fetch(&type, &value, &traceback);
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    // Before the type exists no PanicException can be pending; checking does not make it.
    if (errors_panic_type != nullptr && PyErr_GivenExceptionMatches(type, errors_panic_type)) {
        std::string message = str_of(value);
        std::fputs("--- tavu: a PanicException raised in Python code came back into tavu; "
                   "the call ends with it. Python stack trace below: ---\n",
                   stderr);
        std::fflush(stderr);
        PyErr_Restore(type, value, traceback);
        PyErr_PrintEx(0);
        throw ResumedPanic(std::move(message));
    }
    return PythonError(PyRef(type), PyRef(value), PyRef(traceback));
}

void PythonError::restore() noexcept {
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

void throw_python_error() { throw PythonError::fetch(); }

void throw_new(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw_python_error();
}

void throw_cannot_cast(PyObject* object, const std::string& target) {
    std::string message = "'";
    message += type_qualname(object);
    message += "' object cannot be cast as '";
    message += target;
    message += "'";
    throw_new(PyExc_TypeError, message);
}

void throw_api_failure(std::source_location location) {
    PyErr_Print();
    throw tavu::Panic("Python API call failed", location);
}

// The forced unwind with which the C library ends a thread is passed on (see `guarded`). It
// carries no exception object, so its handler's reference is null, which the undefined-behaviour
// sanitizer would report: its reference checks (null and alignment, which GCC makes together) are
// off here and in errors_raise_panic.
[[gnu::no_sanitize("null,alignment")]] void raise_current_exception() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (PythonError& error) {
        error.restore();
    } catch (const tavu::Panic& panic) {
        errors_report_panic(panic.message(), panic.location());
    } catch (const ResumedPanic& resumed) {
        errors_raise_panic(resumed.what());
    } catch (const tavu::ValueError& error) {
        PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const tavu::AllocationFailure& failure) {
        PyErr_Format(PyExc_MemoryError, "memory allocation of %zu bytes failed", failure.bytes());
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "memory allocation failed");
    } catch (const std::exception& error) {
        errors_report_panic(error.what(), std::source_location::current());
    } catch (...) {
        errors_report_panic("internal failure without a message", std::source_location::current());
    }
}

std::string str_of(PyObject* object) {
    PyRef text(PyObject_Str(object));
    if (text) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size)) {
            return std::string(utf8, static_cast<std::size_t>(size));
        }
    }
    PyErr_Clear();
    return "<unprintable>";
}

std::string type_qualname(PyObject* object) {
    PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    if (name && PyUnicode_Check(name.get())) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
            return std::string(utf8, static_cast<std::size_t>(size));
        }
    }
    PyErr_Clear();
    return Py_TYPE(object)->tp_name;
}

}  // namespace tavu::frame
