"""Cost per element of the list conversions, on PyPy and CPython, for every module given, the
modules alternated in one process per interpreter.

Run as   <python> bench/bench_conversions.py [--module DIR ... | --before DIR --after DIR] [--quick]
             [--interpreters pypy,cpython]

(options: bench/harness.py). The script starts one child process per interpreter (PyPy:
/usr/bin/pypy3, CPython: /usr/bin/python3) that loads every module into itself and times the
modules' calls in turn (timing.alternated: best of 7 rounds, 3 with --quick); an interpreter for
which a DIR holds no module is left out.

Figures, per element (every call gets a fresh copy of its input, made before the round, as callers
pass lists they have just made; gc.collect() before each round, outside the timing):

- float list in: LegendreBasisEvaluator(0, n, 1.0).set_dofs(list of n floats), which converts
  the list into a vector and keeps it. int list in: the same with n ints. mixed list in: ints and
  floats alternating.
- tuple in (fresh): the same with a new tuple of n floats for every call. On PyPy the C-API layer
  makes a C-level object for every item of a tuple as soon as it is passed to any C function
  (before the module runs), which dominates; "tuple in (reused)" passes one tuple again and again,
  which is what the module's own reading costs. Both are shown, as callers see both.
- float list out: get_lagrange_points(n - 1, 1, 1.0), n floats made with a few operations each and
  returned as a new list.
- triplet entry out: LegendreToHilbertBasis(n, n, 0, "sine").get_extension_matrix(), the n stored
  entries of a matrix the object keeps, returned as three lists (ints, ints, floats); per entry.
- lagrange(3, 2**16): seconds of lagrange_to_legendre_basis_transformation(3, 2**16).
- sum after passing: sum() over a list of 2**20 ints after it was passed to h12_seminorm, divided by
  sum() over the same list before (1.0: the list was left as it was); each module gets a list of
  its own.

Targets (PyPy): float list in <= 5 ns, int list and tuple in <= 10 ns, float list out <= 10 ns,
triplet entry out <= 30 ns, lagrange(3, 2**16) within 1.5x of CPython, sum after passing within
1.2x; CPython: no slower than before. Nothing is asserted.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import harness
import timing

INTERPRETERS = {"pypy": "/usr/bin/pypy3", "cpython": "/usr/bin/python3"}
SIZES = (1000, 65536, 1 << 20)
QUICK_SIZES = (1000, 65536)
CASES = ("float list in", "int list in", "mixed list in", "tuple in (fresh)", "tuple in (reused)",
         "float list out", "triplet entry out")
TARGETS = {"float list in": 5.0, "int list in": 10.0, "tuple in (fresh)": 10.0, "tuple in (reused)": 10.0,
           "float list out": 10.0, "triplet entry out": 30.0}


def child(options):
    modules = harness.load_modules(options.modules)
    rounds, budget = (3, 0.06) if options.quick else (7, 0.25)
    out = {"load": os.getloadavg()[0], "modules": harness.describe(options.modules), "figures": {}}
    for n in QUICK_SIZES if options.quick else SIZES:
        floats = [0.5 * i - 7.25 for i in range(n)]
        ints = list(range(-3, n - 3))
        mixed = [i if i % 2 else 0.5 * i for i in range(n)]
        reused = tuple(floats)
        per_module = {}
        for label, module in modules:
            evaluator = module.LegendreBasisEvaluator(0, n, 1.0)
            hilbert = module.LegendreToHilbertBasis(n, n, 0, "sine")
            points = module.get_lagrange_points
            per_module[label] = {
                "float list in": (evaluator.set_dofs, lambda: list(floats)),
                "int list in": (evaluator.set_dofs, lambda: list(ints)),
                "mixed list in": (evaluator.set_dofs, lambda: list(mixed)),
                "tuple in (fresh)": (evaluator.set_dofs, lambda: tuple(floats)),
                "tuple in (reused)": (evaluator.set_dofs, lambda: reused),
                "float list out": (lambda k, points=points: points(k, 1, 1.0), lambda: n - 1),
                "triplet entry out": (lambda h: h.get_extension_matrix(), lambda h=hilbert: h),
            }
        for name in CASES:
            variants = [timing.Variant(label, *per_module[label][name], items=n) for label, _ in modules]
            for label, seconds in timing.alternated(variants, rounds, budget).items():
                out["figures"][f"{name}|{n}|{label}"] = seconds / n * 1e9
    variants = [timing.Variant(label, lambda k, m=module: m.lagrange_to_legendre_basis_transformation(3, k),
                               lambda: 2**16) for label, module in modules]
    for label, seconds in timing.alternated(variants, rounds, 2 * budget).items():
        out["figures"][f"lagrange|{label}"] = seconds

    def sum_time(xs):
        result = float("inf")
        for _ in range(15):
            start = time.perf_counter()
            sum(xs)
            result = min(result, time.perf_counter() - start)
        return result

    for label, module in modules:
        xs = list(range(1 << 20))
        first = sum_time(xs)
        module.h12_seminorm(xs)
        out["figures"][f"sum|{label}"] = sum_time(xs) / first
    out["load_end"] = os.getloadavg()[0]
    print(json.dumps(out))


def main():
    arguments = harness.parser(__doc__.splitlines()[0])
    arguments.add_argument("--interpreters", default="pypy,cpython",
                           help="comma-separated, from: pypy, cpython")
    arguments.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    options = harness.parse(arguments)
    if options.child:
        return child(options)
    labels = [label for label, _ in options.modules]
    forwarded = [a for a in sys.argv[1:] if a != "--child"]
    results = {}
    for name in options.interpreters.split(","):
        interpreter = INTERPRETERS[name]
        missing = [d for _, d in options.modules if harness.module_folder(d, pypy=name == "pypy") is None]
        if missing:
            print(f"{name}: no module for this interpreter in {', '.join(missing)}; left out")
            continue
        env = dict(os.environ, PYTHONPATH=harness.BENCH)
        done = subprocess.run([interpreter, os.path.abspath(__file__), "--child"] + forwarded, env=env,
                              capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise SystemExit(f"{interpreter} failed:\n{done.stderr}")
        results[name] = json.loads(done.stdout)
    sizes = QUICK_SIZES if options.quick else SIZES
    several = len(labels) > 1
    for name, result in results.items():
        figures = result["figures"]
        title = "PyPy" if name == "pypy" else "CPython"
        print(f"\n{title}: ns per element, load average {result['load']:.2f} at the start and "
              f"{result['load_end']:.2f} at the end ({os.cpu_count()} processors)"
              + (", --quick" if options.quick else ""))
        print("\n".join(result["modules"]))
        what = " -> ".join(labels) + (f" ({labels[-1]} / {labels[0]})" if several else "")
        print(f"  {'':22}" + "".join(f"{'n = ' + str(n):>32}" for n in sizes) + f"   per column: {what}")
        for case in CASES:
            row = f"  {case:22}"
            for n in sizes:
                values = [figures[f"{case}|{n}|{label}"] for label in labels]
                cell = " -> ".join(f"{v:.2f}" for v in values)
                if several:
                    cell += f" ({values[-1] / values[0]:.2f}x)"
                row += f"{cell:>32}"
            if name == "pypy" and case in TARGETS:
                row += f"   [target <= {TARGETS[case]:g}]"
            print(row)
        values = [figures[f"lagrange|{label}"] for label in labels]
        print("  lagrange(3, 2**16): " + " -> ".join(f"{v * 1e3:.2f} ms" for v in values)
              + (f" ({values[-1] / values[0]:.2f}x)" if several else ""))
        print("  sum() after passing a 2**20-int list / before passing: "
              + " -> ".join(f"{figures[f'sum|{label}']:.2f}x" for label in labels)
              + ("   [target <= 1.2]" if name == "pypy" else ""))
        if several:
            slower = [(figures[f"{c}|{n}|{labels[-1]}"] / figures[f"{c}|{n}|{labels[0]}"], f"{c}, n = {n}")
                      for c in CASES for n in sizes]
            low, high = min(slower), max(slower)
            print(f"  {labels[-1]} / {labels[0]}: from {low[0]:.2f}x ({low[1]}) to {high[0]:.2f}x ({high[1]})")
    if "pypy" in results and "cpython" in results:
        for label in labels:
            p, c = results["pypy"]["figures"][f"lagrange|{label}"], results["cpython"]["figures"][f"lagrange|{label}"]
            print(f"\nlagrange(3, 2**16), {label}: PyPy {p * 1e3:.2f} ms / CPython {c * 1e3:.2f} ms = {p / c:.2f}x"
                  "   [target <= 1.5]")


if __name__ == "__main__":
    main()
