"""The module object, its registration, docstrings and the calling conventions of sum_as_string."""
import ctypes
import os
import shutil
import sys

import pytest

import tavu
from conftest import PYPY, bits, check_raises, pypy_gap, run_script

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


SIDE_BY_SIDE_SCRIPT = r"""
import importlib.machinery, importlib.util, sys
import tavu

def load(path):
    loader = importlib.machinery.ExtensionFileLoader("tavu", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_file_location("tavu", path, loader=loader))
    loader.exec_module(module)
    return module

other = load(sys.argv[1])
assert other is not tavu and other.__file__ == sys.argv[1]
x = [0.25 * i - 3.0 for i in range(4 * 64)]
for module in (tavu, other, tavu):
    print(module.LegendreToHilbertBasis(64, 64, 3, "cosine").apply(list(x)))
    print(module.EigenBasisTransformLowestOrder(4096, 1.0).get_generalized_eigenvalues(8)[::512])
    print(module.h12_seminorm(x))
try:
    tavu.LegendreToHilbertBasis.apply(other.LegendreToHilbertBasis(4, 4, 0, "sine"), [0.5] * 4)
except TypeError:
    print("kept apart")
"""


def test_a_copy_of_the_module_file_works_beside_the_module(tmp_path):
    # The benchmarks compare two builds in one process this way: each file loaded under a spec
    # of its own, with its own planner and worker pool, its objects not mixed with the other's.
    copy = tmp_path / os.path.basename(tavu.__file__)
    shutil.copyfile(tavu.__file__, copy)
    done = run_script(SIDE_BY_SIDE_SCRIPT, str(copy))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "kept apart"
    assert lines[0:3] == lines[3:6] == lines[6:9]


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


class RaisingFloat:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class FloatSubclass(float):
    pass


# One item among plain numbers: (item, the value it becomes) or (item, exception type, exact message
# or None for "no argument prefix"). Every row runs inside a float list, a tuple and an int list,
# which PyPy holds in three different representations.
SEQUENCE_ITEMS = [
    (Index(3), 3.0),
    (Index(-2), -2.0),
    (True, 1.0),
    (FloatSubclass(2.5), 2.5),
    (2**60 + 1, float(2**60 + 1)),
    (10**300, 1e300),
    (FloatAndIndex(), TypeError, "argument 'f_samples': no float today"),
    (RaisingFloat(TypeError("bad float")), TypeError, "argument 'f_samples': bad float"),
    (RaisingFloat(MyTypeError("mine")), MyTypeError, "mine"),
    (RaisingFloat(ValueError("not today")), ValueError, "not today"),
    ("2", TypeError, "argument 'f_samples': must be real number, not str"),
    (None, TypeError, "argument 'f_samples': must be real number, not NoneType"),
    (10**400, OverflowError, None),
]

CONTAINERS = {
    "float list": lambda item: [1.5, item, -0.25, 8.0],
    "tuple": lambda item: (1.5, item, -0.25, 8.0),
    "int list": lambda item: [3, item, -1, 8],
}


@pytest.mark.parametrize("container", list(CONTAINERS))
@pytest.mark.parametrize("row", SEQUENCE_ITEMS, ids=lambda row: type(row[0]).__name__)
def test_sequence_items_convert_or_fail_alike_in_every_container(container, row):
    samples = CONTAINERS[container](row[0])
    if len(row) == 2:
        plain = [float(v) if v is not row[0] else row[1] for v in samples]
        assert bits([tavu.h12_seminorm(samples)]) == bits([tavu.h12_seminorm(plain)])
    else:
        check_raises(lambda: tavu.h12_seminorm(samples), row[1], row[2])


class Mutator:
    """An item whose conversion changes the list that holds it."""

    def __init__(self, change):
        self.change = change
        self.target = None

    def __float__(self):
        self.change(self.target)
        return 0.5


@pytest.mark.parametrize("base", [[1.5, 2.0, 4.0, 8.0], [1, 2, 4, 8]], ids=["floats", "ints"])
@pytest.mark.parametrize("change, expected", [
    (lambda target: target.append(16.0), [1.5, 0.5, 2.0, 4.0, 8.0, 16.0]),
    (lambda target: target.clear(), [1.5, 0.5]),
    (lambda target: target.__setitem__(3, 32.0), [1.5, 0.5, 2.0, 32.0, 8.0]),
], ids=["append", "clear", "replace"])
def test_a_list_changed_by_an_item_is_read_as_its_iteration_sees_it(base, change, expected):
    # The conversion iterates: items after the changing one are read as they are then.
    mutator = Mutator(change)
    samples = [1.5, mutator] + base[1:]
    mutator.target = samples
    expected = [float(v) for v in expected]
    assert bits([tavu.h12_seminorm(samples)]) == bits([tavu.h12_seminorm(expected)])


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


