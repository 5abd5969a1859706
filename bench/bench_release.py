"""Cost of giving references back on CPython, before and after, in one run.

Run as   python3 bench/bench_release.py --before <folder> --after <folder> [--rounds R]

where each folder is a build tree (scripts/build <dir>) holding python/tavu_cpython. Every release
of a reference that our calls hold first asks whether it may happen (the interpreter's finalizing
state), so the cases are the calls that give back the most references per unit of work:

- int list in: LegendreBasisEvaluator(0, n, 1.0).set_dofs(list of n ints), one reference taken
  and given back per item; ns per item.
- iterated array in: the same with array('d') of n floats, which goes through its iterator: one
  new float object per item, given back; ns per item.
- small call: h12_seminorm(list of 12 floats), the per-call references; ns per call.

The two modules are measured in alternating child processes (R rounds each, best figure of each
kept), /usr/bin/python3. Nothing is asserted.
"""
import argparse
import json
import os
import subprocess

CPYTHON = "/usr/bin/python3"
BENCH = os.path.dirname(os.path.abspath(__file__))
N = 65536

CHILD = r"""
import json, sys
from array import array
import tavu, timing

n = int(sys.argv[1])
evaluator = tavu.LegendreBasisEvaluator(0, n, 1.0)
ints = list(range(n))
floats = array("d", [0.5 * i for i in range(n)])
small = [0.5 + i for i in range(12)]
out = {
    "int list in (ns per item)": timing.best(evaluator.set_dofs, lambda: ints, 5, 0.5, 200) / n * 1e9,
    "iterated array in (ns per item)": timing.best(evaluator.set_dofs, lambda: floats, 5, 0.5, 200) / n * 1e9,
    "small call (ns per call)": timing.best(tavu.h12_seminorm, lambda: small, 5, 0.5, 200000) * 1e9,
}
print(json.dumps(out))
"""


def measure(folder):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(folder, "python", "tavu_cpython"), BENCH]))
    done = subprocess.run([CPYTHON, "-c", CHILD, str(N)], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{folder} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    best = {"before": {}, "after": {}}
    for _ in range(args.rounds):
        for label, folder in (("before", args.before), ("after", args.after)):
            for name, value in measure(folder).items():
                best[label][name] = min(value, best[label].get(name, float("inf")))
    print(f"CPython, n = {N}: before -> after (after / before), best of {args.rounds} alternated runs")
    for name, b in best["before"].items():
        a = best["after"][name]
        print(f"  {name:34} {b:9.2f} -> {a:9.2f} ({a / b:5.3f}x)")


if __name__ == "__main__":
    main()
