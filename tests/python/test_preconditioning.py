"""EigenBasisTransformLowestOrder: the DST-II / DST-III pair and the closed-form eigenvalues."""
import json
import math
import os
import random
import shutil
import subprocess
import sys

import pytest

import tavu
from conftest import PYPY, SANITIZED, panic_exception_type, pypy_gap, run_script

Transform = tavu.EigenBasisTransformLowestOrder
U64_MAX = 2**64 - 1
MODULE_DIR = os.path.dirname(os.path.abspath(tavu.__file__))


def ulp_close(a, b, ulps):
    """|a - b| within `ulps` units in the last place of the larger magnitude (or of 1e-300)."""
    scale = max(abs(a), abs(b), 1e-300)
    return abs(a - b) <= ulps * math.ulp(scale)


def random_vector(rng, n):
    return [rng.uniform(-1.0, 1.0) for _ in range(n)]


# --- the Python surface -----------------------------------------------------------------------


def test_class_declaration():
    assert Transform.__module__ == "builtins"
    assert Transform.__name__ == Transform.__qualname__ == "EigenBasisTransformLowestOrder"
    assert Transform.__bases__ == (object,)
    assert (Transform.__doc__ or "") == ""
    assert Transform.__text_signature__ == "(n_t, T)"
    methods = [name for name in vars(Transform) if not name.startswith("__")]
    assert methods == ["forward_transform", "inverse_transform", "get_generalized_eigenvalue",
                       "get_generalized_eigenvalues"]


@pypy_gap("methods have no text signature")
def test_method_text_signatures():
    expected = {
        "forward_transform": "($self, input)",
        "inverse_transform": "($self, input)",
        "get_generalized_eigenvalue": "($self, l, n_terms)",
        "get_generalized_eigenvalues": "($self, n_terms)",
    }
    for name, signature in expected.items():
        method = getattr(Transform, name)
        assert method.__text_signature__ == signature, name
        assert (method.__doc__ or "") == "", name


@pytest.mark.parametrize("n_t, T", [(0, 1.0), (0, 0.0), (3, -1.0), (2, math.nan), (2, math.inf),
                                    (U64_MAX, 1.0), (True, 2)])
def test_constructor_validates_nothing(n_t, T):
    assert type(Transform(n_t, T)) is Transform


def test_keywords_and_sequence_kinds_are_accepted():
    transform = Transform(n_t=3, T=1.0)
    expected = transform.forward_transform([1.0, 2.0, 3.0])
    assert transform.forward_transform(input=[1.0, 2.0, 3.0]) == expected
    assert transform.forward_transform((1, 2, 3)) == expected
    assert transform.forward_transform(range(1, 4)) == expected
    assert transform.get_generalized_eigenvalue(n_terms=4, l=1) == transform.get_generalized_eigenvalue(1, 4)
    assert transform.get_generalized_eigenvalues(n_terms=4) == transform.get_generalized_eigenvalues(4)


NEW = "EigenBasisTransformLowestOrder.__new__()"
FWD = "EigenBasisTransformLowestOrder.forward_transform()"
EV = "EigenBasisTransformLowestOrder.get_generalized_eigenvalue()"
EVS = "EigenBasisTransformLowestOrder.get_generalized_eigenvalues()"
FLOAT_INDEX = "'float' object cannot be interpreted as an integer"


def _call(name, *args, **kwargs):
    def run():
        if name == "new":
            return Transform(*args, **kwargs)
        return getattr(Transform(3, 1.0), name)(*args, **kwargs)

    return run