# Lists of plain numbers in each of PyPy's representations (float, integer, int-or-float, object).
PLAIN_LISTS = {
    "floats": [0.5 * i - 3.0 for i in range(40)] + [-0.0, 2.5e-310],
    "ints": [2**53 + 1, -(2**63), 2**63 - 1, 0, -7] + list(range(37)),
    "ints and floats": [i if i % 2 else 0.25 * i for i in range(42)],
    "big ints and bools": [2**64, True, 1.5, -(2**70), False] + [0.5] * 37,
}


@pytest.mark.parametrize("kind", list(PLAIN_LISTS))
def test_plain_number_lists_give_the_doubles_of_float(kind):
    values = PLAIN_LISTS[kind]
    transform = tavu.EigenBasisTransformLowestOrder(len(values), 1.0)
    expected = bits(transform.inverse_transform([float(v) for v in values]))
    assert bits(transform.inverse_transform(values)) == expected
    assert bits(transform.inverse_transform(tuple(values))) == expected


@pytest.mark.skipif(not PYPY, reason="list representations are PyPy's")
@pytest.mark.parametrize("kind", list(PLAIN_LISTS))
def test_the_callers_list_keeps_its_representation(kind):
    import __pypy__

    values = list(PLAIN_LISTS[kind])
    before = __pypy__.strategy(values)
    transform = tavu.EigenBasisTransformLowestOrder(len(values), 1.0)
    evaluator = tavu.LegendreBasisEvaluator(0, len(values), 1.0)
    for call in (tavu.h12_seminorm, transform.forward_transform, evaluator.set_dofs):
        call(values)
        assert __pypy__.strategy(values) == before, call
    result = transform.inverse_transform(values)
    assert __pypy__.strategy(values) == before
    assert __pypy__.strategy(result) == "FloatListStrategy"
    rows, cols, _ = tavu.lagrange_to_legendre_basis_transformation(2, 5)
    assert __pypy__.strategy(rows) == __pypy__.strategy(cols) == "IntegerListStrategy"


# Replacements that user code may install; the module trusts none of them, whether they come
# before it is imported or after.
REPLACEMENTS = {
    "look-alike array": (
        "import array\n"
        "class array_(array.array):\n"
        "    pass\n"
        "array_.__module__ = 'array'; array_.__qualname__ = array_.__name__ = 'array'\n"
        "array.array = array.ArrayType = type('array', (), {'__module__': 'array', '__qualname__': 'array',"
        " '__new__': lambda cls, code, items: array_(code, [0.0] * len(items))})\n"
    ),
    # Right while the module is imported (lie[0] is false), wrong afterwards.
    "array subclass": (
        "import array\n"
        "base = array.array\n"
        "class fake(base):\n"
        "    def __new__(cls, code, items):\n"
        "        return base.__new__(cls, code, [0] * len(items) if lie[0] else items)\n"
        "array.array = fake\n"
    ),
    "strategy function": (
        "import __pypy__\n"
        "real = __pypy__.strategy\n"
        "def strategy(items):\n"
        "    return 'IntegerListStrategy' if lie[0] else real(items)\n"
        "__pypy__.strategy = strategy\n"
    ),
    "strategy as a bound method": (
        "import __pypy__\n"
        "class S:\n"
        "    real = staticmethod(__pypy__.strategy)\n"
        "    def strategy(self, items):\n"
        "        return 'IntegerListStrategy' if lie[0] else self.real(items)\n"
        "__pypy__.strategy = S().strategy\n"
    ),
    "strategy as a class": "import __pypy__\n__pypy__.strategy = type('s', (), {})\n",
    # A weak proxy is a builtin type that forwards every attribute to a Python function.
    "strategy as a weak proxy": (
        "import __pypy__, weakref\n"
        "real = __pypy__.strategy\n"
        "def strategy(items):\n"
        "    return 'IntegerListStrategy' if lie[0] else real(items)\n"
        "__pypy__.strategy = weakref.proxy(strategy)\n"
    ),
    "cffi unpack": "import _cffi_backend\n_cffi_backend.unpack = lambda ptr, n: [0.0] * n\n",
    "cffi newp": (
        "import _cffi_backend\n"
        "real_newp = _cffi_backend.newp\n"
        "_cffi_backend.newp = lambda t, init=None: real_newp(t, len(init) if lie[0] else init)\n"
    ),
}


