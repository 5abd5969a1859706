"""Timings of LegendreToHilbertBasis.apply against a SciPy pipeline and against the cost of the
list conversions alone, printed side by side as ratios.

Run as   PYTHONPATH=<folder of the tavu module> <python> bench/bench_transforms.py [--quick]

For n_t = 4^3 .. 4^10 (64 .. 2^20; --quick stops at 2^16), degree 1 and 3, n_modes = n_t and
both basis types, one table row per case:

- tavu: LegendreToHilbertBasis(n_t, n_t, degree, basis).apply(list of n_t (degree + 1) floats),
  the object made once before the timing.
- scipy (CPython only): the same computation with NumPy and SciPy, also list in and list out:
  np.array(list), then per degree a type-4 DST or DCT of length n_t (scipy.fft.dst / dct with
  type=4: 2 sum x_j sin / cos(pi (j + 1/2)(k + 1/2) / n_t), the definition tavu uses), the
  extension matrix E and the filter matrix F as scipy.sparse CSR matrices (built once before the
  timing from their defining formulas, E with each degree's sign folded in, F from
  scipy.special.spherical_jn), v = F @ (E @ y) / n_t, and v.tolist(). Before any timing the
  script checks once per case that both results agree (max abs difference / max abs value below
  1e-12) and prints the figure, so that both sides do the same work. "scipy arrays" times the
  same pipeline from a NumPy array to a NumPy array, that is without the two list conversions.
- floor: what converting the lists alone costs through tavu's own conversion code, the same on
  both interpreters: LegendreBasisEvaluator(degree, n_t, 1.0).set_dofs(list), which converts a
  list of the same n_t (degree + 1) floats into a vector exactly as apply does and keeps it, then
  get_lagrange_points(n_t - 1, 1, 1.0), which fills n_t doubles with a few operations each and
  returns them as a new list through the same routine as apply's result. Two calls, timed
  together; their computation is a few ns per value, small next to the making of n_t float
  objects. "np in+out" (CPython only) is NumPy's counterpart: np.array(list) plus .tolist() of
  an array of n_t values, the conversions inside the SciPy pipeline.

How calls are timed: best of several rounds (time.perf_counter; 7 rounds, 3 with --quick and
for calls slower than about 0.3 s); each round calls the function on inputs made before the
round, often enough to last about min_total / repeats seconds. Every call gets a fresh copy of
the input list (list(base) of a list that never went through the C API), as real callers pass
lists that they have just made: on PyPy a list that was read item by item through the C API
keeps C-level float objects for its items (tavu reads lists of plain floats and ints in one piece
and leaves them as they are; tuples and lists holding other objects are read item by item). Results are dropped inside the round;
gc.collect() runs before each round, outside the timing. On CPython that frees everything at
once, so the figures are complete. On PyPy whatever the round left to the garbage collector is
freed later; the columns "+gc" therefore repeat tavu and the floor with the collection that
frees the round's inputs and results inside the timing.

Nothing is asserted: the script prints figures and the targets next to them.
"""
import gc
import math
import os
import platform
import random
import sys
import time

import tavu

EXPONENTS = (6, 8, 10, 12, 14, 16, 18, 20)
QUICK_EXPONENTS = (6, 10, 14, 16)
DEGREES = (1, 3)
BASES = ("sine", "cosine")
FLOOR_FROM = 2**14  # the conversion-floor target applies from this n_t on
MAX_ITEMS_PER_ROUND = 2**22  # bounds the memory of the fresh input copies of one round
CHECK_LIMIT = 1e-12
SLOW_CASE_SECONDS = 2.0  # calls slower than this / repeats get fewer rounds (at least 3)


