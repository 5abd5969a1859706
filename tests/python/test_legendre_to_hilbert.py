"""LegendreToHilbertBasis and the sine-coefficient functions through Python.

What the tests take as given:

- A function u of time lives on [0, T] split into n_t intervals of width h = T / n_t. Its
  Legendre coefficients are one flat list of n_t * (degree + 1) values, degree-major: the
  coefficient of P_H on interval i sits at index i + n_t * H. P_H is the plain Legendre
  polynomial (P_H(1) = 1) of the local coordinate x in [-1, 1], t = h * (i + (x + 1) / 2).
- Lagrange nodal values (compute_sine_base_coefficients) number node j = 0 .. degree of interval
  m as m * degree + j, equidistant in the interval; neighbours share their end node, so there
  are n_t * degree + 1 values.
- apply(dofs) returns, for k = 0 .. n_modes - 1 (k >= n_t included),
      c_k = (2 / T) * integral over [0, T] of u(t) * sin((k + 1/2) * pi * t / T) dt
  for "sine", and the same with cos for "cosine". T cancels, so no T is passed. It is computed
  as (F @ (E @ y)) * (1.0 / n_t), with
    y = apply_fft(dofs): value k of degree H at k + n_t * H, column H being s_H times the doubled
        type-IV sine or cosine transform (scipy's unnormalised DST-IV / DCT-IV) of the degree-H
        coefficients, kernel and sign by H mod 4 and the basis type;
    E = get_extension_matrix(): one +-1 per row, copying a transform value to every mode;
    F = get_compound_filter_matrix(): degree H at mode k weighted by j_H(x_k),
        x_k = (k + 1/2) * pi / (2 * n_t), the spherical Bessel function;
  every sparse row summed in ascending column order from +0.0.
- The per-degree operator is symmetric: apply_ftt_transpose (so spelled, parameter fft_dofs) is
  its transpose and returns what apply_fft returns.
- compute_sine_base_coefficients is apply of a "sine" object for the Legendre coefficients of the
  nodal values, bit for bit; compute_sine_base_coefficients_pw_constants is apply of a degree-0
  "sine" object for exactly n_t values.
"""
import hashlib
import math
import random
import struct

import pytest

import tavu
from conftest import PYPY, bits, panic_exception_type

Hilbert = tavu.LegendreToHilbertBasis
sine_coefficients = tavu.compute_sine_base_coefficients
pw_coefficients = tavu.compute_sine_base_coefficients_pw_constants
U64_MAX = 2**64 - 1
TOO_SMALL = "Matrix view: input data buffer too small."
UNKNOWN_BASIS = "LegendreToHilbertBasis: only 'sine' or 'cosine' basis types are supported"
ZERO_PERIOD = "attempt to calculate the remainder with a divisor of zero"
FLOAT_INDEX = "'float' object cannot be interpreted as an integer"


def random_list(seed, n):
    rng = random.Random(seed)
    return [rng.uniform(-1.0, 1.0) for _ in range(n)]


def sparse_product(triplets, vector, n_rows):
    """Each row: its stored products added in stored (ascending column) order to +0.0."""
    result = [0.0] * n_rows
    for row, column, value in zip(*triplets):
        result[row] = result[row] + value * vector[column]
    return result


def scaled(values, n_t):
    if not values:
        return values
    reciprocal = 1.0 / n_t
    return [v * reciprocal for v in values]


def legendre_of_nodal_values(values, n_t, degree):
    """The Legendre coefficients of nodal values, interval by interval, with the unit-interval
    matrix M read from lagrange_to_legendre_basis_transformation(degree, 1) (entry (k, j) is
    M[j][k]) and each sum started from its first product."""
    M = [[0.0] * (degree + 1) for _ in range(degree + 1)]
    for k, j, value in zip(*tavu.lagrange_to_legendre_basis_transformation(degree, 1)):
        M[j][k] = value
    result = [0.0] * (n_t * (degree + 1))
    for m in range(n_t):
        v = values[m * degree:m * degree + degree + 1]
        for k in range(degree + 1):
            s = v[0] * M[0][k]
            for j in range(1, degree + 1):
                s = s + v[j] * M[j][k]
            result[m + n_t * k] = s
    return result


