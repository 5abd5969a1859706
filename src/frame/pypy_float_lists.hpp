// Lists of floats on PyPy without boxing every item.
//
// PyPy stores a list that holds only floats unboxed (its "float strategy"). Reading such a list
// item by item through the C API makes PyPy create a C-level object for every item and switches
// the caller's list to a slower representation for good; building a result list item by item
// costs about 0.3 µs per float. Both directions go through array('d') instead, which PyPy copies
// in one step: the values are the same doubles, bit for bit, and no Python code of the caller
// runs. On CPython these helpers are not compiled; the item-by-item paths are fast there.
#pragma once

#include "frame/ref.hpp"

#include <optional>
#include <span>
#include <vector>

#if defined(PYPY_VERSION)

namespace tavu::frame {

// The doubles of an exact list held in PyPy's float strategy; nothing for any other object, in
// which case the caller converts item by item.
std::optional<std::vector<double>> pypy_float_list_values(PyObject* object);

// A new list of floats with these values, held in the float strategy; a null reference when the
// bulk path is not available, in which case the caller builds the list item by item.
PyRef pypy_float_list(std::span<const double> values);

}  // namespace tavu::frame

#endif
