"""Resident memory of long runs of calls on PyPy: does the process level off?

Run as   pypy3 bench/soak_pypy.py [--module DIR] [--quick] [--scale S] [--jobs J]

(options: bench/harness.py; the last module given is the one soaked, --quick is --scale 0.02.)

Every case runs in a process of its own (so that the figures do not mix) and prints the resident
set size (VmRSS) every tenth of its calls.

1. Default garbage collector, no gc.collect(): 10^6 calls of
   LegendreToHilbertBasis(8, 4, 2, "sine").apply(L) with L = [0.5] * 12, next to the same loop
   doing the pure-Python list(array('d', L)) instead. Target: the tavu run ends within 1.5x of the
   pure-Python run's RSS and no longer rises (growth over the last 3/10 of the calls is shown).
   Then 8 * 10^5 calls of each call that returns triplets (get_extension_matrix,
   get_compound_filter_matrix, lagrange_to_legendre_basis_transformation on small cases), next to
   a pure-Python function returning a new tuple of three new lists. Target: RSS within 1.5x of
   the pure-Python run + 50 MiB, and growth over the last 2 * 10^5 calls under 30 MiB.
2. gc.collect() every 10^5 calls, 5 * 10^6 calls of every entry point that takes or returns a
   list (lists, tuples and int lists as inputs). Target: each grows under 5 MiB in total, from the
   first collection to the last. Shown too: from the collection after the first fifth of the calls
   on, the first and last figures and their range, which leave out the settling of the first few
   collections (PyPy's heap and the C-level objects that the C-API layer keeps until a collection
   reach their level; afterwards some cases go up and down in a saw-tooth).

--scale multiplies the numbers of calls (0.1 for a quick look). Nothing is asserted.
"""
import os
import subprocess
import sys

import harness

CASES = {
    # name: (setup, call)
    "pure list(array('d', L))": ("from array import array; L = [0.5] * 12", "list(array('d', L))"),
    "pure (list(R), list(C), list(V))": (
        "R, C, V = tavu.LegendreToHilbertBasis(8, 4, 2, 'sine').get_extension_matrix()",
        "(list(R), list(C), list(V))"),
    "apply(list of 12)": ("H = tavu.LegendreToHilbertBasis(8, 4, 2, 'sine'); L = [0.5] * 12", "H.apply(L)"),
    "apply_fft(list of 12)": ("H = tavu.LegendreToHilbertBasis(8, 4, 2, 'sine'); L = [0.5] * 12", "H.apply_fft(L)"),
    "apply_ftt_transpose(list of 12)": ("H = tavu.LegendreToHilbertBasis(8, 4, 2, 'cosine'); L = [0.5] * 12",
                                        "H.apply_ftt_transpose(L)"),
    "get_extension_matrix()": ("H = tavu.LegendreToHilbertBasis(8, 4, 2, 'sine')", "H.get_extension_matrix()"),
    "get_compound_filter_matrix()": ("H = tavu.LegendreToHilbertBasis(8, 4, 2, 'sine')",
                                     "H.get_compound_filter_matrix()"),
    "h12_seminorm(list of 12)": ("L = [0.5 + i for i in range(12)]", "tavu.h12_seminorm(L)"),
    "h12_seminorm(tuple of 12)": ("L = tuple(0.5 + i for i in range(12))", "tavu.h12_seminorm(L)"),
    "h12_seminorm(int list of 12)": ("L = list(range(12))", "tavu.h12_seminorm(L)"),
    "h12_seminorm(mixed list of 12)": ("L = [i if i % 2 else 0.5 * i for i in range(12)]", "tavu.h12_seminorm(L)"),
    "forward_transform(list of 12)": ("E = tavu.EigenBasisTransformLowestOrder(12, 1.0); L = [0.5] * 12",
                                      "E.forward_transform(L)"),
    "inverse_transform(list of 12)": ("E = tavu.EigenBasisTransformLowestOrder(12, 1.0); L = [0.5] * 12",
                                      "E.inverse_transform(L)"),
    "get_generalized_eigenvalues(3)": ("E = tavu.EigenBasisTransformLowestOrder(12, 1.0)",
                                       "E.get_generalized_eigenvalues(3)"),
    "set_dofs(list of 12)": ("V = tavu.LegendreBasisEvaluator(2, 4, 1.0); L = [0.5] * 12", "V.set_dofs(L)"),
    "evaluate_at(0.3, list of 12)": ("B = tavu.LegendreBasis(2, 4, 1.0); L = [0.5] * 12", "B.evaluate_at(0.3, L)"),
    "evaluate_all_basis_functions(0.3)": ("B = tavu.LegendreBasis(2, 4, 1.0)", "B.evaluate_all_basis_functions(0.3)"),
    "get_lagrange_points(2, 4, 1.0)": ("", "tavu.get_lagrange_points(2, 4, 1.0)"),
    "lagrange_to_legendre_basis_transformation(2, 4)": ("", "tavu.lagrange_to_legendre_basis_transformation(2, 4)"),
    "compute_sine_base_coefficients(list of 9)": ("L = [0.5] * 9",
                                                  "tavu.compute_sine_base_coefficients(8, L, 4, 2, 1.0)"),
    "compute_sine_base_coefficients_pw_constants(list of 4)": (
        "L = [0.5] * 4", "tavu.compute_sine_base_coefficients_pw_constants(8, L, 4)"),
}

