"""Cost of giving references back on CPython, of builds of tavu side by side in one run.

Run as   python3 bench/bench_release.py [--module DIR ... | --before DIR --after DIR] [--quick]
             [--rounds R]

(options: bench/harness.py; every module given is measured, the first is the one the others are
compared with; the CPython module of each DIR is taken.) Every release of a reference that our
calls hold first asks whether it may happen (the interpreter's finalizing state), so the cases
are the calls that give back the most references per unit of work:

- int list in: LegendreBasisEvaluator(0, n, 1.0).set_dofs(list of n ints), one reference taken
  and given back per item; ns per item.
- iterated array in: the same with array('d') of n floats, which goes through its iterator: one
  new float object per item, given back; ns per item.
- small call: h12_seminorm(list of 12 floats), the per-call references; ns per call.

The modules are measured in alternating child processes (R rounds each, best figure of each
kept), under this interpreter when it is CPython and /usr/bin/python3 otherwise. --quick: one
round with a short timing budget, to show that the script runs. Nothing is asserted.
"""
import sys

import harness

CPYTHON = "/usr/bin/python3" if harness.PYPY else sys.executable
N = 65536

CHILD = r"""
import json, sys
from array import array
import tavu, timing

n, budget = int(sys.argv[1]), float(sys.argv[2])
evaluator = tavu.LegendreBasisEvaluator(0, n, 1.0)
ints = list(range(n))
floats = array("d", [0.5 * i for i in range(n)])
small = [0.5 + i for i in range(12)]
out = {
    "int list in (ns per item)": timing.best(evaluator.set_dofs, lambda: ints, 5, budget, 200) / n * 1e9,
    "iterated array in (ns per item)": timing.best(evaluator.set_dofs, lambda: floats, 5, budget, 200) / n * 1e9,
    "small call (ns per call)": timing.best(tavu.h12_seminorm, lambda: small, 5, budget, 200000) * 1e9,
}
print(json.dumps(out))
"""


def main():
    parser = harness.parser(__doc__.splitlines()[0])
    harness.add_rounds_option(parser)
    args = harness.parse(parser)
    rounds = harness.rounds(args)
    budget = 0.05 if args.quick else 0.5
    modules = [(label, harness.required_module_folder(directory, pypy=False))
               for label, directory in args.modules]
    arguments = [str(N), str(budget)]
    best = harness.best_of_alternated_runs(
        modules, lambda folder: harness.child_figures(CPYTHON, CHILD, arguments, folder), rounds)
    first = modules[0][0]
    print(harness.header(f"Reference releases, {CPYTHON}, n = {N}, best of {rounds} alternated runs",
                         args.quick))
    for label, folder in modules:
        print(f"  {label}: {folder}")
    titles = [label for label, _ in modules] + [f"{label}/{first}" for label, _ in modules[1:]]
    print(f"  {'':34}" + " ".join(f"{title:>12}" for title in titles))
    for name in best[first]:
        values = [best[label][name] for label, _ in modules]
        cells = [f"{v:12.2f}" for v in values] + [f"{v / values[0]:11.3f}x" for v in values[1:]]
        print(f"  {name:34}" + " ".join(cells))


if __name__ == "__main__":
    main()