# (call, exact message, or a prefix ending in ": " when the rest is the interpreter's wording)
TYPE_ERRORS = [
    (_call("new"), NEW + " missing 2 required positional arguments: 'n_t' and 'T'"),
    (_call("new", 1), NEW + " missing 1 required positional argument: 'T'"),
    (_call("new", 1, 1.0, 2), NEW + " takes 2 positional arguments but 3 were given"),
    (_call("new", 1, n_t=2), NEW + " got multiple values for argument 'n_t'"),
    (_call("new", 1, t=1.0), NEW + " got an unexpected keyword argument 't'"),
    (_call("new", 1.5, 1.0), "argument 'n_t': " + FLOAT_INDEX),
    (_call("new", 1.5, "x"), "argument 'n_t': " + FLOAT_INDEX),
    (_call("new", 1, "x"), "argument 'T': "),
    (_call("forward_transform"), FWD + " missing 1 required positional argument: 'input'"),
    (_call("forward_transform", [1.0] * 3, [1.0] * 3),
     FWD + " takes 1 positional arguments but 2 were given"),
    (_call("forward_transform", x=[1.0] * 3), FWD + " got an unexpected keyword argument 'x'"),
    # conversion errors come before the length check, whatever the length
    (_call("forward_transform", "abc"), "argument 'input': Can't extract `str` to `Vec`"),
    (_call("inverse_transform", "ab"), "argument 'input': Can't extract `str` to `Vec`"),
    (_call("forward_transform", 5), "argument 'input': 'int' object cannot be cast as 'Sequence'"),
    (_call("inverse_transform", {1.0, 2.0, 3.0}),
     "argument 'input': 'set' object cannot be cast as 'Sequence'"),
    (_call("inverse_transform", (x for x in [1.0, 2.0, 3.0])),
     "argument 'input': 'generator' object cannot be cast as 'Sequence'"),
    (_call("forward_transform", [1.0, "x", 2.0]), "argument 'input': "),
    (_call("inverse_transform", [1.0, None]), "argument 'input': "),
    (_call("get_generalized_eigenvalue", 0), EV + " missing 1 required positional argument: 'n_terms'"),
    (_call("get_generalized_eigenvalue", 0, 1, 2), EV + " takes 2 positional arguments but 3 were given"),
    (_call("get_generalized_eigenvalue", 1.0, 3), "argument 'l': " + FLOAT_INDEX),
    (_call("get_generalized_eigenvalue", 1.5, -1), "argument 'l': " + FLOAT_INDEX),
    (_call("get_generalized_eigenvalue", 0, 2.5), "argument 'n_terms': " + FLOAT_INDEX),
    (_call("get_generalized_eigenvalues"), EVS + " missing 1 required positional argument: 'n_terms'"),
    (_call("get_generalized_eigenvalues", n_terms=2, l=1), EVS + " got an unexpected keyword argument 'l'"),
    (_call("get_generalized_eigenvalues", "3"), "argument 'n_terms': "),
]


@pytest.mark.parametrize("call, message", TYPE_ERRORS)
def test_binding_and_conversion_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    if message.endswith(": "):
        assert str(info.value).startswith(message) and len(str(info.value)) > len(message)
    else:
        assert str(info.value) == message


@pytest.mark.parametrize("call", [
    _call("new", -1, 1.0),
    _call("new", 2**64, 1.0),
    _call("new", 1, 10**400),
    _call("forward_transform", [1.0, 10**400, 2.0]),
    _call("get_generalized_eigenvalue", -1, 3),
    _call("get_generalized_eigenvalue", 0, 2**64),
    _call("get_generalized_eigenvalues", -1),
])
def test_out_of_range_numbers_raise_overflow_error_without_prefix(call):
    with pytest.raises(OverflowError) as info:
        call()
    assert "argument" not in str(info.value)


def test_self_of_another_type_is_refused():
    # the interpreter's method descriptor usually refuses it first, with its own wording
    with pytest.raises(TypeError):
        Transform.forward_transform(tavu.LegendreBasis(1, 1, 1.0), [1.0])
    with pytest.raises(TypeError):
        Transform.get_generalized_eigenvalues(tavu.LegendreBasis(1, 1, 1.0), 3)


# --- the length checks and the DST-III of length 0 --------------------------------------------


@pytest.mark.parametrize("n_t, method, length", [
    (3, "forward_transform", 2),
    (3, "inverse_transform", 4),
    (3, "forward_transform", 4),
    (0, "forward_transform", 1),
    (0, "inverse_transform", 1),
    (5, "inverse_transform", 0),
])
def test_length_mismatch_is_a_value_error(n_t, method, length):
    transform = Transform(n_t, 1.0)
    with pytest.raises(ValueError) as info:
        getattr(transform, method)([1.0] * length)
    assert type(info.value) is ValueError
    assert str(info.value) == (f"EigenBasisTransformLowestOrder: {method}: input length {length} "
                               f"does not match n_t {n_t}")
    if n_t:  # the object is unchanged and usable
        assert getattr(transform, method)([0.0] * n_t) == [0.0] * n_t


def test_zero_length_transforms(capfd):
    transform = Transform(0, 1.0)
    assert transform.forward_transform([]) == []
    with pytest.raises(panic_exception_type()) as info:
        transform.inverse_transform([])
    assert str(info.value) == "index out of bounds: the len is 0 but the index is 18446744073709551615"
    assert "index out of bounds" in capfd.readouterr().err
    # the object and the module stay usable
    assert transform.forward_transform(()) == []
    assert transform.get_generalized_eigenvalues(2) == []


# --- values of the transforms -----------------------------------------------------------------


