"""LegendreToHilbertBasis.apply against the best SciPy pipeline, against the cost of the list
conversions alone, and (n_t >= 2^14) against a lower bound made of that cost and the FFT work.

Run as   <python> bench/bench_transforms.py [--module DIR ... | --before DIR --after DIR] [--quick]

(options: bench/harness.py). Under PyPy there is no NumPy: the table then has tavu, the floor and
the bound only.

Cases: n_t = 2^4 .. 2^20 (every power; --quick: 2^4, 2^8, 2^14), degrees 0 .. 3, in three
tables: n_modes = n_t (both basis types), n_modes = 8 and n_modes = 2 n_t (sine). Columns:

- tavu: LegendreToHilbertBasis(n_modes, n_t, degree, basis).apply(list of n_t (degree + 1)
  floats), the object made before the timing; one column per module measured.
- scipy (CPython): the same result with NumPy and SciPy from a list to a list, at its best with
  the libraries installed here: the list read by np.frombuffer(array('d', list)) (the fastest
  route from a list of floats: about 14 ns per value against 25 for np.array), the type-4
  transforms batched per kind (scipy.fft.dst / dct, type=4, axis=1, workers=1, overwrite_x on the
  array made for this call), the extension and the filter as one table of weights: value k of the
  result is sum_H W[H, k] Y_H[c(k)] with W[H, k] = sign * j_H(x_k) / n_t (np.einsum), c(k) = k
  for n_modes <= n_t and a gather beyond, then .tolist() (the fastest way back to a list).
  "arrays": the same from a NumPy array to a NumPy array, without the two list conversions.
- dense (CPython, n_modes = 8, up to 2^21 matrix entries): for a few modes the FFT is not the
  quickest route; this peer folds transforms and weights into one matrix of n_modes rows, made
  once, and computes matrix @ np.frombuffer(array('d', list)), then .tolist().
- floor: what converting the lists alone costs through the module's own conversion code:
  LegendreBasisEvaluator(degree, n_t, 1.0).set_dofs(list) (reads the same list into a vector,
  as apply does) and get_lagrange_points(n_modes - 1, 1, 1.0) (a new list of n_modes floats made
  by the same routine as apply's result), timed together.
- bound (n_t >= 2^14): floor + the FFT part of one apply without the conversions, from the
  library fft_floor built with the module (bench/fft_floor.cpp, loaded with ctypes and timed in
  turn with the rest): "bound plan" with a plan and twiddle factors made in every call (the
  core's own transform, as the module must work: nothing is cached between calls), "bound cach"
  with both made once (what a plan cache would buy; checked against the core's transform to
  1e-12). The extension and filter (a few ns per mode) are not in the bound.
- PyPy, full run: "+gc" repeats tavu and the floor with the collection that frees a round's inputs
  and results inside the timing (on CPython freeing is immediate and already inside).

Procedure: every variant of a case takes turns with the others in one process (timing.alternated:
best of 7 rounds, 3 with --quick), on fresh copies of the input list made before each round (a
list that went through the C API is not reused: on PyPy it keeps C-level float objects). Before
any timing each case checks that the SciPy result and every module's result agree (largest
difference / largest value below 1e-12) and whether the modules give the same bits. Every peer
runs on one thread, as apply does (workers=1; BLAS limited to one thread).

No figure is asserted: the script prints figures, the ranges of the ratios, and the cases where a
peer is faster. It ends with status 1 when results disagree, as the figures then compare
different computations.
"""
import math
import os
import random

# Every peer runs on one thread, as apply does (scipy.fft gets workers=1; BLAS is told here, before
# NumPy is imported).
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import harness
import timing

EXPONENTS = tuple(range(4, 21))
QUICK_EXPONENTS = (4, 8, 14)
SMALL_MODES = 8
BOUND_FROM = 2**14
CHECK_LIMIT = 1e-12
DENSE_LIMIT = 2**21  # entries of the dense peer's matrix (16 MiB)


