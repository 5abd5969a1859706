#include "frame/pypy_lists.hpp"

#if defined(PYPY_VERSION)

#include "frame/errors.hpp"
#include "panic.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace tavu::frame {
namespace {

static_assert(sizeof(long) == sizeof(std::int64_t), "array('l') holds 64-bit words");

// The functions that build lists from memory the caller owns. They use only the names that
// pypy_lists_init puts into their private namespace (no builtins), and run no code of the caller.
constexpr const char* pypy_lists_source =
    "def make_floats(address, count):\n"
    "    return unpack(cast(doubles, address), count)\n"
    "def make_triplets(address, count):\n"
    "    words_at = cast(words, address)\n"
    "    return (unpack(words_at, count), unpack(words_at + count, count),\n"
    "            unpack(cast(doubles, words_at + 2 * count), count))\n";

struct PyPyBulk {
    PyObject* strategy = nullptr;     // __pypy__.strategy
    PyObject* array_type = nullptr;   // array.array
    PyObject* code_doubles = nullptr;  // "d"
    PyObject* code_words = nullptr;    // "l"
    PyObject* buffer_info = nullptr;   // "buffer_info"
    PyObject* make_floats = nullptr;
    PyObject* make_triplets = nullptr;
};

// Set once by pypy_lists_init when every object passed its checks; kept for the process.
const PyPyBulk* pypy_bulk = nullptr;

// What a list's strategy lets the bulk path do with it.
enum class PyPyListKind { other, empty, doubles, words };

PyPyListKind pypy_kind_of(const char* name) {
    if (std::strcmp(name, "FloatListStrategy") == 0 || std::strcmp(name, "IntOrFloatListStrategy") == 0) {
        return PyPyListKind::doubles;  // plain floats, or plain floats and small plain ints
    }
    if (std::strcmp(name, "IntegerListStrategy") == 0) {
        return PyPyListKind::words;  // plain ints that fit a machine word
    }
    if (std::strcmp(name, "EmptyListStrategy") == 0) {
        return PyPyListKind::empty;
    }
    return PyPyListKind::other;
}

// Reads the list through array('d') or array('l'). Returns false with the Python error set;
// leaves `handled` false (and `out` untouched) for a list that the bulk path does not take.
bool pypy_read_list(const PyPyBulk& bulk, PyObject* list, std::vector<double>& out, bool& handled) {
    handled = false;
    PyObject* args[] = {list};
    PyRef name(PyObject_Vectorcall(bulk.strategy, args, 1, nullptr));
    if (!name) {
        return false;
    }
    const char* text = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return true;
    }
    const PyPyListKind kind = pypy_kind_of(text);
    if (kind == PyPyListKind::other) {
        return true;
    }
    handled = true;
    if (kind == PyPyListKind::empty) {
        out.clear();
        return true;
    }
    // Straight after the strategy query: nothing has run in between that could change the list.
    PyObject* array_args[] = {kind == PyPyListKind::words ? bulk.code_words : bulk.code_doubles, list};
    PyRef array(PyObject_Vectorcall(bulk.array_type, array_args, 2, nullptr));
    if (!array) {
        return false;
    }
    PyObject* info_args[] = {array.get()};
    PyRef info(PyObject_VectorcallMethod(bulk.buffer_info, info_args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!info) {
        return false;
    }
    if (!PyTuple_Check(info.get()) || PyTuple_GET_SIZE(info.get()) != 2) {
        PyErr_SetString(PyExc_SystemError, "array.buffer_info() did not give (address, length)");
        return false;
    }
    void* address = PyLong_AsVoidPtr(PyTuple_GET_ITEM(info.get(), 0));
    const Py_ssize_t count = PyLong_AsSsize_t(PyTuple_GET_ITEM(info.get(), 1));
    if (PyErr_Occurred()) {
        return false;
    }
    if (count < 0 || (count > 0 && address == nullptr)) {
        PyErr_SetString(PyExc_SystemError, "array.buffer_info() gave no storage");
        return false;
    }
    const auto size = static_cast<std::size_t>(count);
    out.resize(tavu::checked_bytes(size, sizeof(double)) / sizeof(double));
    if (size != 0) {
        // The array is ours alone and stays alive (and unresized) until the copy is done.
        std::memcpy(out.data(), address, size * sizeof(double));
    }
    if (kind == PyPyListKind::words) {
        // The same conversion as float(int): round to nearest, ties to even.
        for (double& value : out) {
            value = static_cast<double>(std::bit_cast<std::int64_t>(value));
        }
    }
    return true;
}

// Calls make(address, count); null with the Python error set on failure.
PyObject* pypy_call_maker(PyObject* make, const void* address, std::size_t count) {
    PyRef address_object(PyLong_FromVoidPtr(const_cast<void*>(address)));
    PyRef count_object(address_object ? PyLong_FromSize_t(count) : nullptr);
    if (!count_object) {
        return nullptr;
    }
    PyObject* args[] = {address_object.get(), count_object.get()};
    return PyObject_Vectorcall(make, args, 2, nullptr);
}

// A failed list maker: refused memory is a result the interpreter could not create; anything else
// (an exception from a signal handler that ran meanwhile) passes unchanged.
[[noreturn]] void pypy_maker_failed() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        throw_api_failure();
    }
    throw_python_error();
}

