"""What every class and callable shares: declarations, docstrings, PanicException, borrows."""
import weakref

import pytest

import tavu
from conftest import PYPY, panic_exception_type, pypy_gap

# name -> (text signature, prose); the stored docstring is "name(sig)\n--\n\n" + prose.
FUNCTION_DOCS = {
    "sum_as_string": ("(a, b)", "Formats the sum of two numbers as string."),
    "compute_sine_base_coefficients": ("(n_modes, lagrange_dofs, n_t, degree, T)", ""),
    "compute_sine_base_coefficients_pw_constants": ("(n_modes, dofs, n_t)", ""),
    "lagrange_to_legendre_basis_transformation": ("(degree, n_t)", ""),
    "get_lagrange_points": ("(degree, n_t, T)", ""),
    "h12_seminorm": ("(f_samples)", ""),
}
CLASS_DOCS = {
    "LegendreToHilbertBasis": ("(n_modes, n_t, degree, basis_type)", ""),
    "LegendreBasis": ("(degree, n_t, T)", ""),
    "LegendreBasisEvaluator": (
        "(degree, n_t, T)",
        "Class to evaluate legendre basis more often without copying the dofs from python each time",
    ),
    "EigenBasisTransformLowestOrder": ("(n_t, T)", ""),
}
METHOD_SIGNATURES = {
    "LegendreToHilbertBasis": {
        "apply": "($self, legendre_dofs)",
        "apply_fft": "($self, legendre_dofs)",
        "apply_ftt_transpose": "($self, fft_dofs)",
        "get_extension_matrix": "($self)",
        "get_compound_filter_matrix": "($self)",
    },
    "LegendreBasis": {
        "evaluate_at": "($self, t, legendre_vals)",
        "evaluate_all_basis_functions": "($self, t)",
        "evaluate_all_basis_function_derivatives": "($self, t)",
    },
    "LegendreBasisEvaluator": {
        "set_dofs": "($self, legendre_vals)",
        "evaluate_at": "($self, t)",
        "evaluate_derivative_at": "($self, t)",
    },
    "EigenBasisTransformLowestOrder": {
        "forward_transform": "($self, input)",
        "inverse_transform": "($self, input)",
        "get_generalized_eigenvalue": "($self, l, n_terms)",
        "get_generalized_eigenvalues": "($self, n_terms)",
    },
}
METHOD_PROSE = {
    ("LegendreToHilbertBasis", "apply"):
        "this routine assumes [d_0, d_1, ...], where d_i are the coefficients of i-th degree",
}
INSTANCES = {
    "LegendreToHilbertBasis": lambda: tavu.LegendreToHilbertBasis(3, 2, 1, "sine"),
    "LegendreBasis": lambda: tavu.LegendreBasis(1, 2, 1.0),
    "LegendreBasisEvaluator": lambda: tavu.LegendreBasisEvaluator(1, 2, 1.0),
    "EigenBasisTransformLowestOrder": lambda: tavu.EigenBasisTransformLowestOrder(4, 1.0),
}


def test_registration_order():
    assert tavu.__all__ == [
        "sum_as_string", "compute_sine_base_coefficients", "compute_sine_base_coefficients_pw_constants",
        "lagrange_to_legendre_basis_transformation", "get_lagrange_points", "h12_seminorm",
        "LegendreToHilbertBasis", "LegendreBasis", "LegendreBasisEvaluator", "EigenBasisTransformLowestOrder",
    ]


@pytest.mark.parametrize("name", sorted(FUNCTION_DOCS))
def test_function_docstrings(name):
    signature, prose = FUNCTION_DOCS[name]
    function = getattr(tavu, name)
    assert function.__text_signature__ == signature
    assert (function.__doc__ or "") == prose
    assert function.__module__ == "tavu"


@pytest.mark.parametrize("name", sorted(CLASS_DOCS))
def test_class_declaration(name):
    cls = getattr(tavu, name)
    signature, prose = CLASS_DOCS[name]
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert (cls.__doc__ or "") == prose
    assert cls.__text_signature__ == signature


@pypy_gap("methods have no text signature")
@pytest.mark.parametrize("cls_name", sorted(METHOD_SIGNATURES))
def test_method_text_signatures(cls_name):
    cls = getattr(tavu, cls_name)
    for method, signature in METHOD_SIGNATURES[cls_name].items():
        assert getattr(cls, method).__text_signature__ == signature, method
        prose = METHOD_PROSE.get((cls_name, method), "")
        assert (getattr(cls, method).__doc__ or "") == prose


