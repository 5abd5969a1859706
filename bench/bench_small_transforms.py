"""Small transforms (n = 16 .. 1024, the hot paths) of builds of tavu, side by side.

Run as   <python> bench/bench_small_transforms.py [--module DIR ... | --before DIR --after DIR]
             [--quick] [--rounds 5]

(options: bench/harness.py; every module given is measured, the first is the one the others are
compared with.) Each round runs one measuring process per module, the modules alternated
(before, after, before, after, ...), so that all see the same machine. A process times, with
timing.best, h12_seminorm, EigenBasisTransformLowestOrder.forward_transform and
LegendreToHilbertBasis.apply_fft (degree 1, 'sine') of n random values for each n, the objects
made before the timing. The table gives the best time of each module over all rounds and the
ratio of each to the first (below 1: faster than the first). --quick: one round, two sizes and a
short timing budget, to show that the script runs.
"""
import json
import sys

import harness

SIZES = [16, 64, 256, 1024]
QUICK_SIZES = [16, 256]

WORKER = r"""
import json, sys
import random
import tavu
from timing import best
budget = float(sys.argv[2])
out = {}
for n in json.loads(sys.argv[1]):
    rng = random.Random(n)
    x = [rng.uniform(-1.0, 1.0) for _ in range(n)]
    x2 = [rng.uniform(-1.0, 1.0) for _ in range(2 * n)]
    eigen = tavu.EigenBasisTransformLowestOrder(n, 1.0)
    hilbert = tavu.LegendreToHilbertBasis(n, n, 1, 'sine')
    cases = {'h12_seminorm': (tavu.h12_seminorm, lambda: list(x)),
             'forward_transform': (eigen.forward_transform, lambda: list(x)),
             'apply_fft': (hilbert.apply_fft, lambda: list(x2))}
    for name, (call, make) in cases.items():
        out[f'{name} {n}'] = best(call, make, 5, budget, 200000)
print(json.dumps(out))
"""


def main():
    parser = harness.parser(__doc__.splitlines()[0])
    harness.add_rounds_option(parser)
    args = harness.parse(parser)
    rounds = harness.rounds(args)
    sizes, budget = (QUICK_SIZES, 0.02) if args.quick else (SIZES, 0.15)
    modules = [(label, harness.required_module_folder(directory)) for label, directory in args.modules]
    arguments = [json.dumps(sizes), str(budget)]
    best = harness.best_of_alternated_runs(
        modules, lambda folder: harness.child_figures(sys.executable, WORKER, arguments, folder), rounds)
    first = modules[0][0]
    print(harness.header(f"Small transforms, best of {rounds} alternated rounds, us per call", args.quick))
    for label, folder in modules:
        print(f"  {label}: {folder}")
    titles = [f"{label} us" for label, _ in modules] + [f"{label}/{first}" for label, _ in modules[1:]]
    print(f"{'case':24} " + " ".join(f"{title:>13}" for title in titles))
    for key in best[first]:
        times = [best[label][key] for label, _ in modules]
        cells = [f"{t * 1e6:13.2f}" for t in times] + [f"{t / times[0]:13.3f}" for t in times[1:]]
        print(f"{key:24} " + " ".join(cells))


if __name__ == "__main__":
    main()
