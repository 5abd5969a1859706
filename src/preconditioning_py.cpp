#include "preconditioning_py.hpp"

#include "frame/entry.hpp"
#include "preconditioning.hpp"

namespace tavu::python {
namespace {

using namespace frame;
using Transform = EigenBasisTransformLowestOrder;

constexpr Signature new_sig{"EigenBasisTransformLowestOrder.__new__()", {"n_t", "T"}};
Transform transform_new(std::uint64_t n_t, double T) { return Transform(n_t, T); }

constexpr Signature forward_sig{"EigenBasisTransformLowestOrder.forward_transform()", {"input"}};
constexpr Signature inverse_sig{"EigenBasisTransformLowestOrder.inverse_transform()", {"input"}};
constexpr Signature eigenvalue_sig{"EigenBasisTransformLowestOrder.get_generalized_eigenvalue()",
                                   {"l", "n_terms"}};
constexpr Signature eigenvalues_sig{"EigenBasisTransformLowestOrder.get_generalized_eigenvalues()",
                                    {"n_terms"}};

template <const Signature& Sig, auto Impl, class... Kinds>
using transform_method = method<Transform, eigen_basis_transform_lowest_order_class, Sig, Impl,
                                Access::shared, Kinds...>;

PyMethodDef transform_methods[] = {
    {"forward_transform", fastcall<transform_method<forward_sig, &Transform::forward_transform, Sequence>>(),
     fastcall_flags, "forward_transform($self, input)\n--\n\n"},
    {"inverse_transform", fastcall<transform_method<inverse_sig, &Transform::inverse_transform, Sequence>>(),
     fastcall_flags, "inverse_transform($self, input)\n--\n\n"},
    {"get_generalized_eigenvalue",
     fastcall<transform_method<eigenvalue_sig, &Transform::get_generalized_eigenvalue, Int, Int>>(),
     fastcall_flags, "get_generalized_eigenvalue($self, l, n_terms)\n--\n\n"},
    {"get_generalized_eigenvalues",
     fastcall<transform_method<eigenvalues_sig,
                               static_cast<std::vector<double> (Transform::*)(std::uint64_t) const>(
                                   &Transform::get_generalized_eigenvalues),
                               Int>>(),
     fastcall_flags, "get_generalized_eigenvalues($self, n_terms)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassDecl eigen_basis_transform_lowest_order_class{
    "EigenBasisTransformLowestOrder",
    "builtins.EigenBasisTransformLowestOrder",
    "EigenBasisTransformLowestOrder(n_t, T)\n--\n\n",
    transform_methods,
    constructor<Transform, eigen_basis_transform_lowest_order_class, new_sig, transform_new, Int, Float>::entry,
    dealloc<Transform>,
    sizeof(Object<Transform>)};

}  // namespace tavu::python
