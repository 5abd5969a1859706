"""Every entry point that plans an FFTW transform, called with large inputs under a memory limit:
counts how the runs end (a result, MemoryError, an abort), one process per run.

Run as   <python> bench/memory_limit.py [--module DIR ... | --before DIR --after DIR] [--quick]
             [--limit-kib 2000000] [--jobs 4] [--sizes N,N,...] [--entries NAME,NAME,...]

(options: bench/harness.py; every module given is run, under its label.) For instance, before and
after a change, under each interpreter:
  python3 bench/memory_limit.py --before /path/to/old/build --after build
  pypy3   bench/memory_limit.py --before /path/to/old/build --after build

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

--quick runs four entry points on one size, 3000001, under a limit just above what a process of
this interpreter holds once it has imported tavu: the list and its conversion fit in it, the
transform's own buffers do not, so the runs reach FFTW's allocations (a module that lets FFTW
fail there aborts). A few seconds; --limit-kib, --sizes and --entries still override it.
A sanitizer build does not run under an address-space limit (its shadow memory alone exceeds it).
"""
import collections
import concurrent.futures
import resource
import signal
import subprocess
import sys

import harness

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

# --quick: one odd size (FFTW's algorithm for lengths with a large prime factor) and one entry
# point of each kind of transform. The limit is the child's address space after importing tavu
# plus a margin: room for the list of 3000001 floats and the module's copy of it, not for the
# transform's buffers (about 100 MB at this size). PyPy's collector takes its arenas in larger
# steps than CPython's allocator, hence its larger margin.
QUICK_SIZES = "3000001"
QUICK_ENTRIES = ["h12_seminorm", "EigenBasisTransformLowestOrder.forward_transform",
                 "LegendreToHilbertBasis.apply_fft", "compute_sine_base_coefficients_pw_constants"]
QUICK_MARGIN_KIB = 150_000 if harness.PYPY else 110_000

BASE = """
import tavu
tavu.h12_seminorm([0.5] * 100)
print([line.split()[1] for line in open('/proc/self/status') if line.startswith('VmSize:')][0])
"""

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


def run(module_dir, entry, size, limit_kib):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))

    script = CHILD.format(call=ENTRY_POINTS[entry], size=size)
    process = subprocess.run([sys.executable, "-c", script], env={"PYTHONPATH": module_dir},
                             capture_output=True, text=True, preexec_fn=limit, timeout=900)
    lines = (process.stdout + process.stderr).strip().splitlines()
    if process.returncode < 0:
        return "abort", signal.Signals(-process.returncode).name + ": " + (lines[-1] if lines else "")
    if process.returncode == 0 and lines and lines[-1] in ("result", "MemoryError", "broken"):
        detail = lines[0] if lines[-1] == "MemoryError" and len(lines) > 1 else ""
        return lines[-1], detail
    return "other", lines[-1] if lines else f"exit {process.returncode}"


def base_kib(folder):
    """The address space of a process of this interpreter that has imported tavu from `folder`
    and made a small call, in KiB."""
    done = subprocess.run([sys.executable, "-c", BASE], env={"PYTHONPATH": folder},
                          capture_output=True, text=True, check=True)
    return int(done.stdout)


def main():
    parser = harness.parser(__doc__.splitlines()[0])
    parser.add_argument("--limit-kib", type=int, default=None,
                        help="address-space limit of each run (default 2000000; --quick: see above)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--sizes", default=None, help="list lengths, comma-separated")
    parser.add_argument("--entries", default=None, help="entry points, comma-separated")
    args = harness.parse(parser)
    modules = [(label, harness.required_module_folder(directory)) for label, directory in args.modules]
    if args.limit_kib is None:
        args.limit_kib = (max(base_kib(folder) for _, folder in modules) + QUICK_MARGIN_KIB
                          if args.quick else 2_000_000)
    sizes = [int(s) for s in (args.sizes or (QUICK_SIZES if args.quick else
                                             "20000000,30000001,40000000,50000001,60000000,70000001")).split(",")]
    entries = args.entries.split(",") if args.entries else QUICK_ENTRIES if args.quick else list(ENTRY_POINTS)
    unknown = [entry for entry in entries if entry not in ENTRY_POINTS]
    if unknown:
        parser.error(f"unknown entry points {', '.join(unknown)}; known: {', '.join(ENTRY_POINTS)}")
    runs = [(label, folder, entry, size) for entry in entries for size in sizes for label, folder in modules]
    print(harness.header("Large calls under an address-space limit", args.quick))
    for label, folder in modules:
        print(f"  {label}: {folder}")
    print(f"{sys.executable}, limit {args.limit_kib} KiB, {len(runs)} runs, {args.jobs} at a time", flush=True)
    counts = collections.defaultdict(collections.Counter)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run, folder, entry, size, args.limit_kib): (label, entry, size)
                   for label, folder, entry, size in runs}
        for future in concurrent.futures.as_completed(futures):
            label, entry, size = futures[future]
            outcome, detail = future.result()
            counts[label][outcome] += 1
            print(f"{label:8} {entry:48} {size:>9} {outcome:12} {detail}", flush=True)
    print("\n" + harness.header("How the runs ended", args.quick))
    kinds = ["result", "MemoryError", "broken", "abort", "other"]
    print(f"{'module':8} " + " ".join(f"{k:>11}" for k in kinds))
    for label, _ in modules:
        print(f"{label:8} " + " ".join(f"{counts[label][k]:>11}" for k in kinds))


if __name__ == "__main__":
    main()
