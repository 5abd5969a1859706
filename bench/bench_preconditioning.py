"""Timings of get_generalized_eigenvalues and of h12_seminorm, printed side by side as ratios.

Run as   PYTHONPATH=<folder of the tavu module> <python> bench/bench_preconditioning.py
             [--quick] [--before <folder of an older tavu module>]

1. Short ranges (n_t = 16 and 256, 64 terms): the call against a Python loop of
   get_generalized_eigenvalue and, with --before, against the older module.
2. Long ranges: the default pool against RAYON_NUM_THREADS=1, next to the same closed form run
   without any interpreter, on plain std::threads and on the pool (a small C++ program built here
   against the core library of the module's build tree), so that a busy machine shows itself.
   The n_terms = 0 column and the float-list column show the serial part: the result list.
3. Processor time of an idle process whose pool has worked: the 10 ms right after the last call
   (the workers' short spin), then one second of idling.
4. h12_seminorm against the same formula written with NumPy and SciPy, both taking a Python list
   and returning a float, at N = 2^6 .. 2^20. Without NumPy (PyPy) only tavu's times are printed.

Each pool setting and each module runs in a child process of its own (the pool size is read once
per process), which times the calls itself: time.perf_counter, best of several repeats after one
untimed call that creates the pool. The settings take turns three times (once with --quick) and
each keeps its best figures. Nothing is asserted: the script prints figures and the targets
next to them.
"""
import json
import math
import os
import platform
import random
import shutil
import subprocess
import sys
import tempfile
import time

SHORT_CASES = ((16, 64), (256, 64))
LONG_CASES = ((2**20, 256), (2**16, 64), (2**20, 8))
SCALING_TARGETS = {(2**20, 256): 6.0, (2**16, 64): 5.0}
H12_EXPONENTS = range(6, 21)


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


def eigen_run(module_dir, rayon_num_threads, repeats, short=True, long=True):
    spec = {"repeats": repeats, "short": SHORT_CASES if short else (), "long": LONG_CASES if long else ()}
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


def bench_eigenvalues(repeats, rounds, before_dir):
    import tavu

    module_dir = os.path.dirname(os.path.abspath(tavu.__file__))
    cpus = os.cpu_count()
    print("get_generalized_eigenvalues(n_terms)")
    print(f"  module: {module_dir}" + (f"\n  today:  {before_dir}" if before_dir else
                                       "\n  (no --before module: today's column is left out)"))
    # The settings take turns, `rounds` times, and each keeps its best figures: a burst of load
    # from elsewhere then spoils one round of one setting, not the ratio.
    settings = {"new_default": (module_dir, None, True), "new_single": (module_dir, "1", False)}
    if before_dir:
        settings.update(old_default=(before_dir, None, True), old_single=(before_dir, "1", False))
    runs = {name: [] for name in settings}
    for _ in range(rounds):
        for name, (folder, threads, short) in settings.items():
            runs[name].append(eigen_run(folder, threads, repeats, short=short))
    best = {name: best_of_runs(found) for name, found in runs.items()}
    new_default, new_single = best["new_default"], best["new_single"]
    old_default, old_single = best.get("old_default"), best.get("old_single")
    print(f"  threads in the child after the first call: {new_default['threads']} "
          f"(os.cpu_count() = {cpus})")

    print("\n  short ranges, default pool          [us]")
    print(f"  {'n_t':>6} {'n_terms':>7} {'call':>8} {'py loop':>8} {'call/loop':>10} {'today':>8} "
          f"{'today/call':>11}   targets")
    for i, (n_t, n_terms) in enumerate(SHORT_CASES):
        row = new_default["short"][i]
        old = old_default["short"][i]["call"] if old_default else math.nan
        target = ("call/loop <= 2" if n_t == 16 else
                  "call <= 20 us (CPython), today/call >= 5")
        print(f"  {n_t:>6} {n_terms:>7} {row['call'] * 1e6:>8.2f} {row['loop'] * 1e6:>8.2f} "
              f"{row['call'] / row['loop']:>9.2f}x {old * 1e6:>8.2f} {old / row['call']:>10.2f}x   {target}")

    workdir = tempfile.mkdtemp(prefix="tavu-bench-")
    try:
        program, why = build_ceiling_program(module_dir, workdir)
        print(f"\n  long ranges: default pool ({cpus} workers) against RAYON_NUM_THREADS=1       [ms]")
        print(f"  {'n_t':>8} {'n_terms':>7} {'1 thread':>9} {'default':>8} {'speed-up':>9} {'today':>7}"
              f"  | {'C++ threads':>11} {'C++ pool':>9} | {'n_terms=0':>9} {'floats':>7}   target")
        for i, (n_t, n_terms) in enumerate(LONG_CASES):
            one, many = new_single["long"][i], new_default["long"][i]
            today = (old_single["long"][i]["call"] / old_default["long"][i]["call"]
                     if old_default else math.nan)
            if program:
                c = ceiling_times(program, n_t, n_terms, cpus, max(3, repeats))
                plain = f"{c['threads'][0] / c['threads'][1]:>10.2f}x {c['pool'][0] / c['pool'][1]:>8.2f}x"
            else:
                plain = f"{'-':>11} {'-':>9}"
            target = SCALING_TARGETS.get((n_t, n_terms))
            print(f"  {n_t:>8} {n_terms:>7} {one['call'] * 1e3:>9.2f} {many['call'] * 1e3:>8.2f} "
                  f"{one['call'] / many['call']:>8.2f}x {today:>6.2f}x  | {plain} | "
                  f"{many['empty'] * 1e3:>9.2f} {float_list_floor(n_t) * 1e3:>7.2f}   "
                  + (f">= {target:.0f}x" if target else "(bounded by the float list)"))
        if why:
            print(f"  (no C++ columns: {why})")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("  (speed-up: RAYON_NUM_THREADS=1 over the default pool, 'today' the same for the older module;\n"
          "   C++ columns: the closed form alone on 1 and on all processors, plain threads and the pool;\n"
          "   n_terms=0: a call without series terms, default pool; floats: a list of as many new floats\n"
          "   made from an array('d') on this interpreter)")

    idle = min((run_child(module_dir, ["--idle-child"]) for _ in range(3)), key=lambda r: r["idle"])
    print(f"\n  processor time of the pool's workers in a process whose pool has worked, then idles:\n"
          f"    one call (n_t=256, 64 terms) and 10 ms after it: {idle['spin'] * 1e3:.3f} ms "
          f"(the workers' share and their spin)\n"
          f"    next 1 s:                                        {idle['idle'] * 1e3:.3f} ms = "
          f"{idle['idle'] * 100:.3f} % of one processor   target ~0")
    if before_dir:
        old = min((run_child(before_dir, ["--idle-child"]) for _ in range(3)), key=lambda r: r["idle"])
        print(f"    (today: {old['spin'] * 1e3:.3f} ms, then {old['idle'] * 1e3:.3f} ms)")
    print()


