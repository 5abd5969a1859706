"""Small transforms (n = 16 .. 1024, the hot paths) of two builds of tavu, side by side.

Run as   <python> bench/bench_small_transforms.py OLD_MODULE_DIR NEW_MODULE_DIR [--rounds 5]

Each round runs one measuring process per module, the two alternated (old, new, old, new, ...),
so that both see the same machine. A process times, with timing.best, h12_seminorm,
EigenBasisTransformLowestOrder.forward_transform and LegendreToHilbertBasis.apply_fft (degree 1,
'sine') of n random values for each n, the objects made before the timing. The table gives the
best time of each side over all rounds and the ratio new / old.
"""
import argparse
import json
import os
import subprocess
import sys

SIZES = [16, 64, 256, 1024]

WORKER = r"""
import json, random, sys
sys.path.insert(0, sys.argv[1])
import tavu
from timing import best
out = {}
for n in json.loads(sys.argv[2]):
    rng = random.Random(n)
    x = [rng.uniform(-1.0, 1.0) for _ in range(n)]
    x2 = [rng.uniform(-1.0, 1.0) for _ in range(2 * n)]
    eigen = tavu.EigenBasisTransformLowestOrder(n, 1.0)
    hilbert = tavu.LegendreToHilbertBasis(n, n, 1, 'sine')
    cases = {'h12_seminorm': (tavu.h12_seminorm, lambda: list(x)),
             'forward_transform': (eigen.forward_transform, lambda: list(x)),
             'apply_fft': (hilbert.apply_fft, lambda: list(x2))}
    for name, (call, make) in cases.items():
        out[f'{name} {n}'] = best(call, make, 5, 0.15, 200000)
print(json.dumps(out))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    best = {"old": {}, "new": {}}
    for _ in range(args.rounds):
        for side in ("old", "new"):
            path = getattr(args, side)
            run = subprocess.run([sys.executable, "-c", WORKER, path, json.dumps(SIZES)], check=True,
                                 capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=here))
            for key, value in json.loads(run.stdout).items():
                best[side][key] = min(best[side].get(key, float("inf")), value)
    print(f"{sys.executable}: best of {args.rounds} alternated rounds")
    print(f"{'case':24} {'old us':>9} {'new us':>9} {'new/old':>8}")
    for key in best["old"]:
        old, new = best["old"][key], best["new"][key]
        print(f"{key:24} {old * 1e6:9.2f} {new * 1e6:9.2f} {new / old:8.3f}")


if __name__ == "__main__":
    main()
