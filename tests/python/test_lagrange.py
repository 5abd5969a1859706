"""get_lagrange_points and lagrange_to_legendre_basis_transformation through Python."""
import math

import pytest

import tavu
from conftest import PYPY, check_raises, panic_exception_type

U64_MAX = 2**64 - 1
SIXTH, THIRD, TWO_THIRDS = 0.16666666666666666, 0.3333333333333333, 0.6666666666666666
# Lagrange-to-Legendre matrices of one interval, row j = local node, column k = Legendre degree
M1 = [[0.5, -0.5], [0.5, 0.5]]
M2 = [[SIXTH, -0.5, THIRD], [TWO_THIRDS, 0.0, -TWO_THIRDS], [SIXTH, 0.5, THIRD]]


def same(a, b):
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


# ---- get_lagrange_points ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "degree, n_t, T, expected",
    [
        (2, 2, 1.0, [0.0, 0.25, 0.5, 0.75, 1.0]),
        (3, 1, 1.0, [0.0, 0.3333333333333333, 0.6666666666666666, 1.0]),
        (0, 5, 2.0, [2.0]),
        (3, 0, 2.0, [2.0]),
        (0, 0, -3.0, [-3.0]),
        # the last node is T itself, not h + 5h = 0.9999999999999999
        (1, 6, 1.0, [0.0, 0.16666666666666666, 0.3333333333333333, 0.5, 0.6666666666666666,
                     0.8333333333333333, 1.0]),
        # a shared node is the left end 6h of the next interval, not h + 5h = 0.857142857142857
        (1, 7, 1.0, [0.0, 0.14285714285714285, 0.2857142857142857, 0.42857142857142855,
                     0.5714285714285714, 0.7142857142857142, 0.8571428571428571, 1.0]),
        (2, 3, 0.0, [0.0] * 7),
        # a negative T: h = -1, so the first node is 0 * h = -0.0
        (1, 2, -2.0, [-0.0, -1.0, -2.0]),
    ],
)
def test_lagrange_points(degree, n_t, T, expected):
    points = tavu.get_lagrange_points(degree, n_t, T)
    assert type(points) is list and all(type(p) is float for p in points)
    assert len(points) == len(expected)
    assert all(same(p, e) for p, e in zip(points, expected)), points


def test_lagrange_points_of_non_finite_T():
    points = tavu.get_lagrange_points(2, 2, float("inf"))
    assert points[0] != points[0]  # 0 * inf
    assert points[-1] == float("inf")
    assert all(p != p for p in tavu.get_lagrange_points(1, 3, float("nan")))


def test_lagrange_points_arguments_by_keyword_and_as_number_likes():
    class Index:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    class Float:
        def __float__(self):
            return 4.0

    expected = [0.0, 1.0, 2.0, 3.0, 4.0]
    assert tavu.get_lagrange_points(T=4.0, n_t=2, degree=2) == expected
    assert tavu.get_lagrange_points(2, n_t=2, T=4) == expected
    assert tavu.get_lagrange_points(Index(2), Index(2), Float()) == expected
    assert tavu.get_lagrange_points(True, 4, 4.0) == expected
    assert tavu.get_lagrange_points(1, 1, True) == [0.0, 1.0]


def test_lagrange_points_are_new_lists():
    first = tavu.get_lagrange_points(1, 2, 1.0)
    first.append(5.0)
    assert tavu.get_lagrange_points(1, 2, 1.0) == [0.0, 0.5, 1.0]


# ---- lagrange_to_legendre_basis_transformation --------------------------------------------------

def test_the_worked_matrix_of_degree_1_on_two_intervals():
    triplets = tavu.lagrange_to_legendre_basis_transformation(1, 2)
    assert type(triplets) is tuple and len(triplets) == 3
    rows, cols, values = triplets
    assert all(type(part) is list for part in triplets)
    assert all(type(r) is int for r in rows) and all(type(c) is int for c in cols)
    assert all(type(v) is float for v in values)
    assert rows == [0, 0, 1, 1, 2, 2, 3, 3]
    assert cols == [0, 1, 1, 2, 0, 1, 1, 2]
    assert values == [0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5, 0.5]
    # applied to nodal values
    nodal = [1.0, 3.0, 2.0]
    result = [0.0] * 4
    for r, c, v in zip(rows, cols, values):
        result[r] += v * nodal[c]
    assert result == [2.0, 2.5, 1.0, -0.5]


@pytest.mark.parametrize("degree, m", [(1, M1), (2, M2)])
def test_one_interval_gives_the_transpose_of_the_unit_matrix(degree, m):
    rows, cols, values = tavu.lagrange_to_legendre_basis_transformation(degree, 1)
    side = degree + 1
    assert rows == [k for k in range(side) for _ in range(side)]
    assert cols == list(range(side)) * side
    assert values == [m[j][k] for k in range(side) for j in range(side)]
    if degree == 2:
        # the exact zero of M[1][1] is stored, at row 1, column 1
        assert (rows[4], cols[4]) == (1, 1) and same(values[4], 0.0)