// ---- module initialisation -------------------------------------------------------------------

PyObject* pypy_import_attribute(const char* module_name, const char* name) {
    PyRef module(PyImport_ImportModule(module_name));
    return module ? PyObject_GetAttrString(module.get(), name) : nullptr;
}

// Whether Python code made this type (a class statement or type()). The C API's type flags do not
// tell on PyPy (they mark the interpreter's own types as heap types too), so this asks the
// interpreter through type.__dict__['__flags__'], which no class can override for itself.
bool pypy_is_heap_type(PyObject* flags, PyTypeObject* type) {
    PyRef value(PyObject_CallMethod(flags, "__get__", "O", reinterpret_cast<PyObject*>(type)));
    const unsigned long bits = value && PyLong_CheckExact(value.get()) ? PyLong_AsUnsignedLong(value.get()) : 0;
    if (!value || (bits == static_cast<unsigned long>(-1) && PyErr_Occurred())) {
        PyErr_Clear();
        return true;  // unknown: not trusted
    }
    return (bits & Py_TPFLAGS_HEAPTYPE) != 0;
}

// A function of the interpreter itself: neither a class nor anything whose type Python code can
// make (a Python function, a bound method, an instance of a class written in Python).
bool pypy_is_builtin_function(PyObject* object, PyObject* flags, PyTypeObject* function_type,
                              PyTypeObject* method_type) {
    PyTypeObject* type = Py_TYPE(object);
    return !PyType_Check(object) && type != function_type && type != method_type && !pypy_is_heap_type(flags, type);
}

bool pypy_same_bits(const std::vector<double>& values, std::initializer_list<double> expected) {
    if (values.size() != expected.size()) {
        return false;
    }
    return std::memcmp(values.data(), std::data(expected), values.size() * sizeof(double)) == 0;
}

