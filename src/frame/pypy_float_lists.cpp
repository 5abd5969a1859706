#include "frame/pypy_float_lists.hpp"

#if defined(PYPY_VERSION)

#include "frame/errors.hpp"
#include "panic.hpp"

#include <cstring>

namespace tavu::frame {
namespace {

// __pypy__.strategy and array.array, imported on first use and kept for the process.
PyObject* pypy_strategy_function = nullptr;
PyObject* pypy_array_type = nullptr;

PyObject* pypy_attribute(const char* module_name, const char* name) {
    PyRef module(PyImport_ImportModule(module_name));
    if (!module) {
        throw_python_error();
    }
    PyObject* attribute = PyObject_GetAttrString(module.get(), name);
    if (attribute == nullptr) {
        throw_python_error();
    }
    return attribute;
}

PyObject* pypy_array() {
    if (pypy_array_type == nullptr) {
        pypy_array_type = pypy_attribute("array", "array");
    }
    return pypy_array_type;
}

bool pypy_is_float_strategy(PyObject* list) {
    if (pypy_strategy_function == nullptr) {
        pypy_strategy_function = pypy_attribute("__pypy__", "strategy");
    }
    PyRef name(PyObject_CallFunctionObjArgs(pypy_strategy_function, list, nullptr));
    if (!name) {
        throw_python_error();
    }
    return PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), "FloatListStrategy") == 0;
}

// Copies the contents of an array('d') into `out`.
void pypy_copy_array(PyObject* array, std::vector<double>& out) {
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_SIMPLE) != 0) {
        throw_python_error();
    }
    const std::size_t count = static_cast<std::size_t>(view.len) / sizeof(double);
    try {
        out.resize(count);
    } catch (...) {
        PyBuffer_Release(&view);
        throw;
    }
    if (count != 0) {
        std::memcpy(out.data(), view.buf, count * sizeof(double));
    }
    PyBuffer_Release(&view);
}

}  // namespace

std::optional<std::vector<double>> pypy_float_list_values(PyObject* object) {
    if (!PyList_CheckExact(object) || !pypy_is_float_strategy(object)) {
        return std::nullopt;
    }
    PyRef array(PyObject_CallFunction(pypy_array(), "sO", "d", object));
    if (!array) {
        throw_python_error();
    }
    std::vector<double> values;
    pypy_copy_array(array.get(), values);
    return values;
}

PyRef pypy_float_list(std::span<const double> values) {
    const std::size_t bytes = tavu::checked_bytes(values.size(), sizeof(double));
    // array('d', [0.0]) * n, which the interpreter fills in one step, written through its buffer,
    // then list(array).
    PyRef one(PyObject_CallFunction(pypy_array(), "s[d]", "d", 0.0));
    if (!one) {
        throw_api_failure();
    }
    PyRef array(PySequence_Repeat(one.get(), static_cast<Py_ssize_t>(values.size())));
    if (!array) {
        throw_api_failure();
    }
    Py_buffer view;
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_WRITABLE) != 0) {
        throw_api_failure();
    }
    if (static_cast<std::size_t>(view.len) != bytes) [[unlikely]] {
        PyBuffer_Release(&view);
        throw_api_failure();
    }
    std::memcpy(view.buf, values.data(), bytes);
    PyBuffer_Release(&view);
    PyRef list(PySequence_List(array.get()));
    if (!list) {
        throw_api_failure();
    }
    return list;
}

}  // namespace tavu::frame

#endif
