// The entry points that the interpreter calls. Each one is an instantiation of a template here:
// bind the arguments (signature record), check and borrow `self`, convert the parameters in
// declaration order, call the plain `_impl` function, convert its result. `guarded` is the only
// place where C++ failures become Python exceptions; no entry point has a try/catch of its own.
//
// Declaring a callable takes a signature record, the parameter kinds and an `_impl`:
//   constexpr Signature sum_sig{"sum_as_string()", {"a", "b"}};
//   std::string sum_impl(std::uint64_t a, std::uint64_t b);
//   PyMethodDef{"sum_as_string", fastcall<function<sum_sig, sum_impl, Int, Int>>, ...}
#pragma once

#include "frame/convert.hpp"
#include "frame/object.hpp"
#include "frame/signature.hpp"

#include <functional>
#include <tuple>
#include <utility>

namespace tavu::frame {

// Every failure ends here as a Python exception, except the forced unwind with which the C
// library ends a thread (pthread_exit; CPython does so to a daemon thread that asks for the
// interpreter lock back while the interpreter finalizes, which can happen inside any Python code
// our conversions call). That unwind must travel on through the interpreter's frames to the
// thread's start: swallowing it aborts the process. For the same reason the C entries are not
// noexcept: a forced unwind that meets a noexcept frame calls std::terminate.
// raise_current_exception lets the forced unwind pass on.
template <class Body>
PyObject* guarded(Body&& body) {
    try {
        return body().release();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

template <class... Kinds, std::size_t... I>
std::tuple<typename Kinds::type...> convert_bound(const Signature& sig, const Bound& bound,
                                                  std::index_sequence<I...>) {
    // Braced initialisation converts left to right: the first failing parameter is reported.
    return std::tuple<typename Kinds::type...>{convert_argument<Kinds>(bound[I], sig.parameters[I])...};
}

template <class... Kinds>
std::tuple<typename Kinds::type...> convert_bound(const Signature& sig, const Bound& bound) {
    return convert_bound<Kinds...>(sig, bound, std::index_sequence_for<Kinds...>{});
}

template <class Result>
PyRef result_to_python(Result&& result) {
    return to_python(std::forward<Result>(result));
}

// Module function: Impl(plain arguments...).
template <const Signature& Sig, auto Impl, class... Kinds>
struct function {
    static PyRef call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        static_assert(sizeof...(Kinds) <= max_parameters);
        const Bound bound = bind_fastcall(Sig, args, nargs, kwnames);
        auto values = convert_bound<Kinds...>(Sig, bound);
        return result_to_python(std::apply(Impl, std::move(values)));
    }
};

enum class Access { shared, exclusive };

// Method: Impl(const T& value, plain arguments...) under a shared borrow, or Impl(T& value, ...)
// under the exclusive one; Impl may be a member function of T.
template <class T, ClassDecl& Decl, const Signature& Sig, auto Impl, Access Mode, class... Kinds>
struct method {
    static PyRef call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const Bound bound = bind_fastcall(Sig, args, nargs, kwnames);
        Object<T>& object = checked_self<T>(self, Decl);
        if constexpr (Mode == Access::exclusive) {
            ExclusiveBorrow borrow(object.borrow);
            auto values = convert_bound<Kinds...>(Sig, bound);
            return result_to_python(std::apply(
                [&](auto&&... a) { return std::invoke(Impl, object.value, std::move(a)...); },
                std::move(values)));
        } else {
            SharedBorrow borrow(object.borrow);
            auto values = convert_bound<Kinds...>(Sig, bound);
            const T& value = object.value;
            return result_to_python(std::apply(
                [&](auto&&... a) { return std::invoke(Impl, value, std::move(a)...); }, std::move(values)));
        }
    }
};

// Method without parameters (METH_NOARGS): Impl(const T& value) under a shared borrow.
template <class T, ClassDecl& Decl, auto Impl>
struct noargs_method {
    static PyObject* entry(PyObject* self, PyObject*) {
        return guarded([&] {
            Object<T>& object = checked_self<T>(self, Decl);
            SharedBorrow borrow(object.borrow);
            return result_to_python(std::invoke(Impl, std::as_const(object.value)));
        });
    }
};

// Constructor (tp_new): Impl(plain arguments...) returns the value moved into the new object.
template <class T, ClassDecl& Decl, const Signature& Sig, auto Impl, class... Kinds>
struct constructor {
    static PyObject* entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded([&] {
            check_constructed_type(type, Decl);
            const Bound bound = bind_classic(Sig, args, kwargs);
            auto values = convert_bound<Kinds...>(Sig, bound);
            T value = std::apply(Impl, std::move(values));
            return make_object<T>(type, std::move(value));
        });
    }
};

// The C entry for a fast-call function or method, as the method table wants it.
template <class Callable>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return Callable::call(self, args, nargs, kwnames); });
}

template <class Callable>
inline PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<Callable>));
}

template <class Callable>
inline PyCFunction noargs() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Callable::entry));
}

inline constexpr int fastcall_flags = METH_FASTCALL | METH_KEYWORDS;

}  // namespace tavu::frame
