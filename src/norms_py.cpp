/*
 * Binds the core h12_seminorm as a Python fastcall function with the single argument f_samples,
 * which arrives here as a std::vector<double>.
 */
#include "norms_py.hpp"

#include "frame/entry.hpp"
#include "norms.hpp"

namespace tavu::python {
namespace {

using namespace frame;

constexpr Signature h12_seminorm_sig{"h12_seminorm()", {"f_samples"}};
double h12_seminorm_impl(std::vector<double> f_samples) { return h12_seminorm(f_samples); }

}  // namespace

// The docstring header gives the Python signature text.
PyMethodDef h12_seminorm_def = {"h12_seminorm",
                                fastcall<function<h12_seminorm_sig, h12_seminorm_impl>>(),
                                fastcall_flags, "h12_seminorm(f_samples)\n--\n\n"};

}  // namespace tavu::python
