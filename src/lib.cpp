// The module `tavu`: its initialisation, its function and class tables, and the Python-facing
// classes and functions of the piecewise polynomial bases and the sine/cosine transforms.
//
// Each callable is declared by a signature record, a docstring (text signature block, then the
// prose) and a plain `_impl`; the templates of frame/entry.hpp do the rest.
#include "frame/entry.hpp"
#include "frame/module.hpp"
#include "panic.hpp"
#include "norms_py.hpp"
#include "piecewise_polynomials/callables.hpp"
#include "preconditioning_py.hpp"
#include "transformations/legendre_to_hilbert_basis.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavu {
namespace {

using namespace frame;

// ---- sum_as_string -------------------------------------------------------------------------

constexpr Signature sum_as_string_sig{"sum_as_string()", {"a", "b"}};
// The text before "\n--\n\n" is the signature that CPython exposes as __text_signature__; the
// prose follows it. The binding errors use the Signature's display name, so three positional
// arguments give "sum_as_string() takes 2 positional arguments but 3 were given".
constexpr char sum_as_string_doc[] =
    "sum_as_string(a, b)\n--\n\nFormats the sum of two numbers as string.";

// The sum is taken modulo 2^64.
std::string sum_as_string_impl(std::uint64_t a, std::uint64_t b) { return std::to_string(a + b); }

// ---- compute_sine_base_coefficients, compute_sine_base_coefficients_pw_constants ------------

constexpr Signature sine_coefficients_sig{"compute_sine_base_coefficients()",
                                          {"n_modes", "lagrange_dofs", "n_t", "degree", "T"}};
// This docstring has only the signature block and no prose; the same holds for most of the
// docstrings below.
constexpr char sine_coefficients_doc[] =
    "compute_sine_base_coefficients(n_modes, lagrange_dofs, n_t, degree, T)\n--\n\n";
// The parameter names in sine_coefficients_sig follow this function's parameters in order, and
// binding fills the slots in that order, so the two lists must change together.
std::vector<double> sine_coefficients(std::uint64_t n_modes, std::vector<double> lagrange_dofs,
                                      std::uint64_t n_t, std::uint64_t degree, double T) {
    return transformations::compute_sine_base_coefficients(n_modes, lagrange_dofs, n_t, degree, T);
}

constexpr Signature sine_coefficients_pw_sig{"compute_sine_base_coefficients_pw_constants()",
                                             {"n_modes", "dofs", "n_t"}};
constexpr char sine_coefficients_pw_doc[] =
    "compute_sine_base_coefficients_pw_constants(n_modes, dofs, n_t)\n--\n\n";
std::vector<double> sine_coefficients_pw(std::uint64_t n_modes, std::vector<double> dofs, std::uint64_t n_t) {
    // The converted list is moved on to the transform rather than copied.
    return transformations::compute_sine_base_coefficients_pw_constants(n_modes, std::move(dofs), n_t);
}

// ---- get_lagrange_points, lagrange_to_legendre_basis_transformation -----------------------

constexpr Signature get_lagrange_points_sig{"get_lagrange_points()", {"degree", "n_t", "T"}};
// get_lagrange_points and lagrange_to_legendre_basis_transformation are registered with the
// piecewise_polynomials functions themselves as implementations, so these signatures have to match
// those functions' parameters in count and order.
constexpr char get_lagrange_points_doc[] = "get_lagrange_points(degree, n_t, T)\n--\n\n";

constexpr Signature lagrange_to_legendre_sig{"lagrange_to_legendre_basis_transformation()",
                                             {"degree", "n_t"}};
constexpr char lagrange_to_legendre_doc[] = "lagrange_to_legendre_basis_transformation(degree, n_t)\n--\n\n";

// ---- LegendreToHilbertBasis -----------------------------------------------------------------

using transformations::LegendreToHilbertBasis;

constexpr Signature hilbert_new_sig{"LegendreToHilbertBasis.__new__()", {"n_modes", "n_t", "degree", "basis_type"}};
LegendreToHilbertBasis hilbert_new(std::uint64_t n_modes, std::uint64_t n_t, std::uint64_t degree,
                                   std::string basis_type) {
    // The basis type arrives as a Python string and is turned into the library's value by
    // parse_basis_type before the transform is built.
    return LegendreToHilbertBasis(n_modes, n_t, degree, transformations::parse_basis_type(basis_type));
}

// The converted list is handed over, so the transform runs in its storage.
std::vector<double> hilbert_apply(const LegendreToHilbertBasis& self, std::vector<double> legendre_dofs) {
    return self.apply(std::move(legendre_dofs));
}
std::vector<double> hilbert_apply_fft(const LegendreToHilbertBasis& self, std::vector<double> legendre_dofs) {
    return self.apply_fft(std::move(legendre_dofs));
}
// The name apply_ftt_transpose is used as it stands in the Python method, its Signature and the
// C++ member.
std::vector<double> hilbert_apply_ftt_transpose(const LegendreToHilbertBasis& self, std::vector<double> fft_dofs) {
    return self.apply_ftt_transpose(std::move(fft_dofs));
}

constexpr Signature hilbert_apply_sig{"LegendreToHilbertBasis.apply()", {"legendre_dofs"}};
constexpr Signature hilbert_apply_fft_sig{"LegendreToHilbertBasis.apply_fft()", {"legendre_dofs"}};
constexpr Signature hilbert_apply_ftt_transpose_sig{"LegendreToHilbertBasis.apply_ftt_transpose()", {"fft_dofs"}};

// Declared ahead because hilbert_class needs the table's address while the table's entries name
// hilbert_class as a template argument; this declaration breaks that cycle.
extern PyMethodDef hilbert_methods[];
// The class docstring is only the constructor's text signature, whose parameters must agree with
// hilbert_new_sig.
ClassDecl hilbert_class{
    "LegendreToHilbertBasis",
    "builtins.LegendreToHilbertBasis",
    "LegendreToHilbertBasis(n_modes, n_t, degree, basis_type)\n--\n\n",
    hilbert_methods,
    constructor<LegendreToHilbertBasis, hilbert_class, hilbert_new_sig, hilbert_new>::entry,
    dealloc<LegendreToHilbertBasis>,
    sizeof(Object<LegendreToHilbertBasis>)};

// Fixes the type, the class and shared access, so each fast-call entry of the table below names
// only its signature and implementation.
template <const Signature& Sig, auto Impl>
using hilbert_method = method<LegendreToHilbertBasis, hilbert_class, Sig, Impl, Access::shared>;

// The table ends with an all-null entry, as CPython requires of a PyMethodDef array. The two
// matrix getters use METH_NOARGS and call the member functions directly, so they bind no
// Signature.
PyMethodDef hilbert_methods[] = {
    {"apply", fastcall<hilbert_method<hilbert_apply_sig, hilbert_apply>>(), fastcall_flags,
     "apply($self, legendre_dofs)\n--\n\n"
     "this routine assumes [d_0, d_1, ...], where d_i are the coefficients of i-th degree"},
    {"apply_fft", fastcall<hilbert_method<hilbert_apply_fft_sig, hilbert_apply_fft>>(),
     fastcall_flags, "apply_fft($self, legendre_dofs)\n--\n\n"},
    {"apply_ftt_transpose",
     fastcall<hilbert_method<hilbert_apply_ftt_transpose_sig, hilbert_apply_ftt_transpose>>(),
     fastcall_flags, "apply_ftt_transpose($self, fft_dofs)\n--\n\n"},
    {"get_extension_matrix",
     noargs<noargs_method<LegendreToHilbertBasis, hilbert_class, &LegendreToHilbertBasis::get_extension_matrix>>(),
     METH_NOARGS, "get_extension_matrix($self)\n--\n\n"},
    {"get_compound_filter_matrix",
     noargs<noargs_method<LegendreToHilbertBasis, hilbert_class,
                          &LegendreToHilbertBasis::get_compound_filter_matrix>>(),
     METH_NOARGS, "get_compound_filter_matrix($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- LegendreBasis --------------------------------------------------------------------------

struct LegendreBasis {
    // degree, n_t and T are kept next to the basis built from them. They agree with it only
    // because legendre_basis_new builds both from the same values and no method here changes
    // either.
    std::uint64_t degree;
    std::uint64_t n_t;
    double T;
    piecewise_polynomials::LegendreBasis basis;
};

constexpr Signature legendre_basis_new_sig{"LegendreBasis.__new__()", {"degree", "n_t", "T"}};
LegendreBasis legendre_basis_new(std::uint64_t degree, std::uint64_t n_t, double T) {
    return {degree, n_t, T, piecewise_polynomials::LegendreBasis{degree, n_t, T}};
}

extern PyMethodDef legendre_basis_methods[];
ClassDecl legendre_basis_class{
    "LegendreBasis",
    "builtins.LegendreBasis",
    "LegendreBasis(degree, n_t, T)\n--\n\n",
    legendre_basis_methods,
    constructor<LegendreBasis, legendre_basis_class, legendre_basis_new_sig, legendre_basis_new>::entry,
    dealloc<LegendreBasis>,
    sizeof(Object<LegendreBasis>)};

constexpr Signature legendre_basis_evaluate_at_sig{"LegendreBasis.evaluate_at()", {"t", "legendre_vals"}};
// The coefficients are converted from Python again on every call; LegendreBasisEvaluator keeps
// them between calls instead.
double legendre_basis_evaluate_at(const LegendreBasis& self, double t, std::vector<double> legendre_vals) {
    return piecewise_polynomials::evaluate_at(self.basis, t, legendre_vals);
}

constexpr Signature legendre_basis_all_sig{"LegendreBasis.evaluate_all_basis_functions()", {"t"}};
std::vector<double> legendre_basis_all(const LegendreBasis& self, double t) {
    return piecewise_polynomials::all_basis_functions(self.basis, t);
}

constexpr Signature legendre_basis_all_derivatives_sig{
    "LegendreBasis.evaluate_all_basis_function_derivatives()", {"t"}};
std::vector<double> legendre_basis_all_derivatives(const LegendreBasis& self, double t) {
    return piecewise_polynomials::all_basis_function_derivatives(self.basis, t);
}

PyMethodDef legendre_basis_methods[] = {
    {"evaluate_at",
     fastcall<method<LegendreBasis, legendre_basis_class, legendre_basis_evaluate_at_sig,
                     legendre_basis_evaluate_at, Access::shared>>(),
     fastcall_flags, "evaluate_at($self, t, legendre_vals)\n--\n\n"},
    {"evaluate_all_basis_functions",
     fastcall<method<LegendreBasis, legendre_basis_class, legendre_basis_all_sig, legendre_basis_all,
                     Access::shared>>(),
     fastcall_flags, "evaluate_all_basis_functions($self, t)\n--\n\n"},
    {"evaluate_all_basis_function_derivatives",
     fastcall<method<LegendreBasis, legendre_basis_class, legendre_basis_all_derivatives_sig,
                     legendre_basis_all_derivatives, Access::shared>>(),
     fastcall_flags, "evaluate_all_basis_function_derivatives($self, t)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- LegendreBasisEvaluator -----------------------------------------------------------------

struct LegendreBasisEvaluator {
    std::vector<double> dofs;  // always n_t*(degree + 1) values, in the coefficient layout
    piecewise_polynomials::LegendreBasis basis;
    // n_t and degree are kept so that set_dofs can work out the length it expects.
    std::uint64_t n_t;
    std::uint64_t degree;
};

constexpr Signature evaluator_new_sig{"LegendreBasisEvaluator.__new__()", {"degree", "n_t", "T"}};
LegendreBasisEvaluator evaluator_new(std::uint64_t degree, std::uint64_t n_t, double T) {
    // The braces follow the member order dofs, basis, n_t, degree, so n_t comes before degree
    // here, the reverse of the order of this function's parameters. The evaluation methods work on
    // the zero_coefficients values until the first set_dofs.
    return {piecewise_polynomials::zero_coefficients(degree, n_t),
            piecewise_polynomials::LegendreBasis{degree, n_t, T}, n_t, degree};
}

extern PyMethodDef legendre_basis_evaluator_methods[];
// The docstring holds the constructor's text signature, followed by one line of prose.
ClassDecl legendre_basis_evaluator_class{
    "LegendreBasisEvaluator",
    "builtins.LegendreBasisEvaluator",
    "LegendreBasisEvaluator(degree, n_t, T)\n--\n\n"
    "Class to evaluate legendre basis more often without copying the dofs from python each time",
    legendre_basis_evaluator_methods,
    constructor<LegendreBasisEvaluator, legendre_basis_evaluator_class, evaluator_new_sig, evaluator_new>::entry,
    dealloc<LegendreBasisEvaluator>,
    sizeof(Object<LegendreBasisEvaluator>)};

constexpr Signature evaluator_set_dofs_sig{"LegendreBasisEvaluator.set_dofs()", {"legendre_vals"}};
// The new coefficients replace the old ones only once they passed the length check.
None evaluator_set_dofs(LegendreBasisEvaluator& self, std::vector<double> legendre_vals) {
    // The converted list is compared with coefficient_count(degree, n_t). With the layout noted on
    // dofs, degree 2 and n_t 4 expect 4*(2 + 1) = 12 values, and any other length fails here
    // before dofs is touched.
    tavu::assert_eq(legendre_vals.size(), piecewise_polynomials::coefficient_count(self.degree, self.n_t),
                    "LegendreBasisEvaluator: set_dofs: input vector has wrong length");
    // The move assignment drops the previous coefficients; this method is the only one here that
    // writes dofs.
    self.dofs = std::move(legendre_vals);
    // None converts to the Python None that set_dofs returns.
    return {};
}

constexpr Signature evaluator_evaluate_at_sig{"LegendreBasisEvaluator.evaluate_at()", {"t"}};
double evaluator_evaluate_at(const LegendreBasisEvaluator& self, double t) {
    // Evaluates with the coefficients from the last set_dofs, or from the constructor if set_dofs
    // has not run yet.
    return piecewise_polynomials::evaluate_at(self.basis, t, self.dofs);
}

constexpr Signature evaluator_derivative_at_sig{"LegendreBasisEvaluator.evaluate_derivative_at()", {"t"}};
double evaluator_derivative_at(const LegendreBasisEvaluator& self, double t) {
    return piecewise_polynomials::evaluate_derivative_at(self.basis, t, self.dofs);
}

// set_dofs is registered with exclusive access because it replaces dofs; the two evaluation
// methods only read self and take shared access.
PyMethodDef legendre_basis_evaluator_methods[] = {
    {"set_dofs",
     fastcall<method<LegendreBasisEvaluator, legendre_basis_evaluator_class, evaluator_set_dofs_sig,
                     evaluator_set_dofs, Access::exclusive>>(),
     fastcall_flags, "set_dofs($self, legendre_vals)\n--\n\n"},
    {"evaluate_at",
     fastcall<method<LegendreBasisEvaluator, legendre_basis_evaluator_class, evaluator_evaluate_at_sig,
                     evaluator_evaluate_at, Access::shared>>(),
     fastcall_flags, "evaluate_at($self, t)\n--\n\n"},
    {"evaluate_derivative_at",
     fastcall<method<LegendreBasisEvaluator, legendre_basis_evaluator_class, evaluator_derivative_at_sig,
                     evaluator_derivative_at, Access::shared>>(),
     fastcall_flags, "evaluate_derivative_at($self, t)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- the module ----------------------------------------------------------------------------

PyMethodDef sum_as_string_def = {
    "sum_as_string", fastcall<function<sum_as_string_sig, sum_as_string_impl>>(), fastcall_flags,
    sum_as_string_doc};
// Each module function is wrapped the same way: fastcall over function<Signature, implementation>,
// with the matching docstring.
PyMethodDef sine_coefficients_def = {
    "compute_sine_base_coefficients",
    fastcall<function<sine_coefficients_sig, sine_coefficients>>(), fastcall_flags,
    sine_coefficients_doc};
PyMethodDef sine_coefficients_pw_def = {
    "compute_sine_base_coefficients_pw_constants",
    fastcall<function<sine_coefficients_pw_sig, sine_coefficients_pw>>(), fastcall_flags,
    sine_coefficients_pw_doc};
PyMethodDef lagrange_to_legendre_def = {
    "lagrange_to_legendre_basis_transformation",
    fastcall<function<lagrange_to_legendre_sig, piecewise_polynomials::lagrange_to_legendre_basis_transformation>>(),
    fastcall_flags, lagrange_to_legendre_doc};
PyMethodDef get_lagrange_points_def = {
    "get_lagrange_points",
    fastcall<function<get_lagrange_points_sig, piecewise_polynomials::get_lagrange_points>>(),
    fastcall_flags, get_lagrange_points_doc};

// Registration order: the module's functions, then its classes.
PyMethodDef* const lib_functions[] = {
    &sum_as_string_def,
    &sine_coefficients_def,
    &sine_coefficients_pw_def,
    &lagrange_to_legendre_def,
    &get_lagrange_points_def,
    &python::h12_seminorm_def,
};

// Two of the four classes come from the Python-facing code in preconditioning_py.hpp, just as
// h12_seminorm_def in the function list comes from norms_py.hpp.
ClassDecl* const lib_classes[] = {&hilbert_class, &legendre_basis_class, &legendre_basis_evaluator_class,
                                   &python::eigen_basis_transform_lowest_order_class};

// m_methods is null, so the module's functions reach it through lib_functions and init_module
// rather than through this record. m_size 0 asks for no per-module state, and the null m_slots
// selects single-phase initialisation, where PyInit_tavu returns the finished module.
PyModuleDef lib_module = {
    PyModuleDef_HEAD_INIT,
    "tavu",
    "Fast numerics for piecewise polynomial functions of time on a uniform mesh.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tavu

// The interpreter finds this entry point by the name PyInit_<module> when importing tavu; extern
// "C" keeps that name unmangled, and default visibility keeps it exported.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tavu() {
    // A function-local static, so the declaration is built once, on the first call, and holds
    // pointers to the tables above.
    static const tavu::frame::ModuleDecl decl{
        &tavu::lib_module, tavu::lib_functions, tavu::lib_classes};
    return tavu::frame::init_module(decl);
}
