"""LegendreBasis and LegendreBasisEvaluator through Python: values, argument conversion, failures."""
import math
import random

import pytest

import tavu
from conftest import PYPY, check_raises, panic_exception_type

NAN = float("nan")
INF = float("inf")
U64_MAX = 2**64 - 1


def same(a, b):
    """Bit-level equality of two floats up to the NaN payload: signed zeros must agree."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


def assert_same_list(got, expected):
    assert type(got) is list
    assert all(type(v) is float for v in got)
    assert len(got) == len(expected), (got, expected)
    assert all(same(g, e) for g, e in zip(got, expected)), (got, expected)


def evaluator_with(degree, n_t, T, dofs):
    evaluator = tavu.LegendreBasisEvaluator(degree, n_t, T)
    evaluator.set_dofs(dofs)
    return evaluator


# ---- values -------------------------------------------------------------------------------------

# (degree, n_t, T, t, all basis functions, all basis function derivatives)
BASIS_VECTOR_CASES = [
    # x = 0.5 on [0, 2]: D_2(x) = 3x exactly
    (2, 1, 2.0, 1.5, [1.0, 0.5, -0.125], [0.0, 1.0, 1.5]),
    # the slope of P_2 at both ends and at an interior node: D_2(+-1) = +-3
    (2, 1, 2.0, 0.0, [1.0, -1.0, 1.0], [0.0, 1.0, -3.0]),
    (2, 1, 2.0, 2.0, [1.0, 1.0, 1.0], [0.0, 1.0, 3.0]),
    (2, 2, 2.0, 1.0, [0.0, 1.0, 0.0, -1.0, 0.0, 1.0], [0.0, 0.0, 0.0, 2.0, 0.0, -6.0]),
    # t / h exactly 2: interval 2 at its left end
    (1, 4, 1.0, 0.5, [0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0, 0.0], [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 8.0, 0.0]),
    # before the mesh, after it, and the infinities: clamped to the end intervals
    (1, 2, 1.0, -0.0, [1.0, 0.0, -1.0, 0.0], [0.0, 0.0, 4.0, 0.0]),
    (1, 2, 1.0, -INF, [1.0, 0.0, -1.0, 0.0], [0.0, 0.0, 4.0, 0.0]),
    (1, 2, 1.0, 7.0, [0.0, 1.0, 0.0, 1.0], [0.0, 0.0, 0.0, 4.0]),
    (1, 2, 1.0, INF, [0.0, 1.0, 0.0, 1.0], [0.0, 0.0, 0.0, 4.0]),
    # a NaN time lies in interval 0 at x = NaN
    (2, 2, 1.0, NAN, [1.0, 0.0, NAN, 0.0, NAN, 0.0], [0.0, 0.0, 4.0, 0.0, NAN, 0.0]),
    # T = 0 (h = 0): t > 0 in the last interval at x = 1 (finite slopes over h = 0 are +inf),
    # t = 0 in interval 0 at x = NaN
    (2, 2, 0.0, 1.0, [0.0, 1.0, 0.0, 1.0, 0.0, 1.0], [0.0, NAN, 0.0, INF, 0.0, INF]),
    (2, 2, 0.0, 0.0, [1.0, 0.0, NAN, 0.0, NAN, 0.0], [NAN, 0.0, INF, 0.0, NAN, 0.0]),
]


@pytest.mark.parametrize("degree, n_t, T, t, values, derivatives", BASIS_VECTOR_CASES)
def test_basis_function_vectors(degree, n_t, T, t, values, derivatives):
    basis = tavu.LegendreBasis(degree, n_t, T)
    assert_same_list(basis.evaluate_all_basis_functions(t), values)
    assert_same_list(basis.evaluate_all_basis_function_derivatives(t), derivatives)


def test_times_that_are_nodes_only_up_to_rounding():
    basis = tavu.LegendreBasis(2, 10, 1.0)
    # 0.3 / 0.1 = 2.9999999999999996: the right end of interval 2
    values = basis.evaluate_all_basis_functions(0.3)
    assert (values[2], values[12]) == (1.0, 0.9999999999999994)
    assert basis.evaluate_all_basis_function_derivatives(0.3)[22] == 59.999999999999964  # 3x * 2/h
    # 0.2 / 0.1 = 2.0000000000000004 rounds up to 2: interval 2 near its left end
    assert basis.evaluate_all_basis_functions(0.2)[12] == -0.9999999999999994


def test_only_the_located_interval_is_non_zero():
    degree, n_t = 3, 5
    basis = tavu.LegendreBasis(degree, n_t, 2.5)
    for t in [0.1, 0.7, 1.3, 2.4]:
        i = int(t / 0.5)
        for vector in (basis.evaluate_all_basis_functions(t),
                       basis.evaluate_all_basis_function_derivatives(t)):
            assert len(vector) == n_t * (degree + 1)
            for index, value in enumerate(vector):
                if index % n_t != i:
                    assert same(value, 0.0), (t, index)
        assert basis.evaluate_all_basis_functions(t)[i] == 1.0


def test_worked_expansion_values():
    basis = tavu.LegendreBasis(2, 1, 2.0)
    assert basis.evaluate_at(1.5, [1.0, 2.0, 3.0]) == 1.625
    evaluator = evaluator_with(2, 1, 2.0, [1.0, 2.0, 3.0])
    assert evaluator.evaluate_at(1.5) == 1.625
    assert evaluator.evaluate_derivative_at(1.5) == 6.5


def test_coefficient_layout_is_degree_major():
    # coefficient of P_k on interval i at index i + n_t*k; only the located row is read
    coefficients = [10.0, 20.0, 30.0, 1.0, 2.0, 3.0]  # P_0 of intervals 0..2, then P_1
    basis = tavu.LegendreBasis(1, 3, 3.0)
    assert basis.evaluate_at(1.5, coefficients) == 20.0  # interval 1 at x = 0
    assert basis.evaluate_at(2.0, coefficients) == 30.0 - 3.0  # interval 2 at x = -1
    assert basis.evaluate_at(3.0, coefficients) == 30.0 + 3.0
    poisoned = [NAN, 20.0, INF, NAN, 2.0, -INF]
    assert basis.evaluate_at(1.5, poisoned) == 20.0
    assert evaluator_with(1, 3, 3.0, poisoned).evaluate_derivative_at(1.5) == 4.0


def test_surplus_values_are_ignored():
    basis = tavu.LegendreBasis(1, 2, 1.0)
    assert basis.evaluate_at(0.75, [1.0, 2.0, 3.0, 4.0]) == 2.0
    assert basis.evaluate_at(0.75, [1.0, 2.0, 3.0, 4.0, 99.0, NAN]) == 2.0


def test_signed_zeros():
    basis = tavu.LegendreBasis(2, 1, 2.0)
    # at t = T (x = 1) every P_k is 1: a sum of -0.0 terms stays -0.0, one +0.0 term makes +0.0
    assert same(basis.evaluate_at(2.0, [-0.0, -0.0, -0.0]), -0.0)
    assert same(basis.evaluate_at(2.0, [-0.0, 0.0, -0.0]), 0.0)
    for coefficient, expected in [(3.0, 0.0), (0.0, 0.0), (-3.0, -0.0), (-0.0, -0.0)]:
        evaluator = evaluator_with(0, 1, 1.0, [coefficient])
        assert same(evaluator.evaluate_derivative_at(0.5), expected), coefficient
    # 0.0 * inf in the P_0 term
    for bad in (INF, NAN):
        assert math.isnan(evaluator_with(1, 1, 1.0, [bad, 1.0]).evaluate_derivative_at(0.5))


def test_nan_time_in_expansions():
    assert math.isnan(tavu.LegendreBasis(1, 2, 1.0).evaluate_at(NAN, [1.0, 2.0, 3.0, 4.0]))
    assert tavu.LegendreBasis(0, 2, 1.0).evaluate_at(NAN, [5.0, 6.0]) == 5.0


def test_new_evaluator_is_zero():
    evaluator = tavu.LegendreBasisEvaluator(3, 4, 2.0)
    for t in [-INF, -1.0, 0.0, 0.3, 1.0, 2.0, 5.0, INF]:
        assert same(evaluator.evaluate_at(t), 0.0), t
        assert same(evaluator.evaluate_derivative_at(t), 0.0), t


def test_evaluator_matches_legendre_basis_bit_for_bit():
    rng = random.Random(7)
    for degree, n_t, T in [(0, 3, 1.0), (1, 1, 2.0), (4, 6, 3.5), (7, 2, 0.25)]:
        dofs = [rng.uniform(-5.0, 5.0) for _ in range(n_t * (degree + 1))]
        basis = tavu.LegendreBasis(degree, n_t, T)
        evaluator = evaluator_with(degree, n_t, T, dofs)
        for t in [rng.uniform(-0.1 * T, 1.1 * T) for _ in range(20)] + [0.0, T]:
            assert same(evaluator.evaluate_at(t), basis.evaluate_at(t, dofs)), (degree, t)
        # the derivative is the derivative vector dotted with the coefficients, in ascending k
        t = 0.37 * T
        derivatives = basis.evaluate_all_basis_function_derivatives(t)
        i = min(int(t / (T / n_t)), n_t - 1)
        total = -0.0
        for k in range(degree + 1):
            total += derivatives[i + n_t * k] * dofs[i + n_t * k]
        assert evaluator.evaluate_derivative_at(t) == pytest.approx(total, rel=1e-13, abs=1e-13)


def test_set_dofs_replaces_the_whole_vector_any_number_of_times():
    evaluator = tavu.LegendreBasisEvaluator(1, 1, 1.0)
    assert evaluator.set_dofs([0, 1]) is None  # ints become doubles
    assert evaluator.evaluate_at(1.0) == 1.0
    assert evaluator.evaluate_at(0.0) == -1.0
    evaluator.set_dofs((True, 2.5))
    assert evaluator.evaluate_at(1.0) == 3.5


def test_keywords_and_number_like_arguments():
    basis = tavu.LegendreBasis(T=2.0, n_t=1, degree=2)
    assert basis.evaluate_at(legendre_vals=[1.0, 2.0, 3.0], t=1.5) == 1.625
    assert basis.evaluate_all_basis_functions(t=2) == [1.0, 1.0, 1.0]  # int for a float

    class Index:
        def __index__(self):
            return 2

    class Float:
        def __float__(self):
            return 1.5

    assert tavu.LegendreBasis(Index(), True, Float()).evaluate_all_basis_functions(Float()) == [
        1.0, 1.0, 1.0]
    evaluator = tavu.LegendreBasisEvaluator(degree=0, n_t=2, T=2)
    evaluator.set_dofs(legendre_vals=[Float(), 4])
    assert evaluator.evaluate_at(t=True) == 4.0


def test_index_only_object_for_a_float():
    class Index:
        def __index__(self):
            return 2

    assert tavu.LegendreBasis(2, 1, 2.0).evaluate_all_basis_functions(Index()) == [1.0, 1.0, 1.0]
    assert tavu.LegendreBasis(0, 1, 1.0).evaluate_at(0.0, [Index()]) == 2.0


# ---- argument errors ----------------------------------------------------------------------------

BASIS = tavu.LegendreBasis(1, 1, 1.0)
EVALUATOR = tavu.LegendreBasisEvaluator(1, 1, 1.0)


class NoFloat:
    pass


# (call, exception type, exact message); None: the message must only lack the argument prefix
ARGUMENT_ERRORS = [
    # binding
    (lambda: tavu.LegendreBasis(1, 2), TypeError,
     "LegendreBasis.__new__() missing 1 required positional argument: 'T'"),
    (lambda: tavu.LegendreBasisEvaluator(), TypeError,
     "LegendreBasisEvaluator.__new__() missing 3 required positional arguments: 'degree', 'n_t', and 'T'"),
    (lambda: tavu.LegendreBasis(1, 2, 3.0, 4), TypeError,
     "LegendreBasis.__new__() takes 3 positional arguments but 4 were given"),
    (lambda: tavu.LegendreBasis(1, 2, T=1.0, degree=1), TypeError,
     "LegendreBasis.__new__() got multiple values for argument 'degree'"),
    (lambda: tavu.LegendreBasis(1, n=2), TypeError,
     "LegendreBasis.__new__() got an unexpected keyword argument 'n'"),
    (lambda: BASIS.evaluate_at(0.0), TypeError,
     "LegendreBasis.evaluate_at() missing 1 required positional argument: 'legendre_vals'"),
    (lambda: BASIS.evaluate_all_basis_functions(0.0, 1.0), TypeError,
     "LegendreBasis.evaluate_all_basis_functions() takes 1 positional arguments but 2 were given"),
    (lambda: BASIS.evaluate_all_basis_function_derivatives(x=0.0), TypeError,
     "LegendreBasis.evaluate_all_basis_function_derivatives() got an unexpected keyword argument 'x'"),
    (lambda: EVALUATOR.set_dofs(), TypeError,
     "LegendreBasisEvaluator.set_dofs() missing 1 required positional argument: 'legendre_vals'"),
    (lambda: EVALUATOR.evaluate_at(0.0, t=1.0), TypeError,
     "LegendreBasisEvaluator.evaluate_at() got multiple values for argument 't'"),
    (lambda: EVALUATOR.evaluate_derivative_at(), TypeError,
     "LegendreBasisEvaluator.evaluate_derivative_at() missing 1 required positional argument: 't'"),
    # integer and float parameters, in declaration order
    (lambda: tavu.LegendreBasis("a", "b", "c"), TypeError,
     "argument 'degree': 'str' object cannot be interpreted as an integer"),
    (lambda: tavu.LegendreBasisEvaluator(1, 2.0, "c"), TypeError,
     "argument 'n_t': 'float' object cannot be interpreted as an integer"),
    (lambda: tavu.LegendreBasis(1, 2, "x"), TypeError, "argument 'T': must be real number, not str"),
    (lambda: tavu.LegendreBasis(-1, 2, "x"), OverflowError, None),
    (lambda: tavu.LegendreBasisEvaluator(1, 2**64, 1.0), OverflowError, None),
    (lambda: BASIS.evaluate_at(None, 5), TypeError, "argument 't': must be real number, not NoneType"),
    (lambda: BASIS.evaluate_all_basis_functions(10**400), OverflowError, None),
    (lambda: EVALUATOR.evaluate_derivative_at(NoFloat()), TypeError,
     "argument 't': must be real number, not NoFloat"),
    # sequence parameters
    (lambda: BASIS.evaluate_at(0.0, "ab"), TypeError, "argument 'legendre_vals': Can't extract `str` to `Vec`"),
    (lambda: EVALUATOR.set_dofs("ab"), TypeError, "argument 'legendre_vals': Can't extract `str` to `Vec`"),
    (lambda: BASIS.evaluate_at(0.0, 5), TypeError,
     "argument 'legendre_vals': 'int' object cannot be cast as 'Sequence'"),
    (lambda: EVALUATOR.set_dofs({1.0, 2.0}), TypeError,
     "argument 'legendre_vals': 'set' object cannot be cast as 'Sequence'"),
    (lambda: EVALUATOR.set_dofs({0: 1.0, 1: 2.0}), TypeError,
     "argument 'legendre_vals': 'dict' object cannot be cast as 'Sequence'"),
    (lambda: BASIS.evaluate_at(0.0, None), TypeError,
     "argument 'legendre_vals': 'NoneType' object cannot be cast as 'Sequence'"),
    (lambda: BASIS.evaluate_at(0.0, [1.0, "2"]), TypeError,
     "argument 'legendre_vals': must be real number, not str"),
    (lambda: EVALUATOR.set_dofs([1.0, None]), TypeError,
     "argument 'legendre_vals': must be real number, not NoneType"),
    (lambda: BASIS.evaluate_at(0.0, [1.0, 10**400]), OverflowError, None),
    # the first failing parameter wins: t before legendre_vals
    (lambda: BASIS.evaluate_at("t", "vals"), TypeError, "argument 't': must be real number, not str"),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    check_raises(call, error, message)


def test_an_iterator_is_no_sequence():
    with pytest.raises(TypeError) as info:
        BASIS.evaluate_at(0.0, iter([1.0, 2.0]))
    assert str(info.value).startswith("argument 'legendre_vals': '")
    assert str(info.value).endswith("' object cannot be cast as 'Sequence'")


class Seq:
    """A sequence of our own: __len__ may lie or fail, __getitem__ ends with IndexError."""

    def __init__(self, items, length=None):
        self.items = items
        self.length = len(items) if length is None else length

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length

    def __getitem__(self, index):
        item = self.items[index]
        if isinstance(item, BaseException):
            raise item
        return item


class SeqWithIter(Seq):
    def __iter__(self):
        return iter([5.0, 6.0])


def test_accepted_sequences():
    basis = tavu.LegendreBasis(1, 1, 1.0)
    for values in ([1, 2], (1.0, 2.0), range(1, 3), Seq([1.0, 2]), [1.0, 2.0, 3.0]):
        assert basis.evaluate_at(1.0, values) == 3.0, values
    assert basis.evaluate_at(1.0, b"\x01\x02") == 3.0  # bytes is a sequence of ints
    evaluator = tavu.LegendreBasisEvaluator(1, 0, 1.0)
    assert evaluator.set_dofs([]) is None  # an empty list is an empty vector


def test_the_vector_holds_what_the_iteration_yields():
    evaluator = tavu.LegendreBasisEvaluator(1, 1, 1.0)
    # the reported length only reserves room: too small, too large, negative or failing
    for length in (0, 1, 100, -1, ValueError("no length"), TypeError("no length")):
        evaluator.set_dofs(Seq([0.0, 2.0], length))
        assert evaluator.evaluate_at(1.0) == 2.0, length
    # __iter__ wins over __getitem__
    evaluator.set_dofs(SeqWithIter([1.0, 2.0]))
    assert evaluator.evaluate_at(1.0) == 11.0
    # a length of 2 with three items yields three values, which set_dofs refuses
    with pytest.raises(panic_exception_type()) as info:
        evaluator.set_dofs(Seq([1.0, 2.0, 3.0], 2))
    assert "\n  left: 3\n right: 2" in str(info.value)
    # a length of 4 with one item yields one value
    with pytest.raises(panic_exception_type()) as info:
        tavu.LegendreBasis(1, 1, 1.0).evaluate_at(1.0, Seq([1.0], 4))
    assert str(info.value) == "Matrix view: input data buffer too small."
    assert evaluator.evaluate_at(1.0) == 11.0


def test_errors_of_the_iteration_itself():
    basis = tavu.LegendreBasis(1, 1, 1.0)
    with pytest.raises(KeyError):
        basis.evaluate_at(1.0, Seq([1.0, KeyError("item")]))
    with pytest.raises(TypeError) as info:
        basis.evaluate_at(1.0, Seq([1.0, TypeError("bad item")]))
    assert str(info.value) == "argument 'legendre_vals': bad item"


class Callback:
    """A float-like object whose conversion runs a callback first."""

    def __init__(self, callback, value=1.0):
        self.callback = callback
        self.value = value

    def __float__(self):
        self.callback()
        return self.value


def test_reentrant_evaluation_during_set_dofs():
    evaluator = evaluator_with(1, 1, 1.0, [1.0, 2.0])
    seen = []

    def evaluate_inside():
        try:
            evaluator.evaluate_at(1.0)
        except RuntimeError as error:
            seen.append(str(error))
        try:
            evaluator.evaluate_derivative_at(1.0)
        except RuntimeError as error:
            seen.append(str(error))

    # the callback swallows its error, so set_dofs goes on and stores the new values
    evaluator.set_dofs([Callback(evaluate_inside, 7.0), 8.0])
    assert seen == ["Already mutably borrowed"] * 2
    assert evaluator.evaluate_at(1.0) == 15.0

    # the error let through fails set_dofs unchanged (it is no TypeError) and keeps the old values
    with pytest.raises(RuntimeError) as info:
        evaluator.set_dofs([3.0, Callback(lambda: evaluator.evaluate_at(0.0))])
    assert str(info.value) == "Already mutably borrowed"
    assert evaluator.evaluate_at(1.0) == 15.0

    # a LegendreBasis is never borrowed exclusively: a nested call during evaluate_at succeeds
    basis = tavu.LegendreBasis(0, 1, 1.0)
    inner = []
    assert basis.evaluate_at(Callback(lambda: inner.append(basis.evaluate_at(0.0, [4.0]))),
                             [5.0]) == 5.0
    assert inner == [4.0]


@pytest.mark.parametrize(
    "bad, error",
    [
        ([1.0, 2.0, 3.0], "panic"),
        ([1.0], "panic"),
        ([], "panic"),
        ([1.0, "x"], TypeError),
        ([1.0, 10**400], OverflowError),
        ("xy", TypeError),
        (Seq([1.0, ZeroDivisionError("item")]), ZeroDivisionError),
    ],
)
def test_failed_set_dofs_keeps_the_old_coefficients(bad, error):
    evaluator = evaluator_with(1, 1, 1.0, [1.0, 2.0])
    expected_type = panic_exception_type() if error == "panic" else error
    with pytest.raises(BaseException) as info:
        evaluator.set_dofs(bad)
    assert type(info.value) is expected_type
    assert evaluator.evaluate_at(1.0) == 3.0
    assert evaluator.evaluate_derivative_at(1.0) == 4.0
    evaluator.set_dofs([5.0, 6.0])  # the exclusive borrow was released
    assert evaluator.evaluate_at(1.0) == 11.0


# ---- internal failures --------------------------------------------------------------------------

def length_message(left, right):
    return ("assertion `left == right` failed: LegendreBasisEvaluator: set_dofs: input vector has "
            f"wrong length\n  left: {left}\n right: {right}")


NO_INTERVAL = "LegendreBasis: {}: the mesh has no interval (n_t = 0)"
TOO_SMALL = "Matrix view: input data buffer too small."

PANICS = [
    # lists too short for n_t*(degree + 1)
    (lambda: tavu.LegendreBasis(1, 2, 1.0).evaluate_at(0.0, [1.0, 2.0, 3.0]), TOO_SMALL),
    (lambda: tavu.LegendreBasis(0, 3, 1.0).evaluate_at(0.0, [1.0, 2.0]), TOO_SMALL),
    (lambda: tavu.LegendreBasis(3, 1, 1.0).evaluate_at(0.0, ()), TOO_SMALL),
    (lambda: tavu.LegendreBasisEvaluator(1, 2, 1.0).set_dofs([1.0] * 3), length_message(3, 4)),
    (lambda: tavu.LegendreBasisEvaluator(1, 2, 1.0).set_dofs([1.0] * 5), length_message(5, 4)),
    (lambda: tavu.LegendreBasisEvaluator(1, 0, 1.0).set_dofs([1.0]), length_message(1, 0)),
    # n_t = 0: the constructors accept it, every evaluation refuses the empty mesh
    (lambda: tavu.LegendreBasis(1, 0, 1.0).evaluate_at(0.5, [1.0]), NO_INTERVAL.format("evaluate")),
    (lambda: tavu.LegendreBasis(2, 0, 1.0).evaluate_all_basis_functions(0.5),
     NO_INTERVAL.format("evaluate_all_basis_functions")),
    (lambda: tavu.LegendreBasis(0, 0, 1.0).evaluate_all_basis_function_derivatives(0.5),
     NO_INTERVAL.format("evaluate_all_basis_function_derivatives")),
    (lambda: tavu.LegendreBasisEvaluator(1, 0, 1.0).evaluate_at(0.5), NO_INTERVAL.format("evaluate")),
    (lambda: tavu.LegendreBasisEvaluator(1, 0, 1.0).evaluate_derivative_at(0.5),
     NO_INTERVAL.format("evaluate_derivative")),
    # sizes beyond 2^63 - 1 bytes, or beyond 2^64 - 1 values
    (lambda: tavu.LegendreBasisEvaluator(2**62, 2, 1.0), "capacity overflow"),
    (lambda: tavu.LegendreBasisEvaluator(U64_MAX, 1, 1.0), "capacity overflow"),
    (lambda: tavu.LegendreBasisEvaluator(0, U64_MAX, 1.0), "capacity overflow"),
    (lambda: tavu.LegendreBasisEvaluator(2**32, 2**32, 1.0), "capacity overflow"),
    (lambda: tavu.LegendreBasis(2**62, 2, 1.0).evaluate_all_basis_functions(0.0), "capacity overflow"),
    (lambda: tavu.LegendreBasis(0, U64_MAX, 1.0).evaluate_all_basis_function_derivatives(0.0),
     "capacity overflow"),
    (lambda: tavu.LegendreBasis(U64_MAX, 1, 1.0).evaluate_at(0.0, [1.0]), "capacity overflow"),
    (lambda: tavu.LegendreBasis(2**62, 2, 1.0).evaluate_at(0.0, [1.0]), TOO_SMALL),
]


@pytest.mark.parametrize("call, message", PANICS)
def test_internal_failures(call, message, capfd):
    with pytest.raises(panic_exception_type()) as info:
        call()
    assert info.value.args == (message,)
    assert message in capfd.readouterr().err


def test_diagnostic_names_the_source_of_each_check(capfd):
    capfd.readouterr()
    with pytest.raises(panic_exception_type()):
        tavu.LegendreBasisEvaluator(1, 1, 1.0).set_dofs([1.0])
    assert ") panicked at src/lib:" in capfd.readouterr().err  # the length check of set_dofs
    with pytest.raises(panic_exception_type()):
        tavu.LegendreBasis(1, 0, 1.0).evaluate_all_basis_functions(0.0)
    assert ") panicked at src/piecewise_polynomials/" in capfd.readouterr().err


def test_huge_constructors_without_allocation_are_accepted():
    # LegendreBasis owns no vector: nothing is checked until a method needs one
    basis = tavu.LegendreBasis(U64_MAX, U64_MAX, NAN)
    assert isinstance(basis, tavu.LegendreBasis)
    tiny = tavu.LegendreBasisEvaluator(0, 1, -1.0)  # negative T is accepted too
    tiny.set_dofs([2.0])
    assert tiny.evaluate_at(-0.5) == 2.0


# ---- numpy as an independent oracle (CPython only) ----------------------------------------------

@pytest.fixture(scope="module")
def np():
    if PYPY:
        pytest.skip("numpy is not available for PyPy here")
    return pytest.importorskip("numpy")


@pytest.mark.parametrize("degree", [0, 1, 2, 5, 10, 16])
def test_values_and_derivatives_against_numpy(np, degree):
    legendre = np.polynomial.legendre
    rng = np.random.default_rng(degree)
    n_t, T = 4, 3.0
    h = T / n_t
    basis = tavu.LegendreBasis(degree, n_t, T)
    coefficients = rng.uniform(-1.0, 1.0, n_t * (degree + 1))
    evaluator = evaluator_with(degree, n_t, T, coefficients.tolist())
    matrix = coefficients.reshape(degree + 1, n_t).T  # row i: interval i, column k: degree k
    unit = np.eye(degree + 1)
    # the slope of P_k is largest at the ends, k(k+1)/2, and the error must stay a few ulps of it
    slope_scale = np.array([k * (k + 1) / 2 for k in range(degree + 1)]) * 2.0 / h
    # interior points and points within a few ulps of the interval ends
    times = [(i + (x + 1.0) / 2.0) * h for i, x in zip(rng.integers(n_t, size=25), rng.uniform(-1.0, 1.0, 25))]
    times += [math.nextafter(node * h, direction) for node in range(n_t + 1) for direction in (-INF, INF)]
    times += [0.1 * m for m in range(31)]  # nodes of the mesh of width 0.1 only up to rounding
    for t in times:
        t = min(max(t, 0.0), T)
        i = min(int(t / h), n_t - 1)
        x = max(-1.0, min(1.0, 2.0 * (t - (i + 0.5) * h) / h))
        p = np.array([legendre.legval(x, unit[k]) for k in range(degree + 1)])
        dp = np.array([legendre.legval(x, legendre.legder(unit[k])) for k in range(degree + 1)])

        values = np.array(basis.evaluate_all_basis_functions(t)).reshape(degree + 1, n_t)
        derivatives = np.array(basis.evaluate_all_basis_function_derivatives(t)).reshape(degree + 1, n_t)
        np.testing.assert_allclose(values[:, i], p, rtol=1e-12, atol=1e-12)
        assert np.all(np.abs(derivatives[:, i] - dp * 2.0 / h) <= 1e-14 * slope_scale), t
        others = np.delete(np.arange(n_t), i)
        assert not values[:, others].any() and not derivatives[:, others].any()

        expected = legendre.legval(x, matrix[i])
        expected_derivative = legendre.legval(x, legendre.legder(matrix[i])) * 2.0 / h
        assert basis.evaluate_at(t, coefficients.tolist()) == pytest.approx(expected, rel=1e-12, abs=1e-12)
        assert evaluator.evaluate_at(t) == pytest.approx(expected, rel=1e-12, abs=1e-12)
        assert evaluator.evaluate_derivative_at(t) == pytest.approx(
            expected_derivative, rel=1e-12, abs=1e-13 * slope_scale.sum())


@pytest.mark.parametrize("degree, n_t, T", [(2, 1, 2.0), (5, 3, 1.5), (9, 4, 1.0), (20, 2, 3.0)])
def test_derivatives_at_the_ends_and_nodes_are_exact(degree, n_t, T):
    # P_k'(+-1) = (+-1)^(k+1) k(k+1)/2: integers, so every derivative at t = 0, t = T and at the
    # exact mesh nodes (left end of the next interval) is exactly (D_k + D_k) / h
    h = T / n_t
    basis = tavu.LegendreBasis(degree, n_t, T)
    ones = [1.0] * (n_t * (degree + 1))
    evaluator = evaluator_with(degree, n_t, T, ones)
    nodes = [(0.0, 0, -1.0), (T, n_t - 1, 1.0)] + [(m * h, m, -1.0) for m in range(1, n_t) if m * h / h == m]
    for t, i, x in nodes:
        slopes = [0.0] + [x ** (k + 1) * (k * (k + 1) // 2) for k in range(1, degree + 1)]
        expected = [0.0] * (n_t * (degree + 1))
        for k, d in enumerate(slopes):
            expected[i + n_t * k] = (d + d) / h
        assert_same_list(basis.evaluate_all_basis_function_derivatives(t), expected)
        s = sum(slopes)  # exact: every term is an integer
        assert evaluator.evaluate_derivative_at(t) == (s + s) / h
