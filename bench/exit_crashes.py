"""How often a process ends badly when the main thread ends while daemon threads are inside calls
of tavu whose argument conversion runs Python code (the scenario of
tests/python/test_interpreter_exit.py), optionally with atexit._clear() taking every exit function
away just before the end, the module's own included.

Run as   python3 bench/exit_crashes.py [--module DIR ... | --before DIR --after DIR] [--quick]
             [--runs N] [--clear] [--sanitized] [--interpreter PYTHON] [--jobs J]

(options: bench/harness.py; every module given is run, under its label.) The runs use
--interpreter (default /usr/bin/python3; pypy3 for PyPy), and each DIR gives the module built for
that interpreter. Prints, per module and call, how many of N runs ended with a signal or a
non-zero exit code, or wrote to stderr, and the commonest such endings. With --sanitized the
interpreter gets the ASan and UBSan runtimes preloaded, as CTest gives them to the pytest runs of
a sanitizer build (--module build-asan --sanitized). --quick makes 3 runs of each call instead of
50. Nothing is asserted.
"""
import collections
import concurrent.futures
import os
import signal
import subprocess

import harness

HERE = os.path.dirname(os.path.abspath(__file__))

CALLS = ["function, iterated sequence", "method, list items", "constructor, index argument"]


def scenario():
    source = open(os.path.join(HERE, "..", "tests", "python", "test_interpreter_exit.py")).read()
    start = source.index('EXIT_SCRIPT = """') + len('EXIT_SCRIPT = """')
    return source[start:source.index('"""', start)]


def sanitizer_environment():
    def runtime(name):
        return subprocess.run(["g++", f"-print-file-name={name}"], capture_output=True, text=True,
                              check=True).stdout.strip()
    return {"LD_PRELOAD": f"{runtime('libasan.so')}:{runtime('libubsan.so')}",
            "ASAN_OPTIONS": "detect_leaks=0:allocator_may_return_null=1:alloc_dealloc_mismatch=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}


def is_pypy(interpreter):
    done = subprocess.run([interpreter, "-c", "import platform; print(platform.python_implementation())"],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip() == "PyPy"


def ending(done):
    if done.returncode < 0:
        return signal.Signals(-done.returncode).name
    if done.returncode != 0:
        return f"exit {done.returncode}"
    return "stderr: " + done.stderr.strip().splitlines()[-1] if done.stderr.strip() else None


def main():
    parser = harness.parser(__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=None, help="runs of each call (default 50, --quick 3)")
    parser.add_argument("--clear", action="store_true", help="atexit._clear() before the end")
    parser.add_argument("--sanitized", action="store_true", help="preload the ASan and UBSan runtimes")
    parser.add_argument("--interpreter", default="/usr/bin/python3")
    parser.add_argument("--jobs", type=int, default=4)
    options = harness.parse(parser)
    runs = options.runs or (3 if options.quick else 50)
    pypy = is_pypy(options.interpreter)
    modules = []
    for label, directory in options.modules:
        folder = harness.module_folder(directory, pypy=pypy)
        if folder is None:
            raise SystemExit(f"no tavu module for {options.interpreter} in {directory} "
                             f"(nor in its python/{harness.interpreter_folder(pypy)})")
        modules.append((label, folder))
    script = scenario()
    environment = {k: v for k, v in os.environ.items() if not k.startswith("RAYON_")}
    if options.sanitized:
        environment.update(sanitizer_environment())
    print(harness.header(f"Interpreter exits with daemon threads inside calls, {options.interpreter}, "
                         f"exit functions {'cleared' if options.clear else 'kept'}"
                         f"{', sanitized' if options.sanitized else ''}", options.quick))
    for label, folder in modules:
        print(f"  {label}: {folder}")
    for label, folder in modules:
        for call in CALLS:
            def run(_):
                return subprocess.run([options.interpreter, "-c", script, call,
                                       "cleared" if options.clear else "kept"], capture_output=True,
                                      text=True, timeout=120, env=dict(environment, PYTHONPATH=folder))
            with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
                endings = [ending(done) for done in pool.map(run, range(runs))]
            bad = [e for e in endings if e is not None]
            kinds = ", ".join(f"{n} {e}" for e, n in collections.Counter(bad).most_common(3))
            print(f"{label:8} {call:30}  {len(bad):3} of {runs} bad  {kinds}", flush=True)


if __name__ == "__main__":
    main()