def kernel(basis_type, H):
    """(function, sign) of degree H: sin for even H in the sine basis, cos for odd H; the other
    way round for the cosine basis."""
    if basis_type == "sine":
        return (math.sin if H % 2 == 0 else math.cos), (-1.0) ** (H // 2)
    return (math.cos if H % 2 == 0 else math.sin), (-1.0) ** ((H + 1) // 2)


# ---- the Python surface -------------------------------------------------------------------------


def test_methods_and_results():
    assert [name for name in vars(Hilbert) if not name.startswith("__")] == [
        "apply", "apply_fft", "apply_ftt_transpose", "get_extension_matrix", "get_compound_filter_matrix"]
    n_modes, n_t, degree = 5, 3, 2
    obj = Hilbert(n_modes=n_modes, n_t=n_t, degree=degree, basis_type="cosine")
    dofs = random_list(1, n_t * (degree + 1))
    for result, length in [(obj.apply(dofs), n_modes), (obj.apply_fft(dofs), n_t * (degree + 1)),
                           (obj.apply_ftt_transpose(dofs), n_t * (degree + 1))]:
        assert type(result) is list and len(result) == length
        assert all(type(v) is float for v in result)
    # by keyword, the parameters are legendre_dofs, legendre_dofs and fft_dofs
    assert bits(obj.apply(legendre_dofs=dofs)) == bits(obj.apply(dofs))
    assert bits(obj.apply_fft(legendre_dofs=dofs)) == bits(obj.apply_fft(dofs))
    assert bits(obj.apply_ftt_transpose(fft_dofs=dofs)) == bits(obj.apply_fft(dofs))
    for getter, n_entries in [(obj.get_extension_matrix, (degree + 1) * n_modes),
                              (obj.get_compound_filter_matrix, (degree + 1) * n_modes)]:
        triplets = getter()
        assert type(triplets) is tuple and len(triplets) == 3
        assert all(type(part) is list and len(part) == n_entries for part in triplets)
        assert all(type(i) is int for i in triplets[0] + triplets[1])
        assert all(type(v) is float for v in triplets[2])


def test_sine_coefficient_functions_by_keyword():
    values = random_list(2, 2 * 3 + 1)
    expected = sine_coefficients(4, values, 3, 2, 1.0)
    assert len(expected) == 4 and all(type(v) is float for v in expected)
    assert bits(sine_coefficients(T=1.0, degree=2, n_t=3, lagrange_dofs=values, n_modes=4)) == bits(expected)
    dofs = random_list(3, 3)
    assert bits(pw_coefficients(n_t=3, dofs=dofs, n_modes=5)) == bits(pw_coefficients(5, dofs, 3))


def test_accepted_argument_kinds():
    expected = Hilbert(4, 2, 1, "sine").apply([1.0, 2.0, 3.0, 4.0])
    str_subclass = type("Text", (str,), {})

    class Index:
        def __index__(self):
            return 2

    for obj in (Hilbert(4, Index(), True, "sine"), Hilbert(4, 2, 1, str_subclass("sine"))):
        for dofs in ([1, 2, 3, 4], (1.0, 2.0, 3.0, 4.0), range(1, 5), [1.0, 2.0, 3.0, 4.0, 5.0]):
            assert bits(obj.apply(dofs)) == bits(expected), dofs
    assert bits(sine_coefficients(4, (1, 2, 3), True, 2, 1)) == bits(sine_coefficients(4, [1.0, 2.0, 3.0], 1, 2, 1.0))


def test_results_are_new_objects_and_calls_repeat_bit_for_bit():
    obj = Hilbert(9, 4, 3, "sine")
    dofs = random_list(4, 16)
    first, second = obj.apply(dofs), obj.apply(dofs)
    assert first is not second and bits(first) == bits(second)
    assert bits(obj.apply_fft(dofs)) == bits(obj.apply_fft(dofs))
    for getter in (obj.get_extension_matrix, obj.get_compound_filter_matrix):
        a, b = getter(), getter()
        assert a == b and all(x is not y for x, y in zip(a, b))
        a[0].clear()  # the object keeps its own matrices
        a[2].append(1.0)
        assert getter() == b
    assert bits(obj.apply(dofs)) == bits(first)
    values = random_list(5, 4 * 3 + 1)
    assert bits(sine_coefficients(7, values, 4, 3, 2.0)) == bits(sine_coefficients(7, values, 4, 3, 2.0))
    assert bits(pw_coefficients(7, dofs[:4], 4)) == bits(pw_coefficients(7, dofs[:4], 4))


NEW = "LegendreToHilbertBasis.__new__()"
APPLY = "LegendreToHilbertBasis.apply()"
FFT = "LegendreToHilbertBasis.apply_fft()"
TRANSPOSE = "LegendreToHilbertBasis.apply_ftt_transpose()"
SINE = "compute_sine_base_coefficients()"
PW = "compute_sine_base_coefficients_pw_constants()"
OBJ = Hilbert(3, 2, 1, "sine")


def length_failure(message, left, right):
    return f"assertion `left == right` failed: {message}\n  left: {left}\n right: {right}"


def lagrange_length(left, right):
    return length_failure("Input lagrange_vals length does not match expected number of DOFs.", left, right)


def row_count(left, right):
    return length_failure("HilbertBasisTransformForSeparateDegrees: forward: Number of rows of input "
                          "matrix does not match n_t", left, right)


# (call, error, message): "panic" for PanicException; message None for an OverflowError without
# the argument prefix; a message ending in ": " is a prefix followed by the interpreter's wording.
ERRORS = [
    # binding
    (lambda: Hilbert(), TypeError,
     NEW + " missing 4 required positional arguments: 'n_modes', 'n_t', 'degree', and 'basis_type'"),
    (lambda: Hilbert(1, 2, 3), TypeError, NEW + " missing 1 required positional argument: 'basis_type'"),
    (lambda: Hilbert(1, 2, 3, "sine", 5), TypeError, NEW + " takes 4 positional arguments but 5 were given"),
    (lambda: Hilbert(1, 2, 3, "sine", n_t=2), TypeError, NEW + " got multiple values for argument 'n_t'"),
    (lambda: Hilbert(1, 2, basis="sine"), TypeError, NEW + " got an unexpected keyword argument 'basis'"),
    (lambda: OBJ.apply(), TypeError, APPLY + " missing 1 required positional argument: 'legendre_dofs'"),
    (lambda: OBJ.apply([1.0] * 4, [1.0] * 4), TypeError, APPLY + " takes 1 positional arguments but 2 were given"),
    (lambda: OBJ.apply_fft([1.0] * 4, legendre_dofs=[1.0] * 4), TypeError,
     FFT + " got multiple values for argument 'legendre_dofs'"),
    (lambda: OBJ.apply_fft(fft_dofs=[1.0] * 4), TypeError, FFT + " got an unexpected keyword argument 'fft_dofs'"),
    (lambda: OBJ.apply_ftt_transpose(legendre_dofs=[1.0] * 4), TypeError,
     TRANSPOSE + " got an unexpected keyword argument 'legendre_dofs'"),
    (lambda: OBJ.apply_ftt_transpose(), TypeError, TRANSPOSE + " missing 1 required positional argument: 'fft_dofs'"),
    (lambda: sine_coefficients(), TypeError, SINE + " missing 5 required positional arguments: "
     "'n_modes', 'lagrange_dofs', 'n_t', 'degree', and 'T'"),
    (lambda: sine_coefficients(1, [1.0], 1, 1, 1.0, 2), TypeError,
     SINE + " takes 5 positional arguments but 6 were given"),
    (lambda: sine_coefficients(1, [1.0], 1, 1, t=1.0), TypeError, SINE + " got an unexpected keyword argument 't'"),
    (lambda: pw_coefficients(1, [1.0]), TypeError, PW + " missing 1 required positional argument: 'n_t'"),
    (lambda: pw_coefficients(1, [1.0], 1, dofs=[1.0]), TypeError, PW + " got multiple values for argument 'dofs'"),
    # conversions, in declaration order; the first failure wins
    (lambda: Hilbert(1.5, "x", -1, 3), TypeError, "argument 'n_modes': " + FLOAT_INDEX),
    (lambda: Hilbert(-1, "x", 1, 3), OverflowError, None),
    (lambda: Hilbert(1, 2.0, -1, 3), TypeError, "argument 'n_t': " + FLOAT_INDEX),
    (lambda: Hilbert(1, 2**64, 1, "sine"), OverflowError, None),
    (lambda: Hilbert(1, 2, "1", 3), TypeError, "argument 'degree': "),
    (lambda: Hilbert(4, 2, 1, 3), TypeError, "argument 'basis_type': 'int' object cannot be cast as 'str'"),
    (lambda: Hilbert(4, 2, 1, b"sine"), TypeError, "argument 'basis_type': 'bytes' object cannot be cast as 'str'"),
    (lambda: Hilbert(4, 2, 1, None), TypeError, "argument 'basis_type': 'NoneType' object cannot be cast as 'str'"),
    (lambda: Hilbert(4, 2, 1, "\ud800"), UnicodeEncodeError, None),
    (lambda: OBJ.apply("abcd"), TypeError, "argument 'legendre_dofs': Can't extract `str` to `Vec`"),
    (lambda: OBJ.apply_fft(4), TypeError, "argument 'legendre_dofs': 'int' object cannot be cast as 'Sequence'"),
    (lambda: OBJ.apply_ftt_transpose({1.0, 2.0, 3.0, 4.0}), TypeError,
     "argument 'fft_dofs': 'set' object cannot be cast as 'Sequence'"),
    (lambda: OBJ.apply_ftt_transpose("abcd"), TypeError, "argument 'fft_dofs': Can't extract `str` to `Vec`"),
    (lambda: OBJ.apply(iter([1.0] * 4)), TypeError, "argument 'legendre_dofs': "),
    (lambda: OBJ.apply([1.0, 2.0, 3.0, 10**400]), OverflowError, None),
    # every element is converted, before the length check and beyond the needed length
    (lambda: OBJ.apply([1.0, "x"]), TypeError, "argument 'legendre_dofs': must be real number, not str"),
    (lambda: OBJ.apply_fft([1.0] * 4 + [None]), TypeError, "argument 'legendre_dofs': must be real number, not NoneType"),
    (lambda: sine_coefficients("a", "b", "c", "d", "e"), TypeError, "argument 'n_modes': "),
    (lambda: sine_coefficients(1, "ab", -1, "d", "e"), TypeError, "argument 'lagrange_dofs': Can't extract `str` to `Vec`"),
    (lambda: sine_coefficients(1, [1.0], -1, "d", "e"), OverflowError, None),
    (lambda: sine_coefficients(1, [1.0], 1, 1.0, "e"), TypeError, "argument 'degree': " + FLOAT_INDEX),
    (lambda: sine_coefficients(1, [1.0] * 5, 1, 1, "e"), TypeError, "argument 'T': must be real number, not str"),
    (lambda: sine_coefficients(1, [1.0] * 2, 1, 1, 10**400), OverflowError, None),
    (lambda: pw_coefficients(1, 5, 2**64), TypeError, "argument 'dofs': 'int' object cannot be cast as 'Sequence'"),
    (lambda: pw_coefficients(1, [1.0], 2**64), OverflowError, None),
    (lambda: pw_coefficients(1, [1.0] * 9, "n"), TypeError, "argument 'n_t': "),
    # the constructor's own checks: the basis type first, then the extension matrix
    (lambda: Hilbert(1, 0, U64_MAX, "x"), "panic", UNKNOWN_BASIS),
    (lambda: Hilbert(1, 0, 0, "sine"), "panic", ZERO_PERIOD),
    (lambda: Hilbert(1, 2**63, 2, "cosine"), "panic", ZERO_PERIOD),  # 2 n_t wraps to 0
    (lambda: Hilbert(1, 0, U64_MAX, "sine"), "panic", ZERO_PERIOD),
    (lambda: Hilbert(0, 1, U64_MAX, "sine"), "panic", "capacity overflow"),
    (lambda: Hilbert(5, 3, U64_MAX, "cosine"), "panic", "capacity overflow"),
    (lambda: Hilbert(0, 0, U64_MAX - 1, "sine"), "panic", "capacity overflow"),
    # the methods' length check, after the conversion; n_modes = 0 checks it too
    (lambda: OBJ.apply([1.0] * 3), "panic", TOO_SMALL),
    (lambda: OBJ.apply_fft(()), "panic", TOO_SMALL),
    (lambda: OBJ.apply_ftt_transpose(range(3)), "panic", TOO_SMALL),
    (lambda: Hilbert(0, 2, 1, "sine").apply([1.0] * 3), "panic", TOO_SMALL),
    # compute_sine_base_coefficients: the length, then the degree, then n_t = 0
    (lambda: sine_coefficients(3, [1.0] * 4, 2, 2, 1.0), "panic", lagrange_length(4, 5)),
    (lambda: sine_coefficients(3, [1.0] * 6, 2, 2, 1.0), "panic", lagrange_length(6, 5)),
    (lambda: sine_coefficients(0, [1.0] * 3, 3, 0, 1.0), "panic", lagrange_length(3, 1)),
    (lambda: sine_coefficients(1, [1.0, 2.0], 0, 1, 1.0), "panic", lagrange_length(2, 1)),
    (lambda: sine_coefficients(3, [1.0], 1, 0, 1.0), "panic", "Lagrange to Legendre conversion not meaningful for degree 0"),
    (lambda: sine_coefficients(0, [1.0], 0, 0, 1.0), "panic", "Lagrange to Legendre conversion not meaningful for degree 0"),
    (lambda: sine_coefficients(1, [1.0], 0, 1, 1.0), "panic", ZERO_PERIOD),
    (lambda: sine_coefficients(2, [1.0], 0, 4, 1.0), "panic", ZERO_PERIOD),
    # pw constants: exactly n_t values, checked before the extension matrix
    (lambda: pw_coefficients(3, [1.0] * 3, 2), "panic", row_count(3, 2)),
    (lambda: pw_coefficients(3, [1.0], 2), "panic", row_count(1, 2)),
    (lambda: pw_coefficients(0, [1.0], 0), "panic", row_count(1, 0)),
    (lambda: pw_coefficients(2, [1.0], 0), "panic", row_count(1, 0)),
    (lambda: pw_coefficients(1, [], 0), "panic", ZERO_PERIOD),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_errors(call, error, message, capfd):
    expected_type = panic_exception_type() if error == "panic" else error
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is expected_type
    text = str(info.value)
    if error == "panic":
        assert info.value.args == (message,)
        assert message in capfd.readouterr().err
    elif message is None:
        assert "argument" not in text
    elif message.endswith(": "):
        assert text.startswith(message) and len(text) > len(message)
    else:
        assert text == message


@pytest.mark.parametrize("text", ["Sine", "SINE", "cosinE", " sine", "sine ", "sine\n", "\tcosine", "sin",
                                  "cos", "cosin", "", "sinecosine", "sine\x00", "sine\u00a0", "sinus"])
def test_only_the_exact_basis_names_are_accepted(text):
    with pytest.raises(panic_exception_type()) as info:
        Hilbert(3, 2, 1, text)
    assert str(info.value) == UNKNOWN_BASIS


def test_self_of_another_type_is_refused():
    for name in ("apply", "apply_fft", "apply_ftt_transpose"):
        with pytest.raises(TypeError):
            getattr(Hilbert, name)(tavu.LegendreBasis(1, 2, 1.0), [1.0] * 4)
    with pytest.raises(TypeError):
        Hilbert.get_extension_matrix(tavu.EigenBasisTransformLowestOrder(2, 1.0))


def test_objects_stay_usable_after_failures():
    obj = Hilbert(4, 2, 1, "cosine")
    dofs = [0.5, -1.0, 2.0, 0.25]
    expected = bits(obj.apply(dofs))
    for bad in ([1.0], "ab", [1.0, None, 2.0, 3.0], [1.0] * 3 + [10**400]):
        with pytest.raises(BaseException):
            obj.apply(bad)
        with pytest.raises(BaseException):
            obj.apply_ftt_transpose(bad)
    assert bits(obj.apply(dofs)) == expected


@pytest.mark.parametrize("call, location", [
    (lambda: Hilbert(1, 2, 1, "Sine"), "src/lib:"),
    (lambda: Hilbert(1, 0, 1, "sine"), "src/transformations/extension_matrices:"),
    (lambda: pw_coefficients(1, [1.0], 2), "src/transformations/degree_dependent_transformations:"),
    (lambda: sine_coefficients(1, [1.0], 2, 1, 1.0), "src/piecewise_polynomials/mod:"),
    (lambda: sine_coefficients(1, [1.0], 1, 0, 1.0), "src/piecewise_polynomials/mod:"),
])
def test_diagnostic_names_the_source_of_each_check(call, location, capfd):
    capfd.readouterr()
    with pytest.raises(panic_exception_type()):
        call()
    err = capfd.readouterr().err
    assert ") panicked at " + location in err, err


class Reentrant:
    """A float-like list item whose conversion calls back into the object being used."""

    def __init__(self, callback):
        self.callback = callback
        self.seen = None

    def __float__(self):
        self.seen = self.callback()
        return 1.0


def test_reentrant_calls_share_the_object():
    obj = Hilbert(3, 2, 1, "sine")
    plain = [1.0, 0.5, -0.5, 2.0]
    item = Reentrant(lambda: (obj.apply(plain), obj.get_extension_matrix()))
    assert bits(obj.apply([item] + plain[1:])) == bits(obj.apply(plain))
    assert bits(item.seen[0]) == bits(obj.apply(plain))


# ---- no modes, no intervals ---------------------------------------------------------------------


@pytest.mark.parametrize("n_t, degree, basis_type", [(1, 0, "sine"), (3, 2, "cosine"), (0, 0, "sine"),
                                                     (0, 4, "cosine")])
def test_no_modes(n_t, degree, basis_type):
    obj = Hilbert(0, n_t, degree, basis_type)
    dofs = random_list(6, n_t * (degree + 1))
    assert obj.apply(dofs) == [] and obj.apply(dofs + [7.0]) == []
    assert len(obj.apply_fft(dofs)) == len(obj.apply_ftt_transpose(dofs)) == n_t * (degree + 1)
    assert obj.get_extension_matrix() == ([], [], [])
    assert obj.get_compound_filter_matrix() == ([], [], [])
    if n_t == 0:  # every list passes the length check, the transforms are empty
        assert obj.apply([]) == [] and obj.apply([1.0, 2.0]) == [] and obj.apply_fft([3.0]) == []
        assert pw_coefficients(0, [], 0) == []
        assert sine_coefficients(0, [5.0], 0, max(degree, 1), 1.0) == []
    assert pw_coefficients(0, dofs[:n_t], n_t) == []


@pytest.mark.parametrize("n_t, degree", [(2**63, 0), (2**62, 1), (1, 2**40)])
def test_no_modes_accept_every_mesh_size(n_t, degree):
    # without modes the extension matrix has no row and the filter matrix is 0 x 0, whatever n_t
    obj = Hilbert(0, n_t, degree, "sine")
    assert obj.get_extension_matrix() == ([], [], [])
    assert obj.get_compound_filter_matrix() == ([], [], [])
    with pytest.raises(panic_exception_type()) as info:
        obj.apply([1.0] * 4)
    assert str(info.value) == TOO_SMALL


# Results and matrices fixed to the bit: a digest per case of everything the object hands out
# (extension and filter triplets, apply and apply_fft of a fixed list) and of the sine-coefficient
# function that matches the case, recorded from the implementation that assembled the matrices
# through coordinate lists and multiplied by a stored extension matrix. It covers no modes, more
# modes than 2 n_t, a single interval, both basis types and degrees 0 to 5.
REFERENCE_DIGESTS = [
    (0, 0, 2, "sine", "47c2d626fa3179a3"),
    (0, 5, 1, "cosine", "5b99f83e97eb7bb9"),
    (1, 1, 0, "sine", "d54805280019f141"),
    (9, 1, 0, "cosine", "47ed99101c159396"),
    (9, 1, 3, "sine", "5617bb7452264e35"),
    (7, 2, 1, "sine", "44ba37d19e66765f"),
    (7, 2, 1, "cosine", "57e246b8bddeb7b5"),
    (20, 3, 2, "sine", "a1cbcb2ee8758de5"),
    (20, 3, 2, "cosine", "fd082d0cebf80314"),
    (4, 6, 3, "cosine", "3730a6d5b922096d"),
    (100, 7, 4, "sine", "fc92777ce7885f3a"),
    (100, 7, 5, "cosine", "c5a33e7a80e1c5df"),
    (64, 64, 1, "sine", "d061c1a614dcf994"),
    (333, 16, 3, "cosine", "253d6ffb4cbed778"),
    (1000, 33, 2, "sine", "afcbf53717360c7d"),
    (16, 1024, 3, "sine", "3b4725612822ce6c"),
    (2048, 512, 1, "cosine", "6c88cec784f7dca4"),
]


def digest(*parts):
    """SHA-256 (first 16 hex digits) of lists of lists: floats packed as doubles, ints as u64."""
    h = hashlib.sha256()
    for part in parts:
        for values in part:
            fmt = "d" if any(isinstance(v, float) for v in values) else "Q"
            h.update(struct.pack(f"<{len(values)}{fmt}", *values) + b"|")
    return h.hexdigest()[:16]


def reference_inputs(seed, n):
    rng = random.Random(seed)
    values = [rng.uniform(-1.0, 1.0) for _ in range(n)]
    if n >= 3:
        values[1], values[2] = 0.0, -0.0
    return values


@pytest.mark.parametrize("n_modes, n_t, degree, basis_type, expected", REFERENCE_DIGESTS)
def test_matrices_and_results_keep_their_bits(n_modes, n_t, degree, basis_type, expected):
    obj = Hilbert(n_modes, n_t, degree, basis_type)
    x = reference_inputs(n_modes + 31 * n_t + 7 * degree, n_t * (degree + 1))
    parts = [obj.get_extension_matrix(), obj.get_compound_filter_matrix(), [obj.apply(x)], [obj.apply_fft(x)]]
    if basis_type == "sine" and degree >= 1 and n_t >= 1:
        nodal = reference_inputs(degree, n_t * degree + 1)
        parts.append([sine_coefficients(n_modes, nodal, n_t, degree, 1.0)])
    if basis_type == "sine" and degree == 0:
        parts.append([pw_coefficients(n_modes, x, n_t)])
    assert digest(*parts) == expected


# Meshes far larger than any list: the extension matrix holds one entry per mode and degree and
# the filter matrix degree + 1 per mode, whatever n_t is; apply then refuses every real list.
@pytest.mark.parametrize("n_modes, n_t, degree, columns, signs", [
    (1, 2**40, 0, [0], [1.0]),
    (10, 10**7, 3, [H * 10**7 + k for H in range(4) for k in range(10)], [1.0] * 40),
    (2, 2**63 - 1, 1, [0, 1, 2**63 - 1, 2**63], [1.0] * 4),
    (2, 2**64 - 1, 0, [0, 1], [1.0, 1.0]),
    (3, 2**63 + 1, 0, [0, 1, 0], [1.0, 1.0, -1.0]),  # 2 n_t wraps to a period of 2
])
def test_huge_meshes_build_in_proportion_to_their_modes(n_modes, n_t, degree, columns, signs):
    obj = Hilbert(n_modes, n_t, degree, "sine")
    rows = list(range(n_modes * (degree + 1)))
    assert obj.get_extension_matrix() == (rows, columns, signs)
    filter_rows, _, filter_values = obj.get_compound_filter_matrix()
    assert filter_rows == [k for k in range(n_modes) for _ in range(degree + 1)]
    assert len(filter_values) == n_modes * (degree + 1)
    for method in (obj.apply, obj.apply_fft, obj.apply_ftt_transpose):
        with pytest.raises(panic_exception_type()) as info:
            method([1.0] * 8)
        assert str(info.value) == TOO_SMALL


def test_refused_sparse_storage_names_its_size(capfd):
    # 2^59 modes: the extension matrix's 2^59 + 1 row offsets of 8 bytes can be counted but never
    # allocated.
    with pytest.raises(MemoryError) as info:
        Hilbert(2**59, 1, 0, "sine")
    assert str(info.value) == f"memory allocation of {(2**59 + 1) * 8} bytes failed"
    # a count beyond 64 bits is refused before any allocation
    with pytest.raises(panic_exception_type()) as info:
        Hilbert(1, 2**64 - 1, 1, "sine")
    assert str(info.value) == "capacity overflow"
    capfd.readouterr()


# ---- the extension and filter matrices ----------------------------------------------------------


def test_extension_matrix_worked_example():
    rows = list(range(14))
    sine = Hilbert(7, 2, 1, "sine").get_extension_matrix()
    assert sine == (rows, [0, 1, 1, 0, 0, 1, 1, 2, 3, 3, 2, 2, 3, 3],
                    [1.0, 1.0, 1.0, 1.0, -1.0, -1.0, -1.0, 1.0, 1.0, -1.0, -1.0, -1.0, -1.0, 1.0])
    # the cosine basis trades the two blocks
    cosine = Hilbert(7, 2, 1, "cosine").get_extension_matrix()
    assert cosine == (rows, [0, 1, 1, 0, 0, 1, 1, 2, 3, 3, 2, 2, 3, 3],
                      [1.0, 1.0, -1.0, -1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 1.0, 1.0, -1.0, -1.0, -1.0])


def test_extension_blocks_of_degree_zero():
    # n_t = 3, period 6: direct half, mirrored half, then the sign flips
    assert Hilbert(8, 3, 0, "sine").get_extension_matrix() == (
        list(range(8)), [0, 1, 2, 2, 1, 0, 0, 1], [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, -1.0, -1.0])
    assert Hilbert(8, 3, 0, "cosine").get_extension_matrix() == (
        list(range(8)), [0, 1, 2, 2, 1, 0, 0, 1], [1.0, 1.0, 1.0, -1.0, -1.0, -1.0, -1.0, -1.0])
    # n_t = 1: every entry in column 0
    assert Hilbert(6, 1, 0, "sine").get_extension_matrix()[1:] == ([0] * 6, [1.0, 1.0, -1.0, -1.0, 1.0, 1.0])
    assert Hilbert(6, 1, 0, "cosine").get_extension_matrix()[1:] == ([0] * 6, [1.0, -1.0, -1.0, 1.0, 1.0, -1.0])


@pytest.mark.parametrize("n_modes, n_t, degree", [(3, 3, 2), (2, 5, 4), (1, 1, 1)])
def test_extension_without_extra_modes_is_the_identity_per_degree(n_modes, n_t, degree):
    expected = (list(range((degree + 1) * n_modes)),
                [H * n_t + k for H in range(degree + 1) for k in range(n_modes)],
                [1.0] * ((degree + 1) * n_modes))
    for basis_type in ("sine", "cosine"):
        assert Hilbert(n_modes, n_t, degree, basis_type).get_extension_matrix() == expected


def j0(x):
    return math.sin(x) / x


@pytest.mark.parametrize("n_modes, n_t, degree", [(5, 3, 2), (7, 1, 0), (4, 10, 4)])
def test_filter_matrix_layout(n_modes, n_t, degree):
    rows, columns, values = Hilbert(n_modes, n_t, degree, "cosine").get_compound_filter_matrix()
    assert rows == [k for k in range(n_modes) for _ in range(degree + 1)]
    assert columns == [H * n_modes + k for k in range(n_modes) for H in range(degree + 1)]
    reciprocal = 1.0 / n_t
    for k in range(n_modes):
        x = (((k + 0.5) * math.pi) * reciprocal) * 0.5
        assert values[k * (degree + 1)] == pytest.approx(j0(x), rel=4e-16, abs=0.0)
    # the filter does not depend on the basis type
    assert Hilbert(n_modes, n_t, degree, "sine").get_compound_filter_matrix() == (rows, columns, values)


def test_filter_keeps_entries_that_are_zero():
    n_modes, degree = 2, 200
    rows, columns, values = Hilbert(n_modes, 1000, degree, "sine").get_compound_filter_matrix()
    assert len(rows) == len(columns) == len(values) == n_modes * (degree + 1)
    assert values[-1] == 0.0 and values[0] > 0.99  # j_200 of about 0.0024 underflows
    assert all(math.isfinite(v) for v in values)


# ---- values through the API alone (both interpreters) -------------------------------------------


APPLY_CASES = [(5, 3, 2, "sine"), (11, 4, 3, "cosine"), (1, 1, 0, "sine"), (9, 1, 4, "cosine"),
               (40, 7, 1, "sine"), (20, 6, 5, "cosine"), (3, 8, 2, "sine"), (64, 16, 0, "cosine")]


@pytest.mark.parametrize("n_modes, n_t, degree, basis_type", APPLY_CASES)
def test_apply_is_the_product_of_the_stored_matrices(n_modes, n_t, degree, basis_type):
    obj = Hilbert(n_modes, n_t, degree, basis_type)
    dofs = random_list(n_modes * 100 + n_t, n_t * (degree + 1))
    u = sparse_product(obj.get_extension_matrix(), obj.apply_fft(dofs), (degree + 1) * n_modes)
    v = sparse_product(obj.get_compound_filter_matrix(), u, n_modes)
    assert bits(obj.apply(dofs)) == bits(scaled(v, n_t))
    # surplus values are ignored
    assert bits(obj.apply(dofs + [1e300, -3.0])) == bits(obj.apply(dofs))


@pytest.mark.parametrize("n_modes, n_t, degree", [(5, 3, 1), (13, 4, 2), (2, 6, 3), (17, 2, 4), (9, 5, 1)])
def test_sine_coefficients_equal_apply_of_the_legendre_coefficients(n_modes, n_t, degree):
    values = random_list(degree * 10 + n_t, n_t * degree + 1)
    legendre = legendre_of_nodal_values(values, n_t, degree)
    expected = bits(Hilbert(n_modes, n_t, degree, "sine").apply(legendre))
    # T is used for nothing that reaches the result
    for T in (1.0, 0.3, 0.0, -2.0, math.nan, math.inf):
        assert bits(sine_coefficients(n_modes, values, n_t, degree, T)) == expected, T


@pytest.mark.parametrize("n_modes, n_t", [(5, 3), (1, 1), (12, 4), (3, 9), (50, 16)])
def test_pw_constants_equal_apply_of_degree_zero(n_modes, n_t):
    dofs = random_list(n_modes + 7 * n_t, n_t)
    assert bits(pw_coefficients(n_modes, dofs, n_t)) == bits(Hilbert(n_modes, n_t, 0, "sine").apply(dofs))


def test_pw_constant_on_one_interval():
    f = 1.75
    result = pw_coefficients(8, [f], 1)
    for k, value in enumerate(result):
        x = (k + 0.5) * math.pi / 2.0
        sign = 1.0 if k % 4 in (0, 1) else -1.0
        assert value == pytest.approx(sign * 2.0 * f * math.sin(math.pi / 4) * j0(x), rel=1e-14), k


@pytest.mark.parametrize("basis_type, signs", [("sine", (1, 1, -1, -1)), ("cosine", (1, -1, -1, 1))])
def test_single_interval_transform(basis_type, signs):
    dofs = [1.5, -0.25, 3.0, 0.125]
    result = Hilbert(2, 1, 3, basis_type).apply_fft(dofs)
    for got, sign, value in zip(result, signs, dofs):
        assert got == pytest.approx(sign * math.sqrt(2.0) * value, rel=1e-15)


def test_signed_zeros():
    # a column with the sign - turns the +0.0 of its transform into -0.0; the sparse sums start
    # from +0.0, so apply gives +0.0
    assert bits(Hilbert(1, 1, 3, "sine").apply_fft([0.0] * 4)) == bits([0.0, 0.0, -0.0, -0.0])
    assert bits(Hilbert(1, 1, 3, "cosine").apply_fft([0.0] * 4)) == bits([0.0, -0.0, -0.0, 0.0])
    assert bits(Hilbert(6, 2, 3, "cosine").apply([0.0] * 8)) == bits([0.0] * 6)
    assert bits(pw_coefficients(4, [-0.0, -0.0], 2)) == bits([0.0] * 4)


@pytest.mark.parametrize("n_t", [1, 2, 3, 6, 9])
def test_unit_coefficients_give_the_type_four_kernels(n_t):
    degree = 3
    for basis_type in ("sine", "cosine"):
        obj = Hilbert(1, n_t, degree, basis_type)
        for H in range(degree + 1):
            function, sign = kernel(basis_type, H)
            for i in {0, n_t // 2, n_t - 1}:
                dofs = [0.0] * (n_t * (degree + 1))
                dofs[i + n_t * H] = 1.0
                result = obj.apply_fft(dofs)
                for index, value in enumerate(result):
                    k, column = index % n_t, index // n_t
                    if column != H:
                        assert value == 0.0, (basis_type, H, i, index)
                    else:
                        expected = sign * 2.0 * function(math.pi * (i + 0.5) * (k + 0.5) / n_t)
                        assert value == pytest.approx(expected, abs=1e-14), (basis_type, H, i, k)


@pytest.mark.parametrize("n_t", [1, 2, 3, 5, 8, 13, 64, 100])
def test_per_degree_transform_twice_is_2_n_t_times_the_input(n_t):
    degree = 3
    dofs = random_list(n_t, n_t * (degree + 1))
    for basis_type in ("sine", "cosine"):
        obj = Hilbert(1, n_t, degree, basis_type)
        twice = obj.apply_fft(obj.apply_fft(dofs))
        tolerance = 1e-14 * 2 * n_t * math.log2(2 * n_t)
        for a, b in zip(twice, dofs):
            assert abs(a - 2 * n_t * b) <= tolerance


@pytest.mark.parametrize("n_t, degree", [(1, 2), (4, 3), (7, 1), (32, 4), (45, 0)])
def test_transpose_is_the_adjoint_of_the_per_degree_transform(n_t, degree):
    for basis_type in ("sine", "cosine"):
        obj = Hilbert(2, n_t, degree, basis_type)
        x = random_list(n_t + degree, n_t * (degree + 1))
        y = random_list(n_t * degree + 3, n_t * (degree + 1))
        assert bits(obj.apply_ftt_transpose(y)) == bits(obj.apply_fft(y))
        left = math.fsum(a * b for a, b in zip(obj.apply_fft(x), y))
        right = math.fsum(a * b for a, b in zip(x, obj.apply_ftt_transpose(y)))
        assert left == pytest.approx(right, rel=1e-13, abs=1e-13 * n_t)


# ---- independent oracles (CPython with numpy and SciPy) -----------------------------------------


@pytest.fixture(scope="module")
def np():
    if PYPY:
        pytest.skip("numpy is not available for PyPy here")
    return pytest.importorskip("numpy")


@pytest.fixture(scope="module")
def scipy_fft(np):
    return pytest.importorskip("scipy.fft")


@pytest.mark.parametrize("n_t", [1, 2, 3, 4, 5, 16, 17, 97, 128, 243, 1000, 1024])
def test_per_degree_transform_against_scipy(np, scipy_fft, n_t):
    degree = 4
    rng = np.random.default_rng(n_t)
    X = rng.standard_normal((degree + 1, n_t))  # row H: the coefficients of degree H
    atol = 1e-14 * n_t * np.abs(X).max()
    dst4 = scipy_fft.dst(X, type=4, axis=1)  # 2 sum_n x_n sin(pi (2n + 1)(2k + 1) / (4N))
    dct4 = scipy_fft.dct(X, type=4, axis=1)
    for basis_type in ("sine", "cosine"):
        Y = np.array(Hilbert(1, n_t, degree, basis_type).apply_fft(X.ravel().tolist())).reshape(degree + 1, n_t)
        for H in range(degree + 1):
            function, sign = kernel(basis_type, H)
            expected = sign * (dst4[H] if function is math.sin else dct4[H])
            np.testing.assert_allclose(Y[H], expected, rtol=1e-12, atol=atol, err_msg=f"{basis_type} H={H}")


def test_filter_values_against_scipy(np):
    special = pytest.importorskip("scipy.special")
    n_modes, n_t, degree = 40, 6, 6
    rows, columns, values = Hilbert(n_modes, n_t, degree, "sine").get_compound_filter_matrix()
    for k, column, value in zip(rows, columns, values):
        H = column // n_modes
        x = (k + 0.5) * np.pi / (2 * n_t)
        assert value == pytest.approx(float(special.spherical_jn(H, x)), rel=1e-12, abs=1e-15), (k, H)


def hilbert_integrals(np, evaluate, n_t, T, n_modes, basis_type):
    """(2 / T) * integral of u(t) * sin or cos((k + 1/2) pi t / T) over [0, T], k < n_modes, by
    Gauss-Legendre quadrature on each interval; evaluate(i, x) gives u on interval i at the
    local coordinates x. 40 nodes integrate a polynomial of degree 4 times a phase of up to
    about 3 pi per interval to full precision."""
    x, w = np.polynomial.legendre.leggauss(40)
    h = T / n_t
    omega = (np.arange(n_modes) + 0.5) * np.pi / T
    trig = np.sin if basis_type == "sine" else np.cos
    total = np.zeros(n_modes)
    for i in range(n_t):
        t = h * (i + (x + 1.0) / 2.0)
        total += trig(np.outer(omega, t)) @ (w * evaluate(i, x)) * (h / 2.0)
    return total * (2.0 / T)


def assert_close_to_largest(got, expected, np, context):
    got = np.asarray(got)
    scale = np.abs(expected).max()
    error = np.abs(got - expected).max()
    assert error <= 1e-12 * scale, (context, error / scale)


MESHES = [1, 2, 3, 4, 7, 16, 45]


@pytest.mark.parametrize("degree", [0, 1, 2, 3, 4])
@pytest.mark.parametrize("basis_type", ["sine", "cosine"])
def test_apply_gives_the_hilbert_coefficients(np, degree, basis_type):
    legval = np.polynomial.legendre.legval
    for n_t in MESHES:
        rng = np.random.default_rng(100 * degree + n_t)
        n_modes = 3 * n_t + 2
        T = float(rng.uniform(0.5, 4.0))
        X = rng.uniform(-1.0, 1.0, (n_t, degree + 1))  # row i: interval i, column H: P_H
        dofs = X.T.ravel().tolist()  # index i + n_t * H
        expected = hilbert_integrals(np, lambda i, x: legval(x, X[i]), n_t, T, n_modes, basis_type)
        got = Hilbert(n_modes, n_t, degree, basis_type).apply(dofs)
        assert_close_to_largest(got, expected, np, (n_t, T))
        if degree == 0 and basis_type == "sine":
            assert_close_to_largest(pw_coefficients(n_modes, dofs, n_t), expected, np, (n_t, T))


def lagrange_interpolant(np, values, degree):
    """u on one interval from its degree + 1 nodal values at x_j = -1 + 2j / degree."""
    nodes = np.linspace(-1.0, 1.0, degree + 1)

    def evaluate(x):
        total = np.zeros_like(x)
        for j in range(degree + 1):
            basis = np.ones_like(x)
            for l in range(degree + 1):
                if l != j:
                    basis *= (x - nodes[l]) / (nodes[j] - nodes[l])
            total += values[j] * basis
        return total

    return evaluate


@pytest.mark.parametrize("degree", [1, 2, 3, 4])
def test_sine_coefficients_of_nodal_values(np, degree):
    for n_t in MESHES:
        rng = np.random.default_rng(1000 + 10 * degree + n_t)
        n_modes = 3 * n_t + 2
        T = float(rng.uniform(0.5, 4.0))
        values = rng.uniform(-1.0, 1.0, n_t * degree + 1)
        pieces = [lagrange_interpolant(np, values[m * degree:(m + 1) * degree + 1], degree) for m in range(n_t)]
        expected = hilbert_integrals(np, lambda i, x: pieces[i](x), n_t, T, n_modes, "sine")
        got = sine_coefficients(n_modes, values.tolist(), n_t, degree, T)
        assert_close_to_largest(got, expected, np, (n_t, T))