@pytest.mark.parametrize("n", [1, 2, 3, 8, 17, 64, 255])
def test_forward_of_e0_is_a_sine(n):
    result = Transform(n, 1.0).forward_transform([1.0] + [0.0] * (n - 1))
    assert len(result) == n and all(type(x) is float for x in result)
    for k, value in enumerate(result):
        assert ulp_close(value, math.sin(math.pi * (k + 1) / (2 * n)), 4), (k, value)


@pytest.mark.parametrize("n", [3, 6, 7, 12])
def test_inverse_multiplies_by_the_rounded_reciprocal(n):
    # The DST-III of 5 e_{N-1} is exactly (-1)^k 5; the scaling is 5 * fl(1/N), which differs
    # from 5 / N in the last bit for these N.
    result = Transform(n, 1.0).inverse_transform([0.0] * (n - 1) + [5.0])
    reciprocal = 1.0 / n
    assert result == [(-1) ** k * 5.0 * reciprocal for k in range(n)]
    assert result != [(-1) ** k * 5.0 / n for k in range(n)]


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 16, 100, 243, 1000, 1024, 4099])
def test_transforms_invert_each_other(n):
    rng = random.Random(n)
    transform = Transform(n, 2.0)
    v = random_vector(rng, n)
    there_and_back = transform.inverse_transform(transform.forward_transform(v))
    back_and_there = transform.forward_transform(transform.inverse_transform(v))
    # a few ulp of the vector's scale (the round trip spreads rounding over all entries)
    tolerance = 8 * math.ulp(1.0) * math.log2(n + 1)
    for a, b, c in zip(v, there_and_back, back_and_there):
        assert abs(a - b) <= tolerance and abs(a - c) <= tolerance


# --- generalized eigenvalues ------------------------------------------------------------------


def test_empty_series_gives_negative_zeros():
    transform = Transform(4, 1.0)
    assert math.copysign(1.0, transform.get_generalized_eigenvalue(0, 0)) == -1.0
    values = transform.get_generalized_eigenvalues(0)
    assert len(values) == 4
    assert all(v == 0.0 and math.copysign(1.0, v) == -1.0 for v in values)


@pytest.mark.parametrize("n_t, T, l, n_terms, expected", [
    (0, 1.0, 0, 3, "nan"),  # theta = +inf
    (3, 0.0, 1, 2, "+inf"),
    (3, 0.0, 1, 0, "nan"),
    (3, -2.0, 0, 2, "negative"),
    (3, -2.0, 2, 5, "negative"),
    (3, math.inf, 0, 2, "+0"),
])
def test_special_values(n_t, T, l, n_terms, expected):
    value = Transform(n_t, T).get_generalized_eigenvalue(l, n_terms)
    if expected == "nan":
        assert math.isnan(value)
    elif expected == "+inf":
        assert value == math.inf
    elif expected == "+0":
        assert value == 0.0 and math.copysign(1.0, value) == 1.0
    else:
        assert value < 0.0 and math.isfinite(value)
        assert value == -Transform(n_t, -T).get_generalized_eigenvalue(l, n_terms)


def test_zero_and_one_intervals():
    assert Transform(0, 1.0).get_generalized_eigenvalues(5) == []
    for n_terms in (0, 1, 7):
        one = Transform(1, 0.5)
        values = one.get_generalized_eigenvalues(n_terms)
        assert len(values) == 1
        assert values[0].hex() == one.get_generalized_eigenvalue(0, n_terms).hex()


def test_values_are_positive_and_increase_with_the_index():
    values = Transform(50, 1.0).get_generalized_eigenvalues(20)
    assert all(v > 0.0 for v in values)
    assert all(a < b for a, b in zip(values, values[1:]))


def test_indices_past_n_t_are_evaluated():
    transform = Transform(4, 1.0)
    value = transform.get_generalized_eigenvalue(6, 10)
    assert math.isfinite(value) and value > 0.0
    # 2^64 - 1 is a valid index; the integers wrap and something finite or NaN comes out
    transform.get_generalized_eigenvalue(U64_MAX, 0)


# From ranges the caller computes alone to ranges shared out in chunks, some with fewer indices
# than workers.
EIGEN_CASES = [(2, 1.0, 3), (3, 0.7, 0), (7, 2.5, 1), (64, 1.0, 64), (1000, 3.0, 5), (4097, 1.0, 64),
               (5000, 0.25, 17), (3, 1.0, 2000), (40, 1.3, 200)]

