// Python function h12_seminorm.
#pragma once

#include "frame/compat.hpp"

namespace tavu::python {

extern PyMethodDef h12_seminorm_def;

}  // namespace tavu::python
