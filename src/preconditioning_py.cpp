#include "preconditioning_py.hpp"

#include "frame/entry.hpp"
#include "panic.hpp"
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

#if defined(PYPY_VERSION)
// PyPy builds a list of floats fastest in one piece, after the computation.
PyRef eigenvalues_impl(const Transform& transform, std::uint64_t n_terms) {
    const std::unique_ptr<double[]> values = transform.get_generalized_eigenvalues(n_terms, nullptr, nullptr);
    return to_python(std::span<const double>(values.get(), static_cast<std::size_t>(transform.n_t)));
}
#else
// On CPython making the float objects costs about as much as computing the values on all workers,
// so the calling thread makes them for the entries that are final while the workers compute the
// rest. The list itself is made before the workers start: making it may run the garbage collector
// and with it any Python code, which must not happen while this thread holds the pool. Making
// floats never does (they are not tracked by the collector).
struct EigenvaluesList {
    PyObject* list;
    bool failed = false;
};

void eigenvalues_ready(void* context, std::span<const double> entries, std::uint64_t begin) noexcept {
    auto& target = *static_cast<EigenvaluesList*>(context);
    if (target.failed) {
        return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(entries[i]);
        if (item == nullptr) {
            target.failed = true;
            return;
        }
        PyList_SET_ITEM(target.list, static_cast<Py_ssize_t>(begin + i), item);
    }
}

PyRef eigenvalues_impl(const Transform& transform, std::uint64_t n_terms) {
    // One list slot per entry, as large as the entries themselves.
    const std::size_t bytes = checked_bytes(transform.n_t, sizeof(double));
    PyRef list(PyList_New(static_cast<Py_ssize_t>(transform.n_t)));
    if (!list) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PyErr_Clear();
            throw AllocationFailure(bytes);
        }
        throw_python_error();
    }
    EigenvaluesList target{list.get()};
    (void)transform.get_generalized_eigenvalues(n_terms, &target, &eigenvalues_ready);
    if (target.failed) {
        throw_api_failure();
    }
    return list;
}
#endif

template <const Signature& Sig, auto Impl>
using transform_method = method<Transform, eigen_basis_transform_lowest_order_class, Sig, Impl, Access::shared>;

PyMethodDef transform_methods[] = {
    {"forward_transform", fastcall<transform_method<forward_sig, &Transform::forward_transform>>(),
     fastcall_flags, "forward_transform($self, input)\n--\n\n"},
    {"inverse_transform", fastcall<transform_method<inverse_sig, &Transform::inverse_transform>>(),
     fastcall_flags, "inverse_transform($self, input)\n--\n\n"},
    {"get_generalized_eigenvalue",
     fastcall<transform_method<eigenvalue_sig, &Transform::get_generalized_eigenvalue>>(),
     fastcall_flags, "get_generalized_eigenvalue($self, l, n_terms)\n--\n\n"},
    {"get_generalized_eigenvalues",
     fastcall<transform_method<eigenvalues_sig, eigenvalues_impl>>(),
     fastcall_flags, "get_generalized_eigenvalues($self, n_terms)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

ClassDecl eigen_basis_transform_lowest_order_class{
    "EigenBasisTransformLowestOrder",
    "builtins.EigenBasisTransformLowestOrder",
    "EigenBasisTransformLowestOrder(n_t, T)\n--\n\n",
    transform_methods,
    constructor<Transform, eigen_basis_transform_lowest_order_class, new_sig, transform_new>::entry,
    dealloc<Transform>,
    sizeof(Object<Transform>)};

}  // namespace tavu::python
