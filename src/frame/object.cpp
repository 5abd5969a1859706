/*
 * Makes the type object of a declared class on first need and keeps it in `decl.type`, and raises
 * the TypeErrors for instances that were never constructed and for a constructor called with a
 * type outside its class.
 */
#include "frame/object.hpp"

#include <string>

namespace tavu::frame {

PyTypeObject* type_object(ClassDecl& decl) {
    if (decl.type != nullptr) {
        return decl.type;
    }
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(decl.doc)},
        {Py_tp_methods, decl.methods},
        {Py_tp_new, reinterpret_cast<void*>(decl.tp_new)},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(decl.tp_dealloc)},
        {0, nullptr},
    };
    PyType_Spec spec = {decl.type_name, decl.basic_size, 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) {
        // The interpreter's error is taken first, so that it can become the cause of the
        // RuntimeError set next; PyException_SetCause takes over a reference, hence the new one.
        PythonError cause = PythonError::fetch();
        PyErr_SetString(PyExc_RuntimeError,
                        (std::string("An error occurred while initializing class ") + decl.name).c_str());
        PythonError error = PythonError::fetch();
        PyException_SetCause(error.value(), new_ref(cause.value()));
        throw std::move(error);
    }
    decl.type = reinterpret_cast<PyTypeObject*>(type);  // kept for the process
    return decl.type;
}

void throw_not_constructed(const ClassDecl& decl) {
    throw_new(PyExc_TypeError, std::string("'") + decl.name + "' object was not initialized by its constructor");
}

void check_constructed_type(PyTypeObject* type, const ClassDecl& decl) {
    // The exact type is checked first, so the usual case never calls PyType_IsSubtype.
    if (type == decl.type || PyType_IsSubtype(type, decl.type)) [[likely]] {
        return;
    }
    const std::string name = type->tp_name;
    throw_new(PyExc_TypeError, std::string(decl.name) + ".__new__(" + name + "): " + name +
                                   " is not a subtype of " + decl.name);
}

}  // namespace tavu::frame
