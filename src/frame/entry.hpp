// The entry points that the interpreter calls. Each one is an instantiation of a template here:
// bind the arguments (signature record), check and borrow `self`, convert the parameters in
// declaration order, call the plain `_impl` function, convert its result. `guarded` is the only
// place where C++ failures become Python exceptions; no entry point has a try/catch of its own.
//
// Declaring a callable takes a signature record and an `_impl`:
//   constexpr Signature sum_sig{"sum_as_string()", {"a", "b"}};
//   std::string sum_impl(std::uint64_t a, std::uint64_t b);
//   PyMethodDef{"sum_as_string", fastcall<function<sum_sig, sum_impl>>(), ...}
// The kind of each parameter follows from the `_impl`'s parameter type (kind_of), and the record
// must name exactly the `_impl`'s parameters (a method's object not counted); a mismatch, a type
// no kind converts to, or a parameter taken by non-const reference does not compile.
#pragma once

#include "frame/convert.hpp"
#include "frame/object.hpp"
#include "frame/signature.hpp"

#include <functional>
#include <tuple>
#include <type_traits>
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

template <class... T>
struct type_list {};

// What an `_impl` takes: its parameter types and, for a member function, its class and whether
// the function is const.
template <class F>
struct impl_traits {
    static_assert(sizeof(F) == 0, "an _impl must be a function or a member function");
    using parameters = type_list<>;
    using member_of = void;
    static constexpr bool const_member = false;
};
template <class R, class... A>
struct impl_traits<R (*)(A...)> {
    using parameters = type_list<A...>;
    using member_of = void;
    static constexpr bool const_member = false;
};
template <class R, class... A>
struct impl_traits<R (*)(A...) noexcept> : impl_traits<R (*)(A...)> {};
template <class R, class C, class... A>
struct impl_traits<R (C::*)(A...)> {
    using parameters = type_list<A...>;
    using member_of = C;
    static constexpr bool const_member = false;
};
template <class R, class C, class... A>
struct impl_traits<R (C::*)(A...) noexcept> : impl_traits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct impl_traits<R (C::*)(A...) const> : impl_traits<R (C::*)(A...)> {
    static constexpr bool const_member = true;
};
template <class R, class C, class... A>
struct impl_traits<R (C::*)(A...) const noexcept> : impl_traits<R (C::*)(A...) const> {};

// Stands in for the kind of a parameter that has none, so that the failed check is the only error.
template <class Value>
struct no_kind {
    using type = Value;
    static type convert(PyObject* object);
};

// The kind of one `_impl` parameter; the failing check names the parameter's type in its context.
template <class Param>
struct parameter_kind {
    using value_type = std::remove_cvref_t<Param>;
    using kind = typename kind_of<value_type>::type;
    static_assert(!std::is_void_v<kind>,
                  "an _impl parameter has a type that no argument converts to; take std::uint64_t, "
                  "double, std::vector<double>, std::span<const double> or std::string");
    static_assert(!std::is_reference_v<Param> ||
                      (std::is_lvalue_reference_v<Param> && std::is_const_v<std::remove_reference_t<Param>>),
                  "an _impl parameter is taken by reference that is not const&; take it by value or by const&");
    using type = std::conditional_t<std::is_void_v<kind>, no_kind<value_type>, kind>;
};

// The kinds of a callable's parameters (a method's object excluded), checked against its record.
template <const Signature& Sig, class Params>
struct parameter_kinds;
template <const Signature& Sig, class... Params>
struct parameter_kinds<Sig, type_list<Params...>> {
    static_assert(Sig.count == sizeof...(Params),
                  "the signature record names a different number of parameters than the _impl takes");
    using type = type_list<typename parameter_kind<Params>::type...>;
};

template <class... Kinds, std::size_t... I>
std::tuple<typename Kinds::type...> convert_bound(const Signature& sig, const Bound& bound,
                                                  std::index_sequence<I...>) {
    // Braced initialisation converts left to right: the first failing parameter is reported.
    return std::tuple<typename Kinds::type...>{convert_argument<Kinds>(bound[I], sig.parameters[I])...};
}

template <class... Kinds>
std::tuple<typename Kinds::type...> convert_bound(const Signature& sig, const Bound& bound, type_list<Kinds...>) {
    return convert_bound<Kinds...>(sig, bound, std::index_sequence_for<Kinds...>{});
}

