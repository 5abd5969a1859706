"""Building the sparse operators and applying LegendreToHilbertBasis: this build against another
build of tavu (normally the main branch), measured side by side in one run and printed as ratios.

Run as   <python> bench/bench_operators.py [--module DIR ... | --before DIR --after DIR] [--quick]

(options: bench/harness.py): the first module given is "before", the last "after"; with one
module, it is measured on both sides (the ratios then show the noise). Every measurement runs in
a fresh subprocess of the same interpreter that imports one of the two modules (the construction
figures need a process of their own for the peak resident set), so both are measured with the
same interpreter, machine load and procedure; the processes of the two sides take turns, and the
best of the repeated runs is kept. --quick measures the small cases only, once each: it shows that
the script runs, not figures to quote.

Figures and their targets:
- LegendreToHilbertBasis(10, 10**7, 3, "sine"): construction time (< 5 ms) and the growth of the
  peak resident set during the construction, read from getrusage in a process that does nothing
  else (< 10 MiB).
- LegendreToHilbertBasis(1, 2**40, 0, "sine"): builds (one entry) in < 1 ms.
- LegendreToHilbertBasis(2**20, 2**20, 3, "sine"): construction at least 2x faster; and for
  n = 2^8 .. 2^20 the construction of LegendreToHilbertBasis(n, n, 3, "sine") per stored entry of
  its two matrices (linear in the entries).
- apply(list of n_t (degree + 1) floats) with n_modes = n_t, for n_t = 2^16, 2^18, 2^20, degrees
  1 and 3, both basis types: at least 1.5x faster, and bit-identical results (SHA-256 of the
  packed doubles of the result for the same input on both sides). The object is made once; every
  call gets a fresh copy of the input list.
- lagrange_to_legendre_basis_transformation(3, n_t): ns per entry from 2^10 to 2^20 entries
  (n_t (degree + 1)^2 entries), the call including the three result lists: flat within 1.5x
  (largest / smallest over the sizes). Beside it, the interpreter's own cost of making three
  lists of as many new objects (ints, ints, floats): its growth over the sizes is the part of the
  call's growth that no extension can remove.

Nothing is asserted: the script prints figures and the targets next to them.
"""
import json
import os
import platform
import subprocess
import sys

import harness

PYPY = platform.python_implementation() == "PyPy"
BENCH = os.path.dirname(os.path.abspath(__file__))

# --- the worker: one measurement in a process of its own ---------------------------------------

WORKER = r'''
import gc, hashlib, json, random, resource, struct, sys, time
import tavu, timing

def best(call, make, repeats, min_total=0.2):
    return timing.best(call, make, repeats, min_total, 200)

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

task = json.loads(sys.argv[1])
kind = task["kind"]
out = {}
if kind == "construct":
    args = task["args"]
    before = peak_kib()
    try:
        start = time.perf_counter()
        tavu.LegendreToHilbertBasis(*args)
        out["first"] = time.perf_counter() - start
        out["peak_mib"] = (peak_kib() - before) / 1024.0
        out["seconds"] = min(out["first"], best(lambda a: tavu.LegendreToHilbertBasis(*a), lambda: args,
                                                task["repeats"], task.get("min_total", 0.2)))
    except MemoryError as error:
        out["error"] = "MemoryError: " + str(error)
elif kind == "apply":
    n_t, degree, basis = task["n_t"], task["degree"], task["basis"]
    rng = random.Random(20261212 + n_t + degree)
    base = [rng.uniform(-1.0, 1.0) for _ in range(n_t * (degree + 1))]
    transform = tavu.LegendreToHilbertBasis(n_t, n_t, degree, basis)
    result = transform.apply(list(base))
    out["hash"] = hashlib.sha256(struct.pack(f"<{len(result)}d", *result)).hexdigest()
    out["seconds"] = best(transform.apply, lambda: list(base), task["repeats"])
elif kind == "lagrange":
    n_t = task["n_t"]
    out["seconds"] = best(lambda a: tavu.lagrange_to_legendre_basis_transformation(*a), lambda: (3, n_t),
                          task["repeats"])
elif kind == "objects":
    # The interpreter's own cost of the same result: three new lists of `entries` new objects
    # (two of distinct ints, one of floats), made by the interpreter itself.
    numbers = range(2**40, 2**40 + task["entries"])
    out["seconds"] = best(lambda r: (list(r), list(r), list(map(float, r))), lambda: numbers,
                          task["repeats"])
print(json.dumps(out))
'''


def measure(build, task):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([harness.required_module_folder(build), BENCH]))
    done = subprocess.run([sys.executable, "-c", WORKER, json.dumps(task)], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "failed"}
    return json.loads(done.stdout)


def side_by_side(builds, task, runs):
    """The task measured `runs` times on each side, alternately; per side the run with the
    smallest time (errors are kept as they are)."""
    best = {}
    for _ in range(runs):
        for side, build in builds.items():
            got = measure(build, task)
            if side not in best or "error" in best[side] or (
                    "seconds" in got and got["seconds"] < best[side]["seconds"]):
                best[side] = got
            if "peak_mib" in got and "peak_mib" in best[side]:
                best[side]["peak_mib"] = min(best[side]["peak_mib"], got["peak_mib"])
    return best["before"], best["after"]