// Runs every bulk path once on known values and compares the results.
bool pypy_self_test(const PyPyBulk& bulk, PyObject* ns) {
    struct Case {
        const char* list;
        std::initializer_list<double> values;
    };
    const Case cases[] = {{"[1.5, -0.0, 2.5e-310]", {1.5, -0.0, 2.5e-310}},
                          {"[3, -4, 9007199254740993]", {3.0, -4.0, 9007199254740992.0}},
                          {"[2, 0.5]", {2.0, 0.5}},
                          {"[]", {}}};
    for (const Case& c : cases) {
        PyRef list(PyRun_String(c.list, Py_eval_input, ns, ns));
        std::vector<double> values;
        bool handled = false;
        if (!list || !pypy_read_list(bulk, list.get(), values, handled) || !handled ||
            !pypy_same_bits(values, c.values)) {
            return false;
        }
    }
    static const double floats[] = {1.5, -0.0, 2.5e-310};
    static const std::uint64_t triplet_words[] = {0, 5, 1, 1099511627776, std::bit_cast<std::uint64_t>(0.5),
                                                  std::bit_cast<std::uint64_t>(-1.0)};
    PyRef made_floats(pypy_call_maker(bulk.make_floats, floats, 3));
    PyRef made_triplets(pypy_call_maker(bulk.make_triplets, triplet_words, 2));
    PyRef expected_floats(PyRun_String("[1.5, -0.0, 2.5e-310]", Py_eval_input, ns, ns));
    PyRef expected_triplets(PyRun_String("([0, 5], [1, 1099511627776], [0.5, -1.0])", Py_eval_input, ns, ns));
    if (!made_floats || !made_triplets || !expected_floats || !expected_triplets ||
        !PyList_CheckExact(made_floats.get()) || !PyTuple_CheckExact(made_triplets.get())) {
        return false;
    }
    if (PyObject_RichCompareBool(made_floats.get(), expected_floats.get(), Py_EQ) != 1 ||
        PyObject_RichCompareBool(made_triplets.get(), expected_triplets.get(), Py_EQ) != 1) {
        return false;
    }
    // -0.0 == 0.0: the sign must have come through too.
    PyObject* second = PyList_GetItem(made_floats.get(), 1);
    return second != nullptr && PyFloat_CheckExact(second) && std::signbit(PyFloat_AS_DOUBLE(second));
}

bool pypy_lists_setup() {
    // The types of what Python code can make, taken from objects made here.
    PyRef ns(PyDict_New());
    PyRef no_builtins(PyDict_New());
    if (!ns || !no_builtins || PyDict_SetItemString(ns.get(), "__builtins__", no_builtins.get()) < 0) {
        return false;
    }
    PyRef done(PyRun_String(pypy_lists_source, Py_file_input, ns.get(), ns.get()));
    PyRef bound(PyRun_String("make_floats.__get__(0)", Py_eval_input, ns.get(), ns.get()));
    PyObject* make_floats = PyDict_GetItemString(ns.get(), "make_floats");  // borrowed
    PyObject* make_triplets = PyDict_GetItemString(ns.get(), "make_triplets");
    if (!done || !bound || make_floats == nullptr || make_triplets == nullptr) {
        return false;
    }
    PyTypeObject* function_type = Py_TYPE(make_floats);
    PyTypeObject* method_type = Py_TYPE(bound.get());

    PyRef strategy(pypy_import_attribute("__pypy__", "strategy"));
    PyRef array_type(pypy_import_attribute("array", "array"));
    PyRef cast(pypy_import_attribute("_cffi_backend", "cast"));
    PyRef unpack(pypy_import_attribute("_cffi_backend", "unpack"));
    PyRef new_primitive(pypy_import_attribute("_cffi_backend", "new_primitive_type"));
    PyRef new_pointer(pypy_import_attribute("_cffi_backend", "new_pointer_type"));
    if (!strategy || !array_type || !cast || !unpack || !new_primitive || !new_pointer) {
        return false;
    }
    PyRef type_dict(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyType_Type), "__dict__"));
    PyRef flags(type_dict ? PyMapping_GetItemString(type_dict.get(), "__flags__") : nullptr);
    if (!flags) {
        return false;
    }
    for (PyObject* function : {strategy.get(), cast.get(), unpack.get(), new_primitive.get(), new_pointer.get()}) {
        if (!pypy_is_builtin_function(function, flags.get(), function_type, method_type)) {
            return false;
        }
    }
    if (!PyType_Check(array_type.get()) ||
        pypy_is_heap_type(flags.get(), reinterpret_cast<PyTypeObject*>(array_type.get()))) {
        return false;
    }
    PyRef double_type(PyObject_CallFunction(new_primitive.get(), "s", "double"));
    PyRef word_type(PyObject_CallFunction(new_primitive.get(), "s", "int64_t"));
    PyRef doubles(double_type ? PyObject_CallOneArg(new_pointer.get(), double_type.get()) : nullptr);
    PyRef words(word_type ? PyObject_CallOneArg(new_pointer.get(), word_type.get()) : nullptr);
    if (!doubles || !words || PyDict_SetItemString(ns.get(), "cast", cast.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "unpack", unpack.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "doubles", doubles.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "words", words.get()) < 0) {
        return false;
    }
    PyRef code_doubles(PyUnicode_InternFromString("d"));
    PyRef code_words(PyUnicode_InternFromString("l"));
    PyRef buffer_info(PyUnicode_InternFromString("buffer_info"));
    if (!code_doubles || !code_words || !buffer_info) {
        return false;
    }
    PyPyBulk bulk{strategy.get(),   array_type.get(), code_doubles.get(), code_words.get(),
                  buffer_info.get(), make_floats,      make_triplets};
    if (!pypy_self_test(bulk, ns.get())) {
        return false;
    }
    // Kept for the process, with the namespace that the list makers read their names from.
    static PyPyBulk kept;
    kept = bulk;
    strategy.release();
    array_type.release();
    code_doubles.release();
    code_words.release();
    buffer_info.release();
    Py_INCREF(make_floats);
    Py_INCREF(make_triplets);
    ns.release();
    pypy_bulk = &kept;
    return true;
}

}  // namespace

