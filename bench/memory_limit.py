"""Every entry point that plans an FFTW transform, called with large inputs under a memory limit:
counts how the runs end (a result, MemoryError, an abort), one process per run.

Run as   <python> bench/memory_limit.py [--limit-kib 2000000] [--jobs 4] [--sizes N,N,...]
             LABEL=MODULE_DIR [LABEL=MODULE_DIR ...]

For instance, before and after a change, each under its own interpreter:
  python3 bench/memory_limit.py before=/work/main/build/python/tavu_cpython after=build/python/tavu_cpython
  pypy3   bench/memory_limit.py before=/work/main/build/python/tavu_pypy    after=build/python/tavu_pypy

Each run is a new process of this interpreter whose address space is limited as by
`ulimit -v LIMIT` (RLIMIT_AS, set in the child before it starts). It imports tavu from the
module folder, makes a small call of the entry point (length 100), then the large one on a list
of `size` copies of 0.5, then the small call again. The run counts as
  result       the large call returned, and the small call gave the same bits again;
  MemoryError  the large call raised MemoryError, and the small call gave the same bits again;
  broken       the small call after a MemoryError failed or gave other bits;
  abort        the process ended by a signal (FFTW's failed assertion is SIGABRT);
  other        anything else (its last line of output is printed).
The sizes are list lengths (the default alternates even and odd lengths from 2 * 10^7 to
7 * 10^7, which take different FFTW algorithms); the runs of all modules are interleaved.
"""
import argparse
import collections
import concurrent.futures
import resource
import signal
import subprocess
import sys

ENTRY_POINTS = {
    "EigenBasisTransformLowestOrder.forward_transform":
        "tavu.EigenBasisTransformLowestOrder(n, 1.0).forward_transform([0.5] * n)",
    "EigenBasisTransformLowestOrder.inverse_transform":
        "tavu.EigenBasisTransformLowestOrder(n, 1.0).inverse_transform([0.5] * n)",
    "h12_seminorm": "tavu.h12_seminorm([0.5] * n)",
    "LegendreToHilbertBasis.apply": "tavu.LegendreToHilbertBasis(1, n, 0, 'sine').apply([0.5] * n)",
    "LegendreToHilbertBasis.apply_fft":
        "tavu.LegendreToHilbertBasis(1, n, 0, 'cosine').apply_fft([0.5] * n)",
    "LegendreToHilbertBasis.apply_ftt_transpose":
        "tavu.LegendreToHilbertBasis(1, n, 0, 'sine').apply_ftt_transpose([0.5] * n)",
    "compute_sine_base_coefficients": "tavu.compute_sine_base_coefficients(1, [0.5] * (n + 1), n, 1, 1.0)",
    "compute_sine_base_coefficients_pw_constants":
        "tavu.compute_sine_base_coefficients_pw_constants(1, [0.5] * n, n)",
}

CHILD = """
import struct, sys
import tavu
def call(n):
    result = {call}
    return [struct.pack('<d', v) for v in result] if isinstance(result, list) else struct.pack('<d', result)
small = call(100)
try:
    call({size})
    outcome = 'result'
except MemoryError as error:
    outcome = 'MemoryError'
    print(error, flush=True)
print('result' if outcome == 'result' and call(100) == small else
      'MemoryError' if call(100) == small else 'broken', flush=True)
"""


def run(interpreter, module_dir, entry, size, limit_kib):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))

    script = CHILD.format(call=ENTRY_POINTS[entry], size=size)
    process = subprocess.run([interpreter, "-c", script], env={"PYTHONPATH": module_dir},
                             capture_output=True, text=True, preexec_fn=limit, timeout=900)
    lines = (process.stdout + process.stderr).strip().splitlines()
    if process.returncode < 0:
        return "abort", signal.Signals(-process.returncode).name + ": " + (lines[-1] if lines else "")
    if process.returncode == 0 and lines and lines[-1] in ("result", "MemoryError", "broken"):
        detail = lines[0] if lines[-1] == "MemoryError" and len(lines) > 1 else ""
        return lines[-1], detail
    return "other", lines[-1] if lines else f"exit {process.returncode}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("modules", nargs="+", help="LABEL=MODULE_DIR")
    parser.add_argument("--limit-kib", type=int, default=2_000_000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--sizes", default="20000000,30000001,40000000,50000001,60000000,70000001")
    parser.add_argument("--entries", default=",".join(ENTRY_POINTS))
    args = parser.parse_args()
    modules = [m.split("=", 1) for m in args.modules]
    sizes = [int(s) for s in args.sizes.split(",")]
    entries = args.entries.split(",")
    runs = [(label, path, entry, size) for entry in entries for size in sizes for label, path in modules]
    print(f"{sys.executable}, limit {args.limit_kib} KiB, {len(runs)} runs, {args.jobs} at a time", flush=True)
    counts = collections.defaultdict(collections.Counter)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run, sys.executable, path, entry, size, args.limit_kib): (label, entry, size)
                   for label, path, entry, size in runs}
        for future in concurrent.futures.as_completed(futures):
            label, entry, size = futures[future]
            outcome, detail = future.result()
            counts[label][outcome] += 1
            print(f"{label:8} {entry:48} {size:>9} {outcome:12} {detail}", flush=True)
    print()
    kinds = ["result", "MemoryError", "broken", "abort", "other"]
    print(f"{'module':8} " + " ".join(f"{k:>11}" for k in kinds))
    for label, _ in modules:
        print(f"{label:8} " + " ".join(f"{counts[label][k]:>11}" for k in kinds))


if __name__ == "__main__":
    main()
