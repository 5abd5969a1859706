"""The module object, its registration, docstrings and the calling conventions of sum_as_string."""
import ctypes
import os
import subprocess
import sys

import pytest

import tavu
from conftest import bits, pypy_gap

U64_MAX = 2**64 - 1


def test_all_lists_the_registered_names_once_in_order():
    assert tavu.__all__[0] == "sum_as_string"
    assert len(tavu.__all__) == len(set(tavu.__all__))
    for name in tavu.__all__:
        assert callable(getattr(tavu, name))
    public = {n for n in dir(tavu) if not n.startswith("__")}
    assert public == set(tavu.__all__)


def test_second_import_gives_the_same_module():
    import tavu as again

    assert again is tavu
    assert tavu.__all__.count("sum_as_string") == 1


@pypy_gap("ctypes cannot hand back a cpyext module object")
def test_second_call_of_the_init_function_returns_the_same_module():
    init = ctypes.PyDLL(tavu.__file__).PyInit_tavu
    init.restype = ctypes.py_object
    assert init() is tavu
    assert init() is tavu
    assert tavu.__all__.count("sum_as_string") == 1


def test_function_identity():
    assert tavu.sum_as_string.__name__ == "sum_as_string"
    assert tavu.sum_as_string.__module__ == "tavu"


@pypy_gap("builtin functions have no __self__")
def test_functions_are_bound_to_the_module():
    assert tavu.sum_as_string.__self__ is tavu


def test_docstring_of_sum_as_string():
    # The interpreter splits the stored "sum_as_string(a, b)\n--\n\n<prose>" into both parts.
    assert tavu.sum_as_string.__doc__ == "Formats the sum of two numbers as string."
    assert tavu.sum_as_string.__text_signature__ == "(a, b)"


@pytest.mark.parametrize(
    "a, b, expected",
    [
        (2, 3, "5"),
        (0, 0, "0"),
        (U64_MAX, 0, "18446744073709551615"),
        (U64_MAX, 1, "0"),
        (U64_MAX, U64_MAX, "18446744073709551614"),
        (True, 2, "3"),
    ],
)
def test_sum_as_string_wraps_modulo_2_64(a, b, expected):
    result = tavu.sum_as_string(a, b)
    assert type(result) is str and result == expected


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class MyTypeError(TypeError):
    pass


class RaisingIndex:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


def test_keywords_and_index_objects_are_accepted():
    assert tavu.sum_as_string(b=2, a=1) == "3"
    assert tavu.sum_as_string(1, b=2) == "3"
    assert tavu.sum_as_string(Index(40), Index(2)) == "42"