void pypy_lists_init() noexcept {
    if (pypy_bulk != nullptr) {
        return;
    }
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        (void)pypy_lists_setup();
    } catch (...) {
        // Refused memory or a failed size check: the bulk paths simply stay off.
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

std::optional<std::vector<double>> pypy_list_values(PyObject* list) {
    if (pypy_bulk == nullptr) {
        return std::nullopt;
    }
    std::vector<double> values;
    bool handled = false;
    if (!pypy_read_list(*pypy_bulk, list, values, handled)) {
        throw_python_error();
    }
    if (!handled) {
        return std::nullopt;
    }
    return values;
}

PyRef pypy_float_list(std::span<const double> values) {
    if (pypy_bulk == nullptr || values.empty()) {
        return PyRef();
    }
    PyRef list(pypy_call_maker(pypy_bulk->make_floats, values.data(), values.size()));
    if (!list) {
        pypy_maker_failed();
    }
    return list;
}

PyRef pypy_triplets(const transformations::Triplets& triplets) {
    if (pypy_bulk == nullptr) {
        return PyRef();
    }
    // rows, then columns, then the bits of the values, one word each: one block of memory for one
    // call of the list maker.
    const std::size_t count = triplets.values.size();
    if (count == 0 || triplets.rows.size() != count || triplets.cols.size() != count) {
        return PyRef();  // three empty lists are made directly
    }
    std::vector<std::uint64_t> words(tavu::checked_bytes(count, 3 * sizeof(std::uint64_t)) / sizeof(std::uint64_t));
    constexpr std::uint64_t signed_limit = std::uint64_t{1} << 63;
    for (std::size_t i = 0; i < count; ++i) {
        if (triplets.rows[i] >= signed_limit || triplets.cols[i] >= signed_limit) {
            return PyRef();  // read back as signed words, they would change their value
        }
        words[i] = triplets.rows[i];
        words[count + i] = triplets.cols[i];
        words[2 * count + i] = std::bit_cast<std::uint64_t>(triplets.values[i]);
    }
    PyRef tuple(pypy_call_maker(pypy_bulk->make_triplets, words.data(), count));
    if (!tuple) {
        pypy_maker_failed();
    }
    return tuple;
}

}  // namespace tavu::frame

#endif
