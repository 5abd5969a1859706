"""Cost per element of the list conversions, before and after, on both interpreters, in one run.

Run as   python3 bench/bench_conversions.py --before <folder> --after <folder> [--quick]

where each folder is a build tree (scripts/build <dir>) holding python/tavu_pypy and
python/tavu_cpython: typically a build of the main branch and a build of this tree. Every figure
comes from a child process that imports one module (PyPy: pypy3, CPython: /usr/bin/python3);
this script prints them side by side with their ratios and the targets.

Figures (best of several rounds; every call gets a fresh copy of its input, made before the round,
as callers pass lists they have just made; gc.collect() before each round, outside the timing):

- float list in: LegendreBasisEvaluator(0, n, 1.0).set_dofs(list of n floats), which converts
  the list into a vector and keeps it; per element.
- int list in: the same with a list of n ints. mixed list in: ints and floats alternating.
- tuple in: the same with a tuple of n floats. "fresh" tuples are new for every call; on PyPy the
  C-API layer then makes a C-level object for every item of a tuple as soon as it is passed to any
  C function (before the module runs; about 0.1 us per item), so the table also shows the same
  tuple passed again, which is what the conversion itself costs.
- float list out: get_lagrange_points(n - 1, 1, 1.0), n floats made with a few operations each and
  returned as a new list; per element.
- triplet entry out: LegendreToHilbertBasis(n, n, 0, "sine").get_extension_matrix(), the n stored
  entries of a matrix the object keeps, returned as three lists (two of ints, one of floats); per
  entry.
- lagrange(3, 2**16): seconds of lagrange_to_legendre_basis_transformation(3, 2**16).
- sum after passing: sum() over a list of 2**20 ints after it was passed to h12_seminorm, divided by
  sum() over the same list before (1.0: the list was left as it was).

Targets (PyPy, after): float list in <= 5 ns, int list and tuple in <= 10 ns, float list out <= 10
ns, triplet entry out <= 30 ns, lagrange(3, 2**16) within 1.5x of CPython, sum after passing
within 1.2x; CPython: after as fast as before. Nothing is asserted.
"""
import argparse
import json
import os
import subprocess
import sys

PYPY = "/usr/bin/pypy3"
CPYTHON = "/usr/bin/python3"
SIZES = (1000, 65536, 1 << 20)
BENCH = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import gc, json, sys, time
import tavu, timing

def best(call, make, n, rounds):
    return timing.best(call, make, rounds, 0.25, max(1, (1 << 22) // n))

rounds = int(sys.argv[2])
out = {}
for n in json.loads(sys.argv[1]):
    floats = [0.5 * i - 7.25 for i in range(n)]
    ints = list(range(-3, n - 3))
    mixed = [i if i % 2 else 0.5 * i for i in range(n)]
    same_tuple = tuple(floats)
    evaluator = tavu.LegendreBasisEvaluator(0, n, 1.0)
    hilbert = tavu.LegendreToHilbertBasis(n, n, 0, "sine")
    cases = {
        "float list in": (evaluator.set_dofs, lambda: list(floats)),
        "int list in": (evaluator.set_dofs, lambda: list(ints)),
        "mixed list in": (evaluator.set_dofs, lambda: list(mixed)),
        "tuple in (fresh)": (evaluator.set_dofs, lambda: tuple(floats)),
        "tuple in (same)": (evaluator.set_dofs, lambda: same_tuple),
        "float list out": (lambda k: tavu.get_lagrange_points(k, 1, 1.0), lambda: n - 1),
        "triplet entry out": (lambda h: h.get_extension_matrix(), lambda: hilbert),
    }
    for name, (call, make) in cases.items():
        out["%s|%d" % (name, n)] = best(call, make, n, rounds) / n * 1e9
out["lagrange(3, 2**16) s"] = best(lambda k: tavu.lagrange_to_legendre_basis_transformation(3, k), lambda: 2**16, 1, rounds)
xs = list(range(1 << 20))
def sum_time():
    result = float("inf")
    for _ in range(15):
        start = time.perf_counter(); sum(xs); result = min(result, time.perf_counter() - start)
    return result
first = sum_time()
tavu.h12_seminorm(xs)
out["sum after passing"] = sum_time() / first
print(json.dumps(out))
"""


def measure(interpreter, folder, sizes, rounds):
    sub = "tavu_pypy" if interpreter == PYPY else "tavu_cpython"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(folder, "python", sub), BENCH]))
    done = subprocess.run([interpreter, "-c", CHILD, json.dumps(sizes), str(rounds)], env=env,
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"{interpreter} with {folder} failed:\n{done.stderr}")
    return json.loads(done.stdout)


TARGETS = {"float list in": 5.0, "int list in": 10.0, "tuple in (same)": 10.0, "float list out": 10.0,
           "triplet entry out": 30.0}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    sizes = list(SIZES[:2] if args.quick else SIZES)
    rounds = 3 if args.quick else 7
    results = {}
    for interpreter in (PYPY, CPYTHON):
        for label, folder in (("before", args.before), ("after", args.after)):
            results[interpreter, label] = measure(interpreter, folder, sizes, rounds)
    for interpreter, title in ((PYPY, "PyPy"), (CPYTHON, "CPython")):
        before, after = results[interpreter, "before"], results[interpreter, "after"]
        print(f"\n{title}: ns per element, before -> after (after / before)" +
              ("   [target after]" if interpreter == PYPY else ""))
        print("  %-22s" % "" + "".join("%30s" % f"n = {n}" for n in sizes))
        for name in ("float list in", "int list in", "mixed list in", "tuple in (fresh)", "tuple in (same)",
                     "float list out", "triplet entry out"):
            row = "  %-22s" % name
            for n in sizes:
                b, a = before[f"{name}|{n}"], after[f"{name}|{n}"]
                row += "%30s" % f"{b:8.2f} -> {a:7.2f} ({a / b:5.2f}x)"
            if interpreter == PYPY and name in TARGETS:
                row += f"   [<= {TARGETS[name]:g}]"
            print(row)
        b, a = before["lagrange(3, 2**16) s"], after["lagrange(3, 2**16) s"]
        print(f"  lagrange(3, 2**16): {b:.3f} s -> {a:.3f} s ({a / b:.2f}x)")
        print(f"  sum() after passing a 2**20-int list / before passing: {before['sum after passing']:.2f}x -> "
              f"{after['sum after passing']:.2f}x" + ("   [<= 1.2]" if interpreter == PYPY else ""))
    for label in ("before", "after"):
        p, c = results[PYPY, label]["lagrange(3, 2**16) s"], results[CPYTHON, label]["lagrange(3, 2**16) s"]
        print(f"\nlagrange(3, 2**16) {label}: PyPy {p:.3f} s / CPython {c:.3f} s = {p / c:.2f}x"
              + ("   [<= 1.5]" if label == "after" else ""))


if __name__ == "__main__":
    main()