def test_stored_zeros_at_every_middle_node():
    n_t = 3
    rows, cols, values = tavu.lagrange_to_legendre_basis_transformation(2, n_t)
    zeros = [(r, c) for r, c, v in zip(rows, cols, values) if v == 0.0]
    assert zeros == [(n_t + m, 2 * m + 1) for m in range(n_t)]


@pytest.mark.parametrize("degree", range(1, 7))
@pytest.mark.parametrize("n_t", [1, 2, 5])
def test_sparsity_pattern(degree, n_t):
    rows, cols, values = tavu.lagrange_to_legendre_basis_transformation(degree, n_t)
    assert len(rows) == len(cols) == len(values) == n_t * (degree + 1) ** 2
    expected = [(k * n_t + m, m * degree + j)
                for k in range(degree + 1) for m in range(n_t) for j in range(degree + 1)]
    assert list(zip(rows, cols)) == expected  # rows ascending, columns ascending within a row
    # shared nodes carry one entry per neighbouring interval for every Legendre degree
    per_column = [cols.count(c) for c in range(n_t * degree + 1)]
    for c, count in enumerate(per_column):
        shared = c % degree == 0 and 0 < c < n_t * degree
        assert count == (degree + 1) * (2 if shared else 1), c
    # every interval holds a copy of the same column of the unit matrix
    for k in range(degree + 1):
        first = values[k * n_t * (degree + 1): k * n_t * (degree + 1) + degree + 1]
        for m in range(n_t):
            start = (k * n_t + m) * (degree + 1)
            assert values[start: start + degree + 1] == first


@pytest.mark.parametrize("degree", [1, 2, 3, 7])
def test_no_interval_gives_empty_lists(degree):
    assert tavu.lagrange_to_legendre_basis_transformation(degree, 0) == ([], [], [])


def test_keywords_and_index_objects():
    class Index:
        def __index__(self):
            return 2

    expected = tavu.lagrange_to_legendre_basis_transformation(1, 2)
    assert tavu.lagrange_to_legendre_basis_transformation(n_t=2, degree=1) == expected
    assert tavu.lagrange_to_legendre_basis_transformation(True, Index()) == expected


# ---- errors -------------------------------------------------------------------------------------

L2L = tavu.lagrange_to_legendre_basis_transformation

