/* Where CPython 3.11 keeps the state that tells whether the interpreter is finalizing: the word
 * that take_gil reads to decide whether a thread that asks for the interpreter lock is ended.
 * _Py_IsFinalizing() reads the same word, but as a call into the interpreter; our references read
 * it on every release (see ref.hpp), so they read it themselves. The layout comes from the
 * interpreter's own headers, which C++ cannot include (they use C11 atomics). CPython only; built
 * into the module of a CPython build. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include <internal/pycore_runtime.h>

#include <stdint.h>

uintptr_t* const tavu_finalizing_state = (uintptr_t*)&_PyRuntime._finalizing._value;
#endif
