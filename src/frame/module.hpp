// Building the module object: its definition, the once-only module cell, and registration of
// functions and classes under `__all__`.
#pragma once

#include "frame/object.hpp"

#include <span>

namespace tavu::frame {

struct ModuleDecl {
    PyModuleDef* definition;
    std::span<PyMethodDef* const> functions;  // registration order
    std::span<ClassDecl* const> classes;  // registration order, after the functions
};

// The body of PyInit_<name>: returns a new reference to the module (made once per process), or
// null with the error set.
PyObject* init_module(const ModuleDecl& decl);

}  // namespace tavu::frame
