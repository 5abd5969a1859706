#include "frame/pypy_float_lists.hpp"

#if defined(PYPY_VERSION)

#include "frame/errors.hpp"
#include "panic.hpp"

#include <cstring>

namespace tavu::frame {
namespace {

// What the bulk paths use: __pypy__.strategy and the array type of the array module, looked up at
// first use and kept for the process. If either is missing or has been replaced by something else
// (the array module's attribute is writable), the bulk paths stay off and every list is converted
// item by item.
struct PyPyBulk {
    PyObject* strategy;
    PyTypeObject* array_type;
};

enum class PyPyBulkState { unknown, usable, unusable };
PyPyBulkState pypy_bulk_state = PyPyBulkState::unknown;
PyPyBulk pypy_bulk_objects{};

PyObject* pypy_lookup(const char* module_name, const char* name) {
    PyRef module(PyImport_ImportModule(module_name));
    return module ? PyObject_GetAttrString(module.get(), name) : nullptr;
}

// Whether object.name is the text `expected`; clears any error.
bool pypy_has_text(PyObject* object, const char* name, const char* expected) {
    PyRef value(PyObject_GetAttrString(object, name));
    const bool equal = value && PyUnicode_Check(value.get()) &&
                       PyUnicode_CompareWithASCIIString(value.get(), expected) == 0;
    PyErr_Clear();
    return equal;
}

const PyPyBulk* pypy_bulk() {
    if (pypy_bulk_state == PyPyBulkState::unknown) {
        PyRef strategy(pypy_lookup("__pypy__", "strategy"));
        PyRef array(pypy_lookup("array", "array"));
        PyErr_Clear();
        const bool usable = strategy && array && PyType_Check(array.get()) &&
                            pypy_has_text(array.get(), "__module__", "array") &&
                            pypy_has_text(array.get(), "__qualname__", "array");
        if (usable) {
            pypy_bulk_objects = {strategy.release(),
                                 reinterpret_cast<PyTypeObject*>(array.release())};
        }
        pypy_bulk_state = usable ? PyPyBulkState::usable : PyPyBulkState::unusable;
    }
    return pypy_bulk_state == PyPyBulkState::usable ? &pypy_bulk_objects : nullptr;
}

bool pypy_is_float_strategy(const PyPyBulk& bulk, PyObject* list) {
    PyRef name(PyObject_CallFunctionObjArgs(bulk.strategy, list, nullptr));
    if (!name) {
        throw_python_error();
    }
    return PyUnicode_Check(name.get()) &&
           PyUnicode_CompareWithASCIIString(name.get(), "FloatListStrategy") == 0;
}

// A new array('d') made from `initial` (a list of floats).
PyRef pypy_new_array(const PyPyBulk& bulk, PyObject* initial) {
    return PyRef(PyObject_CallFunction(reinterpret_cast<PyObject*>(bulk.array_type), "sO", "d", initial));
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

[[noreturn]] void pypy_unexpected_array() {
    PyErr_SetString(PyExc_SystemError, "array('d') did not hold the expected number of doubles");
    throw_api_failure();
}

}  // namespace

std::optional<std::vector<double>> pypy_float_list_values(PyObject* object) {
    if (!PyList_CheckExact(object)) {
        return std::nullopt;
    }
    const PyPyBulk* bulk = pypy_bulk();
    if (bulk == nullptr || !pypy_is_float_strategy(*bulk, object)) {
        return std::nullopt;
    }
    PyRef array = pypy_new_array(*bulk, object);
    if (!array) {
        throw_python_error();
    }
    std::vector<double> values;
    pypy_copy_array(array.get(), values);
    return values;
}

PyRef pypy_float_list(std::span<const double> values) {
    const PyPyBulk* bulk = pypy_bulk();
    if (bulk == nullptr) {
        return PyRef();
    }
    const std::size_t bytes = tavu::checked_bytes(values.size(), sizeof(double));
    // array('d', [0.0]) * n, which the interpreter fills in one step, written through its buffer,
    // then list(array).
    PyRef zero(PyFloat_FromDouble(0.0));
    PyRef one_item(zero ? PyList_New(1) : nullptr);
    if (!one_item) {
        throw_api_failure();
    }
    PyList_SET_ITEM(one_item.get(), 0, zero.release());
    PyRef one = pypy_new_array(*bulk, one_item.get());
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
        pypy_unexpected_array();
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