def best_time(call, make_input, items, repeats, min_total, collect=False):
    """Best seconds per call over `repeats` rounds. Each round calls `call` on inputs made by
    `make_input` before the round, one per call, often enough to last about min_total / repeats
    seconds (at most MAX_ITEMS_PER_ROUND input values per round); calls so slow that the rounds
    would take more than SLOW_CASE_SECONDS get fewer rounds, at least 3. With `collect`, the round ends
    with dropping its inputs and a gc.collect() inside the timing."""
    call(make_input())  # first call: JIT, FFTW's first plans, first touches of memory
    gc.collect()
    argument = make_input()
    start = time.perf_counter()
    call(argument)
    once = time.perf_counter() - start
    argument = None
    if once * repeats > SLOW_CASE_SECONDS:  # the largest sizes, mostly on PyPy: fewer rounds
        repeats = max(3, int(SLOW_CASE_SECONDS / once))
    loops = max(1, min(int(min_total / repeats / max(once, 1e-9)), MAX_ITEMS_PER_ROUND // max(items, 1)))
    best = math.inf
    for _ in range(repeats):
        inputs = [make_input() for _ in range(loops)]
        gc.collect()
        start = time.perf_counter()
        for i in range(loops):
            call(inputs[i])
        if collect:
            inputs = None
            gc.collect()
        best = min(best, (time.perf_counter() - start) / loops)
        inputs = None
    return best


# --- the SciPy pipeline -----------------------------------------------------------------------


def scipy_pipeline(n_modes, n_t, degree, basis):
    """(apply on a list -> list, the same on an array -> array), operators built here once;
    None without NumPy/SciPy."""
    try:
        import numpy as np
        from scipy import fft, sparse, special
    except ImportError:
        return None

    sine = basis == "sine"
    columns = degree + 1
    # Extension: row H n_modes + i copies value c(i) of degree H with a sign; modes beyond n_t
    # come from the period 2 n_t and the mirrored half of the type-4 kernels.
    i = np.arange(n_modes, dtype=np.int64)
    period = 2 * n_t
    q, r = i // period, i % period
    mirrored = r >= n_t
    c = np.where(mirrored, period - 1 - r, r)
    sign_dst = np.where(q % 2 == 0, 1.0, -1.0)
    sign_dct = np.where(mirrored, -sign_dst, sign_dst)
    rows, cols, vals = [], [], []
    for h in range(columns):
        uses_dst = (h % 2 == 0) == sine
        s = (-1.0) ** (h // 2) if sine else (-1.0) ** ((h + 1) // 2)
        rows.append(h * n_modes + i)
        cols.append(h * n_t + c)
        vals.append(s * (sign_dst if uses_dst else sign_dct))
    E = sparse.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                          shape=(columns * n_modes, columns * n_t))
    # Filter: row k holds j_H(x_k) in column H n_modes + k.
    x = (((i + 0.5) * math.pi) * (1.0 / n_t)) * 0.5
    F = sparse.csr_matrix((np.concatenate([special.spherical_jn(h, x) for h in range(columns)]),
                           (np.tile(i, columns), np.arange(columns * n_modes))),
                          shape=(n_modes, columns * n_modes))
    even_transform, odd_transform = (fft.dst, fft.dct) if sine else (fft.dct, fft.dst)
    scale = 1.0 / n_t

    def on_array(flat):
        X = flat[:n_t * columns].reshape(columns, n_t)  # row H: the coefficients of degree H
        Y = np.empty((columns, n_t))
        Y[0::2] = even_transform(X[0::2], type=4, axis=1)
        Y[1::2] = odd_transform(X[1::2], type=4, axis=1)
        v = F @ (E @ Y.ravel())
        v *= scale
        return v

    def on_list(values):
        return on_array(np.array(values, dtype=np.float64)).tolist()

    return on_list, on_array


# --- the table --------------------------------------------------------------------------------


def bench(exponents, repeats, min_total):
    try:
        import numpy as np
    except ImportError:
        np = None
    pypy = platform.python_implementation() == "PyPy"
    rng = random.Random(20240611)

    head = f"  {'n_t':>8} {'deg':>3} {'basis':>6} {'tavu [ms]':>10}"
    if np is not None:
        head += f" {'scipy [ms]':>11} {'scipy/tavu':>10} {'scipy arrays':>12}"
    head += f" {'floor [ms]':>11} {'tavu/floor':>10}"
    if np is not None:
        head += f" {'np in+out':>10}"
    if pypy:
        head += f" {'tavu+gc':>9} {'floor+gc':>9} {'ratio+gc':>8}"
    print("LegendreToHilbertBasis(n_t, n_t, degree, basis).apply(list of n_t (degree + 1) floats)"
          " -> list of n_t floats")
    print("  targets: apply faster than SciPy list pipeline at every size (CPython): scipy/tavu > 1;")
    print("           within 1.5x of the conversion floor at n_t >= 2^14: tavu/floor <= 1.5")
    if np is None:
        print("  (no NumPy/SciPy here: tavu's times and the floor only)")
    print(head)
    checks = []
    rows = []
    for exponent in exponents:
        n_t = 2**exponent
        for degree in DEGREES:
            n_in = n_t * (degree + 1)
            base = [rng.uniform(-1.0, 1.0) for _ in range(n_in)]  # never handed to the C API
            fresh = lambda: list(base)

            evaluator = tavu.LegendreBasisEvaluator(degree, n_t, 1.0)

            def floor_call(values):
                evaluator.set_dofs(values)
                tavu.get_lagrange_points(n_t - 1, 1, 1.0)

            t_floor = best_time(floor_call, fresh, n_in, repeats, min_total)
            t_floor_gc = (best_time(floor_call, fresh, n_in, repeats, min_total, collect=True)
                          if pypy else None)
            t_np = None
            if np is not None:
                out = np.array(base[:n_t])
                t_np = best_time(lambda values: (np.array(values, dtype=np.float64), out.tolist()),
                                 fresh, n_in, repeats, min_total)

            for basis in BASES:
                transform = tavu.LegendreToHilbertBasis(n_t, n_t, degree, basis)
                t_tavu = best_time(transform.apply, fresh, n_in, repeats, min_total)
                t_tavu_gc = (best_time(transform.apply, fresh, n_in, repeats, min_total, collect=True)
                             if pypy else None)
                line = f"  {n_t:>8} {degree:>3} {basis:>6} {t_tavu * 1e3:>10.3f}"
                row = {"case": f"n_t = {n_t}, degree {degree}, {basis}", "n_t": n_t, "tavu": t_tavu,
                       "floor": t_floor, "tavu_gc": t_tavu_gc, "floor_gc": t_floor_gc}
                pipeline = scipy_pipeline(n_t, n_t, degree, basis)
                if pipeline is not None:
                    on_list, on_array = pipeline
                    ours, theirs = transform.apply(list(base)), on_list(base)
                    scale = max(abs(v) for v in theirs)
                    diff = max(abs(a - b) for a, b in zip(ours, theirs)) / scale
                    ok = len(ours) == len(theirs) and diff < CHECK_LIMIT
                    checks.append(f"  {n_t:>8} {degree:>3} {basis:>6}: max |tavu - scipy| / max |scipy|"
                                  f" = {diff:.1e} {'ok' if ok else 'DIFFERENT: timings not comparable'}")
                    t_scipy = best_time(on_list, fresh, n_in, repeats, min_total)
                    array = np.array(base)
                    t_arrays = best_time(on_array, lambda: array, 0, repeats, min_total)
                    row["scipy"] = t_scipy
                    line += f" {t_scipy * 1e3:>11.3f} {t_scipy / t_tavu:>9.2f}x {t_arrays * 1e3:>12.3f}"
                    if not ok:
                        line += " (results differ: see below)"
                line += f" {t_floor * 1e3:>11.3f} {t_tavu / t_floor:>9.2f}x"
                if t_np is not None:
                    line += f" {t_np * 1e3:>10.3f}"
                if pypy:
                    line += f" {t_tavu_gc * 1e3:>9.3f} {t_floor_gc * 1e3:>9.3f} {t_tavu_gc / t_floor_gc:>7.2f}x"
                print(line, flush=True)
                rows.append(row)
    print("  (times per call in ms; floor = set_dofs of the input list + a list of n_t floats made by"
          " get_lagrange_points)")
    if checks:
        print("\nAgreement of tavu and the SciPy pipeline (checked once per case, before timing):")
        print("\n".join(checks))
    print("\nSummary against the targets:")
    if any("scipy" in row for row in rows):
        worst = min(rows, key=lambda row: row["scipy"] / row["tavu"])
        print(f"  smallest scipy/tavu: {worst['scipy'] / worst['tavu']:.2f}x at {worst['case']}"
              f"   (target: > 1 at every size, CPython)")
    large = [row for row in rows if row["n_t"] >= FLOOR_FROM]
    if large:
        worst = max(large, key=lambda row: row["tavu"] / row["floor"])
        print(f"  largest tavu/floor at n_t >= 2^14: {worst['tavu'] / worst['floor']:.2f}x at "
              f"{worst['case']}   (target: <= 1.5)")
        if pypy:
            worst = max(large, key=lambda row: row["tavu_gc"] / row["floor_gc"])
            print(f"  largest tavu/floor with collection at n_t >= 2^14: "
                  f"{worst['tavu_gc'] / worst['floor_gc']:.2f}x at {worst['case']}")


def main():
    quick = "--quick" in sys.argv
    print(f"{platform.python_implementation()} {platform.python_version()}, "
          f"{os.cpu_count()} processors{', --quick' if quick else ''}\n")
    if quick:
        bench(QUICK_EXPONENTS, repeats=3, min_total=0.1)
    else:
        bench(EXPONENTS, repeats=7, min_total=0.3)


if __name__ == "__main__":
    main()