@pytest.mark.parametrize("when", ["before import", "after import"])
@pytest.mark.parametrize("replacement", list(REPLACEMENTS))
def test_replaced_interpreter_objects_are_not_used(replacement, when):
    install = REPLACEMENTS[replacement] if PYPY or "array" in replacement else ""
    script = (
        "lie = [False]\n"
        + (install if when == "before import" else "")
        + "import tavu\n"
        + (install if when == "after import" else "")
        + "lie[0] = True\n"
        + "values = [0.5 + i for i in range(60)]\n"
        "e = tavu.EigenBasisTransformLowestOrder(60, 1.0)\n"
        "print(tavu.h12_seminorm(values).hex())\n"
        "print(tavu.h12_seminorm(list(range(60))).hex())\n"
        "print(' '.join(v.hex() for v in e.forward_transform(values)))\n"
        "print(' '.join(str(v) for v in tavu.lagrange_to_legendre_basis_transformation(1, 2)[1]))\n"
    )
    done = run_script(script, timeout=60)
    assert done.returncode == 0, done.stderr
    values = [0.5 + i for i in range(60)]
    expected = [
        tavu.h12_seminorm(values).hex(),
        tavu.h12_seminorm(list(range(60))).hex(),
        " ".join(v.hex() for v in tavu.EigenBasisTransformLowestOrder(60, 1.0).forward_transform(values)),
        " ".join(str(v) for v in tavu.lagrange_to_legendre_basis_transformation(1, 2)[1]),
    ]
    assert done.stdout.splitlines() == expected


HOOKS = ["trace", "profile", "signal"]


@pytest.mark.parametrize("hook", HOOKS)
def test_introspection_hooks_cannot_reach_the_conversion(hook):
    # Trace and profile functions and signal handlers are handed frames; none of them may get at
    # the module's own conversion steps and shrink what is being copied.
    import signal
    import threading

    ours = {"read_list", "make_floats", "make_triplets", "collect_results"}
    seen = set()

    def meddle(frame):
        if frame is not None and frame.f_code.co_name in ours:
            seen.add(frame.f_code.co_name)
            for value in list(frame.f_locals.values()):
                if type(value) is list and value is not values:
                    del value[1:]

    def tracer(frame, event, arg):
        meddle(frame)
        return tracer

    values = [0.5 * i for i in range(200000)]
    expected = tavu.h12_seminorm(values)
    if hook == "signal":
        if not hasattr(signal, "setitimer") or threading.current_thread() is not threading.main_thread():
            pytest.skip("needs interval timers on the main thread")
        previous = signal.signal(signal.SIGALRM, lambda signum, frame: meddle(frame))
        signal.setitimer(signal.ITIMER_REAL, 0.0002, 0.0002)
    else:
        (sys.settrace if hook == "trace" else sys.setprofile)(tracer)
    try:
        results = [tavu.h12_seminorm(list(values)) for _ in range(20)]
        results.append(tavu.EigenBasisTransformLowestOrder(4, 1.0).forward_transform(list(range(4))))
    finally:
        if hook == "signal":
            signal.setitimer(signal.ITIMER_REAL, 0, 0)
            signal.signal(signal.SIGALRM, previous)
        else:
            (sys.settrace if hook == "trace" else sys.setprofile)(None)
    assert results[:-1] == [expected] * 20
    assert not seen


def test_concurrent_and_nested_callers_get_their_own_numbers():
    # Threads switch, and signal handlers run, between the interpreter-level steps of a list
    # conversion; every caller must still read and receive its own numbers.
    import signal
    import threading

    sizes = [5, 12, 40, 300]
    transforms = {n: tavu.EigenBasisTransformLowestOrder(n, 1.0) for n in sizes}
    inputs = {n: [0.25 * i - n for i in range(n)] for n in sizes}
    expected = {n: bits(transforms[n].inverse_transform(inputs[n])) for n in sizes}
    wrong = []

    def check(n):
        if bits(transforms[n].inverse_transform(list(inputs[n]))) != expected[n]:
            wrong.append(n)

    def worker(n):
        for _ in range(300):
            check(n)

    def on_alarm(signum, frame):
        check(12)

    nested = hasattr(signal, "setitimer") and threading.current_thread() is threading.main_thread()
    if nested:
        previous = signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
    try:
        threads = [threading.Thread(target=worker, args=(n,)) for n in sizes]
        for thread in threads:
            thread.start()
        worker(40)
        for thread in threads:
            thread.join()
    finally:
        if nested:
            signal.setitimer(signal.ITIMER_REAL, 0, 0)
            signal.signal(signal.SIGALRM, previous)
    assert wrong == []


