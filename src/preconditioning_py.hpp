// Python class EigenBasisTransformLowestOrder.
#pragma once

#include "frame/object.hpp"

namespace tavu::python {

extern frame::ClassDecl eigen_basis_transform_lowest_order_class;

}  // namespace tavu::python
