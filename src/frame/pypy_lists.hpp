// Lists of numbers on PyPy without boxing every item through the C API.
//
// PyPy stores a list that holds only plain floats or plain ints unboxed (its float, integer and
// int-or-float strategies). Reading such a list item by item through the C API makes a C-level
// object for every item and switches the caller's list to a slower representation for the rest of
// its life; building a list item by item makes a C-level float or int per item, memory that
// PyPy's collector does not count. Both directions therefore run at interpreter level, in small
// functions compiled once into a private namespace and handed the address of memory we own:
//
// - in: __pypy__.strategy of the list tells whether it holds only plain floats and ints, then
//   _cffi_backend.newp takes the numbers in one step into a cffi array of fixed length (without
//   calling any of their methods) and _cffi_backend.memmove writes them to our memory;
// - out: _cffi_backend.unpack makes the list of floats or ints from our memory.
//
// The address and the count reach the functions through a box made once, so the only C-level
// object made per call is the result list. No buffer protocol, no bytes or memoryview object crosses into C: in PyPy 7.3
// those are partly never freed, and the collector does not see what they hold.
//
// What these functions use (the strategy function, the cffi and collector functions) is looked
// up once at module initialisation and checked there to be the interpreter's own (no class or
// function written in Python passes) and to give the right numbers on known values; otherwise the
// bulk paths stay off and every list goes item by item. On CPython none of this is compiled.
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

// The doubles of an exact list held in the float, integer or int-or-float strategy (and of an empty
// list); nothing for any other list, which the caller then converts item by item (through its
// iterator, which leaves the list's representation alone).
std::optional<std::vector<double>> pypy_list_values(PyObject* list);

// A new list of floats with these values; a null reference when the bulk path is not available,
// in which case the caller builds the list item by item.
PyRef pypy_float_list(std::span<const double> values);

// The triplets as a new 3-tuple (list of int, list of int, list of float); a null reference when
// the bulk path is not available or an index does not fit a signed 64-bit word.
PyRef pypy_triplets(const transformations::Triplets& triplets);

}  // namespace tavu::frame

#endif