# A signal handler that empties every list and array that the collector shows it (the private
# objects of a list conversion in progress included) and takes the memory they gave back runs
# between the interpreter-level steps of every kind of conversion: the numbers read stay the
# caller's, never stale or freed memory.
RACE_SCRIPT = """
import array, gc, signal, sys, time
import tavu
if sys.argv[2] == 'off':
    import pypyjit
    pypyjit.set_param('off')
N = 211
data = [0.5 + (i % 7) * 0.25 for i in range(N)] if sys.argv[1] == 'float' else [i % 11 - 5 for i in range(N)]
basis = tavu.LegendreBasis(0, N, 1.0)
expected = (basis.evaluate_at(0.3, list(data)), tavu.h12_seminorm(list(data)))
fired = [0]
taken = []
def empty_everything(signum, frame):
    fired[0] += 1
    del taken[:]
    for o in gc.get_objects():
        if o is not data and type(o) in (list, array.array) and len(o) == N:
            del o[:]
            taken.extend(array.array('d', [float('nan')]) * N for _ in range(4))
    signal.setitimer(signal.ITIMER_REAL, 0.0005)
signal.signal(signal.SIGALRM, empty_everything)
signal.setitimer(signal.ITIMER_REAL, 0.0005)
calls = wrong = 0
end = time.time() + float(sys.argv[3])
while time.time() < end:
    calls += 1
    wrong += (basis.evaluate_at(0.3, data), tavu.h12_seminorm(data)) != expected
signal.setitimer(signal.ITIMER_REAL, 0)
print(calls, fired[0], wrong)
"""


@pytest.mark.skipif(not PYPY, reason="the conversion steps at interpreter level are PyPy's")
@pytest.mark.parametrize("jit", ["off", "on"])
@pytest.mark.parametrize("kind", ["float", "int"])
def test_a_handler_emptying_every_list_and_array_cannot_make_a_read_go_wrong(kind, jit):
    done = run_script(RACE_SCRIPT, kind, jit, "3", timeout=120)
    assert done.returncode == 0, done.stderr
    calls, fired, wrong = map(int, done.stdout.split())
    assert fired > 20 and calls > 20
    assert wrong == 0


# A handler that puts into the caller's list an object whose __float__ empties that list, at any
# moment: into a list of objects (which stays one), or into a fresh list of floats (which turns
# into one). No conversion may let such a method run while it walks the list, nor read past its
# end; the calls raise or return, and the process lives.
SHRINKING_ITEM_SCRIPT = """
import signal, sys, time
import tavu
if sys.argv[2] == 'off':
    import pypyjit
    pypyjit.set_param('off')
N = 15
base = ([2 ** 70] if sys.argv[1] == 'objects' else [0.5]) + [1.5] * N
holder = [list(base)]
class Shrinking:
    def __float__(self):
        del holder[0][1:]
        return 7.0
def meddle(signum, frame):
    items = holder[0]
    if len(items) == len(base):
        items[1] = 1.5 if type(items[1]) is Shrinking else Shrinking()
signal.signal(signal.SIGALRM, meddle)
signal.setitimer(signal.ITIMER_REAL, 2e-5, 2e-5)
calls = 0
end = time.time() + float(sys.argv[3])
while time.time() < end:
    if sys.argv[1] == 'floats' or len(holder[0]) != len(base):
        holder[0] = list(base)
    try:
        tavu.h12_seminorm(holder[0])
    except Exception:
        pass
    calls += 1
signal.setitimer(signal.ITIMER_REAL, 0, 0)
print(calls)
"""


@pytest.mark.skipif(not PYPY, reason="the conversion steps at interpreter level are PyPy's")
@pytest.mark.parametrize("jit", ["off", "on"])
@pytest.mark.parametrize("items", ["objects", "floats"])
def test_an_item_that_shrinks_its_list_cannot_crash_a_read(items, jit):
    done = run_script(SHRINKING_ITEM_SCRIPT, items, jit, "2", timeout=120)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert int(done.stdout) > 100
