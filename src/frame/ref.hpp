// Owning reference to a Python object.
#pragma once

#include "frame/compat.hpp"

#include <utility>

namespace tavu::frame {

// Releasing a reference needs the interpreter lock. Our code always holds it while it runs, except
// on one path: CPython ends a daemon thread that asks for the lock back during finalization with
// pthread_exit, and the forced unwind runs the destructors of our frames on a thread without the
// lock (the Python code that our conversions call, a `__float__` or an iterator, may give the lock
// up). Such a thread keeps what it holds; the process is ending.
//
// CPython ends a thread only after that thread itself read the interpreter's finalizing state as
// set (take_gil), and the state is not cleared again before the process ends (only a new
// Py_Initialize would), so on the thread being unwound the same read answers yes as well. We give
// the lock up nowhere ourselves, so no other release runs without it. Exit functions (atexit) are
// no part of this: they run before finalization starts, and a program may clear them. The price is
// a release on the finalizing thread itself, which keeps its reference too. A release costs one
// load and a test more (compat.hpp).
//
// PyPy never ends a thread: one that asks for the lock back after the interpreter ended waits for
// it until the process is gone, and our code always runs on with the lock held.
inline bool may_release_references() noexcept {
#if defined(PYPY_VERSION)
    return true;
#else
    return !interpreter_finalizing();
#endif
}

class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over a new reference (may be null).
    explicit PyRef(PyObject* owned) noexcept : ptr_(owned) {}
    static PyRef borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            give_back(std::exchange(ptr_, std::exchange(other.ptr_, nullptr)));
        }
        return *this;
    }
    ~PyRef() { give_back(ptr_); }

    PyObject* get() const noexcept { return ptr_; }
    PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    static void give_back(PyObject* object) noexcept {
        if (object != nullptr && may_release_references()) {
            Py_DECREF(object);
        }
    }

    PyObject* ptr_ = nullptr;
};

}  // namespace tavu::frame