EIGEN_SCRIPT = r"""
import json, os, sys
def threads():
    return len(os.listdir("/proc/self/task"))
before_import = threads()
import tavu
after_import = threads()
Transform = tavu.EigenBasisTransformLowestOrder
Transform(5, 1.0).get_generalized_eigenvalue(2, 3)  # never uses the pool
after_single = threads()
assert Transform(0, 1.0).get_generalized_eigenvalues(3) == []  # makes the pool
after_pool = threads()
lists = [[x.hex() for x in Transform(n_t, T).get_generalized_eigenvalues(k)]
         for n_t, T, k in json.loads(sys.argv[1])]
print(json.dumps({"import": after_import - before_import, "single": after_single - after_import,
                  "workers": after_pool - after_single, "lists": lists}))
"""


def run_in_subprocess(env_vars, cases, cpus=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    env.update(env_vars)
    env["TAVU_MODULE_DIR"] = MODULE_DIR
    env["PYTHONPATH"] = MODULE_DIR
    command = [sys.executable, "-c", EIGEN_SCRIPT, json.dumps(cases)]
    if cpus is not None:
        command = [shutil.which("taskset"), "-c", cpus] + command
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("rayon_num_threads, workers", [("1", 1), ("8", 8), ("64", 64), ("abc", None),
                                                        ("-1", None)])
def test_pool_results_equal_the_single_calls_bit_for_bit(rayon_num_threads, workers):
    report = run_in_subprocess({"RAYON_NUM_THREADS": rayon_num_threads}, EIGEN_CASES)
    if workers is not None:
        assert report["workers"] == workers
    for (n_t, T, n_terms), hexes in zip(EIGEN_CASES, report["lists"]):
        transform = Transform(n_t, T)
        single = [transform.get_generalized_eigenvalue(l, n_terms).hex() for l in range(n_t)]
        assert hexes == single, (n_t, T, n_terms)
        # and this process's own pool agrees too
        assert [x.hex() for x in transform.get_generalized_eigenvalues(n_terms)] == single


FORK_SCRIPT = r"""
import json, os, signal, sys, threading
import tavu
Transform = tavu.EigenBasisTransformLowestOrder
cases = json.loads(sys.argv[1])
expected = [[Transform(n_t, T).get_generalized_eigenvalue(l, k).hex() for l in range(n_t)]
            for n_t, T, k in cases]

def all_equal():
    return all([x.hex() for x in Transform(n_t, T).get_generalized_eigenvalues(k)] == want
               for (n_t, T, k), want in zip(cases, expected))

mismatches = []
started = threading.Barrier(5)
def caller():
    started.wait()
    for _ in range(30):
        if not all_equal():
            mismatches.append(threading.get_ident())

callers = [threading.Thread(target=caller) for _ in range(4)]
for thread in callers:
    thread.start()
started.wait()
children = []
for _ in range(4):
    pid = os.fork()
    if pid == 0:
        # Only this thread lives on in the child; its first call makes a pool of its own.
        signal.alarm(60)
        sys.exit(0 if all_equal() and all_equal() else 3)
    children.append(pid)
    all_equal()
for thread in callers:
    thread.join()
print(json.dumps({"mismatches": len(mismatches),
                  "children": [os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) for pid in children]}))
"""


# GCC 12's AddressSanitizer runtime does not hold its allocator's lock across fork: a child forked
# while another thread allocates can wait on it for ever (seen about once in a few hundred runs).
@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime's allocator can deadlock a child forked among threads")
def test_threads_calling_while_another_forks():
    # Several threads call at once (taking turns at the pool) while the main thread forks; each
    # child computes with a pool of its own and exits normally, the parent's values stay exact.
    cases = [(5000, 0.25, 17), (300, 1.0, 64), (16, 2.0, 64), (3, 1.0, 2000), (0, 1.0, 5)]
    done = run_script(FORK_SCRIPT, json.dumps(cases), env={"RAYON_NUM_THREADS": "4"}, timeout=300)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"mismatches": 0, "children": [0, 0, 0, 0]}