FLOAT_INDEX_MSG = "'float' object cannot be interpreted as an integer"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "sum_as_string() missing 1 required positional argument: 'b'"),
        ((), {}, "sum_as_string() missing 2 required positional arguments: 'a' and 'b'"),
        ((1, 2, 3), {}, "sum_as_string() takes 2 positional arguments but 3 were given"),
        ((1, 2, 3), {"zz": 1}, "sum_as_string() takes 2 positional arguments but 3 were given"),
        ((1,), {"a": 2}, "sum_as_string() got multiple values for argument 'a'"),
        ((1,), {"c": 2}, "sum_as_string() got an unexpected keyword argument 'c'"),
        ((), {"c": 1, "a": 1, "b": 2}, "sum_as_string() got an unexpected keyword argument 'c'"),
        ((1.0, 2), {}, "argument 'a': " + FLOAT_INDEX_MSG),
        ((1.5, -1), {}, "argument 'a': " + FLOAT_INDEX_MSG),
        ((1, 2.5), {}, "argument 'b': " + FLOAT_INDEX_MSG),
        ((1, "2"), {}, "argument 'b': 'str' object cannot be interpreted as an integer"),
    ],
)
def test_binding_and_conversion_type_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        tavu.sum_as_string(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


@pytest.mark.parametrize("args", [(-1, 0), (2**64, 0), (0, -(2**70))])
def test_out_of_range_integers_raise_the_interpreters_overflow_error(args):
    with pytest.raises(OverflowError) as info:
        tavu.sum_as_string(*args)
    assert "argument" not in str(info.value)


def test_prefix_rule_keeps_the_cause_and_passes_other_errors_unchanged():
    cause = ValueError("root")
    error = TypeError("bad index")
    error.__cause__ = cause
    with pytest.raises(TypeError) as info:
        tavu.sum_as_string(RaisingIndex(error), 1)
    assert str(info.value) == "argument 'a': bad index"
    assert info.value is not error
    assert info.value.__cause__ is cause

    subclass = MyTypeError("mine")
    with pytest.raises(MyTypeError) as info:
        tavu.sum_as_string(1, RaisingIndex(subclass))
    assert info.value is subclass

    with pytest.raises(ZeroDivisionError):
        tavu.sum_as_string(RaisingIndex(ZeroDivisionError("x")), 1)

    # The replaced text is kept even when it cannot be encoded.
    with pytest.raises(TypeError) as info:
        tavu.sum_as_string(RaisingIndex(TypeError("a\udc80b")), 1)
    assert str(info.value) == "argument 'a': a\udc80b"


class FloatAndIndex:
    def __float__(self):
        raise TypeError("no float today")

    def __index__(self):
        return 1


def test_float_conversion_error_passes_even_with_an_index():
    with pytest.raises(TypeError) as info:
        tavu.h12_seminorm([1.0, FloatAndIndex()])
    assert str(info.value) == "argument 'f_samples': no float today"
    assert tavu.h12_seminorm([1.0, Index(1)]) == tavu.h12_seminorm([1.0, 1.0])


def test_unreadable_keyword_name_is_an_unexpected_keyword():
    with pytest.raises(TypeError) as info:
        tavu.sum_as_string(1, **{"b\udc80": 2})
    assert str(info.value) == "sum_as_string() got an unexpected keyword argument 'b\udc80'"


def test_module_keeps_working_after_errors():
    for _ in range(3):
        with pytest.raises(TypeError):
            tavu.sum_as_string()
    assert tavu.sum_as_string(20, 22) == "42"




@pytest.mark.parametrize("n", [1, 31, 32, 33, 1000])
def test_float_lists_in_and_out_keep_every_bit(n):
    # Plain float lists take a bulk path on PyPy; tuples and lists holding other numbers are read
    # item by item. Both must give the same doubles, and results must be plain lists of floats.
    special = [0.0, -0.0, 1.5, -2.25e-310, 1e300, -7.0]
    values = [special[i % len(special)] * (1 + i) for i in range(n - 1)] + [-3.0]
    original = bits(values)
    transform = tavu.EigenBasisTransformLowestOrder(n, 2.0)
    from_list = transform.inverse_transform(values)
    assert type(from_list) is list and len(from_list) == n
    assert all(type(v) is float for v in from_list)
    assert bits(from_list) == bits(transform.inverse_transform(tuple(values)))
    assert bits(from_list) == bits(transform.inverse_transform(values[:-1] + [Index(-3)]))
    assert bits(values) == original


def test_lists_convert_when_the_array_type_is_replaced():
    # The bulk list paths rely on the array module; a program that replaced its type still gets
    # the same results, item by item.
    script = (
        "import array, sys\n"
        "array.array = type('array', (), {})\n"
        "import tavu\n"
        "e = tavu.EigenBasisTransformLowestOrder(40, 1.0)\n"
        "print(' '.join(v.hex() for v in e.forward_transform([0.5 + i for i in range(40)])))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tavu.__file__))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    expected = tavu.EigenBasisTransformLowestOrder(40, 1.0).forward_transform([0.5 + i for i in range(40)])
    assert done.stdout.split() == [v.hex() for v in expected]
