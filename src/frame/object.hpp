// Python objects that own one C++ value, their borrow counter, and the classes that declare them.
#pragma once

#include "frame/errors.hpp"

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace tavu::frame {

// Layout: the interpreter's header, the value, the borrow counter (0 free, k > 0 shared by k
// calls, -1 held exclusively), and whether the value was constructed. The interpreter zero-fills
// new instances, so an instance that did not come from the class's constructor (PyPy lets
// object.__new__ make one) has `constructed == false` and is never used or destroyed as a T.
template <class T>
struct Object {
    PyObject header;
    T value;
    std::atomic<std::int64_t> borrow;
    bool constructed;
};

// A class as Python sees it: name, docstring and method table. The type object is made from it
// once, on first need, and kept for the process (`type`).
struct ClassDecl {
    const char* name;       // "LegendreBasis"
    const char* type_name;  // "builtins.LegendreBasis"
    const char* doc;        // text signature block, then the prose
    PyMethodDef* methods;
    newfunc tp_new;
    destructor tp_dealloc;
    int basic_size;
    PyTypeObject* type = nullptr;
};

// The class's type object, made if needed. On failure: RuntimeError
// "An error occurred while initializing class <name>" with the interpreter's error as cause.
PyTypeObject* type_object(ClassDecl& decl);

class SharedBorrow {
public:
    explicit SharedBorrow(std::atomic<std::int64_t>& counter) : counter_(counter) {
        std::int64_t seen = counter_.load(std::memory_order_relaxed);
        do {
            if (seen == -1) {
                throw_new(PyExc_RuntimeError, "Already mutably borrowed");
            }
        } while (!counter_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
    }
    ~SharedBorrow() { counter_.fetch_sub(1, std::memory_order_release); }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    std::atomic<std::int64_t>& counter_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(std::atomic<std::int64_t>& counter) : counter_(counter) {
        std::int64_t expected = 0;
        if (!counter_.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            throw_new(PyExc_RuntimeError, "Already borrowed");
        }
    }
    ~ExclusiveBorrow() { counter_.store(0, std::memory_order_release); }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    std::atomic<std::int64_t>& counter_;
};

// TypeError "'{class}' object was not initialized by its constructor".
[[noreturn]] void throw_not_constructed(const ClassDecl& decl);

// `self` must be a constructed instance of the class; else TypeError
// "'{type}' object cannot be cast as '{class}'".
template <class T>
Object<T>& checked_self(PyObject* self, ClassDecl& decl) {
    if (!PyObject_TypeCheck(self, decl.type)) [[unlikely]] {
        throw_cannot_cast(self, decl.name);
    }
    auto& object = *reinterpret_cast<Object<T>*>(self);
    if (!object.constructed) [[unlikely]] {
        throw_not_constructed(decl);
    }
    return object;
}

// The constructor of `decl` makes instances of its class and of subclasses only. CPython checks
// this before the constructor runs; PyPy 3.9 does not, so `X.__new__(Y)` would lay a value out in
// an instance of another class. TypeError "X.__new__(Y): Y is not a subtype of X" otherwise.
void check_constructed_type(PyTypeObject* type, const ClassDecl& decl);

// Allocates an instance of `type` through its tp_alloc and moves `value` into it. If the
// allocation fails, `value` is destroyed by the caller's scope and the interpreter's error raised.
template <class T>
PyRef make_object(PyTypeObject* type, T&& value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef object(alloc(type, 0));
    if (!object) {
        throw_python_error();
    }
    auto* o = reinterpret_cast<Object<T>*>(object.get());
    new (&o->value) T(std::move(value));
    new (&o->borrow) std::atomic<std::int64_t>(0);
    o->constructed = true;
    return object;
}

template <class T>
void dealloc(PyObject* self) noexcept {
    auto* o = reinterpret_cast<Object<T>*>(self);
    if (o->constructed) {
        o->value.~T();
        o->borrow.~atomic();
    }
    PyTypeObject* type = Py_TYPE(self);
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);  // instances of heap types hold a reference to their type
}

}  // namespace tavu::frame
