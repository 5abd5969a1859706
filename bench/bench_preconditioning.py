"""Timings of get_generalized_eigenvalues and of h12_seminorm, printed side by side as ratios.

Run as   <python> bench/bench_preconditioning.py [--module DIR ... | --before DIR --after DIR] [--quick]

(options: bench/harness.py). The last module given is the one measured ("module"); with two or
more, the first is the one compared with ("older").

1. Short ranges (n_t = 16 and 256, 64 terms): the call against a Python loop of
   get_generalized_eigenvalue and against the older module.
2. Long ranges: the default pool against RAYON_NUM_THREADS=1, next to the same closed form run
   without any interpreter, on plain std::threads and on the pool (a small C++ program built here
   against the core library of the module's build tree), so that a busy machine shows itself.
   The n_terms = 0 column and the float-list column show the serial part: the result list.
   (--quick: n_t = 2^16 only.)
3. Processor time of an idle process whose pool has worked: the 10 ms right after the last call
   (the workers' short spin), then one second of idling.
4. h12_seminorm of a list of N floats, N = 2^4 .. 2^20 (--quick: every fourth power), every
   module and the same formula with NumPy and SciPy (CPython) alternated in one process
   (timing.alternated, best of 7 rounds, 3 with --quick). The NumPy peer at its best: the list
   read by np.frombuffer(array('d', list)) (the fastest route from a list of floats), one
   scipy.fft.dst type 4 with workers=1 and overwrite_x on the array made for this call, and the
   weighted sum as one dot product. Both results are checked to agree to 1e-12 before the timing.

Parts 1 to 3 run every pool setting and each module in a child process of its own (the pool size
is read once per process), which times the calls itself: time.perf_counter, best of several
repeats after one untimed call that creates the pool. The settings take turns three times (once
with --quick) and each keeps its best figures. Nothing is asserted: the script prints figures,
the targets next to them, and the ranges of the ratios; it ends with status 1 when the NumPy
result disagrees.
"""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import harness
import timing

SHORT_CASES = ((16, 64), (256, 64))
LONG_CASES = ((2**20, 256), (2**16, 64), (2**20, 8))
QUICK_LONG_CASES = ((2**16, 64),)
SCALING_TARGETS = {(2**20, 256): 6.0, (2**16, 64): 5.0}
H12_EXPONENTS = range(4, 21)
QUICK_H12_EXPONENTS = (4, 8, 12, 16)
CHECK_LIMIT = 1e-12


def best_time(call, repeats, min_total=0.2):
    """Best seconds per call over `repeats` rounds; each round runs the call often enough to last
    at least min_total / repeats seconds, so that short calls are not lost in timer resolution."""
    start = time.perf_counter()
    call()
    once = time.perf_counter() - start
    loops = max(1, int(min_total / repeats / max(once, 1e-9)))
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(loops):
            call()
        best = min(best, (time.perf_counter() - start) / loops)
    return best


# --- children: one module and one pool setting per process ------------------------------------


def best_single_call(call, repeats):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        values = call()
        best = min(best, time.perf_counter() - start)
        del values  # freeing the list is not part of the call
    return best


def eigen_child(spec):
    import tavu

    repeats = spec["repeats"]
    result = {"module": os.path.abspath(tavu.__file__), "short": [], "long": []}
    for n_t, n_terms in spec["short"]:
        transform = tavu.EigenBasisTransformLowestOrder(n_t, 1.0)
        single = transform.get_generalized_eigenvalue
        transform.get_generalized_eigenvalues(n_terms)  # makes the pool
        result["short"].append({
            "call": best_time(lambda: transform.get_generalized_eigenvalues(n_terms), repeats),
            "loop": best_time(lambda: [single(l, n_terms) for l in range(n_t)], repeats),
        })
    for n_t, n_terms in spec["long"]:
        transform = tavu.EigenBasisTransformLowestOrder(n_t, 1.0)
        transform.get_generalized_eigenvalues(n_terms)
        result["long"].append({
            "call": best_single_call(lambda: transform.get_generalized_eigenvalues(n_terms), repeats),
            # no series terms: what is left is mostly the serial part (result vector, float list)
            "empty": best_single_call(lambda: transform.get_generalized_eigenvalues(0), repeats),
        })
    result["threads"] = len(os.listdir("/proc/self/task")) if os.path.isdir("/proc/self/task") else None
    print(json.dumps(result))


