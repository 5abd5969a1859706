// Differences between the interpreters we build for: Debian's PyPy 3.9 (cpyext) and CPython 3.11.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>

namespace tavu::frame {

inline PyObject* new_ref(PyObject* o) noexcept {
    Py_INCREF(o);
    return o;
}

// A builtin function bound to the module, carrying the module's name. PyPy 3.9 has no PyCMethod_New.
inline PyObject* new_module_function(PyMethodDef* def, PyObject* module, PyObject* module_name) noexcept {
#if defined(PYPY_VERSION)
    return PyCFunction_NewEx(def, module, module_name);
#else
    return PyCMethod_New(def, module, module_name, nullptr);
#endif
}

#if !defined(PYPY_VERSION) && PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
extern "C" std::uintptr_t* const tavu_finalizing_state;  // finalizing_state.c
#endif

// Whether the interpreter is being finalized; stays true after finalization ended. On CPython 3.11
// one relaxed load of the word that _Py_IsFinalizing() reads (the thread that finalizes, or null),
// without the call. CPython 3.13 names the call Py_IsFinalizing; PyPy 3.9 has the underscored name.
inline bool interpreter_finalizing() noexcept {
#if !defined(PYPY_VERSION) && PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    return std::atomic_ref<std::uintptr_t>(*tavu_finalizing_state).load(std::memory_order_relaxed) != 0;
#elif !defined(PYPY_VERSION) && PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

}  // namespace tavu::frame
