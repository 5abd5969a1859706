#include "frame/pypy_lists.hpp"

#if defined(PYPY_VERSION)

#include "frame/errors.hpp"
#include "panic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>

namespace tavu::frame {
namespace {

static_assert(sizeof(long) == sizeof(std::int64_t), "array('l') holds 64-bit words");

// The functions that move numbers between lists and memory the caller owns. They use only the
// names that pypy_lists_setup puts into their private namespace (no builtins), and run no code
// of the caller.
//
// read_list never reads memory whose length it has not just seen, and runs no code of the
// caller while cffi converts. Two things can run between two steps of the function, a signal
// handler or another thread, and gc.get_objects() hands them every object, the private ones of
// this function included; they may change the caller's list or anything else they find.
//
// - A list in the float, integer or int-or-float strategy holds only plain numbers, unboxed:
//   newp takes them into a cffi array without calling any method. The strategy check and newp
//   run in one step, builtins calling builtins (map, compress, the tuple's __contains__), so
//   the list cannot change between them. (Were it turned into a list of objects in between,
//   cffi would call their __float__ while it walks the list's items by an index fixed at the
//   start, and a __float__ that shrinks the list makes it read past the end.)
// - Any other list is first copied into a tuple, which nothing can change; it is taken only if
//   every item is exactly a float or an int (a bool, a subclass or any other object sends the
//   whole list to the item-by-item path, which gives their exact conversions and errors), and
//   an int too large for a double does the same.
// - A cffi array cannot change its length (an array.array could be emptied between the check
//   and the copy), so the length check and the memmove read the same live memory; a list whose
//   length no longer matches the count goes item by item.
// (Code that releases cffi objects it did not make, or writes through cffi pointers, can write
// anywhere with or without us; that is cffi's contract.)
//
// The functions are hidden from the interpreter's frame introspection (hidden_applevel), so
// trace and profile functions do not see them. read_list answers True (doubles written), False
// (64-bit ints written) or None (not taken: the caller iterates over the list).
//
// collect_results makes a full collection; see pypy_account_results below.
constexpr const char* pypy_lists_source =
    "@hidden_applevel\n"
    "def read_list(items, box):\n"
    "    address, count = box[0], box[1]\n"
    "    one = (items,)\n"
    "    values = next(map(newp, (word_array,), compress(one, map(integers.__contains__, map(strategy, one)))),\n"
    "                  None)\n"
    "    ints = values is not None\n"
    "    if not ints:\n"
    "        values = next(map(newp, (double_array,), compress(one, map(floats.__contains__, map(strategy, one)))),\n"
    "                      None)\n"
    "    if values is None:\n"
    "        snapshot = tuple(items)\n"
    "        for item in snapshot:\n"
    "            kind = type(item)\n"
    "            if kind is not float and kind is not int:\n"
    "                return None\n"
    "        try:\n"
    "            values = newp(double_array, snapshot)\n"
    "        except OverflowError:\n"
    "            return None\n"
    "    if values.__len__() != count:\n"
    "        return None\n"
    "    memmove(cast(doubles, address), values, count * 8)\n"
    "    return not ints\n"
    "@hidden_applevel\n"
    "def make_floats(box):\n"
    "    return unpack(cast(doubles, box[0]), box[1])\n"
    "@hidden_applevel\n"
    "def make_triplets(box):\n"
    "    count = box[1]\n"
    "    words_at = cast(words, box[0])\n"
    "    return (unpack(words_at, count), unpack(words_at + count, count),\n"
    "            unpack(cast(doubles, words_at + 2 * count), count))\n"
    "@hidden_applevel\n"
    "def collect_results():\n"
    "    if not isenabled():\n"
    "        return -1\n"
    "    collect()\n"
    "    stats = get_stats()._s\n"
    "    return stats.total_arena_memory + stats.total_rawmalloced_memory\n";

struct PyPyBulk {
    PyObject* read_list = nullptr;
    PyObject* make_floats = nullptr;
    PyObject* make_triplets = nullptr;
    PyObject* collect_results = nullptr;
    PyObject* cast = nullptr;   // _cffi_backend.cast
    PyObject* words = nullptr;  // the cffi type int64_t *
};

// Set once by pypy_lists_init when every object passed its checks; kept for the process.
const PyPyBulk* pypy_bulk = nullptr;

// Where a call tells the functions above the address and the length of its memory: two words,
// and a cffi pointer to them made once. Passing the numbers as new ints instead would make two
// C-level objects per call that PyPy frees only at its next full collection (about 1 KiB held per
// call until then). A box serves one call at a time; a call that starts while every box is in use
// (another thread, or a signal handler that called in) gets a new one. Boxes live as long as the
// process (their number is the largest number of calls in progress at once).
struct PyPyBox {
    std::int64_t words[2] = {0, 0};  // address, count
    PyObject* view = nullptr;
    bool busy = false;
};

std::deque<PyPyBox>& pypy_boxes() {
    static auto* boxes = new std::deque<PyPyBox>();  // never freed: the views point into it
    return *boxes;
}

class PyPyBoxLease {
public:
    // Null box (with the Python error set) when no view could be made.
    explicit PyPyBoxLease(const PyPyBulk& bulk) {
        PyPyBox* free = nullptr;
        for (PyPyBox& box : pypy_boxes()) {
            if (!box.busy) {
                free = &box;
                break;
            }
        }
        if (free == nullptr) {
            free = &pypy_boxes().emplace_back();
        }
        if (free->view == nullptr) {  // a new box, or one whose view could not be made before
            PyRef address(PyLong_FromVoidPtr(free->words));
            if (!address) {
                return;
            }
            PyObject* args[] = {bulk.words, address.get()};
            free->view = PyObject_Vectorcall(bulk.cast, args, 2, nullptr);
            if (free->view == nullptr) {
                return;
            }
        }
        box_ = free;
        box_->busy = true;
    }
    ~PyPyBoxLease() {
        if (box_ != nullptr) {
            box_->busy = false;
        }
    }
    PyPyBoxLease(const PyPyBoxLease&) = delete;
    PyPyBoxLease& operator=(const PyPyBoxLease&) = delete;
    PyPyBox* box() const noexcept { return box_; }

private:
    PyPyBox* box_ = nullptr;
};

// Calls function(first..., box) with the box holding (address, count); null with the Python
// error set on failure.
PyObject* pypy_call_with_memory(const PyPyBulk& bulk, PyObject* function, PyObject* first, const void* address,
                                std::size_t count) {
    PyPyBoxLease lease(bulk);
    PyPyBox* box = lease.box();
    if (box == nullptr) {
        return nullptr;
    }
    box->words[0] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(address));
    box->words[1] = static_cast<std::int64_t>(count);
    if (first == nullptr) {
        PyObject* args[] = {box->view};
        return PyObject_Vectorcall(function, args, 1, nullptr);
    }
    PyObject* args[] = {first, box->view};
    return PyObject_Vectorcall(function, args, 2, nullptr);
}

// Reads the list through read_list; nothing for a list that the bulk path does not take.
std::optional<std::vector<double>> pypy_read_list(const PyPyBulk& bulk, PyObject* list) {
    const Py_ssize_t size = PyList_Size(list);  // the size only: no item is touched
    if (size < 0) {
        throw_python_error();
    }
    std::vector<double> out;
    if (size == 0) {
        return out;  // nothing to iterate over
    }
    out.assign(tavu::checked_bytes(static_cast<std::size_t>(size), sizeof(double)) / sizeof(double), 0.0);
    PyRef answer(pypy_call_with_memory(bulk, bulk.read_list, list, out.data(), out.size()));
    if (!answer) {
        throw_python_error();
    }
    if (answer.get() == Py_None) {
        return std::nullopt;
    }
    if (answer.get() == Py_False) {
        // The same conversion as float(int): round to nearest, ties to even.
        for (double& value : out) {
            value = static_cast<double>(std::bit_cast<std::int64_t>(value));
        }
    }
    return out;
}

// Triplets outlive their own end. PyPy's C-API layer gives a tuple that crosses into C a C-level
// reference to each of its items and drops them only after a collection has found the tuple dead;
// so the three lists survive that minor collection and move to the old generation, which only a
// major collection frees. PyPy starts its first major collection only once the old generation
// has grown by several times the nursery, whose size follows the cache size that the processor
// reports (8 times 240 MiB where that is 480 MiB): a program that asks for many small triplets
// then grows by about a kilobyte per call, to gigabytes. So the bytes of the results are counted,
// and once they exceed the old generation's size after the previous such collection (at least
// 64 MiB) a full collection is made (gc.collect(): faster here than driving the incremental
// major collection to its end step by step), which is the collector's own rule without its floor.
// Nothing happens while the collector is disabled.
constexpr std::size_t pypy_results_floor = std::size_t{64} << 20;
std::size_t pypy_results_since_collection = 0;
std::size_t pypy_results_budget = pypy_results_floor;

void pypy_account_results(const PyPyBulk& bulk, std::size_t bytes) {
    if (bulk.collect_results == nullptr) {
        return;
    }
    pypy_results_since_collection += bytes;
    if (pypy_results_since_collection < pypy_results_budget) {
        return;
    }
    pypy_results_since_collection = 0;
    PyRef old_generation(PyObject_CallNoArgs(bulk.collect_results));
    if (!old_generation) {
        throw_python_error();  // an exception raised meanwhile by a signal handler
    }
    const long long bytes_after = PyLong_AsLongLong(old_generation.get());
    if (bytes_after == -1 && PyErr_Occurred()) {
        throw_python_error();
    }
    pypy_results_budget = std::max(pypy_results_floor, static_cast<std::size_t>(std::max(bytes_after, 0LL)));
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

// Whether attribute `name` of `object` is the text `expected`.
bool pypy_attribute_is(PyObject* object, const char* name, const char* expected) {
    PyRef value(PyObject_GetAttrString(object, name));
    const char* text = value && PyUnicode_CheckExact(value.get()) ? PyUnicode_AsUTF8(value.get()) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::strcmp(text, expected) == 0;
}

// The interpreter's own function `module.name`. Only the interpreter makes objects of its
// builtin-function type, whose name no program can change (it is not a heap type), and their
// __name__ and __module__ are read-only; so an object of exactly that type with the expected
// names is the function itself, whatever a program installed under that name (a Python function,
// a bound method, a weak proxy that forwards its referent's attributes, a wrapper class).
bool pypy_is_builtin_function(PyObject* object, PyObject* flags, const char* module, const char* name) {
    PyTypeObject* type = Py_TYPE(object);
    return std::strcmp(type->tp_name, "builtin_function") == 0 && !pypy_is_heap_type(flags, type) &&
           pypy_attribute_is(object, "__name__", name) && pypy_attribute_is(object, "__module__", module);
}

bool pypy_same_bits(const std::vector<double>& values, std::initializer_list<double> expected) {
    if (values.size() != expected.size()) {
        return false;
    }
    // memcmp takes no null pointer, not even for no bytes: an empty vector's data() may be null.
    return values.empty() ||
           std::memcmp(values.data(), std::data(expected), values.size() * sizeof(double)) == 0;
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
                          {"[2 ** 70, 0.5]", {1180591620717411303424.0, 0.5}},
                          {"[]", {}}};
    for (const Case& c : cases) {
        PyRef list(PyRun_String(c.list, Py_eval_input, ns, ns));
        if (!list) {
            return false;
        }
        const std::optional<std::vector<double>> values = pypy_read_list(bulk, list.get());
        if (!values || !pypy_same_bits(*values, c.values)) {
            return false;
        }
    }
    static const double floats[] = {1.5, -0.0, 2.5e-310};
    static const std::uint64_t triplet_words[] = {0, 5, 1, 1099511627776, std::bit_cast<std::uint64_t>(0.5),
                                                  std::bit_cast<std::uint64_t>(-1.0)};
    PyRef made_floats(pypy_call_with_memory(bulk, bulk.make_floats, nullptr, floats, 3));
    PyRef made_triplets(pypy_call_with_memory(bulk, bulk.make_triplets, nullptr, triplet_words, 2));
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
    // The private namespace of the functions: no builtins, only the names put here.
    PyRef ns(PyDict_New());
    PyRef no_builtins(PyDict_New());
    if (!ns || !no_builtins || PyDict_SetItemString(ns.get(), "__builtins__", no_builtins.get()) < 0) {
        return false;
    }
    // The interpreter's own types and exception, straight from its C API: no name to rebind.
    if (PyDict_SetItemString(ns.get(), "type", reinterpret_cast<PyObject*>(&PyType_Type)) < 0 ||
        PyDict_SetItemString(ns.get(), "float", reinterpret_cast<PyObject*>(&PyFloat_Type)) < 0 ||
        PyDict_SetItemString(ns.get(), "int", reinterpret_cast<PyObject*>(&PyLong_Type)) < 0 ||
        PyDict_SetItemString(ns.get(), "tuple", reinterpret_cast<PyObject*>(&PyTuple_Type)) < 0 ||
        PyDict_SetItemString(ns.get(), "OverflowError", PyExc_OverflowError) < 0) {
        return false;
    }
    PyRef type_dict(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyType_Type), "__dict__"));
    PyRef flags(type_dict ? PyMapping_GetItemString(type_dict.get(), "__flags__") : nullptr);
    if (!flags) {
        return false;
    }
    // Puts the interpreter's own function module.name into the namespace.
    const auto take = [&](const char* module, const char* name) {
        PyRef function(pypy_import_attribute(module, name));
        return function && pypy_is_builtin_function(function.get(), flags.get(), module, name) &&
               PyDict_SetItemString(ns.get(), name, function.get()) == 0;
    };
    for (const char* name : {"hidden_applevel", "strategy"}) {
        if (!take("__pypy__", name)) {
            return false;
        }
    }
    // The interpreter's own map, itertools.compress and next: types and a function that no
    // program can rename (not heap types), found under their own names.
    const auto take_type = [&](const char* module, const char* name) {
        PyRef type(pypy_import_attribute(module, name));
        return type && PyType_Check(type.get()) &&
               !pypy_is_heap_type(flags.get(), reinterpret_cast<PyTypeObject*>(type.get())) &&
               pypy_attribute_is(type.get(), "__name__", name) && pypy_attribute_is(type.get(), "__module__", module) &&
               PyDict_SetItemString(ns.get(), name, type.get()) == 0;
    };
    if (!take_type("builtins", "map") || !take_type("itertools", "compress") || !take("builtins", "next")) {
        return false;
    }
    PyRef strategies(PyRun_String("(('IntegerListStrategy',), ('FloatListStrategy', 'IntOrFloatListStrategy'))",
                                  Py_eval_input, ns.get(), ns.get()));
    if (!strategies || !PyTuple_Check(strategies.get()) || PyTuple_GET_SIZE(strategies.get()) != 2 ||
        PyDict_SetItemString(ns.get(), "integers", PyTuple_GET_ITEM(strategies.get(), 0)) < 0 ||
        PyDict_SetItemString(ns.get(), "floats", PyTuple_GET_ITEM(strategies.get(), 1)) < 0) {
        return false;
    }
    for (const char* name : {"cast", "memmove", "unpack", "newp", "new_primitive_type", "new_pointer_type",
                             "new_array_type"}) {
        if (!take("_cffi_backend", name)) {
            return false;
        }
    }
    // The collector's functions serve only collect_results, which is left out without them.
    bool collector = true;
    for (const char* name : {"collect", "isenabled", "get_stats"}) {
        collector = collector && take("gc", name);
    }
    if (collector) {  // the figures collect_results reads are there
        PyRef bytes(PyRun_String("get_stats()._s.total_arena_memory + get_stats()._s.total_rawmalloced_memory",
                                 Py_eval_input, ns.get(), ns.get()));
        collector = bytes && PyLong_Check(bytes.get());
    }
    PyErr_Clear();
    PyRef types(PyRun_String("(new_pointer_type(new_primitive_type('double')),"
                             " new_pointer_type(new_primitive_type('int64_t')))",
                             Py_eval_input, ns.get(), ns.get()));
    if (!types || !PyTuple_Check(types.get()) || PyTuple_GET_SIZE(types.get()) != 2 ||
        PyDict_SetItemString(ns.get(), "doubles", PyTuple_GET_ITEM(types.get(), 0)) < 0 ||
        PyDict_SetItemString(ns.get(), "words", PyTuple_GET_ITEM(types.get(), 1)) < 0) {
        return false;
    }
    PyRef arrays(PyRun_String("(new_array_type(doubles, None), new_array_type(words, None))", Py_eval_input,
                              ns.get(), ns.get()));
    if (!arrays || !PyTuple_Check(arrays.get()) || PyTuple_GET_SIZE(arrays.get()) != 2 ||
        PyDict_SetItemString(ns.get(), "double_array", PyTuple_GET_ITEM(arrays.get(), 0)) < 0 ||
        PyDict_SetItemString(ns.get(), "word_array", PyTuple_GET_ITEM(arrays.get(), 1)) < 0) {
        return false;
    }
    // The functions, made once every name they use is in place (hidden_applevel decorates them).
    PyRef done(PyRun_String(pypy_lists_source, Py_file_input, ns.get(), ns.get()));
    PyObject* read_list = PyDict_GetItemString(ns.get(), "read_list");  // borrowed
    PyObject* make_floats = PyDict_GetItemString(ns.get(), "make_floats");
    PyObject* make_triplets = PyDict_GetItemString(ns.get(), "make_triplets");
    PyObject* collect_results = collector ? PyDict_GetItemString(ns.get(), "collect_results") : nullptr;
    if (!done || read_list == nullptr || make_floats == nullptr || make_triplets == nullptr) {
        return false;
    }
    // Borrowed from the namespace, which is kept with the functions.
    PyPyBulk bulk{read_list, make_floats, make_triplets, collect_results, PyDict_GetItemString(ns.get(), "cast"),
                  PyDict_GetItemString(ns.get(), "words")};
    if (!pypy_self_test(bulk, ns.get())) {
        return false;
    }
    // Kept for the process, with the namespace that the functions read their names from.
    static PyPyBulk kept;
    kept = bulk;
    Py_INCREF(read_list);
    Py_INCREF(make_floats);
    Py_INCREF(make_triplets);
    Py_XINCREF(collect_results);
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
        // Refused memory, a failed size check or a failed self-test read: the bulk paths simply stay
        // off.
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

std::optional<std::vector<double>> pypy_list_values(PyObject* list) {
    if (pypy_bulk == nullptr) {
        return std::nullopt;
    }
    return pypy_read_list(*pypy_bulk, list);
}

PyRef pypy_float_list(std::span<const double> values) {
    if (pypy_bulk == nullptr || values.empty()) {
        return PyRef();
    }
    PyRef list(pypy_call_with_memory(*pypy_bulk, pypy_bulk->make_floats, nullptr, values.data(), values.size()));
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
    PyRef tuple(pypy_call_with_memory(*pypy_bulk, pypy_bulk->make_triplets, nullptr, words.data(), count));
    if (!tuple) {
        pypy_maker_failed();
    }
    // Three lists of `count` unboxed words, with their headers.
    pypy_account_results(*pypy_bulk, count * 3 * sizeof(std::uint64_t) + 256);
    return tuple;
}

}  // namespace tavu::frame

#endif