def mode_weights(np, special, n_modes, n_t, degree, basis):
    """(W, c): value i of apply's result is sum_H W[H, i] Y_H[c(i)], Y_H the type-4 transform
    (DST-IV for even H in the sine basis and odd H in the cosine basis, DCT-IV otherwise) of the
    coefficients of degree H."""
    sine = basis == "sine"
    columns = degree + 1
    # Mode i reads value c(i) of each degree's transform, with a sign: modes beyond n_t come from
    # the period 2 n_t and the mirrored half of the type-4 kernels.
    i = np.arange(n_modes, dtype=np.int64)
    period = 2 * n_t
    q, r = i // period, i % period
    mirrored = r >= n_t
    c = np.where(mirrored, period - 1 - r, r)
    sign_dst = np.where(q % 2 == 0, 1.0, -1.0)
    sign_dct = np.where(mirrored, -sign_dst, sign_dst)
    x = (((i + 0.5) * math.pi) * (1.0 / n_t)) * 0.5
    weights = np.empty((columns, n_modes))
    for h in range(columns):
        s = (-1.0) ** (h // 2) if sine else (-1.0) ** ((h + 1) // 2)
        weights[h] = (s / n_t) * (sign_dst if uses_dst(h, basis) else sign_dct) * special.spherical_jn(h, x)
    return weights, c


def uses_dst(h, basis):
    return (h % 2 == 0) == (basis == "sine")


def dense_pipeline(n_modes, n_t, degree, basis):
    """list -> list through one dense matrix of n_modes rows and n_t (degree + 1) columns, the
    transforms and weights folded in and made here once: for a few modes and a short mesh the
    quickest way there is. None without NumPy/SciPy, beyond DENSE_LIMIT entries or n_modes > n_t."""
    if n_modes > n_t or n_modes * n_t * (degree + 1) > DENSE_LIMIT:
        return None
    try:
        import numpy as np
        from scipy import special
    except ImportError:
        return None
    from array import array

    weights, _ = mode_weights(np, special, n_modes, n_t, degree, basis)
    j = np.arange(n_t, dtype=np.int64)
    k = np.arange(n_modes, dtype=np.int64)
    # 2 kern(pi (j + 1/2)(k + 1/2) / n_t) with the angle reduced exactly: (2j + 1)(2k + 1) mod 8 n_t.
    angle = (np.outer(2 * k + 1, 2 * j + 1) % (8 * n_t)) * (math.pi / (4 * n_t))
    matrix = np.empty((n_modes, (degree + 1) * n_t))
    for h in range(degree + 1):
        kernel = np.sin(angle) if uses_dst(h, basis) else np.cos(angle)
        matrix[:, h * n_t:(h + 1) * n_t] = (2.0 * weights[h])[:, None] * kernel

    def on_list(values):
        return (matrix @ np.frombuffer(array("d", values))).tolist()

    return on_list


def scipy_pipeline(n_modes, n_t, degree, basis):
    """(list -> list, array -> array) for one case, weights built here once; None without
    NumPy/SciPy."""
    try:
        import numpy as np
        from scipy import fft, special
    except ImportError:
        return None
    from array import array

    sine = basis == "sine"
    columns = degree + 1
    weights, c = mode_weights(np, special, n_modes, n_t, degree, basis)
    even_weights, odd_weights = weights[0::2].copy(), weights[1::2].copy()
    gather = None if n_modes <= n_t else c
    even_transform, odd_transform = (fft.dst, fft.dct) if sine else (fft.dct, fft.dst)

    def on_array(flat):
        X = flat.reshape(columns, n_t)  # row H: the coefficients of degree H
        even = even_transform(X[0::2], type=4, axis=1, workers=1, overwrite_x=True)
        even = even[:, :n_modes] if gather is None else even[:, gather]
        v = np.einsum("hk,hk->k", even_weights, even)
        if columns > 1:
            odd = odd_transform(X[1::2], type=4, axis=1, workers=1, overwrite_x=True)
            odd = odd[:, :n_modes] if gather is None else odd[:, gather]
            v += np.einsum("hk,hk->k", odd_weights, odd)
        return v

    def on_list(values):
        return on_array(np.frombuffer(array("d", values))).tolist()

    return on_list, on_array


def fft_case(floor_library, n_t, degree, basis):
    """The FFT part of this case's apply (its degree columns' type-4 transforms), or None."""
    if floor_library is None:
        return None
    evens, odds = degree // 2 + 1, (degree + 1) // 2
    dst, dct = (evens, odds) if basis == "sine" else (odds, evens)
    case = floor_library.case(n_t, dst, dct)
    if not case.difference < CHECK_LIMIT:
        raise SystemExit(f"fft_floor's two transforms differ by {case.difference:.1e} at n_t = {n_t}")
    return case


def us(seconds):
    return f"{seconds * 1e6:.1f}" if seconds < 1e-2 else f"{seconds * 1e6:.0f}"


def run_table(title, cases, modules, options, program, notes, dense=False):
    labels = [label for label, _ in modules]
    last_label, last = modules[-1]
    have_scipy = scipy_pipeline(4, 4, 0, "sine") is not None
    gc_columns = harness.PYPY and not options.quick
    rounds, budget = (3, 0.03) if options.quick else (7, 0.15)
    print(f"\n{harness.header(title, options.quick)}")
    head = f"  {'n_t':>8} {'deg':>3} {'basis':>6} {'modes':>8}"
    head += "".join(f" {harness.column(label):>12}" for label in labels)
    if len(labels) > 1:
        head += f" {labels[0] + '/' + last_label:>12}"
    if have_scipy:
        head += f" {'scipy':>10} {'scipy/tavu':>10} {'arrays':>9}"
        if dense:
            head += f" {'dense':>9} {'dense/tavu':>10}"
    head += f" {'floor':>9} {'tavu/floor':>10} {'bound plan':>10} {'tavu/bnd':>8} {'bound cach':>10} {'tavu/cach':>9}"
    if gc_columns:
        head += f" {'tavu+gc':>9} {'floor+gc':>9} {'ratio+gc':>8}"
    print(head + "   [us per call]")
    rng = random.Random(20240611)
    rows = []
    for n_t, degree, basis, n_modes in cases:
        n_in = n_t * (degree + 1)
        base = [rng.uniform(-1.0, 1.0) for _ in range(n_in)]  # never handed to the C API

        def fresh():
            return list(base)

        transforms = [(label, module.LegendreToHilbertBasis(n_modes, n_t, degree, basis))
                      for label, module in modules]
        evaluator = last.LegendreBasisEvaluator(degree, n_t, 1.0)
        points = last.get_lagrange_points

        def floor_call(values):
            evaluator.set_dofs(values)
            points(n_modes - 1, 1, 1.0)

        variants = [timing.Variant(label, t.apply, fresh, n_in) for label, t in transforms]
        variants.append(timing.Variant("floor", floor_call, fresh, n_in))
        results = [t.apply(fresh()) for _, t in transforms]
        row = {"case": f"n_t={n_t} deg {degree} {basis} modes={n_modes}", "n_t": n_t}
        note = []
        if any(r != results[-1] for r in results[:-1]):
            note.append("modules give different bits")
        pipeline = scipy_pipeline(n_modes, n_t, degree, basis) if have_scipy else None
        if pipeline:
            import numpy as np
            on_list, on_array = pipeline
            theirs = on_list(fresh())
            scale = max(abs(v) for v in theirs) or 1.0
            for (label, _), ours in zip(transforms, results):
                diff = max(abs(a - b) for a, b in zip(ours, theirs)) / scale
                if len(ours) != len(theirs) or not diff < CHECK_LIMIT:
                    note.append(f"{label} differs from scipy by {diff:.1e}")
            row["check"] = max(max(abs(a - b) for a, b in zip(results[-1], theirs)) / scale, 0.0)
            array = np.array(base)
            variants.append(timing.Variant("scipy", on_list, fresh, n_in))
            variants.append(timing.Variant("arrays", on_array, lambda: array.copy(), n_in))
        on_dense = dense_pipeline(n_modes, n_t, degree, basis) if dense else None
        if on_dense:
            theirs = on_dense(fresh())
            diff = max(abs(a - b) for a, b in zip(results[-1], theirs)) / (max(abs(v) for v in theirs) or 1.0)
            if not diff < CHECK_LIMIT:
                note.append(f"dense peer differs by {diff:.1e}")
            row["check"] = max(row.get("check", 0.0), diff)
            variants.append(timing.Variant("dense", on_dense, fresh, n_in))
        if gc_columns:
            variants.append(timing.Variant("tavu+gc", transforms[-1][1].apply, fresh, n_in, collect=True))
            variants.append(timing.Variant("floor+gc", floor_call, fresh, n_in, collect=True))
        fft = fft_case(program, n_t, degree, basis) if n_t >= BOUND_FROM else None
        if fft:
            variants.append(timing.Variant("fft plan", fft.plan_per_call, lambda: None))
            variants.append(timing.Variant("fft cached", fft.cached, lambda: None))
        t = timing.alternated(variants, rounds, budget)
        if fft:
            fft.close()
        tavu = t[last_label]
        row.update(tavu=tavu, floor=t["floor"])
        line = f"  {n_t:>8} {degree:>3} {basis:>6} {n_modes:>8}"
        line += "".join(f" {us(t[label]):>12}" for label in labels)
        if len(labels) > 1:
            row["modules"] = t[labels[0]] / tavu
            line += f" {row['modules']:>11.2f}x"
        if pipeline:
            row["scipy"] = t["scipy"] / tavu
            line += f" {us(t['scipy']):>10} {row['scipy']:>9.2f}x {us(t['arrays']):>9}"
        elif have_scipy:
            line += f" {'-':>10} {'-':>10} {'-':>9}"
        if have_scipy and dense:
            if on_dense:
                row["dense"] = t["dense"] / tavu
                line += f" {us(t['dense']):>9} {row['dense']:>9.2f}x"
            else:
                line += f" {'-':>9} {'-':>10}"
        line += f" {us(t['floor']):>9} {tavu / t['floor']:>9.2f}x"
        if fft:
            plan, cached = t["floor"] + t["fft plan"], t["floor"] + t["fft cached"]
            row["bound"], row["cached"] = tavu / plan, tavu / cached
            line += f" {us(plan):>10} {row['bound']:>7.2f}x {us(cached):>10} {row['cached']:>8.2f}x"
        else:
            line += f" {'':>10} {'':>8} {'':>10} {'':>9}"
        if gc_columns:
            line += f" {us(t['tavu+gc']):>9} {us(t['floor+gc']):>9} {t['tavu+gc'] / t['floor+gc']:>7.2f}x"
        if note:
            line += "   (" + "; ".join(note) + ")"
            notes.extend(f"{row['case']}: {n}" for n in note)
        print(line, flush=True)
        rows.append(row)
    case = lambda row: row["case"]
    lines = []
    if len(labels) > 1:
        lines += harness.ratio_range(rows, lambda row: row.get("modules"), case, f"{labels[0]}/{last_label}")
    if have_scipy:
        lines += harness.ratio_range(rows, lambda row: row.get("scipy"), case, "scipy/tavu")
        if dense:
            lines += harness.ratio_range(rows, lambda row: row.get("dense"), case, "dense/tavu")
    lines += harness.ratio_range(rows, lambda row: row["tavu"] / row["floor"], case, "tavu/floor", False)
    lines += harness.ratio_range(rows, lambda row: row.get("bound"), case, "tavu/(floor + FFT, plan per call)", False)
    lines += harness.ratio_range(rows, lambda row: row.get("cached"), case, "tavu/(floor + FFT, cached plan)", False)
    checks = [row["check"] for row in rows if "check" in row]
    if checks:
        lines.append(f"  largest |tavu - peer| / largest |peer|: {max(checks):.1e} (limit {CHECK_LIMIT:g},"
                     " checked before timing)")
    print(f"  summary ({harness.load_average()}):")
    print("\n".join(lines))
    return rows


def main():
    options = harness.parse(harness.parser(__doc__.splitlines()[0]))
    modules = harness.load_modules(options.modules)
    print("\n".join(harness.describe(options.modules)))
    program = harness.fft_floor(options.modules)
    if program is None:
        print("  (no libfft_floor.so in the build tree: no bound columns)")
    exponents = QUICK_EXPONENTS if options.quick else EXPONENTS
    degrees = (0, 3) if options.quick else (0, 1, 2, 3)
    bases = ("sine",) if options.quick else ("sine", "cosine")
    side = (8,) if options.quick else exponents
    notes = []
    run_table("apply, n_modes = n_t",
              [(2**e, d, b, 2**e) for e in exponents for d in degrees for b in bases],
              modules, options, program, notes)
    run_table(f"apply, n_modes = {SMALL_MODES}",
              [(2**e, d, "sine", SMALL_MODES) for e in side for d in degrees], modules, options, program, notes,
              dense=True)
    run_table("apply, n_modes = 2 n_t",
              [(2**e, d, "sine", 2 * 2**e) for e in side for d in degrees], modules, options, program, notes)
    if notes:
        print("\nResults that did not agree (their timings are not comparable):\n  " + "\n  ".join(notes))
        raise SystemExit(1)  # a peer that computes something else is a broken benchmark


if __name__ == "__main__":
    main()