@pypy_gap("types without Py_TPFLAGS_BASETYPE can still be subclassed")
@pytest.mark.parametrize("name", sorted(CLASS_DOCS))
def test_classes_cannot_be_subclassed(name):
    with pytest.raises(TypeError):
        type("Derived", (getattr(tavu, name),), {})


@pypy_gap("instances get a __dict__ and accept weak references")
@pytest.mark.parametrize("name", sorted(INSTANCES))
def test_instances_have_no_dict_and_no_weakrefs(name):
    obj = INSTANCES[name]()
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


def test_panic_exception_type():
    panic = panic_exception_type()
    assert panic.__name__ == "PanicException"
    assert panic.__module__ == "pyo3_runtime"
    assert panic.__bases__ == (BaseException,)
    assert not issubclass(panic, Exception)
    assert not hasattr(tavu, "PanicException")
    assert panic_exception_type() is panic  # made once


def test_panic_carries_its_message_and_writes_a_diagnostic(capfd):
    basis = tavu.LegendreBasis(1, 2, 1.0)
    with pytest.raises(BaseException) as info:
        basis.evaluate_at(0.0, [1.0, 2.0, 3.0])
    assert type(info.value).__name__ == "PanicException"
    assert info.value.args == ("Matrix view: input data buffer too small.",)
    assert str(info.value) == "Matrix view: input data buffer too small."
    err = capfd.readouterr().err
    assert "\nthread '<unnamed>' (" in err
    assert ") panicked at src/piecewise_polynomials/" in err
    assert "Matrix view: input data buffer too small.\n" in err
    assert basis.evaluate_at(0.0, [1.0, 2.0, 3.0, 4.0]) == 1.0 - 3.0  # object still usable


class CallsBack:
    """A float-like object whose conversion calls back into a tavu object."""

    def __init__(self, callback):
        self.callback = callback

    def __float__(self):
        self.callback()
        return 1.0


def test_borrow_conflicts_raise_runtime_error():
    evaluator = tavu.LegendreBasisEvaluator(0, 2, 1.0)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        evaluator.set_dofs([CallsBack(lambda: evaluator.evaluate_at(0.0)), 2.0])
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        evaluator.evaluate_at(CallsBack(lambda: evaluator.set_dofs([1.0, 2.0])))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        evaluator.set_dofs([CallsBack(lambda: evaluator.set_dofs([1.0, 2.0])), 2.0])
    # nested shared borrows are fine
    assert evaluator.evaluate_at(CallsBack(lambda: evaluator.evaluate_at(0.0))) == 0.0
    # every borrow was released, the coefficients are untouched
    evaluator.set_dofs([3.0, 4.0])
    assert evaluator.evaluate_at(0.75) == 4.0


def test_panic_coming_back_from_python_code_stays_a_panic(capfd):
    basis = tavu.LegendreBasis(1, 2, 1.0)
    panic = panic_exception_type()
    capfd.readouterr()
    inner = CallsBack(lambda: basis.evaluate_at(0.0, []))
    with pytest.raises(panic) as info:
        basis.evaluate_at(inner, [1.0] * 4)
    assert str(info.value) == "Matrix view: input data buffer too small."
    err = capfd.readouterr().err
    assert "Python stack trace below" in err
    assert "Traceback" in err


def test_panic_in_a_length_hint_is_not_dropped():
    basis = tavu.LegendreBasis(1, 2, 1.0)

    class PanickingLength:
        def __len__(self):
            basis.evaluate_at(0.0, [])

        def __getitem__(self, i):
            if i < 4:
                return 1.0
            raise IndexError

    with pytest.raises(panic_exception_type()):
        basis.evaluate_at(0.5, PanickingLength())


BARE_CALLS = {
    "LegendreToHilbertBasis": lambda o: tavu.LegendreToHilbertBasis.get_extension_matrix(o),
    "LegendreBasis": lambda o: tavu.LegendreBasis.evaluate_all_basis_functions(o, 0.0),
    "LegendreBasisEvaluator": lambda o: tavu.LegendreBasisEvaluator.evaluate_at(o, 0.0),
    "EigenBasisTransformLowestOrder": lambda o: tavu.EigenBasisTransformLowestOrder.get_generalized_eigenvalue(o, 0, 1),
}