template <class Result>
PyRef result_to_python(Result&& result) {
    return to_python(std::forward<Result>(result));
}

// Module function: Impl(plain arguments...).
template <const Signature& Sig, auto Impl>
struct function {
    using kinds = typename parameter_kinds<Sig, typename impl_traits<decltype(Impl)>::parameters>::type;

    static PyRef call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const Bound bound = bind_fastcall(Sig, args, nargs, kwnames);
        auto values = convert_bound(Sig, bound, kinds{});
        return result_to_python(std::apply(Impl, std::move(values)));
    }
};

enum class Access { shared, exclusive };

// The parameters of a method's `_impl` after its object: all of a member function of T's, the
// rest of a free function's that takes the object first (const T& for shared access, T& or
// const T& for exclusive access).
template <class T, Access Mode, auto Impl, class Traits = impl_traits<decltype(Impl)>,
          bool Member = !std::is_void_v<typename Traits::member_of>, class Params = typename Traits::parameters>
struct method_parameters {
    static_assert(sizeof(T) == 0, "a method's _impl takes its object first, as const T& or T&");
    using type = type_list<>;
};
template <class T, Access Mode, auto Impl, class Traits, class... A>
struct method_parameters<T, Mode, Impl, Traits, true, type_list<A...>> {
    static_assert(std::is_base_of_v<typename Traits::member_of, T>,
                  "a method's _impl is a member function of another class");
    static_assert(Mode == Access::exclusive || Traits::const_member,
                  "a method with shared access has an _impl that is not a const member function");
    using type = type_list<A...>;
};
template <class T, Access Mode, auto Impl, class Traits, class Self, class... A>
struct method_parameters<T, Mode, Impl, Traits, false, type_list<Self, A...>> {
    static_assert(std::is_lvalue_reference_v<Self> && std::is_same_v<std::remove_cvref_t<Self>, T>,
                  "a method's _impl takes its object first, as const T& or T&");
    static_assert(Mode == Access::exclusive || std::is_const_v<std::remove_reference_t<Self>>,
                  "a method with shared access has an _impl that takes its object as T&, not const T&");
    using type = type_list<A...>;
};

// Method: Impl(const T& value, plain arguments...) under a shared borrow, or Impl(T& value, ...)
// under the exclusive one; Impl may be a member function of T.
template <class T, ClassDecl& Decl, const Signature& Sig, auto Impl, Access Mode>
struct method {
    using kinds = typename parameter_kinds<Sig, typename method_parameters<T, Mode, Impl>::type>::type;

    static PyRef call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const Bound bound = bind_fastcall(Sig, args, nargs, kwnames);
        Object<T>& object = checked_self<T>(self, Decl);
        if constexpr (Mode == Access::exclusive) {
            ExclusiveBorrow borrow(object.borrow);
            auto values = convert_bound(Sig, bound, kinds{});
            return result_to_python(std::apply(
                [&](auto&&... a) { return std::invoke(Impl, object.value, std::move(a)...); },
                std::move(values)));
        } else {
            SharedBorrow borrow(object.borrow);
            auto values = convert_bound(Sig, bound, kinds{});
            const T& value = object.value;
            return result_to_python(std::apply(
                [&](auto&&... a) { return std::invoke(Impl, value, std::move(a)...); }, std::move(values)));
        }
    }
};

// Method without parameters (METH_NOARGS): Impl(const T& value) under a shared borrow.
template <class T, ClassDecl& Decl, auto Impl>
struct noargs_method {
    static_assert(std::is_same_v<typename method_parameters<T, Access::shared, Impl>::type, type_list<>>,
                  "a method without parameters has an _impl that takes more than its object");

    static PyObject* entry(PyObject* self, PyObject*) {
        return guarded([&] {
            Object<T>& object = checked_self<T>(self, Decl);
            SharedBorrow borrow(object.borrow);
            return result_to_python(std::invoke(Impl, std::as_const(object.value)));
        });
    }
};

// Constructor (tp_new): Impl(plain arguments...) returns the value moved into the new object.
template <class T, ClassDecl& Decl, const Signature& Sig, auto Impl>
struct constructor {
    using kinds = typename parameter_kinds<Sig, typename impl_traits<decltype(Impl)>::parameters>::type;

    static PyObject* entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded([&] {
            check_constructed_type(type, Decl);
            const Bound bound = bind_classic(Sig, args, kwargs);
            auto values = convert_bound(Sig, bound, kinds{});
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