CHILD = r"""
import gc, sys
import tavu
{setup}
def rss():
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith('VmRSS'):
                return int(line.split()[1]) / 1024.0
calls, every, collect = {calls}, {every}, {collect}
samples = []
for i in range(1, calls + 1):
    {call}
    if i % every == 0:
        if collect:
            gc.collect()
        samples.append(rss())
print(' '.join('%.1f' % s for s in samples))
"""


def run(name, calls, samples, collect, folder):
    setup, call = CASES[name]
    code = CHILD.format(setup=setup, call=call, calls=calls, every=calls // samples, collect=collect)
    env = dict(os.environ, PYTHONPATH=folder)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False, env=env)
    if done.returncode != 0:
        return name, None, done.stderr.strip().splitlines()[-1:]
    return name, [float(x) for x in done.stdout.split()], None


def main():
    parser = harness.parser(__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=None, help="multiplies the numbers of calls")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", choices=("nogc", "gc"), default=None)
    args = harness.parse(parser)
    if args.scale is None:
        args.scale = 0.02 if args.quick else 1.0
    directory = args.modules[-1][1]
    folder = harness.module_folder(directory)
    if folder is None:
        harness.module_file(directory)  # exits naming what is missing

    from concurrent.futures import ThreadPoolExecutor

    print(harness.header("Resident memory of long runs of calls", args.quick))
    print(f"{sys.version.splitlines()[0]}; module: {folder}")
    if args.only != "gc":
        calls = int(10**6 * args.scale)
        print(f"\n1. default GC, no gc.collect(): {calls} calls, RSS in MiB every {calls // 10} calls")
        names = ["pure list(array('d', L))", "apply(list of 12)"]
        with ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda n: run(n, calls, 10, False, folder), names))
        for name, samples, error in results:
            if error:
                print(f"  {name:50s} failed: {error}")
                continue
            tail = samples[-1] - samples[6]
            print(f"  {name:50s} end {samples[-1]:7.1f}  last 3/10: {tail:+7.1f}  [{' '.join('%.0f' % s for s in samples)}]")
        if all(r[1] for r in results):
            ratio = results[1][1][-1] / results[0][1][-1]
            print(f"  apply / pure at the end: {ratio:.2f}x (target <= 1.5x, and not rising)")
        calls = int(8 * 10**5 * args.scale)
        print(f"\n   triplets: {calls} calls, RSS in MiB every {calls // 8} calls")
        names = ["pure (list(R), list(C), list(V))", "get_extension_matrix()", "get_compound_filter_matrix()",
                 "lagrange_to_legendre_basis_transformation(2, 4)"]
        with ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda n: run(n, calls, 8, False, folder), names))
        pure = results[0][1][-1] if results[0][1] else None
        for name, samples, error in results:
            if error:
                print(f"  {name:50s} failed: {error}")
                continue
            tail = samples[-1] - samples[-3]
            verdict = "" if pure is None or name.startswith("pure") else (
                "  met" if samples[-1] <= 1.5 * pure + 50 and tail <= 30 else "  NOT met")
            print(f"  {name:50s} end {samples[-1]:7.1f}  last 2/8: {tail:+7.1f}  "
                  f"[{' '.join('%.0f' % s for s in samples)}]{verdict}")
    if args.only != "nogc":
        calls = int(5 * 10**6 * args.scale)
        every = max(1, int(10**5 * args.scale))
        samples = calls // every
        print(f"\n2. gc.collect() every {every} calls, {calls} calls: RSS growth from the first collection to the"
              f" last (target < 5 MiB), and from the collection after the first fifth on")
        names = [n for n in CASES if not n.startswith("pure")]
        with ThreadPoolExecutor(args.jobs) as pool:
            for name, values, error in pool.map(lambda n: run(n, calls, samples, True, folder), names):
                if error:
                    print(f"  {name:55s} failed: {error}")
                    continue
                settled = values[len(values) // 5:]
                print(f"  {name:50s} first {values[0]:6.1f}  last {values[-1]:6.1f}  growth "
                      f"{values[-1] - values[0]:+6.1f} MiB; from 1/5 on: {settled[0]:6.1f} -> {settled[-1]:6.1f}, "
                      f"range {min(settled):6.1f} .. {max(settled):6.1f}", flush=True)


if __name__ == "__main__":
    main()