ARGUMENT_ERRORS = [
    (lambda: tavu.get_lagrange_points(1, 2), TypeError,
     "get_lagrange_points() missing 1 required positional argument: 'T'"),
    (lambda: tavu.get_lagrange_points(), TypeError,
     "get_lagrange_points() missing 3 required positional arguments: 'degree', 'n_t', and 'T'"),
    (lambda: tavu.get_lagrange_points(1, 2, 3.0, 4), TypeError,
     "get_lagrange_points() takes 3 positional arguments but 4 were given"),
    (lambda: tavu.get_lagrange_points(1, 2, n_t=2), TypeError,
     "get_lagrange_points() got multiple values for argument 'n_t'"),
    (lambda: tavu.get_lagrange_points(1, t=2), TypeError,
     "get_lagrange_points() got an unexpected keyword argument 't'"),
    (lambda: tavu.get_lagrange_points(1.0, "x", "y"), TypeError,
     "argument 'degree': 'float' object cannot be interpreted as an integer"),
    (lambda: tavu.get_lagrange_points(1, None, "y"), TypeError,
     "argument 'n_t': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: tavu.get_lagrange_points(1, 2, "y"), TypeError, "argument 'T': must be real number, not str"),
    (lambda: tavu.get_lagrange_points(1, 2, [1.0]), TypeError, "argument 'T': must be real number, not list"),
    (lambda: tavu.get_lagrange_points(-1, "x", "y"), OverflowError, None),
    (lambda: tavu.get_lagrange_points(1, 2**64, "y"), OverflowError, None),
    (lambda: tavu.get_lagrange_points(1, 2, 10**400), OverflowError, None),
    (lambda: L2L(1), TypeError,
     "lagrange_to_legendre_basis_transformation() missing 1 required positional argument: 'n_t'"),
    (lambda: L2L(), TypeError,
     "lagrange_to_legendre_basis_transformation() missing 2 required positional arguments: 'degree' and 'n_t'"),
    (lambda: L2L(1, 2, 3), TypeError,
     "lagrange_to_legendre_basis_transformation() takes 2 positional arguments but 3 were given"),
    (lambda: L2L(1, degree=2), TypeError,
     "lagrange_to_legendre_basis_transformation() got multiple values for argument 'degree'"),
    (lambda: L2L(1, T=1.0), TypeError,
     "lagrange_to_legendre_basis_transformation() got an unexpected keyword argument 'T'"),
    (lambda: L2L(1.5, -1), TypeError, "argument 'degree': 'float' object cannot be interpreted as an integer"),
    (lambda: L2L(1, "2"), TypeError, "argument 'n_t': 'str' object cannot be interpreted as an integer"),
    (lambda: L2L(-1, "2"), OverflowError, None),
    (lambda: L2L(1, -(2**70)), OverflowError, None),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    check_raises(call, error, message)


DEGREE_0 = "Lagrange to Legendre conversion not meaningful for degree 0"

PANICS = [
    (lambda: L2L(0, 0), DEGREE_0),
    (lambda: L2L(0, 1), DEGREE_0),
    (lambda: L2L(0, 3), DEGREE_0),
    # sizes beyond 2^63 - 1 bytes or 2^64 - 1 values are refused before any allocation
    (lambda: tavu.get_lagrange_points(1, 2**59, 1.0), "capacity overflow"),
    (lambda: tavu.get_lagrange_points(U64_MAX, 1, 1.0), "capacity overflow"),
    (lambda: tavu.get_lagrange_points(2**62, 2, 1.0), "capacity overflow"),
    (lambda: L2L(U64_MAX, 1), "capacity overflow"),
    (lambda: L2L(3, 2**62), "capacity overflow"),
    (lambda: L2L(U64_MAX, 0), "capacity overflow"),
    (lambda: L2L(2**33, 0), "capacity overflow"),  # (degree + 1)^2 does not fit in 64 bits
]


@pytest.mark.parametrize("call, message", PANICS)
def test_internal_failures(call, message, capfd):
    with pytest.raises(panic_exception_type()) as info:
        call()
    assert info.value.args == (message,)
    assert message in capfd.readouterr().err
    # the module stays usable
    assert tavu.get_lagrange_points(1, 1, 1.0) == [0.0, 1.0]


def test_degree_0_diagnostic_names_the_core_source(capfd):
    capfd.readouterr()
    with pytest.raises(panic_exception_type()):
        L2L(0, 2)
    assert ") panicked at src/piecewise_polynomials/mod:" in capfd.readouterr().err


def test_largest_degree_without_an_interval():
    # no interval, no node to count: the largest degree is accepted
    assert tavu.get_lagrange_points(U64_MAX, 0, 5.0) == [5.0]


# ---- numpy as an independent oracle (CPython only) ----------------------------------------------

@pytest.fixture(scope="module")
def np():
    if PYPY:
        pytest.skip("numpy is not available for PyPy here")
    return pytest.importorskip("numpy")


def assemble(np, triplets, shape):
    rows, cols, values = triplets
    matrix = np.zeros(shape)
    assert max(rows) < shape[0] and max(cols) < shape[1]
    for r, c, v in zip(rows, cols, values):
        assert matrix[r, c] == 0.0  # nothing is summed
        matrix[r, c] = v
    return matrix


@pytest.mark.parametrize("degree", range(1, 9))
def test_conversion_against_a_least_squares_fit(np, degree):
    legendre = np.polynomial.legendre
    rng = np.random.default_rng(100 + degree)
    n_t = 3
    shape = ((degree + 1) * n_t, n_t * degree + 1)
    A = assemble(np, tavu.lagrange_to_legendre_basis_transformation(degree, n_t), shape)
    nodes = np.array(tavu.get_lagrange_points(degree, n_t, 1.0))
    np.testing.assert_allclose(nodes, np.linspace(0.0, 1.0, n_t * degree + 1), rtol=0, atol=1e-15)
    h = 1.0 / n_t
    samples = np.linspace(-1.0, 1.0, 4 * (degree + 1))
    for trial in range(3):
        if trial == 0:
            # a polynomial of the whole interval: the same polynomial on every mesh interval
            q = np.polynomial.Polynomial(rng.uniform(-1.0, 1.0, degree + 1))
            pieces = [q] * n_t
            nodal = q(nodes)
        else:
            # arbitrary nodal values: each piece interpolates its interval's nodes
            nodal = rng.uniform(-1.0, 1.0, n_t * degree + 1)
            pieces = [np.polynomial.Polynomial.fit(nodes[m * degree: (m + 1) * degree + 1],
                                                   nodal[m * degree: (m + 1) * degree + 1], degree)
                      for m in range(n_t)]
        coefficients = A @ nodal
        expected = np.empty(shape[0])
        for m in range(n_t):
            times = (m + (samples + 1.0) / 2.0) * h
            fit = legendre.legfit(samples, pieces[m](times), degree)
            expected[m + n_t * np.arange(degree + 1)] = fit  # degree-major layout
        np.testing.assert_allclose(coefficients, expected, rtol=0, atol=1e-9)

        # the coefficients evaluated by LegendreBasis give back the piecewise polynomial
        basis = tavu.LegendreBasis(degree, n_t, 1.0)
        for t in rng.uniform(0.0, 1.0, 10):
            m = min(int(t / h), n_t - 1)
            assert basis.evaluate_at(float(t), coefficients.tolist()) == pytest.approx(
                pieces[m](t), abs=1e-9)
        for d, node in enumerate(nodes):
            assert basis.evaluate_at(float(node), coefficients.tolist()) == pytest.approx(
                nodal[d], abs=1e-12)
