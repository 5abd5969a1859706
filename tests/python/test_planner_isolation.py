"""Results do not depend on what other users of FFTW in the process have planned.

FFTW remembers what its planner learns for the whole process. A program that also uses the
system's libfftw3 (directly, or through another extension) and plans with FFTW_PATIENT must not
change the bits that tavu returns for the same call.
"""
import ctypes
import ctypes.util
import random

import pytest

import tavu
from conftest import bits

FFTW_FORWARD = -1
FFTW_PATIENT = 1 << 5
R2R_KINDS = (6, 8, 9, 10)  # REDFT11, RODFT01, RODFT10, RODFT11
SIZES = [45, 120, 225]


def _system_fftw():
    path = ctypes.util.find_library("fftw3")
    if path is None:
        pytest.skip("the system's libfftw3 is not installed")
    lib = ctypes.CDLL(path)
    lib.fftw_malloc.restype = ctypes.c_void_p
    lib.fftw_malloc.argtypes = [ctypes.c_size_t]
    lib.fftw_free.argtypes = [ctypes.c_void_p]
    lib.fftw_plan_r2r_1d.restype = ctypes.c_void_p
    lib.fftw_plan_r2r_1d.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint]
    lib.fftw_plan_dft_1d.restype = ctypes.c_void_p
    lib.fftw_plan_dft_1d.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_uint]
    lib.fftw_destroy_plan.argtypes = [ctypes.c_void_p]
    return lib


def _plan_patiently(lib, sizes):
    """Plans every size the transforms below can ask for, in place, the way FFTW learns most."""
    for n in sizes:
        for length in {n, n // 2}:
            buffer = lib.fftw_malloc(16 * length)
            plans = [lib.fftw_plan_dft_1d(length, buffer, buffer, FFTW_FORWARD, FFTW_PATIENT)]
            plans += [lib.fftw_plan_r2r_1d(length, buffer, buffer, kind, FFTW_PATIENT) for kind in R2R_KINDS]
            for plan in plans:
                if plan:
                    lib.fftw_destroy_plan(plan)
            lib.fftw_free(buffer)



def _results(rng_seed):
    rng = random.Random(rng_seed)
    out = []
    for n in SIZES:
        x = [rng.uniform(-1.0, 1.0) for _ in range(n)]
        for basis in ("sine", "cosine"):
            out.append(bits(tavu.LegendreToHilbertBasis(n, n, 0, basis).apply_fft(x)))
        transform = tavu.EigenBasisTransformLowestOrder(n, 1.0)
        out.append(bits(transform.forward_transform(x)))
        out.append(bits(transform.inverse_transform(x)))
        out.append(bits([tavu.h12_seminorm(x)]))
    return out


def test_foreign_fftw_planning_leaves_results_unchanged():
    lib = _system_fftw()
    before = _results(7)
    _plan_patiently(lib, SIZES)
    assert _results(7) == before
