"""Timings of the worker pool and of h12_seminorm, printed side by side as ratios.

Run as   PYTHONPATH=<folder of the tavu module> <python> bench/bench_preconditioning.py [--quick]

1. get_generalized_eigenvalues(64) at n_t = 2^16 and 2^20 with the default pool and with
   RAYON_NUM_THREADS=1. The pool size is read once per process, so each setting runs in a child
   process of its own, which times the call itself (time.perf_counter, best of several repeats,
   after one untimed call that creates the pool).
2. h12_seminorm against the same formula written with NumPy and SciPy, both taking a Python list
   and returning a float, at N = 2^6 .. 2^20. Without NumPy (PyPy) only tavu's times are printed.

Nothing is asserted: the script prints figures and the targets next to them.
"""
import json
import math
import os
import platform
import random
import subprocess
import sys
import time

EIGEN_SIZES = (2**16, 2**20)
N_TERMS = 64
H12_EXPONENTS = range(6, 21)


def best_time(call, repeats, min_total=0.2):
    """Best seconds per call over `repeats` rounds; each round runs the call often enough to last
    at least min_total / repeats seconds, so that short calls are not lost in timer resolution."""
    start = time.perf_counter()
    call()
    once = time.perf_counter() - start
    loops = max(1, int(min_total / repeats / max(once, 1e-9)))
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(loops):
            call()
        best = min(best, (time.perf_counter() - start) / loops)
    return best


# --- child: one pool setting ------------------------------------------------------------------


def eigen_child(repeats):
    import tavu

    def best_call(call):
        best = math.inf
        for _ in range(repeats):
            start = time.perf_counter()
            values = call()
            best = min(best, time.perf_counter() - start)
            del values  # freeing the list is not part of the call
        return best

    result = {}
    for n_t in EIGEN_SIZES:
        transform = tavu.EigenBasisTransformLowestOrder(n_t, 1.0)
        transform.get_generalized_eigenvalues(N_TERMS)  # makes the pool, warms the caches
        result[str(n_t)] = {
            "full": best_call(lambda: transform.get_generalized_eigenvalues(N_TERMS)),
            # no series terms: what is left is mostly the serial part (result vector, float list)
            "empty": best_call(lambda: transform.get_generalized_eigenvalues(0)),
        }
    threads = len(os.listdir("/proc/self/task")) if os.path.isdir("/proc/self/task") else None
    print(json.dumps({"times": result, "threads": threads}))


def run_eigen_child(rayon_num_threads, repeats):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    if rayon_num_threads is not None:
        env["RAYON_NUM_THREADS"] = rayon_num_threads
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--eigen-child", str(repeats)],
                          env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def bench_eigenvalues(repeats):
    default = run_eigen_child(None, repeats)
    single = run_eigen_child("1", repeats)
    print(f"get_generalized_eigenvalues(n_terms={N_TERMS}): default pool vs RAYON_NUM_THREADS=1")
    print(f"  (threads in the child process after the first call: default {default['threads']}, "
          f"single {single['threads']}; os.cpu_count() = {os.cpu_count()})")
    print(f"  {'n_t':>9} {'1 thread [ms]':>14} {'default [ms]':>13} {'speed-up':>9}"
          f"   {'n_terms=0: 1 thread':>20} {'default [ms]':>13}   target >= 6x")
    for n_t in EIGEN_SIZES:
        one = single["times"][str(n_t)]
        many = default["times"][str(n_t)]
        print(f"  {n_t:>9} {one['full'] * 1e3:>14.3f} {many['full'] * 1e3:>13.3f} "
              f"{one['full'] / many['full']:>8.2f}x   {one['empty'] * 1e3:>20.3f} "
              f"{many['empty'] * 1e3:>13.3f}")
    print("  (the n_terms=0 columns time a call without series terms: the serial remainder of result\n"
          "   vector and float list that bounds the speed-up)")
    print()


# --- h12_seminorm -----------------------------------------------------------------------------


def numpy_h12():
    """The same formula with NumPy/SciPy, list in and float out; None when they are missing."""
    try:
        import numpy as np
        from scipy import fft
    except ImportError:
        return None

    def h12(samples):
        f = np.asarray(samples, dtype=np.float64)
        n = f.size
        c = fft.dst(f, type=4)  # 2 sum_n f_n sin(pi (n + 1/2)(k + 1/2) / N)
        w = (np.arange(n) + 0.5) * np.pi
        inv = 1.0 / n
        return math.sqrt(float((w * c) @ c) * ((0.5 * inv) * inv))

    return h12


def bench_h12(repeats):
    import tavu

    reference = numpy_h12()
    rng = random.Random(12345)
    print("h12_seminorm(list of N floats) -> float"
          + ("" if reference else "  (no NumPy/SciPy here: tavu's times only)"))
    if reference:
        print(f"  {'N':>9} {'tavu [us]':>12} {'numpy+scipy [us]':>17} {'numpy/tavu':>11} "
              f"{'rel. diff':>10}   target: tavu faster (ratio > 1)")
    else:
        print(f"  {'N':>9} {'tavu [us]':>12} {'ns per sample':>14}")
    slowest = math.inf
    for exponent in H12_EXPONENTS:
        n = 2**exponent
        samples = [rng.uniform(-1.0, 1.0) for _ in range(n)]
        t_tavu = best_time(lambda: tavu.h12_seminorm(samples), repeats)
        if reference:
            t_ref = best_time(lambda: reference(samples), repeats)
            a, b = tavu.h12_seminorm(samples), reference(samples)
            ratio = t_ref / t_tavu
            slowest = min(slowest, ratio)
            print(f"  {n:>9} {t_tavu * 1e6:>12.1f} {t_ref * 1e6:>17.1f} {ratio:>10.2f}x "
                  f"{abs(a - b) / abs(b):>10.1e}")
        else:
            print(f"  {n:>9} {t_tavu * 1e6:>12.1f} {t_tavu * 1e9 / n:>14.2f}")
    if reference:
        print(f"  smallest ratio over all sizes: {slowest:.2f}x")
    print()


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--eigen-child":
        eigen_child(int(sys.argv[2]))
        return
    quick = "--quick" in sys.argv
    repeats = 3 if quick else 7
    print(f"{platform.python_implementation()} {platform.python_version()}, "
          f"{os.cpu_count()} processors\n")
    bench_eigenvalues(repeats)
    bench_h12(repeats)


if __name__ == "__main__":
    main()
