// Lists of numbers on PyPy without boxing every item through the C API.
//
// PyPy stores a list of plain floats or plain ints unboxed (its float, integer and int-or-float
// strategies). Reading such a list item by item through the C API makes a C-level object for every
// item and switches the caller's list to a slower representation for the rest of its life;
// building a list item by item costs a C-level float or int per item, memory that PyPy's
// collector does not see. Both directions therefore stay at interpreter level:
//
// - in: __pypy__.strategy tells what the list holds; array('d') (or array('l') for ints) copies
//   it in one step, and the doubles are read from the array's own storage at the address that
//   array.buffer_info() reports. The strategy query and the copy are two calls of builtins made
//   back to back from C, so no Python code (no other thread, no signal handler) runs between them,
//   and no user code runs at all: the strategy guarantees plain floats and ints.
// - out: _cffi_backend.unpack makes a list of floats or ints from memory that the caller owns,
//   through a small function compiled once into a private namespace.
//
// Neither path uses the buffer protocol or makes a C-level bytes, array or memoryview object that
// outlives the call. The objects used (the strategy function, the array type, the cffi
// functions) are taken once at module initialisation and checked there to be the interpreter's
// own (no class or function written in Python can pass) and to work on known values; otherwise
// the bulk paths stay off and every list goes item by item. On CPython none of this is compiled.
#pragma once

#include "frame/ref.hpp"
#include "transformations/sparse_matrix_tools.hpp"

#include <optional>
#include <span>
#include <vector>

#if defined(PYPY_VERSION)

namespace tavu::frame {

// Looks up and checks the interpreter objects that the bulk paths use. Called once, when the
// module is first initialised; leaves no error set whatever happens.
void pypy_lists_init() noexcept;

// The doubles of an exact list held in the float, integer or int-or-float strategy; nothing for
// any other list, which the caller then converts item by item (through its iterator, which
// leaves the list's representation alone).
std::optional<std::vector<double>> pypy_list_values(PyObject* list);

// A new list of floats with these values; a null reference when the bulk path is not available,
// in which case the caller builds the list item by item.
PyRef pypy_float_list(std::span<const double> values);

// The triplets as a new 3-tuple (list of int, list of int, list of float); a null reference when
// the bulk path is not available or an index does not fit a signed 64-bit word.
PyRef pypy_triplets(const transformations::Triplets& triplets);

}  // namespace tavu::frame

#endif
