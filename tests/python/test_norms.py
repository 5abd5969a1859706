"""h12_seminorm: the H^1/2 seminorm of samples through their DST-IV coefficients."""
import math
import random

import pytest

import tavu

h12 = tavu.h12_seminorm


def direct_h12(samples):
    """sqrt( (1 / (2 N^2)) sum_k (k + 1/2) pi c_k^2 ), c_k = 2 sum_n f_n sin(pi (n + 1/2)(k + 1/2) / N),
    summed term by term (O(N^2)) with exact summation."""
    n = len(samples)
    total = []
    for k in range(n):
        c = 2.0 * math.fsum(f * math.sin(math.pi * (i + 0.5) * (k + 0.5) / n) for i, f in enumerate(samples))
        total.append((k + 0.5) * math.pi * c * c)
    return math.sqrt(math.fsum(total) / (2.0 * n * n))


def test_declaration():
    assert h12.__name__ == "h12_seminorm"
    assert h12.__module__ == "tavu"
    assert h12.__text_signature__ == "(f_samples)"
    assert (h12.__doc__ or "") == ""
    assert "h12_seminorm" in tavu.__all__


@pytest.mark.parametrize("samples, expected", [
    ([1.0], math.sqrt(math.pi / 2)),
    ([1.0, 2.0, 3.0], 2.7350966456882),
    ([2.0, 4.0, 6.0], 5.4701932913764),
])
def test_values(samples, expected):
    result = h12(samples)
    assert type(result) is float
    assert result == pytest.approx(expected, rel=1e-13)


@pytest.mark.parametrize("n", [1, 2, 5, 64])
def test_zeros_give_positive_zero(n):
    result = h12([0.0] * n)
    assert result == 0.0 and math.copysign(1.0, result) == 1.0


def test_empty_and_nan_give_nan():
    assert math.isnan(h12([]))
    assert math.isnan(h12([1.0, math.nan, 2.0]))


@pytest.mark.parametrize("n", [1, 3, 16, 100, 1023])
def test_scaling_by_powers_of_two_and_sign_is_exact(n):
    rng = random.Random(n)
    samples = [rng.uniform(-1.0, 1.0) for _ in range(n)]
    value = h12(samples)
    assert h12([2.0 * x for x in samples]) == 2.0 * value
    assert h12([-0.25 * x for x in samples]) == 0.25 * value
    assert h12([3.0 * x for x in samples]) == pytest.approx(3.0 * value, rel=1e-14)


def test_sequence_kinds_are_accepted():
    expected = h12([1.0, 2.0, 3.0])
    assert h12((1, 2, 3)) == expected
    assert h12(range(1, 4)) == expected
    assert h12(f_samples=[1.0, 2.0, 3.0]) == expected
    assert h12([True, 2, 3.0]) == expected


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "h12_seminorm() missing 1 required positional argument: 'f_samples'"),
    (([1.0], [2.0]), {}, "h12_seminorm() takes 1 positional arguments but 2 were given"),
    (([1.0],), {"f_samples": [1.0]}, "h12_seminorm() got multiple values for argument 'f_samples'"),
    ((), {"samples": [1.0]}, "h12_seminorm() got an unexpected keyword argument 'samples'"),
    (("abc",), {}, "argument 'f_samples': Can't extract `str` to `Vec`"),
    ((5,), {}, "argument 'f_samples': 'int' object cannot be cast as 'Sequence'"),
    (({1.0},), {}, "argument 'f_samples': 'set' object cannot be cast as 'Sequence'"),
    (([1.0, "a"],), {}, "argument 'f_samples': "),
])
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        h12(*args, **kwargs)
    assert type(info.value) is TypeError
    if message.endswith(": "):
        assert str(info.value).startswith(message) and len(str(info.value)) > len(message)
    else:
        assert str(info.value) == message


def test_int_too_large_for_a_double_raises_overflow_error():
    with pytest.raises(OverflowError) as info:
        h12([1.0, 10**400])
    assert "argument" not in str(info.value)


@pytest.mark.parametrize("n", [1, 2, 3, 4, 7, 8, 31, 64, 100])
def test_against_a_direct_evaluation(n):
    rng = random.Random(1000 + n)
    samples = [rng.uniform(-2.0, 2.0) for _ in range(n)]
    assert h12(samples) == pytest.approx(direct_h12(samples), rel=1e-12)


def test_smooth_function_converges_to_its_seminorm():
    # Samples of sin(pi t / 2) on the midpoints of [0, 1] are the first DST-IV basis vector, so
    # c = (N, 0, 0, ...) and the result is sqrt(pi / 4) for every N.
    for n in (4, 50, 1000):
        samples = [math.sin(math.pi * (i + 0.5) / (2 * n)) for i in range(n)]
        assert h12(samples) == pytest.approx(math.sqrt(math.pi / 4), rel=1e-12)


@pytest.mark.parametrize("n", [1, 5, 64, 1000, 4096])
def test_against_scipy(n):
    np = pytest.importorskip("numpy")
    fft = pytest.importorskip("scipy.fft")
    samples = np.random.default_rng(n).standard_normal(n)
    c = fft.dst(samples, type=4)  # 2 sum_n f_n sin(pi (2n + 1)(2k + 1) / (4N)), as FFTW's RODFT11
    expected = math.sqrt(np.sum((np.arange(n) + 0.5) * np.pi * c * c) / (2.0 * n * n))
    assert h12(samples.tolist()) == pytest.approx(expected, rel=1e-12)
