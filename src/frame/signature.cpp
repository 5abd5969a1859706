/*
 * Binds a call's arguments to the parameters of a Signature, for both the fast and the classic
 * calling convention, giving a Bound array of borrowed pointers or throwing the binding
 * TypeErrors. bind_fastcall and bind_classic follow the same order: reject too many positionals,
 * copy the positionals into the first slots, place each keyword through signature_place_keyword,
 * then report empty slots through signature_check_missing. A keyword that lands on a slot already
 * filled, by a positional or an earlier keyword, is a duplicate. No reference is taken, so the
 * pointers live only as long as the caller's arguments.
 */
#include "frame/signature.hpp"

#include "frame/errors.hpp"

#include <cstring>
#include <string>

namespace tavu::frame {
namespace {

[[noreturn]] void signature_too_many(const Signature& sig, Py_ssize_t given) {
    throw_new(PyExc_TypeError, std::string(sig.display_name) + " takes " + std::to_string(sig.count) +
                                   " positional arguments but " + std::to_string(given) + " " +
                                   (given == 1 ? "was" : "were") + " given");
}

// Places one keyword argument; the first bad keyword ends the binding.
void signature_place_keyword(const Signature& sig, Bound& bound, PyObject* name, PyObject* value) {
    Py_ssize_t size = 0;
    // A name that is not a str, or whose UTF-8 conversion fails, leaves utf8 null and falls
    // through to the unexpected-keyword error.
    const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (utf8 != nullptr) {
        for (std::size_t i = 0; i < sig.count; ++i) {
            // Lengths are compared first, so memcmp never reads past the end of a shorter
            // parameter name.
            if (std::strlen(sig.parameters[i]) == static_cast<std::size_t>(size) &&
                std::memcmp(sig.parameters[i], utf8, static_cast<std::size_t>(size)) == 0) {
                if (bound[i] != nullptr) {
                    throw_new(PyExc_TypeError, std::string(sig.display_name) +
                                                   " got multiple values for argument '" +
                                                   sig.parameters[i] + "'");
                }
                bound[i] = value;
                return;
            }
        }
    }
    // Drops any error left by the failed UTF-8 conversion, so the TypeError formatted next is the
    // one raised.
    PyErr_Clear();
    // Formatted by the interpreter: a name that is no valid UTF-8 is still shown as str() gives it.
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", sig.display_name, name);
    throw_python_error();
}

void signature_check_missing(const Signature& sig, const Bound& bound) {
    // Holds the indices of the empty slots; count never exceeds max_parameters, because Signature
    // fills at most that many.
    std::size_t missing[max_parameters];
    std::size_t k = 0;
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (bound[i] == nullptr) {
            missing[k++] = i;
        }
    }
    if (k == 0) [[likely]] {
        return;
    }
    std::string list;
    for (std::size_t j = 0; j < k; ++j) {
        if (j > 0) {
            // Two missing give "'a' and 'b'"; three give "'a', 'b', and 'c'".
            list += k == 2 ? " and " : (j + 1 == k ? ", and " : ", ");
        }
        list += std::string("'") + sig.parameters[missing[j]] + "'";
    }
    throw_new(PyExc_TypeError, std::string(sig.display_name) + " missing " + std::to_string(k) +
                                   " required positional " + (k == 1 ? "argument" : "arguments") +
                                   ": " + list);
}

}  // namespace

Bound bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Bound bound{};
    // Checked before the copy, so no slot past sig.count is ever written.
    if (static_cast<std::size_t>(nargs) > sig.count) {
        signature_too_many(sig, nargs);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        bound[static_cast<std::size_t>(i)] = args[i];
    }
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            // The keyword values follow the positionals in args, so the value for kwnames[j] sits
            // at args[nargs + j].
            signature_place_keyword(sig, bound, PyTuple_GET_ITEM(kwnames, j), args[nargs + j]);
        }
    }
    signature_check_missing(sig, bound);
    return bound;
}

Bound bind_classic(const Signature& sig, PyObject* args, PyObject* kwargs) {
    Bound bound{};
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (static_cast<std::size_t>(nargs) > sig.count) {
        signature_too_many(sig, nargs);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        bound[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    }
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *name = nullptr, *value = nullptr;
        // Walks the keyword dictionary in its insertion order, so keywords are checked in the
        // caller's order, as with kwnames.
        while (PyDict_Next(kwargs, &pos, &name, &value)) {
            signature_place_keyword(sig, bound, name, value);
        }
    }
    signature_check_missing(sig, bound);
    return bound;
}

}  // namespace tavu::frame
