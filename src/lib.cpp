// The module `tavu`: its initialisation, its function and class tables, and the Python-facing
// classes and functions of the piecewise polynomial bases and the sine/cosine transforms.
//
// Each callable is declared by a signature record, a docstring (text signature block, then the
// prose) and a plain `_impl`; the templates of frame/entry.hpp do the rest.
#include "frame/entry.hpp"
#include "frame/module.hpp"

#include <cstdint>
#include <string>

namespace tavu {
namespace {

using namespace frame;

// ---- sum_as_string -------------------------------------------------------------------------

constexpr Signature sum_as_string_sig{"sum_as_string()", {"a", "b"}};
constexpr char sum_as_string_doc[] =
    "sum_as_string(a, b)\n--\n\nFormats the sum of two numbers as string.";

// The sum is taken modulo 2^64.
std::string sum_as_string_impl(std::uint64_t a, std::uint64_t b) { return std::to_string(a + b); }

// ---- the module ----------------------------------------------------------------------------

PyMethodDef lib_functions[] = {
    {"sum_as_string", fastcall<function<sum_as_string_sig, sum_as_string_impl, Int, Int>>(),
     fastcall_flags, sum_as_string_doc},
};

ClassDecl* const lib_classes[] = {nullptr};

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

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_tavu() {
    static const tavu::frame::ModuleDecl decl{
        &tavu::lib_module, tavu::lib_functions, std::span<tavu::frame::ClassDecl* const>(tavu::lib_classes, 0)};
    return tavu::frame::init_module(decl);
}