@pytest.mark.skipif(shutil.which("taskset") is None, reason="needs taskset to fix the processors")
@pytest.mark.parametrize("env_vars, workers", [
    ({"RAYON_NUM_THREADS": "3"}, 3),
    ({"RAYON_NUM_THREADS": "+3", "RAYON_RS_NUM_CPUS": "5"}, 3),
    ({"RAYON_NUM_THREADS": "0", "RAYON_RS_NUM_CPUS": "5"}, 2),  # 0: the default, not the other variable
    ({"RAYON_NUM_THREADS": "abc", "RAYON_RS_NUM_CPUS": "5"}, 5),
    ({"RAYON_NUM_THREADS": " 3", "RAYON_RS_NUM_CPUS": "5"}, 5),
    ({"RAYON_NUM_THREADS": "-1"}, 2),
    ({"RAYON_RS_NUM_CPUS": "4"}, 4),
    ({"RAYON_RS_NUM_CPUS": "0"}, 2),
    ({"RAYON_RS_NUM_CPUS": "x"}, 2),
    ({}, 2),
])
def test_pool_size_comes_from_the_environment(env_vars, workers):
    # two processors in the affinity mask make the default count 2
    report = run_in_subprocess(env_vars, [(9, 1.0, 4)], cpus="0,1")
    assert report["import"] == 0 and report["single"] == 0  # no thread before the first pool call
    assert report["workers"] == workers
    assert len(report["lists"][0]) == 9


# --- oracles (CPython with mpmath) ------------------------------------------------------------


def _eigenvalue_oracle(mp, n_t, T, l, n_terms):
    N, K = mp.mpf(n_t), n_terms
    theta = (l + mp.mpf(1) / 2) * mp.pi / (2 * N)
    S = mp.fsum(1 / (4 * N * j + 2 * l + 1) ** 3 + 1 / (4 * N * (j + 1) - 2 * l - 1) ** 3 for j in range(K))
    return (3 * mp.pi / (2 * mp.mpf(T))) * (2 * l + 1) ** 4 * (mp.sin(theta) / theta) ** 4 \
        / (2 + mp.cos(2 * theta)) * S


@pytest.mark.parametrize("n_t, T, l, n_terms", [
    (1, 1.0, 0, 1), (1, 1.0, 0, 50), (4, 1.0, 0, 3), (4, 1.0, 3, 3), (10, 0.3, 7, 64),
    (100, 2.0, 0, 64), (100, 2.0, 99, 64), (2**20, 1.0, 2**20 - 1, 64), (2**20, 5.0, 12345, 2),
    (8, 1.0, 11, 9),  # index past n_t
])
def test_eigenvalue_against_the_mathematical_formula(n_t, T, l, n_terms):
    mpmath = pytest.importorskip("mpmath")
    with mpmath.workdps(40):
        expected = float(_eigenvalue_oracle(mpmath.mp, n_t, T, l, n_terms))
    got = Transform(n_t, T).get_generalized_eigenvalue(l, n_terms)
    assert got == pytest.approx(expected, rel=1e-13, abs=0.0)


# --- oracles (CPython with SciPy) -------------------------------------------------------------


@pytest.mark.parametrize("n", [1, 2, 3, 5, 16, 97, 128, 1000, 4096])
def test_transforms_against_scipy(n):
    np = pytest.importorskip("numpy")
    fft = pytest.importorskip("scipy.fft")
    rng = np.random.default_rng(n)
    x = rng.standard_normal(n)
    transform = Transform(n, 1.0)
    atol = 1e-14 * n * np.abs(x).max()
    # SciPy's unnormalised DST-II is 2 sum_n x_n sin(pi (2n + 1)(k + 1) / (2N)), twice ours
    np.testing.assert_allclose(transform.forward_transform(x.tolist()), 0.5 * fft.dst(x, type=2),
                               rtol=1e-12, atol=atol)
    # and its DST-III is FFTW's RODFT01: the inverse is that over N
    np.testing.assert_allclose(transform.inverse_transform(x.tolist()), fft.dst(x, type=3) / n,
                               rtol=1e-12, atol=atol)


REENTRANT_SCRIPT = r"""
import gc, sys
import tavu
outer = tavu.EigenBasisTransformLowestOrder(2000, 1.0)
inner = tavu.EigenBasisTransformLowestOrder(50, 1.0)
hits = []
def on_collection(phase, info):
    if phase == "start":  # Python code run by a collection that a call of ours may trigger
        hits.append(inner.get_generalized_eigenvalues(3) == [inner.get_generalized_eigenvalue(l, 3) for l in range(50)])
gc.callbacks.append(on_collection)
for pad in range(400):
    gc.collect()
    gc.set_threshold(pad % 50 + 1)
    assert len(outer.get_generalized_eigenvalues(3)) == 2000
    gc.set_threshold(700)
print(len(hits), all(hits))
"""


@pytest.mark.skipif(PYPY, reason="PyPy has no gc.callbacks")
def test_eigenvalues_called_again_from_a_collection_do_not_hang():
    # A garbage collection started inside a call may run Python code that calls again.
    done = run_script(REENTRANT_SCRIPT, timeout=60)
    assert done.returncode == 0, done.stderr
    count, all_equal = done.stdout.split()
    assert int(count) > 0 and all_equal == "True"