# --- h12_seminorm -----------------------------------------------------------------------------


def numpy_h12():
    """The same formula with NumPy/SciPy, list in and float out; None when they are missing."""
    try:
        import numpy as np
        from scipy import fft
    except ImportError:
        return None

    def h12(samples):
        f = np.asarray(samples, dtype=np.float64)
        n = f.size
        c = fft.dst(f, type=4)  # 2 sum_n f_n sin(pi (n + 1/2)(k + 1/2) / N)
        w = (np.arange(n) + 0.5) * np.pi
        inv = 1.0 / n
        return math.sqrt(float((w * c) @ c) * ((0.5 * inv) * inv))

    return h12


def bench_h12(repeats):
    import tavu

    reference = numpy_h12()
    rng = random.Random(12345)
    print("h12_seminorm(list of N floats) -> float"
          + ("" if reference else "  (no NumPy/SciPy here: tavu's times only)"))
    if reference:
        print(f"  {'N':>9} {'tavu [us]':>12} {'numpy+scipy [us]':>17} {'numpy/tavu':>11} "
              f"{'rel. diff':>10}   target: tavu faster (ratio > 1)")
    else:
        print(f"  {'N':>9} {'tavu [us]':>12} {'ns per sample':>14}")
    slowest = math.inf
    for exponent in H12_EXPONENTS:
        n = 2**exponent
        samples = [rng.uniform(-1.0, 1.0) for _ in range(n)]
        t_tavu = best_time(lambda: tavu.h12_seminorm(samples), repeats)
        if reference:
            t_ref = best_time(lambda: reference(samples), repeats)
            a, b = tavu.h12_seminorm(samples), reference(samples)
            ratio = t_ref / t_tavu
            slowest = min(slowest, ratio)
            print(f"  {n:>9} {t_tavu * 1e6:>12.1f} {t_ref * 1e6:>17.1f} {ratio:>10.2f}x "
                  f"{abs(a - b) / abs(b):>10.1e}")
        else:
            print(f"  {n:>9} {t_tavu * 1e6:>12.1f} {t_tavu * 1e9 / n:>14.2f}")
    if reference:
        print(f"  smallest ratio over all sizes: {slowest:.2f}x")
    print()


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--eigen-child":
        eigen_child(json.loads(sys.argv[2]))
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "--idle-child":
        idle_child()
        return
    quick = "--quick" in sys.argv
    before_dir = None
    if "--before" in sys.argv:
        before_dir = os.path.abspath(sys.argv[sys.argv.index("--before") + 1])
    repeats = 3 if quick else 7
    print(f"{platform.python_implementation()} {platform.python_version()}, "
          f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}\n")
    bench_eigenvalues(repeats, 1 if quick else 3, before_dir)
    bench_h12(repeats)


if __name__ == "__main__":
    main()