def show_time(result):
    if "error" in result:
        return result["error"]
    seconds = result["seconds"]
    return f"{seconds * 1e3:.3f} ms" if seconds >= 1e-3 else f"{seconds * 1e6:.2f} us"


def ratio(before, after):
    if "seconds" not in before or "seconds" not in after:
        return "n/a"
    return f"{before['seconds'] / after['seconds']:.2f}x"


def main():
    options = harness.parse(harness.parser(__doc__.splitlines()[0]))
    builds = {"before": options.modules[0][1], "after": options.modules[-1][1]}
    runs = 1 if options.quick else 3
    repeats = 3 if options.quick else 5
    before, after = (harness.required_module_folder(builds[label]) for label in ("before", "after"))
    print(f"before = {before}, after = {after}\n")

    print(harness.header("Construction of LegendreToHilbertBasis (before / after / ratio before:after)",
                         options.quick))
    cases = [((10, 10**7, 3, "sine"), "< 5 ms and < 10 MiB extra peak RSS"),
             ((1, 2**40, 0, "sine"), "< 1 ms"),
             ((2**20, 2**20, 3, "sine"), ">= 2x faster")]
    if options.quick:  # CI keeps the script working; the figures of a quick run are not the point
        cases = cases[:2]
    for args, target in cases:
        task = {"kind": "construct", "args": list(args), "repeats": 1 if args[0] >= 2**20 else repeats}
        before, after = side_by_side(builds, task, runs)
        line = f"  {str(args):<28} {show_time(before):>40} {show_time(after):>12} {ratio(before, after):>8}"
        if "peak_mib" in after:
            line += f"   peak RSS +{before.get('peak_mib', float('nan')):.1f} / +{after['peak_mib']:.1f} MiB"
        print(line + f"   (target: {target})", flush=True)

    print("\n" + harness.header("LegendreToHilbertBasis(n, n, 3, \"sine\"): construction, ns per stored"
                                " entry of E and F (8 n entries; before / after)", options.quick))
    spreads = {"before": [], "after": []}
    for exponent in range(8, 13 if options.quick else 21, 4):
        n = 2**exponent
        task = {"kind": "construct", "args": [n, n, 3, "sine"], "repeats": 1 if n >= 2**16 else repeats}
        before, after = side_by_side(builds, task, runs)
        line = f"  n = 2^{exponent:<2}"
        for side, result in (("before", before), ("after", after)):
            ns = result["seconds"] / (8 * n) * 1e9
            spreads[side].append(ns)
            line += f" {ns:>10.1f}"
        print(line + f" {ratio(before, after):>8}", flush=True)
    for side in ("before", "after"):
        print(f"  {side}: largest / smallest ns per entry = {max(spreads[side]) / min(spreads[side]):.2f}")

    print("\n" + harness.header("LegendreToHilbertBasis(n_t, n_t, degree, basis).apply(list) (before / after"
                                " / ratio; target >= 1.5x, results bit-identical)", options.quick))
    exponents = (16,) if options.quick else (16, 18, 20)
    ratios = []
    for exponent in exponents:
        for degree in (1, 3):
            for basis in ("sine", "cosine"):
                task = {"kind": "apply", "n_t": 2**exponent, "degree": degree, "basis": basis,
                        "repeats": repeats}
                before, after = side_by_side(builds, task, runs)
                same = before.get("hash") == after.get("hash") and "hash" in after
                print(f"  n_t = 2^{exponent:<2} degree {degree} {basis:<6} {show_time(before):>12}"
                      f" {show_time(after):>12} {ratio(before, after):>8}"
                      f"   {'bit-identical' if same else 'RESULTS DIFFER'}", flush=True)
                if "seconds" in before and "seconds" in after:
                    r = before["seconds"] / after["seconds"]
                    ratios.append({"ratio": r, "case": f"n_t = 2^{exponent} degree {degree} {basis}"})
    print("\n".join(harness.ratio_range(ratios, lambda row: row["ratio"], lambda row: row["case"],
                                        "before/after")))
    print("  target: before/after >= 1.5x")

    print("\n" + harness.header("lagrange_to_legendre_basis_transformation(3, n_t): ns per entry, 16 n_t"
                                " entries (before / after / the interpreter making three lists of as many"
                                " new ints, ints, floats)", options.quick))
    per_entry = {"before": [], "after": [], "objects": []}
    for exponent in range(6, 11 if options.quick else 17, 2):
        n_t = 2**exponent
        entries = 16 * n_t
        task = {"kind": "lagrange", "n_t": n_t, "repeats": repeats}
        before, after = side_by_side(builds, task, runs)
        objects = min((measure(builds["after"], {"kind": "objects", "entries": entries, "repeats": repeats})
                       for _ in range(runs)), key=lambda r: r.get("seconds", float("inf")))
        line = f"  2^{exponent + 4:<2} entries"
        for side, result in (("before", before), ("after", after), ("objects", objects)):
            if "seconds" in result:
                ns = result["seconds"] / entries * 1e9
                per_entry[side].append(ns)
                line += f" {ns:>10.1f}"
            else:
                line += f" {result['error']:>10}"
        print(line, flush=True)
    for side in ("before", "after", "objects"):
        if per_entry[side]:
            spread = max(per_entry[side]) / min(per_entry[side])
            target = "   (target: <= 1.5)" if side == "after" else ""
            print(f"  {side}: largest / smallest ns per entry = {spread:.2f}{target}")


if __name__ == "__main__":
    main()