def idle_child():
    import threading

    import tavu

    def worker_cpu_seconds():
        """Processor time of every thread but this one (the pool's workers), from the scheduler's
        nanosecond counters in /proc/self/task/*/schedstat."""
        total = 0
        for tid in os.listdir("/proc/self/task"):
            if int(tid) == threading.get_native_id():
                continue
            try:
                with open(f"/proc/self/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total * 1e-9

    large = tavu.EigenBasisTransformLowestOrder(2**16, 1.0)
    small = tavu.EigenBasisTransformLowestOrder(256, 1.0)
    for _ in range(5):
        large.get_generalized_eigenvalues(64)
    for _ in range(2000):
        small.get_generalized_eigenvalues(64)
    time.sleep(0.01)
    first = worker_cpu_seconds()
    small.get_generalized_eigenvalues(64)
    time.sleep(0.01)
    after_10ms = worker_cpu_seconds()
    time.sleep(1.0)
    after_1s = worker_cpu_seconds()
    print(json.dumps({"spin": after_10ms - first, "idle": after_1s - after_10ms}))


def run_child(module_dir, args, rayon_num_threads=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    env["PYTHONPATH"] = module_dir
    if rayon_num_threads is not None:
        env["RAYON_NUM_THREADS"] = rayon_num_threads
    done = subprocess.run([sys.executable, os.path.abspath(__file__)] + args, env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def eigen_run(module_dir, rayon_num_threads, repeats, long_cases, short=True):
    spec = {"repeats": repeats, "short": SHORT_CASES if short else (), "long": long_cases}
    return run_child(module_dir, ["--eigen-child", json.dumps(spec)], rayon_num_threads)


# --- the closed form without an interpreter ---------------------------------------------------

CEILING_SOURCE = r"""
#include "preconditioning.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// Plain threads made once, a barrier around every round, indices claimed in small chunks from an
// atomic counter: the most the machine gives for this closed form right now.
double plain_threads(const tavu::EigenBasisTransformLowestOrder& value, std::uint64_t n_terms,
                     unsigned threads, int rounds) {
    std::vector<double> out(value.n_t);
    std::atomic<std::uint64_t> next{0};
    const std::uint64_t chunk = std::max<std::uint64_t>(value.n_t / (64 * threads), 1);
    double best = 1e300;
    Clock::time_point start;
    std::barrier sync(threads);
    auto work = [&](unsigned t) {
        for (int r = 0; r < rounds; ++r) {
            sync.arrive_and_wait();
            if (t == 0) {
                next.store(0);
                start = Clock::now();
            }
            sync.arrive_and_wait();
            for (std::uint64_t b; (b = next.fetch_add(chunk)) < value.n_t;) {
                const std::uint64_t e = std::min(b + chunk, value.n_t);
                for (std::uint64_t l = b; l < e; ++l) out[l] = value.get_generalized_eigenvalue(l, n_terms);
            }
            sync.arrive_and_wait();
            if (t == 0) best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
    };
    std::vector<std::thread> others;
    for (unsigned t = 1; t < threads; ++t) others.emplace_back(work, t);
    work(0);
    for (std::thread& other : others) other.join();
    return best;
}

double worker_pool(const tavu::EigenBasisTransformLowestOrder& value, std::uint64_t n_terms,
                   unsigned threads, int rounds) {
    tavu::WorkerPool pool(threads);
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        const std::vector<double> out = value.get_generalized_eigenvalues(n_terms, pool);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string mode = argv[1];
    const tavu::EigenBasisTransformLowestOrder value(std::strtoull(argv[2], nullptr, 10), 1.0);
    const std::uint64_t n_terms = std::strtoull(argv[3], nullptr, 10);
    const unsigned threads = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    const int rounds = std::atoi(argv[5]);
    std::printf("%.9g\n", mode == "threads" ? plain_threads(value, n_terms, threads, rounds)
                                            : worker_pool(value, n_terms, threads, rounds));
}
"""


def build_ceiling_program(module_dir, workdir):
    """Compiles the program against the core library of the module's build tree; None (and why)
    when that is not possible."""
    build_dir = os.path.normpath(os.path.join(module_dir, "..", ".."))
    core = os.path.join(build_dir, "libtavu_core.a")
    cache = os.path.join(build_dir, "CMakeCache.txt")
    compiler = shutil.which("g++") or shutil.which("c++")
    if not (os.path.exists(core) and os.path.exists(cache) and compiler):
        return None, f"no core library or compiler next to {module_dir}"
    fftw = None
    with open(cache) as f:
        for line in f:
            if line.startswith("TAVU_FFTW3_STATIC:"):
                fftw = line.split("=", 1)[1].strip()
    source = os.path.join(workdir, "ceiling.cpp")
    program = os.path.join(workdir, "ceiling")
    with open(source, "w") as f:
        f.write(CEILING_SOURCE)
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    command = [compiler, "-O3", "-DNDEBUG", "-std=c++20", "-ffp-contract=off", "-I", src, source, core]
    command += [fftw] if fftw else []
    command += ["-o", program, "-pthread", "-lm"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        return None, done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "compiler failed"
    return program, None


def ceiling_times(program, n_t, n_terms, threads, repeats):
    def run(mode, count):
        done = subprocess.run([program, mode, str(n_t), str(n_terms), str(count), str(repeats)],
                              capture_output=True, text=True, check=True)
        return float(done.stdout)
    return {mode: (run(mode, 1), run(mode, threads)) for mode in ("threads", "pool")}


# --- report -----------------------------------------------------------------------------------


def float_list_floor(n):
    """Seconds to make a list of n new floats from doubles on this interpreter: the least that
    any result list costs the calling thread."""
    from array import array
    values = array("d", (0.5 + i for i in range(n)))
    return min(best_single_call(lambda: list(values), 5), best_single_call(values.tolist, 5))


def best_of_runs(runs):
    """The figures of several child runs of one setting, each the smallest seen."""
    best = runs[0]
    for run in runs[1:]:
        for part in ("short", "long"):
            for mine, other in zip(best[part], run[part]):
                for key in mine:
                    mine[key] = min(mine[key], other[key])
    return best


def bench_eigenvalues(repeats, rounds, module_dir, before_dir, long_cases, quick):
    cpus = os.cpu_count()
    print(harness.header("get_generalized_eigenvalues(n_terms)", quick))
    print(f"  module: {module_dir}" + (f"\n  older:  {before_dir}" if before_dir else
                                       "\n  (one module: the older module's columns are left out)"))
    # The settings take turns, `rounds` times, and each keeps its best figures: a burst of load
    # from elsewhere then spoils one round of one setting, not the ratio.
    settings = {"new_default": (module_dir, None, True), "new_single": (module_dir, "1", False)}
    if before_dir:
        settings.update(old_default=(before_dir, None, True), old_single=(before_dir, "1", False))
    runs = {name: [] for name in settings}
    for _ in range(rounds):
        for name, (folder, threads, short) in settings.items():
            runs[name].append(eigen_run(folder, threads, repeats, long_cases, short=short))
    best = {name: best_of_runs(found) for name, found in runs.items()}
    new_default, new_single = best["new_default"], best["new_single"]
    old_default, old_single = best.get("old_default"), best.get("old_single")
    print(f"  threads in the child after the first call: {new_default['threads']} "
          f"(os.cpu_count() = {cpus})")

    print("\n  short ranges, default pool          [us]")
    print(f"  {'n_t':>6} {'n_terms':>7} {'call':>8} {'py loop':>8} {'call/loop':>10} {'older':>8} "
          f"{'older/call':>11}   targets")
    for i, (n_t, n_terms) in enumerate(SHORT_CASES):
        row = new_default["short"][i]
        old = old_default["short"][i]["call"] if old_default else math.nan
        target = ("call/loop <= 2" if n_t == 16 else
                  "call <= 20 us (CPython), older/call >= 5")
        print(f"  {n_t:>6} {n_terms:>7} {row['call'] * 1e6:>8.2f} {row['loop'] * 1e6:>8.2f} "
              f"{row['call'] / row['loop']:>9.2f}x {old * 1e6:>8.2f} {old / row['call']:>10.2f}x   {target}")

    workdir = tempfile.mkdtemp(prefix="tavu-bench-")
    try:
        program, why = build_ceiling_program(module_dir, workdir)
        print(f"\n  long ranges: default pool ({cpus} workers) against RAYON_NUM_THREADS=1       [ms]")
        print(f"  {'n_t':>8} {'n_terms':>7} {'1 thread':>9} {'default':>8} {'speed-up':>9} {'older':>7}"
              f"  | {'C++ threads':>11} {'C++ pool':>9} | {'n_terms=0':>9} {'floats':>7}   target")
        for i, (n_t, n_terms) in enumerate(long_cases):
            one, many = new_single["long"][i], new_default["long"][i]
            older = (old_single["long"][i]["call"] / old_default["long"][i]["call"]
                     if old_default else math.nan)
            if program:
                c = ceiling_times(program, n_t, n_terms, cpus, max(3, repeats))
                plain = f"{c['threads'][0] / c['threads'][1]:>10.2f}x {c['pool'][0] / c['pool'][1]:>8.2f}x"
            else:
                plain = f"{'-':>11} {'-':>9}"
            target = SCALING_TARGETS.get((n_t, n_terms))
            print(f"  {n_t:>8} {n_terms:>7} {one['call'] * 1e3:>9.2f} {many['call'] * 1e3:>8.2f} "
                  f"{one['call'] / many['call']:>8.2f}x {older:>6.2f}x  | {plain} | "
                  f"{many['empty'] * 1e3:>9.2f} {float_list_floor(n_t) * 1e3:>7.2f}   "
                  + (f">= {target:.0f}x" if target else "(bounded by the float list)"))
        if why:
            print(f"  (no C++ columns: {why})")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("  (speed-up: RAYON_NUM_THREADS=1 over the default pool, 'older' the same for the older module;\n"
          "   C++ columns: the closed form alone on 1 and on all processors, plain threads and the pool;\n"
          "   n_terms=0: a call without series terms, default pool; floats: a list of as many new floats\n"
          "   made from an array('d') on this interpreter)")

    idle = min((run_child(module_dir, ["--idle-child"]) for _ in range(rounds)), key=lambda r: r["idle"])
    print(f"\n  processor time of the pool's workers in a process whose pool has worked, then idles:\n"
          f"    one call (n_t=256, 64 terms) and 10 ms after it: {idle['spin'] * 1e3:.3f} ms "
          f"(the workers' share and their spin)\n"
          f"    next 1 s:                                        {idle['idle'] * 1e3:.3f} ms = "
          f"{idle['idle'] * 100:.3f} % of one processor   target ~0")
    if before_dir:
        old = min((run_child(before_dir, ["--idle-child"]) for _ in range(rounds)), key=lambda r: r["idle"])
        print(f"    (older: {old['spin'] * 1e3:.3f} ms, then {old['idle'] * 1e3:.3f} ms)")
    print()


# --- h12_seminorm -----------------------------------------------------------------------------


def numpy_h12():
    """The same formula with NumPy/SciPy, list in and float out; None when they are missing."""
    try:
        import numpy as np
        from scipy import fft
    except ImportError:
        return None
    from array import array

    weights = {}

    def h12(samples):
        f = np.frombuffer(array("d", samples))
        n = f.size
        c = fft.dst(f, type=4, workers=1, overwrite_x=True)  # 2 sum_n f_n sin(pi (n + 1/2)(k + 1/2) / N)
        w = weights.get(n)
        if w is None:  # (k + 1/2) pi / (2 N^2), made once per length, as a caller would keep it
            w = weights[n] = (np.arange(n) + 0.5) * (np.pi * 0.5 / n / n)
        return math.sqrt(float(np.dot(w * c, c)))

    return h12


def bench_h12(modules, options):
    reference = numpy_h12()
    labels = [label for label, _ in modules]
    last_label = labels[-1]
    rounds, budget = (3, 0.03) if options.quick else (7, 0.2)
    rng = random.Random(12345)
    print(harness.header("h12_seminorm(list of N floats) -> float", options.quick)
          + ("" if reference else "  (no NumPy/SciPy here: the modules' times only)"))
    head = f"  {'N':>9}" + "".join(f" {harness.column(label):>12}" for label in labels)
    if len(labels) > 1:
        head += f" {labels[0] + '/' + last_label:>12}"
    head += f" {'ns/sample':>10}"
    if reference:
        head += f" {'numpy+scipy':>12} {'numpy/tavu':>11} {'rel. diff':>10}"
    print(head + "   [us per call]" + ("; target: tavu faster than NumPy (numpy/tavu > 1)" if reference else ""))
    rows = []
    for exponent in QUICK_H12_EXPONENTS if options.quick else H12_EXPONENTS:
        n = 2**exponent
        samples = [rng.uniform(-1.0, 1.0) for _ in range(n)]  # never handed to the C API

        def fresh():
            return list(samples)

        variants = [timing.Variant(label, module.h12_seminorm, fresh, n) for label, module in modules]
        row = {"case": f"N = {n}"}
        if reference:
            a, b = modules[-1][1].h12_seminorm(fresh()), reference(fresh())
            row["diff"] = abs(a - b) / abs(b)
            variants.append(timing.Variant("numpy", reference, fresh, n))
        t = timing.alternated(variants, rounds, budget)
        tavu = t[last_label]
        line = f"  {n:>9}" + "".join(f" {t[label] * 1e6:>12.2f}" for label in labels)
        if len(labels) > 1:
            row["modules"] = t[labels[0]] / tavu
            line += f" {row['modules']:>11.2f}x"
        line += f" {tavu * 1e9 / n:>10.2f}"
        if reference:
            row["numpy"] = t["numpy"] / tavu
            line += f" {t['numpy'] * 1e6:>12.2f} {row['numpy']:>10.2f}x {row['diff']:>10.1e}"
            if not row["diff"] < CHECK_LIMIT:
                line += "   (results differ: not comparable)"
                row["differs"] = True
        print(line, flush=True)
        rows.append(row)
    case = lambda row: row["case"]
    print(f"  summary ({harness.load_average()}):")
    lines = []
    if len(labels) > 1:
        lines += harness.ratio_range(rows, lambda row: row.get("modules"), case, f"{labels[0]}/{last_label}")
    if reference:
        lines += harness.ratio_range(rows, lambda row: row.get("numpy"), case, "numpy/tavu")
    print("\n".join(lines) if lines else "  (nothing to compare with)")
    print()
    if any(row.get("differs") for row in rows):
        raise SystemExit(1)  # a peer that computes something else is a broken benchmark


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--eigen-child":
        eigen_child(json.loads(sys.argv[2]))
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "--idle-child":
        idle_child()
        return
    options = harness.parse(harness.parser(__doc__.splitlines()[0]))
    module_dir = harness.module_folder(options.modules[-1][1])
    if module_dir is None:
        harness.module_file(options.modules[-1][1])  # exits naming what is missing
    before_dir = harness.module_folder(options.modules[0][1]) if len(options.modules) > 1 else None
    repeats = 3 if options.quick else 7
    bench_eigenvalues(repeats, 1 if options.quick else 3, module_dir, before_dir,
                      QUICK_LONG_CASES if options.quick else LONG_CASES, options.quick)
    bench_h12(harness.load_modules(options.modules), options)


if __name__ == "__main__":
    main()
