// Owning reference to a Python object.
#pragma once

#include "frame/compat.hpp"

#include <atomic>
#include <utility>

namespace tavu::frame {

// Releasing a reference needs the interpreter lock. Our code always holds it while it runs, except
// on one path: CPython ends a daemon thread that asks for the lock back during finalization with
// pthread_exit, and the forced unwind runs the destructors of our frames on a thread without the
// lock (the Python code that our conversions call, a `__float__` or an iterator, may give the lock
// up). Such a thread keeps what it holds; the process is ending.
//
// `interpreter_exiting` is set by the exit function that module initialisation registers with
// `atexit`; CPython runs the exit functions before it ends any thread. Until then a release costs
// one load; from then on each release asks the interpreter. (Late in finalization PyGILState_Check
// no longer knows and answers yes, hence the finalization test first.)
inline std::atomic<bool> interpreter_exiting{false};

inline bool may_release_references() noexcept {
    if (!interpreter_exiting.load(std::memory_order_acquire)) [[likely]] {
        return true;
    }
    return !interpreter_finalizing() && PyGILState_Check();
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