@pytest.mark.parametrize("name", sorted(INSTANCES))
def test_instances_come_only_from_their_constructor(name):
    cls = getattr(tavu, name)
    other = tavu.LegendreBasis if cls is not tavu.LegendreBasis else tavu.LegendreBasisEvaluator
    with pytest.raises(TypeError, match="is not a subtype of"):
        cls.__new__(other, 1, 1, 1.0)
    # CPython refuses object.__new__ here; PyPy makes a bare instance that no method accepts.
    try:
        bare = object.__new__(cls)
    except TypeError:
        return
    with pytest.raises(TypeError, match=f"^'{name}' object was not initialized by its constructor$"):
        BARE_CALLS[name](bare)
    del bare  # freeing it must not destroy a value that was never made


def test_self_of_another_type_is_refused():
    method = tavu.LegendreBasis.evaluate_all_basis_functions
    with pytest.raises(TypeError):
        method(tavu.LegendreBasisEvaluator(1, 1, 1.0), 0.0)


class Plain:
    """An ordinary Python class."""


# (class of the instance, class assigned to __class__): each class to the next one, and an
# ordinary object to each class.
CLASS_NAMES = sorted(INSTANCES)
MODULE_CLASS_ASSIGNMENTS = list(zip(CLASS_NAMES, CLASS_NAMES[1:] + CLASS_NAMES[:1]))
CLASS_ASSIGNMENTS = MODULE_CLASS_ASSIGNMENTS + [("Plain", name) for name in CLASS_NAMES]


def make_instance(name):
    return Plain() if name == "Plain" else INSTANCES[name]()


@pypy_gap("__class__ can be assigned between the module's classes and from other classes")
@pytest.mark.parametrize("source, target", CLASS_ASSIGNMENTS)
def test_class_assignment_is_refused(source, target):
    obj = make_instance(source)
    with pytest.raises(TypeError, match="^__class__ assignment"):
        obj.__class__ = getattr(tavu, target)


@pytest.mark.skipif(not PYPY, reason="CPython refuses the class assignment")
@pytest.mark.parametrize("source, target", MODULE_CLASS_ASSIGNMENTS)
def test_methods_refuse_an_instance_whose_class_was_reassigned(source, target):
    # PyPy changes the class that Python code sees; the object keeps its C-level type and value.
    obj = make_instance(source)
    expected = BARE_CALLS[source](obj)
    obj.__class__ = getattr(tavu, target)
    with pytest.raises(TypeError, match=f"^'{source}' object cannot be cast as '{target}'$"):
        BARE_CALLS[target](obj)
    with pytest.raises(TypeError):  # the interpreter's own check, before our code runs
        BARE_CALLS[source](obj)
    obj.__class__ = getattr(tavu, source)
    assert BARE_CALLS[source](obj) == expected


@pytest.mark.skipif(not PYPY, reason="CPython refuses the class assignment")
@pytest.mark.parametrize("name", CLASS_NAMES)
def test_methods_refuse_an_ordinary_object_given_a_module_class(name):
    obj = Plain()
    obj.__class__ = getattr(tavu, name)
    with pytest.raises(TypeError, match=f"^'{name}' object was not initialized by its constructor$"):
        BARE_CALLS[name](obj)
    del obj  # freeing it must not destroy a value that was never made


def test_objects_are_freed(capfd):
    if PYPY:
        pytest.skip("reference counts are emulated on PyPy")
    import sys

    cls = tavu.LegendreBasisEvaluator
    before = sys.getrefcount(cls)
    for _ in range(1000):
        cls(3, 100, 1.0)
    assert sys.getrefcount(cls) == before


@pytest.mark.parametrize("method", ["get_extension_matrix", "get_compound_filter_matrix"])
def test_methods_without_parameters_refuse_arguments(method):
    bound = getattr(tavu.LegendreToHilbertBasis(3, 2, 1, "cosine"), method)
    with pytest.raises(TypeError):
        bound(1)
    with pytest.raises(TypeError):
        bound(x=1)
    rows, cols, values = bound()
    assert len(rows) == len(cols) == len(values) > 0
