/*
 * Builds the extension module once per process. init_module creates the module from its
 * definition, adds each function and then each class, and stores a reference in module_cell; later
 * calls hand out new references to that module. Each name is appended to `__all__` before its
 * attribute is set, so `__all__` lists registrations in order. On PyPy the list helpers are set up
 * before the module is built.
 */
#include "frame/module.hpp"

#include "frame/entry.hpp"
#include "frame/pypy_lists.hpp"

#include "panic.hpp"

#include <string>

namespace tavu::frame {
namespace {

// Holds the module from the first successful initialisation until the process ends.
PyObject* module_cell = nullptr;

// Returns the module's `__all__`, making and setting an empty list when the attribute is missing;
// a `__all__` of another type raises TypeError, and any lookup error other than AttributeError
// propagates.
PyRef module_all_list(PyObject* module) {
    PyRef all(PyObject_GetAttrString(module, "__all__"));
    if (all) {
        if (!PyList_Check(all.get())) {
            throw_cannot_cast(all.get(), "list");
        }
        return all;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw_python_error();
    }
    PyErr_Clear();
    PyRef list(PyList_New(0));
    if (!list || PyObject_SetAttrString(module, "__all__", list.get()) < 0) {
        throw_python_error();
    }
    return list;
}

// Appends `name` to __all__, then sets the attribute.
void module_add(PyObject* module, PyObject* name, PyObject* value) {
    PyRef all = module_all_list(module);
    // A failed append becomes an internal failure (tavu::Panic carrying the repr of the
    // interpreter's exception), not an ordinary Python error.
    if (PyList_Append(all.get(), name) < 0) {
        PythonError error = PythonError::fetch();
        PyRef repr(PyObject_Repr(error.value()));
        throw tavu::Panic("could not append __name__ to __all__: " +
                          (repr ? str_of(repr.get()) : std::string("<unprintable error>")));
    }
    if (PyObject_SetAttr(module, name, value) < 0) {
        throw_python_error();
    }
}

void module_add_function(PyObject* module, PyMethodDef& def) {
    PyRef module_name(PyObject_GetAttrString(module, "__name__"));
    if (!module_name) {
        throw_python_error();
    }
    // The function gets the module's `__name__` as its module name; the name it is registered
    // under is read back from the made function's own `__name__`.
    PyRef function(new_module_function(&def, module, module_name.get()));
    if (!function) {
        throw_python_error();
    }
    PyRef name(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) {
        throw_python_error();
    }
    module_add(module, name.get(), function.get());
}

void module_add_class(PyObject* module, ClassDecl& decl) {
    PyTypeObject* type = type_object(decl);
    PyRef name(PyUnicode_FromString(decl.name));
    if (!name) {
        throw_python_error();
    }
    module_add(module, name.get(), reinterpret_cast<PyObject*>(type));
}

}  // namespace

PyObject* init_module(const ModuleDecl& decl) {
    // Once a module exists, `decl` is not read again: a second call returns the same module.
    if (module_cell != nullptr) {
        return new_ref(module_cell);
    }
#if defined(PYPY_VERSION)
    pypy_lists_init();
#endif
    return guarded([&] {
        PyRef module(PyModule_Create2(decl.definition, 1013));
        if (!module) {
            throw_python_error();
        }
        for (PyMethodDef* def : decl.functions) {
            module_add_function(module.get(), *def);
        }
        for (ClassDecl* cls : decl.classes) {
            module_add_class(module.get(), *cls);
        }
        // Set only after every function and class was added, so a failed initialisation leaves the
        // cell null and the next call starts over.
        module_cell = new_ref(module.get());
        return module;
    });
}

}  // namespace tavu::frame
