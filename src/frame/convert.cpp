#include "frame/convert.hpp"

#include "frame/pypy_lists.hpp"
#include "panic.hpp"

namespace tavu::frame {
namespace {

PyObject* convert_sequence_abc = nullptr;

// collections.abc.Sequence, imported the first time an argument is refused as no sequence.
std::string convert_sequence_name() {
    if (convert_sequence_abc == nullptr) {
        PyRef module(PyImport_ImportModule("collections.abc"));
        if (!module) {
            throw_python_error();
        }
        PyObject* sequence = PyObject_GetAttrString(module.get(), "Sequence");
        if (sequence == nullptr) {
            throw_python_error();
        }
        convert_sequence_abc = sequence;  // kept for the process
    }
    PyRef name(PyObject_GetAttrString(convert_sequence_abc, "__qualname__"));
    if (!name) {
        throw_python_error();
    }
    return str_of(name.get());
}

// A new list of make_item(value) for every value, item by item.
template <class Values, class MakeItem>
PyRef convert_list(const Values& values, MakeItem make_item) {
    const Py_ssize_t size = static_cast<Py_ssize_t>(values.size());
    PyRef list(PyList_New(size));
    if (!list) {
        throw_api_failure();
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = make_item(values[static_cast<std::size_t>(i)]);
        if (item == nullptr) {
            throw_api_failure();
        }
        PyList_SET_ITEM(list.get(), i, item);
    }
    return list;
}

inline double convert_item(PyObject* item) {
    if (PyFloat_CheckExact(item)) {
        return PyFloat_AS_DOUBLE(item);
    }
    return to_f64(item);
}

}  // namespace

std::uint64_t to_u64(PyObject* object) {
    PyRef index;
    if (!PyLong_Check(object)) {
        index = PyRef(PyNumber_Index(object));
        if (!index) {
            throw_python_error();
        }
        object = index.get();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        throw_python_error();
    }
    return value;
}

double to_f64(PyObject* object) {
    if (PyFloat_CheckExact(object)) {
        return PyFloat_AS_DOUBLE(object);
    }
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
#if defined(PYPY_VERSION)
        // PyPy 3.9 does not fall back on __index__ here; take the integer index as CPython does
        // when the type has no __float__ (whose own TypeError passes unchanged).
        if (PyErr_ExceptionMatches(PyExc_TypeError) && PyIndex_Check(object) &&
            !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__float__")) {
            PyErr_Clear();
            PyRef index(PyNumber_Index(object));
            if (!index) {
                throw_python_error();
            }
            value = PyLong_AsDouble(index.get());
            if (value == -1.0 && PyErr_Occurred()) {
                throw_python_error();
            }
            return value;
        }
#endif
        throw_python_error();
    }
    return value;
}

std::vector<double> to_vector(PyObject* object) {
    if (PyUnicode_Check(object)) {
        throw_new(PyExc_TypeError, "Can't extract `str` to `Vec`");
    }
    if (!PySequence_Check(object)) {
        throw_cannot_cast(object, convert_sequence_name());
    }
#if defined(PYPY_VERSION)
    // A list of plain numbers in one piece. Any other list goes through its iterator below, not
    // through its items: item access from C would switch the caller's list to PyPy's slow
    // representation for good.
    const bool indexed = PyTuple_CheckExact(object);
    if (PyList_CheckExact(object)) {
        if (auto values = pypy_list_values(object)) {
            return std::move(*values);
        }
    }
#else
    const bool indexed = PyList_CheckExact(object) || PyTuple_CheckExact(object);
#endif
    std::vector<double> values;
    // Exact lists and tuples: index through the current size on every step, which is what their
    // iterators do, so an item whose conversion changes the list sees the same result.
    if (indexed) {
        const bool is_list = PyList_CheckExact(object);
        const Py_ssize_t size = is_list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object);
        values.reserve(tavu::checked_bytes(static_cast<std::uint64_t>(size), sizeof(double)) / sizeof(double));
        for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(object) : size); ++i) {
            PyObject* item = is_list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i);
            if (PyFloat_CheckExact(item)) {
                values.push_back(PyFloat_AS_DOUBLE(item));
            } else {
                PyRef keep = PyRef::borrow(item);  // the conversion may run Python code
                values.push_back(to_f64(item));
            }
        }
        return values;
    }
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
        // The length only sizes the buffer: its failure is dropped, unless it is a
        // PanicException, which fetch() resumes.
        (void)PythonError::fetch();
    } else {
        values.reserve(tavu::checked_bytes(static_cast<std::uint64_t>(length), sizeof(double)) / sizeof(double));
    }
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) {
        throw_python_error();
    }
    while (PyRef item{PyIter_Next(iterator.get())}) {
        values.push_back(convert_item(item.get()));
    }
    if (PyErr_Occurred()) {
        throw_python_error();
    }
    return values;
}

std::string to_text(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        throw_cannot_cast(object, "str");
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) {
        throw_python_error();
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

void rethrow_with_argument_name(PythonError& error, const char* name) {
    if (error.type() != PyExc_TypeError) {
        throw std::move(error);
    }
    PyRef message(PyUnicode_FromFormat("argument '%s': %S", name, error.value()));
    if (!message) {
        // str() of the replaced exception failed: report that, keep the parameter's name.
        PyErr_WriteUnraisable(error.value());
        message = PyRef(PyUnicode_FromFormat("argument '%s': <unprintable %s object>", name,
                                             type_qualname(error.value()).c_str()));
        if (!message) {
            throw_api_failure();
        }
    }
    PyRef cause(PyException_GetCause(error.value()));
    PyErr_SetObject(PyExc_TypeError, message.get());
    PythonError replaced = PythonError::fetch();
    PyException_SetCause(replaced.value(), cause.release());  // steals; None/NULL clears it
    throw std::move(replaced);
}

PyRef to_python(double value) {
    PyRef result(PyFloat_FromDouble(value));
    if (!result) {
        throw_api_failure();
    }
    return result;
}

PyRef to_python(std::span<const double> values) {
#if defined(PYPY_VERSION)
    // Every length: a float made through the C API is C-level memory that PyPy's collector does
    // not count, so even short lists built item by item let the process grow.
    if (PyRef list = pypy_float_list(values)) {
        return list;
    }
#endif
    return convert_list(values, PyFloat_FromDouble);
}

PyRef to_python(const std::string& text) {
    PyRef result(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!result) {
        throw_api_failure();
    }
    return result;
}

PyRef to_python(None) { return PyRef(new_ref(Py_None)); }

PyRef to_python(const transformations::Triplets& triplets) {
#if defined(PYPY_VERSION)
    if (PyRef tuple = pypy_triplets(triplets)) {
        return tuple;
    }
#endif
    PyRef rows = convert_list(triplets.rows, PyLong_FromUnsignedLongLong);
    PyRef cols = convert_list(triplets.cols, PyLong_FromUnsignedLongLong);
    PyRef values = to_python(triplets.values);
    PyRef tuple(PyTuple_New(3));
    if (!tuple) {
        throw_api_failure();
    }
    PyTuple_SET_ITEM(tuple.get(), 0, rows.release());
    PyTuple_SET_ITEM(tuple.get(), 1, cols.release());
    PyTuple_SET_ITEM(tuple.get(), 2, values.release());
    return tuple;
}

}  // namespace tavu::frame
